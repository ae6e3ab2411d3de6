/*
 * Tests TfidfEmbedder through the cosine similarities of the rows it returns, since that is the
 * only thing the grouping reads. The tests cover worked values for small batches, the row contract
 * for empty batches and empty texts, the fact that idf is learnt per batch while repeated runs on
 * one batch stay bit-for-bit equal, which separators split words, a wider n-gram range, and a stop
 * requested through the engine's watch token.
 */
#include "tramelo/core/analysis/embed.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "support/oracles.hpp"
#include "tramelo/core/analysis/tfidf.hpp"
#include "tramelo/core/records/errors.hpp"

namespace tramelo::core {
namespace {

// Embeds the two texts as a batch of their own, so idf comes from that pair alone. When asked, it
// reports the number of feature columns the batch produced.
float cosine(const std::string& a, const std::string& b, std::size_t* features = nullptr) {
    TfidfEmbedder e;
    const Vectors v = e.embed({a, b});
    if (features != nullptr) {
        *features = v.cols;
    }
    return testing::cosine_similarity_matrix(v)(0, 1);
}

TEST(TfidfTest, WorkedValues) {
    std::size_t features = 0;
    EXPECT_NEAR(
        cosine("el informe anual de la empresa", "el informe anual de la empresa revisado", &features),
        0.76078, 1e-5);
    // The feature count pins the vocabulary for these two sentences, so any change in how n-grams
    // are taken shows here even if the cosine barely moves.
    EXPECT_EQ(features, 78u);
    // Doubling a text doubles every count but keeps their proportions, so the normalised rows
    // point the same way and the cosine is 1.
    EXPECT_NEAR(cosine("hola mundo", "hola mundo hola mundo"), 1.0, 1e-6);
    // The spaced letters and the joined word share no feature, so the cosine is 0; the whole batch
    // has 9 features.
    EXPECT_NEAR(cosine("a b c", "abc", &features), 0.0, 1e-7);
    EXPECT_EQ(features, 9u) << "a padded word shorter than n counts once, whole";

    TfidfEmbedder e;
    const Matrix s = testing::cosine_similarity_matrix(e.embed(
        {"versión 1 del contrato de alquiler firmado en madrid",
         "versión 2 del contrato de alquiler firmado en barcelona", "receta de tortilla de patatas"}));
    // Two versions of one contract share most of their n-grams, while the recipe shares almost
    // none with either.
    EXPECT_NEAR(s(0, 1), 0.7216, 1e-4);
    EXPECT_NEAR(s(0, 2), 0.034896, 1e-5);
    EXPECT_NEAR(s(1, 2), 0.032796, 1e-5);
}

TEST(TfidfTest, RowContract) {
    TfidfEmbedder e;
    // An empty batch gives a 0 by 0 result, and the similarity matrix built from it is empty too.
    const Vectors empty = e.embed({});
    EXPECT_EQ(empty.rows, 0u);
    EXPECT_EQ(empty.cols, 0u);
    EXPECT_EQ(testing::cosine_similarity_matrix(empty).rows, 0u);

    const Vectors one = e.embed({"un solo texto"});
    ASSERT_EQ(one.rows, 1u);
    // The squares of the single row's values add up to 1, so every row that has features is
    // normalised to unit length.
    float sq = 0;
    for (float x : one.values) {
        sq += x * x;
    }
    EXPECT_NEAR(sq, 1.0f, 1e-6);

    // An empty text yields no n-gram at all and must stay an all-zero row, not a division by zero.
    const Vectors v = e.embed({"texto igual", "", "texto igual"});
    EXPECT_EQ(v.nnz(1), 0u);
    const Matrix s = testing::cosine_similarity_matrix(v);
    EXPECT_NEAR(s(0, 2), 1.0f, 1e-6);
    // The zero row gets 0 even against itself, not 1, and 0 against the others.
    EXPECT_EQ(s(1, 1), 0.0f);
    EXPECT_EQ(s(0, 1), 0.0f);
    for (float x : v.values) {
        EXPECT_FALSE(std::isnan(x));
    }
}

TEST(TfidfTest, BatchDependentButDeterministic) {
    TfidfEmbedder e;
    const std::vector<std::string> batch = {"informe de ventas del trimestre", "informe de ventas anual",
                                            "acta de la reunión"};
    const Matrix a = testing::cosine_similarity_matrix(e.embed(batch));
    const Matrix b = testing::cosine_similarity_matrix(e.embed(batch));
    EXPECT_EQ(a.data, b.data);
    const Matrix c = testing::cosine_similarity_matrix(e.embed({batch[0], batch[1]}));
    // Dropping the third text changes the document frequencies, so the same pair gets a different
    // cosine.
    EXPECT_NE(a(0, 1), c(0, 1)) << "idf is learnt from each batch";
}

// Every core adds to the vocabulary at once, in whatever order the threads run; the vectors, feature ids
// included, must not depend on it.
TEST(TfidfTest, SameVectorsWhateverTheThreadTiming) {
    // The fixed seed makes the same 300 texts every run. Each has 20 to 400 random lowercase
    // words, enough that parallel counting interleaves.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> letter(0, 25), len(1, 9), words(20, 400);
    std::vector<std::string> texts;
    for (int d = 0; d < 300; ++d) {
        std::string t;
        for (int w = words(rng); w > 0; --w) {
            for (int k = len(rng); k > 0; --k) {
                t += static_cast<char>('a' + letter(rng));
            }
            t += ' ';
        }
        texts.push_back(t);
    }
    TfidfEmbedder e;
    const Vectors first = e.embed(texts);
    // All three CSR arrays are compared exactly, so even the numbering of feature columns must not
    // depend on which thread saw a gram first.
    for (int run = 0; run < 3; ++run) {
        const Vectors again = e.embed(texts);
        ASSERT_EQ(again.indptr, first.indptr);
        ASSERT_EQ(again.indices, first.indices);
        ASSERT_EQ(again.values, first.values);
    }
}

// Words split at the Unicode White_Space characters and at the information separators U+001C to U+001F,
// at nothing else: a text whose words are separated by any of them has the vectors of the same words
// separated by a space.
TEST(TfidfTest, SplitsWordsAtWhiteSpaceOnly) {
    struct Case {
        const char* name;
        std::string separator;
        bool splits;
    };
    // A case with splits set to true must give exactly the vector of "informe anual"; a case with
    // false must differ, because the two words then merge into one word.
    const Case cases[] = {
        {"tab", "\t", true},
        {"lineFeedAndCarriageReturn", "\r\n", true},
        {"fileSeparator", "\x1C", true},
        {"unitSeparator", "\x1F", true},
        {"nextLine", "\xC2\x85", true},
        {"noBreakSpace", "\xC2\xA0", true},
        {"ogham", "\xE1\x9A\x80", true},
        {"enQuad", "\xE2\x80\x80", true},
        {"hairSpace", "\xE2\x80\x8A", true},
        {"lineSeparator", "\xE2\x80\xA8", true},
        {"narrowNoBreakSpace", "\xE2\x80\xAF", true},
        {"mediumMathematicalSpace", "\xE2\x81\x9F", true},
        {"ideographicSpace", "\xE3\x80\x80", true},
        {"zeroWidthSpace", "\xE2\x80\x8B", false},
        {"wordJoiner", "\xE2\x81\xA0", false},
        {"mongolianVowelSeparator", "\xE1\xA0\x8E", false},
        {"escape", "\x1B", false},
    };
    TfidfEmbedder e;
    for (const Case& c : cases) {
        const Vectors v = e.embed({"informe anual", "informe" + c.separator + "anual"});
        // Row r of the CSR result is the half-open range from indptr[r] to indptr[r + 1] in
        // indices and values.
        const auto row = [&v](std::size_t r) {
            const auto b = static_cast<std::ptrdiff_t>(v.indptr[r]);
            const auto end = static_cast<std::ptrdiff_t>(v.indptr[r + 1]);
            return std::make_pair(std::vector<std::uint32_t>(v.indices.begin() + b, v.indices.begin() + end),
                                  std::vector<float>(v.values.begin() + b, v.values.begin() + end));
        };
        EXPECT_EQ(row(0) == row(1), c.splits) << c.name;
    }
}

TEST(TfidfTest, LongerRangesUseTheGeneralPath) {
    // With the range {2, 7}, identical texts still reach a cosine of 1 and unrelated ones stay
    // under 0.5.
    TfidfEmbedder e({2, 7});
    const Matrix s =
        testing::cosine_similarity_matrix(e.embed({"documento largo", "documento largo", "otra cosa"}));
    EXPECT_NEAR(s(0, 1), 1.0f, 1e-6);
    EXPECT_LT(s(0, 2), 0.5f);
}

// A stop asked for ends the counting between documents: a large folder can be given up mid-comparison.
TEST(TfidfEmbedderTest, StopsWhenAsked) {
    TfidfEmbedder engine;
    std::stop_source source;
    // The token is read from the engine's watch, so a stop requested after the first call makes
    // the next embed throw CancelledError instead of returning rows.
    engine.watch.stop = source.get_token();
    const std::vector<std::string> texts = {"uno dos tres", "cuatro cinco", "seis siete ocho"};
    EXPECT_EQ(engine.embed(texts).rows, 3u) << "no stop, a whole result";
    source.request_stop();
    EXPECT_THROW(engine.embed(texts), CancelledError);
}

}  // namespace
}  // namespace tramelo::core
