#include "tramelo/core/records/models.hpp"

#include <gtest/gtest.h>

namespace tramelo::core {
namespace {

TEST(DocumentTest, ReadableNeedsNoErrorAndSomeText) {
    Document d{"/x/a.txt", "hola"};
    EXPECT_TRUE(d.readable());
    d.error = "fallo";
    EXPECT_FALSE(d.readable()) << "an error wins even when text is present";
    Document blank{"/x/b.txt", " \t\n "};
    EXPECT_FALSE(blank.readable());
    Document empty{"/x/c.txt"};
    EXPECT_FALSE(empty.readable());
}

TEST(DocumentTest, DerivedValues) {
    Document d{"/datos/sub/Informe.final.PDF"};
    EXPECT_EQ(d.name(), "Informe.final.PDF");
    EXPECT_EQ(d.saved_date(), "");
    d.saved_at = LocalDateTime{2026, 7, 12, 23, 59, 59, 999999};
    EXPECT_EQ(d.saved_date(), "2026-07-12");
    d.saved_at = LocalDateTime{2026, 7, 12, 0, 0, 0, 0};
    EXPECT_EQ(d.saved_date(), "2026-07-12");
    EXPECT_FALSE(d.is_clone());
    d.similarity = 0.2;
    d.clone_of = "otro.pdf";
    EXPECT_TRUE(d.is_clone());
}

TEST(RecordsTest, DefaultsAndTotals) {
    AnalysisResult r{"/datos"};
    EXPECT_EQ(r.total_documents(), 0u);
    EXPECT_EQ(r.threshold, 0.0);
    EXPECT_FALSE(r.similarity_graph.has_value());
    auto doc = [] { return std::make_shared<Document>(Document{"/d/x.txt"}); };
    r.groups.push_back(Group{"A", {doc(), doc(), doc()}});
    r.groups.push_back(Group{"B", {doc(), doc()}});
    r.singletons.push_back(doc());
    r.unreadable.push_back(doc());
    r.readable_docs = {doc(), doc()};  // not counted again
    EXPECT_EQ(r.total_documents(), 7u);

    OrganizePlan plan{"/datos/out"};
    EXPECT_EQ(plan.mode, TransferMode::copy);
    EXPECT_EQ(plan.count(), 0u);
    OrganizeResult res;
    EXPECT_FALSE(res.report_path.has_value());
}

TEST(RecordsTest, SharedDocumentsSeeEachOthersChanges) {
    AnalysisResult r{"/datos"};
    auto d = std::make_shared<Document>(Document{"/datos/a.txt", "texto"});
    r.readable_docs.push_back(d);
    r.groups.push_back(Group{"G", {d}});
    r.groups[0].documents[0]->similarity = 0.95;
    r.groups[0].documents[0]->clone_of = "b.txt";
    EXPECT_EQ(r.readable_docs[0]->similarity, 0.95);
    EXPECT_EQ(r.readable_docs[0]->clone_of, "b.txt");
}

TEST(LocalTimeTest, TruncatesToMicrosecondsAndOrders) {
    LocalDateTime a{2026, 3, 5, 10, 0, 0, 1};
    LocalDateTime b{2026, 3, 5, 10, 0, 0, 2};
    EXPECT_LT(a, b);
    const auto now = std::filesystem::file_time_type::clock::now();
    const auto local = to_local(now);
    ASSERT_TRUE(local.has_value());
    EXPECT_GE(local->year, 2020);
    EXPECT_LT(local->microsecond, 1000000);
}

}  // namespace
}  // namespace tramelo::core
