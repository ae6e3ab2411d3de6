/*
 * Tests the weights readers. parse_safetensors validates a header held in memory, to_floats
 * converts 16-bit floats, and read_safetensors loads complete tensor maps. A file cut short during
 * loading must raise ModelError from both read_safetensors and read_torch_bin. Test files are
 * assembled by safetensors_bytes from a JSON header and a block of data bytes.
 */
#include "tramelo/core/semantic/safetensors.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <string>
#include <vector>

#include "support/doc_writers.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/semantic/torch_pickle.hpp"

namespace tramelo::core::semantic {
namespace {

namespace fs = std::filesystem;

// Returns the ModelError text from parsing the bytes, or "(no error)" when parsing succeeds.
std::string error_of(std::string_view file) {
    try {
        parse_safetensors(file);
    } catch (const ModelError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(SafetensorsTest, ReadsTheTinyModelInEachPrecision) {
    const TensorMap f32 = read_safetensors(testing::tiny_snapshot() / "model.safetensors");
    const Tensor& words = f32.at("embeddings.word_embeddings.weight");
    // 64 rows of 32 values, which matches the tiny config's vocab_size and hidden_size.
    EXPECT_EQ(words.shape, (std::vector<std::size_t>{64, 32}));
    EXPECT_EQ(words.values.size(), 64u * 32u);
    EXPECT_EQ(f32.at("encoder.layer.1.intermediate.dense.weight").shape, (std::vector<std::size_t>{64, 32}));
    // Integer buffers are no weights: they are checked with the rest but not converted.
    EXPECT_EQ(f32.count("embeddings.position_ids"), 0u);

    // The 16-bit files hold the same weights rounded to 11 and 8 significant bits.
    const struct {
        const char* variant;
        double relative;
    } variants[] = {{"f16", 0x1p-11}, {"bf16", 0x1p-8}};
    for (const auto& v : variants) {
        SCOPED_TRACE(v.variant);
        const TensorMap t =
            read_safetensors(testing::tiny_model_root() / "variants" / v.variant / "model.safetensors");
        // Both maps must hold the same tensor names, so the 16-bit files must also omit the
        // integer buffer.
        ASSERT_EQ(t.size(), f32.size());
        for (const auto& [name, tensor] : f32) {
            const Tensor& r = t.at(name);
            ASSERT_EQ(r.shape, tensor.shape) << name;
            for (std::size_t i = 0; i < tensor.values.size(); ++i) {
                // The bound is relative to the f32 value plus an absolute 1e-7, since a purely
                // relative bound shrinks to nothing near zero; for a value of 0 the allowed error
                // is 1e-7.
                ASSERT_NEAR(r.values[i], tensor.values[i], std::abs(tensor.values[i]) * v.relative + 1e-7)
                    << name << "[" << i << "]";
            }
        }
    }
}

TEST(SafetensorsTest, SixteenBitValuesConvertExactly) {
    const struct {
        FloatType type;
        std::uint16_t bits;
        float value;
    } cases[] = {
        {FloatType::f16, 0x3c00, 1.0f},     {FloatType::f16, 0xc000, -2.0f},
        {FloatType::f16, 0x0001, 0x1p-24f}, {FloatType::f16, 0x83ff, -1023 * 0x1p-24f},
        {FloatType::f16, 0x7bff, 65504.0f}, {FloatType::f16, 0x3555, 0x1.554p-2f},
        {FloatType::f16, 0x7c00, INFINITY}, {FloatType::bf16, 0x3f80, 1.0f},
        {FloatType::bf16, 0xc040, -3.0f},   {FloatType::bf16, 0x0001, 0x1p-133f},
    };
    for (const auto& c : cases) {
        // Bytes are laid out little-endian, low byte first, so 0x3c00 becomes {0x00, 0x3c}.
        const unsigned char bytes[2] = {static_cast<unsigned char>(c.bits & 0xff),
                                        static_cast<unsigned char>(c.bits >> 8)};
        float out = 0;
        // Cases cover normal values, the smallest and largest subnormals and finite values, and
        // infinity; EXPECT_EQ demands bit-exact results.
        to_floats(c.type, bytes, 1, &out);
        EXPECT_EQ(out, c.value) << std::hex << c.bits;
    }
    const unsigned char minus_zero[2] = {0x00, 0x80};
    // out starts at 1, so a call that writes nothing fails. signbit separates -0 from +0, which ==
    // alone cannot do.
    float out = 1;
    to_floats(FloatType::f16, minus_zero, 1, &out);
    EXPECT_TRUE(out == 0 && std::signbit(out));
}

TEST(SafetensorsTest, AcceptsWhatTheFormatAllows) {
    const std::string four(4, '\0');
    // Padding after the JSON, a scalar, an empty tensor, integer tensors, a gap between tensors, metadata.
    const std::string header =
        R"({"__metadata__":{"format":"pt"},"s":{"dtype":"F32","shape":[],"data_offsets":[0,4]},)"
        R"("e":{"dtype":"BF16","shape":[3,0],"data_offsets":[4,4]},)"
        R"("i":{"dtype":"I64","shape":[1],"data_offsets":[8,16]}}    )";
    // The data spans 16 bytes: s uses 0–4, e is empty at 4, bytes 4–8 are an unused gap, and i
    // uses 8–16.
    const SafetensorsHeader h = parse_safetensors(testing::safetensors_bytes(header, four + four + four + four));
    EXPECT_EQ(h.tensors.size(), 3u);
    // The data starts after the 8-byte length prefix and the whole header, trailing spaces
    // included.
    EXPECT_EQ(h.data_start, 8 + header.size());
    // An I64 tensor has no float type, which is how readers can skip integer buffers.
    EXPECT_FALSE(h.tensors.at("i").float_type.has_value());
    EXPECT_EQ(*h.tensors.at("e").float_type, FloatType::bf16);
    // An empty header with no data is a valid file with zero tensors.
    EXPECT_EQ(parse_safetensors(testing::safetensors_bytes("{}", "")).tensors.size(), 0u);
}

TEST(SafetensorsTest, RefusesEveryDamagedHeader) {
    const std::string eight(8, '\0');
    const struct {
        const char* what;
        std::string file;
        const char* reason;
    } cases[] = {
        {"too short", "\x02\0\0\0", "demasiado corto"},
        {"header beyond the end", testing::safetensors_bytes("{}", "").substr(0, 9), "más allá del final"},
        {"huge header length", std::string("\0\0\0\0\0\1\0\0", 8) + "{}", "demasiado grande"},
        {"not JSON", testing::safetensors_bytes("{\"a\":", ""), "no es un objeto JSON"},
        {"not an object", testing::safetensors_bytes("[1,2]", ""), "no es un objeto JSON"},
        {"invalid UTF-8", testing::safetensors_bytes("{\"\xff\":1}", ""), "no es un objeto JSON"},
        {"unknown type", testing::safetensors_bytes(R"({"t":{"dtype":"F17","shape":[2],"data_offsets":[0,8]}})", eight),
         "tipo desconocido"},
        {"no shape", testing::safetensors_bytes(R"({"t":{"dtype":"F32","data_offsets":[0,8]}})", eight), "no dice su tipo"},
        {"entry not an object", testing::safetensors_bytes(R"({"t":[1]})", eight), "no se describe con un objeto"},
        {"negative dimension", testing::safetensors_bytes(R"({"t":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", eight),
         "dimensión"},
        {"fractional dimension",
         testing::safetensors_bytes(R"({"t":{"dtype":"F32","shape":[2.5],"data_offsets":[0,8]}})", eight), "dimensión"},
        {"three offsets", testing::safetensors_bytes(R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[0,4,8]}})", eight),
         "par de posiciones"},
        {"reversed offsets", testing::safetensors_bytes(R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[8,0]}})", eight),
         "fuera del archivo"},
        {"data past the end", testing::safetensors_bytes(R"({"t":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})", eight),
         "fuera del archivo"},
        {"offsets at the limit of 64 bits",
         testing::safetensors_bytes(R"({"t":{"dtype":"U8","shape":[1],"data_offsets":[18446744073709551615,0]}})", eight),
         "fuera del archivo"},
        {"size unlike the shape", testing::safetensors_bytes(R"({"t":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", eight),
         "no ocupa"},
        {"shape whose size overflows",
         testing::safetensors_bytes(R"({"t":{"dtype":"F32","shape":[4611686018427387904,4],"data_offsets":[0,0]}})", eight),
         "no ocupa"},
        {"overlapping tensors",
         testing::safetensors_bytes(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                 R"("b":{"dtype":"F16","shape":[2],"data_offsets":[6,10]}})",
                 eight + eight),
         "se solapan"},
        {"metadata not texts", testing::safetensors_bytes(R"({"__metadata__":{"n":1}})", ""), "metadatos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message = error_of(c.file);
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        // rfind at position 0 checks that the message starts with this prefix.
        EXPECT_EQ(message.rfind("model.safetensors está dañado: ", 0), 0u) << message;
    }
}

TEST(SafetensorsTest, AFileThatCannotBeReadIsAModelError) {
    testing::TempDir tmp;
    fs::create_directory(tmp / "folder");
    tmp.write("empty", "");
    // A missing path, a folder and an empty file each must fail as ModelError, with a message that
    // starts with the file's name.
    for (const fs::path& p : {tmp / "missing", tmp / "folder", tmp / "empty"}) {
        SCOPED_TRACE(p.string());
        try {
            read_safetensors(p);
            ADD_FAILURE() << "no error";
        } catch (const ModelError& e) {
            EXPECT_EQ(std::string(e.what()).find("model.safetensors"), 0u) << e.what();
        }
    }
}

// Another program may cut the weights short while they load (a download starting over, a copy). That must
// be a ModelError the engine falls back on, never a crash; each load runs in a child process, so that a
// crash fails this test instead of ending the run.
TEST(WeightsFileTest, CutShortWhileLoadingIsAModelError) {
    struct Case {
        const char* name;
        fs::path source;
        TensorMap (*read)(const fs::path&);
    };
    const std::vector<Case> cases = {
        {"safetensors", testing::tiny_snapshot() / "model.safetensors", read_safetensors},
        {"pytorch", testing::tiny_model_root() / "variants" / "bin-f32" / "pytorch_model.bin", read_torch_bin},
    };
    testing::TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path copy = tmp / c.source.filename();
        fs::copy_file(c.source, copy, fs::copy_options::overwrite_existing);
        // The reader will see the file shrink to half its size after opening it.
        const auto half = static_cast<off_t>(fs::file_size(copy) / 2);
        // The hook receives an int once the weights are opened and truncates the file under the
        // reader. It is captured by reference and runs inside the child process.
        detail::weights_opened_for_tests = [&](int) { ASSERT_EQ(::truncate(copy.c_str(), half), 0); };
        // The child exits with 0 only after a ModelError, and first prints the message, which must
        // match "acort". It exits with 1 if reading succeeds; _Exit skips the child's destructors
        // and exit handlers.
        EXPECT_EXIT(
            {
                try {
                    c.read(copy);
                } catch (const ModelError& e) {
                    std::fputs(e.what(), stderr);
                    std::_Exit(0);
                }
                std::_Exit(1);
            },
            ::testing::ExitedWithCode(0), "acort");
        // Clears the hook so later loads in this process do not truncate anything.
        detail::weights_opened_for_tests = nullptr;
    }
}

}  // namespace
}  // namespace tramelo::core::semantic
