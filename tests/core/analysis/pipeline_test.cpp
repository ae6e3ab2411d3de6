/*
 * Runs analyze and regroup end to end on temporary folders and checks what a caller sees. This
 * includes the progress steps of each phase, the engine recorded in the result, cancellation at
 * each step, identical results whatever the number of readers, and the split of documents into
 * groups, singletons and unreadable ones that share one record each. It also covers clone marking,
 * the cut to MAX_TEXT_CHARS, version order taken from the documents' own dates, and pairs kept
 * apart. The helper run uses the local engine and records every progress report as a Step.
 * AngleEmbedder gives each test text a known angle, so every similarity in those tests is a cosine
 * worked out by hand.
 */
#include "tramelo/core/analysis/pipeline.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "support/doc_writers.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/analysis/apart_marks.hpp"
#include "tramelo/core/analysis/tfidf.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/safety.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {
namespace {

namespace fs = std::filesystem;
using tramelo::testing::TempDir;
using Step = std::tuple<Phase, std::size_t, std::size_t>;

// The result of one analysis together with every progress report, in the order the reports were
// made.
struct Analysis {
    AnalysisResult result;
    std::vector<Step> steps;
};

// Setting prefer_semantic to false keeps the local TF-IDF engine. The progress callback appends to
// r, which is the object this function returns.
Analysis run(const fs::path& folder, double threshold = DEFAULT_THRESHOLD, bool recursive = false) {
    Analysis r;
    AnalyzeOptions o;
    o.recursive = recursive;
    o.prefer_semantic = false;
    o.watch.progress = [&r](Phase phase, std::size_t cur, std::size_t total) {
        r.steps.emplace_back(phase, cur, total);
    };
    r.result = analyze(folder, threshold, o);
    return r;
}

std::vector<std::string> names(const std::vector<DocumentPtr>& docs) {
    std::vector<std::string> out;
    for (const auto& d : docs) {
        out.push_back(d->name());
    }
    return out;
}

// Moves the file's modification time back by the given number of minutes, so a file set to 60
// counts as saved before one set to 10.
void set_mtime(const fs::path& p, int minutes_ago) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(minutes_ago));
}

const std::string kContract =
    "Contrato de alquiler de la vivienda de la calle Mayor. La renta mensual es de ochocientos euros y se "
    "paga dentro de los cinco primeros días de cada mes. La fianza equivale a una mensualidad.";
// The contract and the recipe share little text, so they stay apart at the default threshold and
// even at the lowest regroup threshold.
const std::string kRecipe = "Receta de tortilla de patatas con cebolla, huevos, aceite de oliva y sal.";

TEST(AnalyzeTest, ProgressSequences) {
    using Steps = std::vector<Step>;
    {
        TempDir dir;
        const Analysis r = run(dir.path());
        // An empty folder reports discovering 0 of 1, then done 1 of 1. No engine runs and no
        // graph is kept, so a later regroup has nothing to work on and throws.
        EXPECT_EQ(r.steps, (Steps{{Phase::discovering, 0, 1}, {Phase::done, 1, 1}}));
        EXPECT_EQ(r.result.total_documents(), 0u);
        EXPECT_TRUE(r.result.backend.empty());
        EXPECT_FALSE(r.result.similarity_graph.has_value());
        AnalysisResult copy = r.result;
        EXPECT_THROW(regroup(copy, 0.5), InvalidValueError);
    }
    {
        TempDir dir;
        dir.write("solo.txt", kRecipe);
        const Analysis r = run(dir.path());
        // A single document is read and reported 0 then 1 of 1, but there is nothing to compare
        // with it, so no comparing step appears and no engine is named.
        EXPECT_EQ(r.steps, (Steps{{Phase::discovering, 0, 1},
                                  {Phase::extracting, 0, 1},
                                  {Phase::extracting, 1, 1},
                                  {Phase::done, 1, 1}}));
        EXPECT_EQ(names(r.result.singletons), std::vector<std::string>{"solo.txt"});
        EXPECT_TRUE(r.result.backend.empty());
    }
    {
        TempDir dir;
        dir.write("a.txt", kRecipe);
        dir.write("b.txt", "");
        // A text made only of punctuation counts as empty, just like a file with no bytes.
        // Unreadable documents get no text hash.
        dir.write("c.md", "¡¿...?!");
        const Analysis r = run(dir.path());
        EXPECT_EQ(r.steps, (Steps{{Phase::discovering, 0, 1},
                                  {Phase::extracting, 0, 3},
                                  {Phase::extracting, 1, 3},
                                  {Phase::extracting, 2, 3},
                                  {Phase::extracting, 3, 3},
                                  {Phase::done, 3, 3}}));
        ASSERT_EQ(names(r.result.unreadable), (std::vector<std::string>{"b.txt", "c.md"}));
        EXPECT_EQ(r.result.unreadable[0]->error, std::string(EMPTY_DOCUMENT_MESSAGE));
        EXPECT_EQ(r.result.unreadable[1]->error, std::string(EMPTY_DOCUMENT_MESSAGE));
        EXPECT_TRUE(r.result.unreadable[0]->text_hash.empty());
    }
    {
        TempDir dir;
        dir.write("a.txt", kContract);
        dir.write("b.txt", kContract + " Firmado.");
        dir.write("c.txt", kRecipe);
        const Analysis r = run(dir.path());
        // The comparing phase first reports 0 of 1, then switches to thousandths, with 990
        // reported after the pairs and 1000 after the averages.
        EXPECT_EQ(r.steps, (Steps{{Phase::discovering, 0, 1},
                                  {Phase::extracting, 0, 3},
                                  {Phase::extracting, 1, 3},
                                  {Phase::extracting, 2, 3},
                                  {Phase::extracting, 3, 3},
                                  {Phase::comparing, 0, 1},
                                  // Thousandths: the pairs, then the short walk for the averages.
                                  {Phase::comparing, 990, 1000},
                                  {Phase::comparing, 1000, 1000},
                                  {Phase::done, 3, 3}}));
        EXPECT_EQ(r.result.backend, "TF-IDF local (n-gramas de caracteres)");
    }
}

// The result records which engine compared the documents, and whether the intelligent detection that was
// asked for had to be replaced; no engine is chosen while there is nothing to compare.
TEST(AnalyzeTest, RecordsTheEngineAndAMissingIntelligentDetection) {
    TempDir pair;
    pair.write("a.txt", kContract);
    pair.write("b.txt", kRecipe);
    TempDir lone;
    lone.write("a.txt", kContract);
    TfidfEmbedder given;
    struct Case {
        const char* name;
        const TempDir& folder;
        bool prefer_semantic;
        Embedder* embedder;
        std::string backend;
        bool semantic_unavailable;
    };
    const std::string tfidf = "TF-IDF local (n-gramas de caracteres)";
    // Asking for intelligent detection without an engine falls back to TF-IDF and flags that it
    // was missing. A given engine is used with no flag. A lone document chooses no engine at all.
    const Case cases[] = {
        {"local engine asked for", pair, false, nullptr, tfidf, false},
        {"intelligent detection asked for", pair, true, nullptr, tfidf, true},
        {"an engine given", pair, true, &given, tfidf, false},
        {"nothing to compare", lone, true, nullptr, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnalyzeOptions o;
        o.prefer_semantic = c.prefer_semantic;
        o.embedder = c.embedder;
        const AnalysisResult r = analyze(c.folder.path(), DEFAULT_THRESHOLD, o);
        EXPECT_EQ(r.backend, c.backend);
        EXPECT_EQ(r.semantic_unavailable, c.semantic_unavailable);
    }
}

TEST(AnalyzeTest, NotAFolderFailsAfterTheFirstStep) {
    TempDir dir;
    const fs::path file = dir.write("a.txt", "x");
    std::vector<Step> steps;
    AnalyzeOptions o;
    o.watch.progress = [&](Phase p, std::size_t c, std::size_t t) { steps.emplace_back(p, c, t); };
    // The first step is reported before the folder is checked, so the callback has run once when
    // NotAFolderError comes out.
    EXPECT_THROW(analyze(file, 0.9, o), NotAFolderError);
    EXPECT_EQ(steps, (std::vector<Step>{{Phase::discovering, 0, 1}}));
}

// A stop asked for at any step ends the analysis there with CancelledError; nothing after that step runs.
TEST(AnalyzeTest, StopEndsTheAnalysisAtTheNextStep) {
    TempDir dir;
    dir.write("a.txt", kContract);
    dir.write("b.txt", kContract + " Firmado.");
    dir.write("c.txt", kRecipe);
    struct Case {
        const char* why;
        Step stop_at;  // the step whose report asks for the stop
        Step last;     // the last step reported
    };
    // The stop is requested from inside the progress callback at stop_at. The last recorded step
    // must be that same step, which shows that no later step was reported.
    const Case cases[] = {
        {"while listing", {Phase::discovering, 0, 1}, {Phase::discovering, 0, 1}},
        {"while reading", {Phase::extracting, 1, 3}, {Phase::extracting, 1, 3}},
        {"while comparing", {Phase::comparing, 0, 1}, {Phase::comparing, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::stop_source source;
        std::vector<Step> steps;
        AnalyzeOptions o;
        o.prefer_semantic = false;
        o.watch.stop = source.get_token();
        o.watch.progress = [&](Phase p, std::size_t cur, std::size_t total) {
            steps.emplace_back(p, cur, total);
            if (steps.back() == c.stop_at) {
                source.request_stop();
            }
        };
        try {
            analyze(dir.path(), 0.9, o);
            ADD_FAILURE() << "a stopped analysis must not return a result";
        } catch (const CancelledError& e) {
            EXPECT_STREQ(e.what(), CANCELLED_MESSAGE);
        }
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), c.last);
    }
}

// Everything an analysis finds, in the order it lists it, as text: two results that print the same show
// the same groups, labels, order, figures and reasons.
std::string describe(const AnalysisResult& res) {
    // A precision of 17 digits prints doubles closely enough that two equal strings mean equal
    // figures, not just rounded ones.
    std::ostringstream out;
    out.precision(17);
    auto doc = [&](const DocumentPtr& d) {
        out << "  " << d->path.string() << " | " << d->text_hash << " | " << d->error.value_or("-") << " | "
            << d->similarity.value_or(-9) << " | " << d->clone_of.value_or("-") << " | "
            << (d->saved_at ? d->saved_at->date_text() + ":" + std::to_string(d->saved_at->microsecond) : "-")
            << " | " << d->file_id.device << ":" << d->file_id.inode << " | " << d->text << "\n";
    };
    for (const Group& g : res.groups) {
        out << "group " << g.label << " " << g.avg_similarity.value_or(-9) << "\n";
        std::for_each(g.documents.begin(), g.documents.end(), doc);
    }
    out << "singletons\n";
    std::for_each(res.singletons.begin(), res.singletons.end(), doc);
    out << "unreadable\n";
    std::for_each(res.unreadable.begin(), res.unreadable.end(), doc);
    out << "readable\n";
    std::for_each(res.readable_docs.begin(), res.readable_docs.end(), doc);
    for (const SkippedPath& s : res.skipped_paths) {
        out << "skipped " << s.path.string() << " " << static_cast<int>(s.reason) << "\n";
    }
    out << res.backend << " " << res.threshold << "\n";
    if (res.similarity_graph) {
        // The graph's best values, forest edges and joined pair sums are printed too, so parallel
        // reading must leave the kept graph unchanged as well.
        for (const float v : res.similarity_graph->best) {
            out << v << " ";
        }
        for (const SimilarityEdge& e : res.similarity_graph->forest) {
            out << e.a << "-" << e.b << ":" << e.similarity << " ";
        }
        for (const SimilaritySum& v : res.similarity_graph->joined_pair_sums) {
            out << v.value() << " ";
        }
    }
    return out.str();
}

// Reading on every core gives the very result of reading one document after another, on a folder that
// mixes every format, copies across formats, damaged and empty files and a subfolder; and each way counts
// the documents read from none to all.
TEST(AnalyzeTest, ReadingInParallelGivesTheResultOfReadingOneByOne) {
    namespace t = tramelo::testing;
    TempDir dir;
    const std::string minutes = "Acta de la junta de vecinos. Se aprueba la derrama para arreglar el tejado.";
    // Six of each of the four formats gives 24 documents. Adding two cross-format copies, the
    // empty, broken, locked and scanned files, and the two in subfolders brings the total to 33.
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        dir.write("contrato " + n + ".txt", kContract + " Cláusula " + n + ".");
        dir.write("receta " + n + ".md", "# Receta\n\n" + kRecipe + " Variante " + n + ".");
        t::write_docx(dir / ("acta " + n + ".docx"), {minutes, "Punto " + n + " del orden del día."});
        t::write_pdf(dir / ("informe " + n + ".pdf"),
                     {"Informe anual de la comunidad de propietarios.", "Cuentas del ejercicio " + n + "."});
    }
    t::write_docx(dir / "copia del acta.docx", {minutes, "Punto 0 del orden del día."});
    dir.write("copia del contrato.md", kContract + " Cláusula 0.");
    dir.write("vacío.txt", "");
    dir.write("roto.docx", "esto no es un zip");
    dir.write("roto.pdf", "%PDF-1.7 y nada más");
    t::write_pdf(dir / "con clave.pdf", {"Secreto"}, "clave");
    t::write_pdf_content(dir / "escaneo.pdf", {""});
    dir.write("sub/nota.txt", kRecipe);
    dir.write("sub/más/otra nota.md", kRecipe + " Con sal gorda.");

    std::string one_by_one;
    // One reader runs first, so the first description stored is the one-by-one result. The runs
    // with 0, 2 and 3 readers must print exactly the same text.
    for (const unsigned readers : {1u, 0u, 2u, 3u}) {
        SCOPED_TRACE(::testing::Message() << readers << " readers");
        std::vector<std::size_t> counts;
        AnalyzeOptions o;
        o.recursive = true;
        o.prefer_semantic = false;
        o.max_readers = readers;
        o.watch.progress = [&](Phase phase, std::size_t done, std::size_t total) {
            if (phase == Phase::extracting) {
                EXPECT_EQ(total, 33u);
                counts.push_back(done);
            }
        };
        const std::string seen = describe(analyze(dir.path(), 0.8, o));
        // With 33 documents the extracting phase reports 34 counts, 0 through 33, each once and in
        // order, whatever the number of readers.
        ASSERT_EQ(counts.size(), 34u);
        for (std::size_t i = 0; i < counts.size(); ++i) {
            EXPECT_EQ(counts[i], i);
        }
        if (one_by_one.empty()) {
            one_by_one = seen;
            EXPECT_NE(seen.find("group "), std::string::npos) << seen;
            // The password-protected PDF must show up in the result with a reason that mentions
            // its password.
            EXPECT_NE(seen.find("contraseña"), std::string::npos) << seen;
        } else {
            EXPECT_EQ(seen, one_by_one);
        }
    }
}

TEST(AnalyzeTest, GroupsSingletonsAndUnreadableWithSharedRecords) {
    TempDir dir;
    dir.write("contrato v1.txt", kContract);
    dir.write("contrato v2.txt", kContract + " Se añade una cláusula.");
    dir.write("receta.txt", kRecipe);
    // The PDF's only page carries no text layer, so it is read as empty and gets
    // EMPTY_DOCUMENT_MESSAGE, not a read error.
    tramelo::testing::write_pdf_content(dir / "escaneo.pdf", {""});  // a page without a text layer
    dir.write("roto.docx", "esto no es un zip");
    const Analysis r = run(dir.path());
    const AnalysisResult& res = r.result;

    ASSERT_EQ(res.groups.size(), 1u);
    const Group& g = res.groups[0];
    EXPECT_EQ(names(g.documents), (std::vector<std::string>{"contrato v1.txt", "contrato v2.txt"}));
    EXPECT_EQ(g.label, "contrato") << "as the names write it";
    ASSERT_TRUE(g.avg_similarity.has_value());
    EXPECT_GT(*g.avg_similarity, 0.9);
    // With two members, each document's best similarity is to the other one, and that is also the
    // group's average.
    EXPECT_DOUBLE_EQ(*g.documents[0]->similarity, *g.avg_similarity) << "a pair's best is the pair itself";
    EXPECT_EQ(names(res.singletons), std::vector<std::string>{"receta.txt"});
    EXPECT_FALSE(res.singletons[0]->similarity.has_value());
    EXPECT_EQ(names(res.unreadable), (std::vector<std::string>{"escaneo.pdf", "roto.docx"}));
    EXPECT_EQ(res.unreadable[0]->error, std::string(EMPTY_DOCUMENT_MESSAGE));
    ASSERT_TRUE(res.unreadable[1]->error.has_value());
    EXPECT_FALSE(res.unreadable[1]->error->empty());
    EXPECT_EQ(res.total_documents(), 5u);

    ASSERT_TRUE(res.similarity_graph.has_value());
    EXPECT_EQ(res.similarity_graph->size(), 3u);
    EXPECT_EQ(names(res.readable_docs),
              (std::vector<std::string>{"contrato v1.txt", "contrato v2.txt", "receta.txt"}));
    // A grouped document and its entry in readable_docs are the same object, so changes made by
    // regroup show in both lists.
    EXPECT_EQ(res.readable_docs[0].get(), g.documents[0].get()) << "one record, seen from both lists";
    EXPECT_EQ(res.readable_docs[2].get(), res.singletons[0].get());
    // Readable documents carry a text hash 64 characters long and a save time.
    EXPECT_EQ(res.readable_docs[0]->text_hash.size(), 64u);
    EXPECT_TRUE(res.readable_docs[0]->saved_at.has_value());
}

// What the search passed over reaches the result, also when nothing was left to read, and is no document.
TEST(AnalyzeTest, KeepsWhatTheSearchPassedOver) {
    for (const bool with_documents : {false, true}) {
        SCOPED_TRACE(with_documents ? "beside documents" : "alone");
        TempDir dir;
        // A file one byte over MAX_FILE_BYTES is skipped as too large and never counted as a
        // document, whether or not others are present.
        fs::resize_file(dir.write("enorme.txt", ""), MAX_FILE_BYTES + 1);
        if (with_documents) {
            dir.write("a.txt", kContract);
            dir.write("b.txt", kContract);
        }
        const AnalysisResult res = run(dir.path()).result;
        EXPECT_EQ(res.skipped_paths,
                  (std::vector<SkippedPath>{{dir / "enorme.txt", SkipReason::file_too_large}}));
        EXPECT_EQ(res.total_documents(), with_documents ? 2u : 0u);
    }
}

// A folder with no document of its own says what its subfolders hold, so that it can offer to include
// them; with documents of its own, or with its subfolders already read, there is nothing to offer.
TEST(AnalyzeTest, CountsWhatTheSubfoldersHoldWhenTheFolderHasNoDocument) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        bool recursive;
        std::optional<DocumentsBelow> below;
    };
    // The three documents lie under the two top-level subfolders 2023 and 2024, and notas.bin is
    // not a document, which gives {3, 2}. A folder holding only a photo gives {0, 0}.
    const Case cases[] = {
        {"documents only below, in two subfolders",
         {"2023/a.txt", "2023/b.md", "2024/marzo/c.txt", "2024/notas.bin"},
         false,
         DocumentsBelow{3, 2}},
        {"nothing anywhere", {"fotos/a.jpg"}, false, DocumentsBelow{0, 0}},
        {"a document of its own", {"a.txt", "2023/b.txt"}, false, std::nullopt},
        {"subfolders already read", {"2023/a.txt"}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        for (const std::string& file : c.files) {
            fs::create_directories((dir / file).parent_path());
            dir.write(file, kRecipe);
        }
        const AnalysisResult res = run(dir.path(), DEFAULT_THRESHOLD, c.recursive).result;
        EXPECT_EQ(res.below, c.below);
    }
}

// What is kept for re-grouping reaches down to the slider's lowest value, or to the analysis's own
// threshold when that is lower; below it a re-grouping is refused and changes nothing.
TEST(AnalyzeTest, RegroupingReachesDownToWhatTheAnalysisKept) {
    TempDir dir;
    dir.write("a.txt", kContract);
    dir.write("b.txt", kRecipe);
    Analysis r = run(dir.path());
    EXPECT_TRUE(r.result.groups.empty());
    EXPECT_EQ(r.result.singletons.size(), 2u);
    EXPECT_FALSE(r.result.backend.empty());
    // The lowest regroup threshold is allowed. A value of 0.2 lies below what was kept, so it is
    // refused and the threshold stays where it was.
    regroup(r.result, LOWEST_REGROUP_THRESHOLD);
    EXPECT_TRUE(r.result.groups.empty()) << "a contract and a recipe are not half alike";
    try {
        regroup(r.result, 0.2);
        ADD_FAILURE() << "a re-grouping below what was kept must fail";
    } catch (const InvalidValueError& e) {
        EXPECT_STREQ(e.what(), REGROUP_BELOW_FLOOR_MESSAGE);
    }
    EXPECT_DOUBLE_EQ(r.result.threshold, LOWEST_REGROUP_THRESHOLD);

    // A threshold of -1 groups every pair, and it also keeps the graph down to -1, so a regroup
    // back to -1 is still allowed after going up to the default.
    Analysis low = run(dir.path(), -1.0);
    ASSERT_EQ(low.result.groups.size(), 1u) << "every pair reaches -1";
    regroup(low.result, DEFAULT_THRESHOLD);
    EXPECT_TRUE(low.result.groups.empty());
    regroup(low.result, -1.0);
    EXPECT_EQ(low.result.groups.size(), 1u);
}

TEST(AnalyzeTest, RegroupAndBackRestoresTheFirstGrouping) {
    TempDir dir;
    dir.write("acta junta v1.txt", kContract);
    dir.write("acta junta v2.txt", kContract + " Anexo.");
    dir.write("presupuesto obra.txt", kRecipe);
    dir.write("presupuesto obra copia.txt", kRecipe);
    dir.write("otra cosa.md", "Notas sueltas sobre un viaje a la montaña en invierno con amigos.");
    Analysis r = run(dir.path());
    auto snapshot = [](const AnalysisResult& res) {
        std::vector<std::string> out;
        for (const auto& g : res.groups) {
            out.push_back(g.label + ":" + std::to_string(g.size()));
            for (const auto& d : g.documents) {
                out.push_back(d->name() + "|" + d->clone_of.value_or("-"));
            }
        }
        for (const auto& d : res.singletons) {
            out.push_back("solo:" + d->name());
        }
        return out;
    };
    const auto first = snapshot(r.result);
    ASSERT_EQ(r.result.groups.size(), 2u);
    const Group old_group = r.result.groups[0];

    // No cosine reaches 1.5, so every document becomes a singleton and loses its similarity and
    // clone mark. old_group is a copy but holds the same Document pointers, so it shows the
    // cleared values too.
    regroup(r.result, 1.5);
    EXPECT_TRUE(r.result.groups.empty());
    EXPECT_EQ(r.result.singletons.size(), 5u);
    for (const auto& d : r.result.readable_docs) {
        EXPECT_FALSE(d->similarity.has_value());
        EXPECT_FALSE(d->clone_of.has_value());
    }
    EXPECT_FALSE(old_group.documents[0]->similarity.has_value()) << "older groups show the new values";

    regroup(r.result, LOWEST_REGROUP_THRESHOLD);
    ASSERT_EQ(r.result.groups.size(), 2u);

    // Going down to the floor and back to the default rebuilds the same labels, members, order and
    // clone marks as the first run.
    regroup(r.result, DEFAULT_THRESHOLD);
    EXPECT_EQ(snapshot(r.result), first);

    // Without a graph, regroup throws REGROUP_UNAVAILABLE_MESSAGE and leaves the threshold as it
    // was.
    r.result.similarity_graph.reset();
    try {
        regroup(r.result, 0.5);
        ADD_FAILURE() << "regroup without a matrix must fail";
    } catch (const InvalidValueError& e) {
        EXPECT_STREQ(e.what(), REGROUP_UNAVAILABLE_MESSAGE);
    }
    EXPECT_DOUBLE_EQ(r.result.threshold, DEFAULT_THRESHOLD) << "a refused regroup changes nothing";
}

TEST(AnalyzeTest, ClonesFollowSaveDatesThenNames) {
    TempDir dir;
    // a-vieja was saved 60 minutes ago and b-nueva 10, so b-nueva is marked as the clone. The two
    // igual.txt files share a name and a time, so x, found first, stays the original.
    set_mtime(dir.write("b-nueva.txt", kContract), 10);
    set_mtime(dir.write("a-vieja.txt", kContract), 60);
    dir.write("x/igual.txt", kRecipe);
    dir.write("y/igual.txt", kRecipe);
    const auto when = fs::last_write_time(dir / "x" / "igual.txt");
    fs::last_write_time(dir / "y" / "igual.txt", when);
    const Analysis r = run(dir.path(), DEFAULT_THRESHOLD, /*recursive=*/true);
    ASSERT_EQ(r.result.groups.size(), 2u);
    for (const auto& g : r.result.groups) {
        for (const auto& d : g.documents) {
            const std::string rel = d->path.lexically_relative(dir.path()).string();
            if (rel == "b-nueva.txt") {
                EXPECT_EQ(d->clone_of, "a-vieja.txt");
            } else if (rel == "y/igual.txt") {
                EXPECT_EQ(d->clone_of, "igual.txt") << "same date and name: discovery order decides";
            } else {
                EXPECT_FALSE(d->clone_of.has_value()) << rel;
            }
        }
    }
}

// A clone is a document whose extracted text is the same in full. Texts that only normalise alike (case,
// punctuation, signs) are exactly as similar, 1, and grouped even at a threshold of 1, but are not clones.
TEST(AnalyzeTest, ClonesNeedTheSameTextAndSameTextsAreWhollyAlike) {
    TempDir dir;
    const std::string statement = "Extracto de la cuenta corriente del mes de marzo. Saldo final: ";
    // abono and copia have the same text, and copia was saved later, so copia is its clone. cargo
    // differs only by a sign, which normalises away: its similarity is still 1, but its hash
    // differs, so it is no clone.
    set_mtime(dir.write("abono.txt", statement + "500 euros."), 30);
    set_mtime(dir.write("cargo.txt", statement + "-500 euros."), 20);
    set_mtime(dir.write("copia.txt", statement + "500 euros."), 10);
    dir.write("receta.txt", kRecipe);
    const Analysis r = run(dir.path(), 1.0);
    ASSERT_EQ(r.result.groups.size(), 1u) << "a threshold of 1 groups texts that are the same";
    std::map<std::string, const Document*> by_name;
    for (const auto& d : r.result.groups[0].documents) {
        by_name[d->name()] = d.get();
    }
    ASSERT_EQ(by_name.size(), 3u);
    EXPECT_FALSE(by_name["abono.txt"]->is_clone());
    EXPECT_FALSE(by_name["cargo.txt"]->is_clone()) << "an opposite sign is not a copy";
    EXPECT_EQ(by_name["copia.txt"]->clone_of, "abono.txt");
    for (const auto& [name, d] : by_name) {
        EXPECT_EQ(d->similarity, 1.0) << name;
    }
}

// Three documents share hash "h": pronto is the earliest dated, so it is the original, and both
// the later one and the undated one point at it. "otro" is alone with "k" and stays unmarked.
TEST(MarkClonesTest, UndatedCopiesComeAfterDatedOnes) {
    auto doc = [](const char* name, const char* hash, std::optional<LocalDateTime> when) {
        auto d = std::make_shared<Document>(Document{fs::path("/d") / name});
        d->text_hash = hash;
        d->saved_at = when;
        return d;
    };
    const LocalDateTime early{2026, 1, 1, 9, 0, 0, 0};
    // late is one step after early in its last field, so even the smallest difference in time
    // decides the order.
    const LocalDateTime late{2026, 1, 1, 9, 0, 0, 1};
    std::vector<DocumentPtr> members = {doc("sin-fecha.txt", "h", std::nullopt), doc("tarde.txt", "h", late),
                                        doc("pronto.txt", "h", early), doc("otro.txt", "k", std::nullopt)};
    detail::mark_clones(members);
    EXPECT_EQ(members[0]->clone_of, "pronto.txt");
    EXPECT_EQ(members[1]->clone_of, "pronto.txt");
    EXPECT_FALSE(members[2]->clone_of.has_value());
    EXPECT_FALSE(members[3]->clone_of.has_value());
}

struct CloneMember {
    const char* name;
    const char* hash;
    std::optional<LocalDateTime> saved;
};

struct CloneCase {
    const char* why;
    std::vector<CloneMember> members;
    // One expected clone_of per member, in the members' order.
    std::vector<std::string> clone_of;  // "-" for none
};

// Which of two identical files is the copy: the one whose name says so, whatever the dates.
TEST(MarkClonesTest, ANameThatSaysCopyMarksTheClone) {
    const LocalDateTime early{2025, 6, 1, 9, 0, 0, 0};
    const LocalDateTime late{2026, 1, 1, 9, 0, 0, 0};
    // A copy-like name beats the dates. Between two plain names, or two copy-like names, the
    // earlier save wins. A bracketed year is not a copy mark. Marks only pair documents with the
    // same hash, and with equal name and date the member listed first is the original.
    const std::vector<CloneCase> cases = {
        {"the copy's name marks it though it is older",
         {{"Copia de ctime-manual v2.md", "h", early}, {"ctime-manual v2.md", "h", late}},
         {"ctime-manual v2.md", "-"}},
        {"plain names: the earlier saved is the original",
         {{"acta.txt", "h", late}, {"junta.txt", "h", early}},
         {"junta.txt", "-"}},
        {"copy names alike: the earlier saved is the original",
         {{"Acta (1).txt", "h", late}, {"Acta - copia.txt", "h", early}},
         {"Acta - copia.txt", "-"}},
        {"every copy points at the one plain name, undated or not",
         {{"Acta (2).pdf", "h", early},
          {"Copy of Acta.pdf", "h", early},
          {"Acta.pdf", "h", late},
          {"Acta (copia).pdf", "h", std::nullopt}},
         {"Acta.pdf", "Acta.pdf", "-", "Acta.pdf"}},
        {"a year in brackets is no copy mark",
         {{"Informe (2024).pdf", "h", late}, {"Informe.pdf", "h", early}},
         {"Informe.pdf", "-"}},
        {"only within the same text; a copy name without a twin stays unmarked",
         {{"Acta (1).txt", "h", early},
          {"Copia de notas.txt", "k", early},
          {"Acta.txt", "h", late},
          {"Copia de receta.txt", "r", early}},
         {"Acta.txt", "-", "-", "-"}},
        {"same name and date: discovery order decides",
         {{"Acta (1).txt", "h", early}, {"Acta (1).txt", "h", early}},
         {"-", "Acta (1).txt"}},
    };
    for (const auto& c : cases) {
        std::vector<DocumentPtr> members;
        for (const auto& m : c.members) {
            // Each member is a bare Document under /d with only its hash and save time set, so
            // mark_clones decides from names, hashes and dates alone.
            auto d = std::make_shared<Document>(Document{fs::path("/d") / m.name});
            d->text_hash = m.hash;
            d->saved_at = m.saved;
            members.push_back(d);
        }
        detail::mark_clones(members);
        std::vector<std::string> got;
        for (const auto& d : members) {
            got.push_back(d->clone_of.value_or("-"));
        }
        EXPECT_EQ(got, c.clone_of) << c.why;
    }
}

TEST(AnalyzeTest, TextsAreCutToTheCharacterLimit) {
    TempDir dir;
    // Two-byte letters, so a cut counted in bytes rather than characters would show.
    std::string common;
    // Each pass adds "ñandú" (5 characters, 7 bytes) and a separator, which makes 6 characters and
    // 8 bytes. MAX_TEXT_CHARS / 5 passes therefore give 1.2 times the character limit and 1.6
    // times it in bytes, which the reservation of twice the limit covers.
    common.reserve(MAX_TEXT_CHARS * 2 + 16);
    for (std::size_t i = 0; i < MAX_TEXT_CHARS / 5; ++i) {
        common += "ñandú";
        common += (i % 2 == 0) ? ' ' : '\n';
    }
    // Both tails begin after the shared prefix, which already passes the limit. So the compared
    // texts are the same while the full texts, and with them the hashes, differ.
    set_mtime(dir.write("a.txt", common + " cola distinta uno"), 30);
    set_mtime(dir.write("b.txt", common + " otra cola diferente"), 20);
    const Analysis r = run(dir.path());
    ASSERT_EQ(r.result.groups.size(), 1u);
    const auto& docs = r.result.groups[0].documents;
    EXPECT_EQ(docs[1]->similarity, 1.0) << "past the limit the compared texts are the same";
    // Yet the documents differ at their ends: neither is a clone of the other.
    EXPECT_NE(docs[0]->text_hash, docs[1]->text_hash);
    EXPECT_FALSE(docs[0]->is_clone());
    EXPECT_FALSE(docs[1]->is_clone());
}

// A contract edited clause by clause, saved as DOCX and PDF whose files all bear one date (as a copy to a
// new disk leaves them): only the documents' own dates can tell the versions' order, and a re-grouping
// writes the line again for the groups it makes.
TEST(PipelineTest, OrdersEachGroupsVersionsByTheDocumentsOwnDates) {
    TempDir dir;
    const std::vector<std::string> clauses{
        "El arrendador cede el uso de la vivienda de la calle Mayor número doce de Madrid.",
        "La renta mensual es de ochocientos euros pagaderos en los cinco primeros días de cada mes.",
        "La fianza equivale a una mensualidad y se devuelve al terminar el contrato.",
        "Los gastos de comunidad corren a cargo del arrendador y los suministros del arrendatario.",
        "El plazo es de un año prorrogable por periodos iguales salvo aviso con un mes de antelación."};
    // Each version rewrites one more clause than the one before.
    const auto version = [&](std::size_t edits) {
        std::vector<std::string> text = clauses;
        for (std::size_t i = 0; i < edits; ++i) {
            text[i] += " Cláusula revisada en la versión " + std::to_string(i + 2) + ".";
        }
        return text;
    };
    // The embedded dates increase from contrato.docx (version 0) through the PDF (version 1) to
    // contrato de Ana.docx (version 2), in an order that differs from the files' names.
    testing::write_docx_with_core(dir / "contrato de Ana.docx", version(2),
                                  testing::docx_core_xml("2024-03-05T10:00:00Z"));
    testing::write_docx_with_core(dir / "contrato.docx", version(0), testing::docx_core_xml("2024-01-10T10:00:00Z"));
    testing::write_pdf_dated(dir / "contrato enviado.pdf", {version(1)[0] + "\n" + version(1)[1] + "\n" +
                                                           version(1)[2] + "\n" + version(1)[3] + "\n" +
                                                           version(1)[4]},
                             "D:20240201100000Z");
    // Every file gets contrato.docx's modification time, so only the dates inside the documents
    // can order the versions.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        fs::last_write_time(entry.path(), fs::last_write_time(dir / "contrato.docx"));
    }

    Analysis a = run(dir.path(), 0.5);
    ASSERT_EQ(a.result.groups.size(), 1u);
    const Group& g = a.result.groups[0];
    std::map<std::string, std::optional<int>> versions;
    for (const DocumentPtr& d : g.documents) {
        versions[d->name()] = d->version;
        EXPECT_TRUE(d->modified_in_document.has_value()) << d->name();
        ASSERT_TRUE(d->nearest.has_value()) << d->name();
        EXPECT_NE(d->nearest->path, d->path);
    }
    // Versions are numbered 1 to 3 by document date, and the latest of them is chosen as the
    // group's final document.
    EXPECT_EQ(versions, (std::map<std::string, std::optional<int>>{
                            {"contrato.docx", 1}, {"contrato enviado.pdf", 2}, {"contrato de Ana.docx", 3}}));
    ASSERT_NE(g.final, nullptr);
    EXPECT_EQ(g.final->name(), "contrato de Ana.docx");
    EXPECT_NE(g.final_reason.find("la más reciente según la fecha del documento (2024-03-05)"), std::string::npos)
        << g.final_reason;

    // Too strict a threshold for any group: nothing of the line is left on the documents.
    regroup(a.result, 0.99);
    ASSERT_TRUE(a.result.groups.empty());
    for (const DocumentPtr& d : a.result.readable_docs) {
        EXPECT_FALSE(d->version.has_value()) << d->name();
        EXPECT_FALSE(d->nearest.has_value()) << d->name();
    }
    // Back at 0.5 the group and its final document come back, so regroup writes the version line
    // again.
    regroup(a.result, 0.5);
    ASSERT_EQ(a.result.groups.size(), 1u);
    ASSERT_NE(a.result.groups[0].final, nullptr);
    EXPECT_EQ(a.result.groups[0].final->name(), "contrato de Ana.docx");
}

// ---- documents kept apart ----

// Each text a unit vector in the plane at the angle its one word names, so every similarity of a fixture
// is the cosine of the angle between two of its words.
class AngleEmbedder : public Embedder {
public:
    std::string name() const override { return "ángulos"; }
    // Each text must be exactly one word of the table, or at throws. A row is (cos, sin) of that
    // word's angle, so with beta at 20 and gamma at 45 degrees their cosine is cos 25, about
    // 0.906.
    Vectors embed(std::vector<std::string> texts) override {
        static const std::map<std::string, double> degrees{{"alfa", 0},  {"beta", 20}, {"gamma", 45},
                                                           {"delta", 60}, {"uno", 0},   {"dos", 24},
                                                           {"tres", 34},  {"cuatro", 60}};
        Vectors v;
        v.rows = texts.size();
        v.cols = 2;
        for (const std::string& text : texts) {
            const double a = degrees.at(text) * std::numbers::pi / 180.0;
            v.indices.insert(v.indices.end(), {0, 1});
            v.values.insert(v.values.end(), {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))});
            v.indptr.push_back(v.indices.size());
        }
        return v;
    }
};

// Writes one file per word, named after the word and holding only that word, so each file's text
// is a key of the angle table.
struct Angles {
    TempDir dir;
    AngleEmbedder engine;

    explicit Angles(const std::vector<std::string>& words) {
        for (const std::string& word : words) {
            dir.write(word + ".txt", word);
        }
    }
    // Analyses the folder with the angle engine and the given pairs kept apart.
    AnalysisResult analyze_at(double threshold, std::vector<ApartPair> kept_apart = {}) {
        AnalyzeOptions o;
        o.embedder = &engine;
        o.kept_apart = std::move(kept_apart);
        return analyze(dir.path(), threshold, o);
    }
    // The digest a document is marked by, from an analysis that marked nothing.
    std::string digest(const std::string& word) {
        for (const DocumentPtr& d : analyze_at(1.0).readable_docs) {
            if (d->name() == word + ".txt") {
                return d->text_hash;
            }
        }
        ADD_FAILURE() << word;
        return {};
    }
};

// The groups by their members' words, then "solo:" each document without one.
std::vector<std::string> grouping(const AnalysisResult& r) {
    std::vector<std::string> out;
    for (const Group& g : r.groups) {
        std::string members;
        for (const DocumentPtr& d : g.documents) {
            members.append(members.empty() ? "" : "+").append(d->path.stem().string());
        }
        out.push_back(members);
    }
    for (const DocumentPtr& d : r.singletons) {
        out.push_back(std::string("solo:").append(d->path.stem().string()));
    }
    return out;
}

using Grouping = std::vector<std::string>;

// A chain alfa-beta-gamma-delta (cosines 0.94, 0.91, 0.97 along it, less between any others): with its two
// ends marked apart, only the weakest link between them (beta-gamma) goes, at every threshold the chain
// holds at, and after any re-grouping; each half keeps its own pair's similarity.
TEST(KeptApartTest, TheWeakestLinkBetweenAMarkedPairIsCutAndTheRestOfTheChainStays) {
    // Links along the chain: alfa-beta cos 20 is about 0.940, beta-gamma cos 25 about 0.906,
    // gamma-delta cos 15 about 0.966. At 0.9 all three links hold, and alfa-gamma (cos 45, about
    // 0.707) plays no part.
    Angles fixture({"alfa", "beta", "gamma", "delta"});
    ASSERT_EQ(grouping(fixture.analyze_at(0.9)), (Grouping{"alfa+beta+delta+gamma"})) << "the chain holds";

    AnalysisResult r = fixture.analyze_at(0.5, {{fixture.digest("alfa"), fixture.digest("delta")}});
    // The thresholds go up and come back down. At 0.93 beta-gamma already lies below the
    // threshold, so the same two halves form there with or without the cut.
    for (const double t : {0.5, 0.7, 0.9, 0.93, 0.8, 0.5}) {
        SCOPED_TRACE(t);
        regroup(r, t);
        ASSERT_EQ(grouping(r), (Grouping{"alfa+beta", "delta+gamma"}));
        EXPECT_NEAR(*r.groups[0].avg_similarity, std::cos(20 * std::numbers::pi / 180), 1e-6);
        EXPECT_NEAR(*r.groups[1].avg_similarity, std::cos(15 * std::numbers::pi / 180), 1e-6);
        for (const Group& g : r.groups) {
            for (const DocumentPtr& d : g.documents) {
                EXPECT_EQ(d->similarity, g.avg_similarity) << d->name() << ": its pair is its best";
            }
        }
    }
    // Above the pairs the marks have nothing to cut.
    regroup(r, 0.95);
    EXPECT_EQ(grouping(r), (Grouping{"delta+gamma", "solo:alfa", "solo:beta"}));
    EXPECT_EQ(r.kept_apart.size(), 1u) << "the result keeps its marks for the next re-grouping";
}

// Marking a document apart from its group is marking it apart from each member: beta leaves, and alfa,
// tied to the rest only through beta, is left alone too, while gamma and delta stay together.
TEST(KeptApartTest, ADocumentMarkedApartFromItsGroupLeavesIt) {
    Angles fixture({"alfa", "beta", "gamma", "delta"});
    AnalysisResult first = fixture.analyze_at(0.9);
    ASSERT_EQ(first.groups.size(), 1u);
    ApartMarks marks;
    const DocumentPtr beta = first.groups[0].documents[1];
    ASSERT_EQ(beta->name(), "beta.txt");
    // beta is marked apart from alfa, gamma and delta, which makes three new pairs. Doing it again
    // adds none.
    EXPECT_EQ(add_apart_from_group(marks, *beta, first.groups[0]), 3u);
    EXPECT_EQ(add_apart_from_group(marks, *beta, first.groups[0]), 0u) << "marked already";

    // With beta cut at 0.9, alfa has no other link above the threshold, so it is left alone, and
    // gamma and delta remain a pair.
    const AnalysisResult r = fixture.analyze_at(0.9, apart_pairs(marks));
    EXPECT_EQ(grouping(r), (Grouping{"delta+gamma", "solo:alfa", "solo:beta"}));
}

// uno-dos-tres-cuatro: dos-tres is the strongest link, uno-dos the next, tres-cuatro the weakest. Keeping uno
// from tres cuts uno-dos; dos, tres and cuatro stay together, but the graph holds no sum of their pairs
// without uno's, so their average is not made up, and each member shows its strongest pair in the group.
TEST(KeptApartTest, AGroupCutWhereTheGraphHasNoSumShowsNoAverage) {
    Angles fixture({"uno", "dos", "tres", "cuatro"});
    // Cosines: uno-dos cos 24 is about 0.914, dos-tres cos 10 about 0.985, tres-cuatro cos 26
    // about 0.899. uno-tres, cos 34 or about 0.829, is below 0.85, so the weakest link on the path
    // from uno to tres is uno-dos.
    const AnalysisResult r = fixture.analyze_at(0.85, {{fixture.digest("uno"), fixture.digest("tres")}});
    ASSERT_EQ(grouping(r), (Grouping{"cuatro+dos+tres", "solo:uno"}));
    const Group& g = r.groups[0];
    // The graph holds no pair sum for the three documents without uno's pairs, so the group shows
    // no average rather than one computed from partial sums.
    EXPECT_FALSE(g.avg_similarity.has_value());
    const auto cosine = [](double degrees) { return std::cos(degrees * std::numbers::pi / 180); };
    const std::map<std::string, double> expected{
        {"dos.txt", cosine(10)}, {"tres.txt", cosine(10)}, {"cuatro.txt", cosine(26)}};
    for (const DocumentPtr& d : g.documents) {
        ASSERT_TRUE(d->similarity.has_value()) << d->name();
        EXPECT_NEAR(*d->similarity, expected.at(d->name()), 1e-6) << d->name();
    }
}

}  // namespace
}  // namespace tramelo::core
