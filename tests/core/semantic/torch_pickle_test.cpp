/*
 * Tests the reader of PyTorch state dicts at two levels: parse_state_dict_pickle on pickles built
 * here opcode by opcode, and read_torch_bin on whole ZIP archives. The helpers assemble protocol 2
 * pickles laid out as torch.save lays them out. Each test can then change one field of one tensor
 * and see which check fires. Accepted input is checked by shapes, offsets and element types.
 * Refused input is checked by a fragment of the Spanish error text, since the message is all a
 * caller gets from the thrown ModelError.
 */
#include "tramelo/core/semantic/torch_pickle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/doc_writers.hpp"
#include "support/temp_dir.hpp"
#include "support/tiny_model.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/semantic/safetensors.hpp"

namespace tramelo::core::semantic {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Four bytes, least significant first, as the pickle length and integer opcodes read them; 258
// gives the bytes 02 01 00 00.
std::string le32(std::uint32_t n) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        out += static_cast<char>((n >> (8 * i)) & 0xff);
    }
    return out;
}

// BINUNICODE: the opcode 'X', the length of s in bytes (not characters), then the bytes
// themselves.
std::string text(const std::string& s) {
    std::string out = "X";
    out += le32(static_cast<std::uint32_t>(s.size()));
    out += s;
    return out;
}
// BININT holds a signed four-byte value, so the cast to unsigned only keeps the bit pattern: -1 is
// written as ff ff ff ff and reads back as -1.
std::string integer(std::int32_t n) {
    std::string out = "J";
    out += le32(static_cast<std::uint32_t>(n));
    return out;
}
// GLOBAL names a callable by module and name, each ended by a newline; these lookups are what the
// reader must allow or refuse.
std::string global(const std::string& module, const std::string& name) {
    return "c" + module + "\n" + name + "\n";
}

// One tensor as torch.save pickles it.
struct StoredTensor {
    std::string name;
    std::string storage_class = "FloatStorage";
    // The storage's name in the persistent id, and the name of its record under data/ in an
    // archive: key "0" is read from data/0.
    std::string key = "0";
    // Counted in elements of the storage class. With these defaults a 2 by 2 row-major tensor at
    // offset 0 reaches index 1*2 + 1*1 = 3, the last of four elements, so the default fits exactly
    // and each broken case below pushes it just out.
    std::int32_t storage_size = 4;
    std::int32_t offset = 0;
    std::vector<std::int32_t> shape = {2, 2};
    std::vector<std::int32_t> stride = {2, 1};
};

// MARK, one BININT per value, then TUPLE; an empty vector gives "(t", the empty tuple a scalar
// takes for its shape and stride.
std::string tuple_of(const std::vector<std::int32_t>& v) {
    std::string out = "(";
    for (std::int32_t x : v) {
        out += integer(x);
    }
    return out + "t";
}

// A state dict as torch.save writes it (protocol 2): an OrderedDict filled by SETITEMS, each value rebuilt
// by _rebuild_tensor_v2 from a persistent storage id, and the dict's _metadata set by BUILD.
std::string state_dict(const std::vector<StoredTensor>& tensors) {
    // PROTO 2, then OrderedDict memoized as 0 by BINPUT so later BINGETs can call it again, called
    // with the empty tuple by REDUCE, memoized as 1, and a MARK that SETITEMS closes.
    std::string p = "\x80\x02" + global("collections", "OrderedDict") + "q\x00)Rq\x01("s;
    for (const StoredTensor& s : tensors) {
        // Per tensor: the key, the rebuild function and two MARKs, the inner one closing into the
        // persistent id tuple that BINPERSID turns into a storage. Then come offset, shape,
        // stride, False for requires_grad and a fresh OrderedDict from memo 0 for the hooks. Last,
        // REDUCE calls the function on that argument tuple.
        p += text(s.name) + global("torch._utils", "_rebuild_tensor_v2") + "((" + text("storage") +
             global("torch", s.storage_class) + text(s.key) + text("cpu") + integer(s.storage_size) + "tQ" +
             integer(s.offset) + tuple_of(s.shape) + tuple_of(s.stride) + "\x89" + "h\x00)R"s + "tR";
    }
    // SETITEMS stores every key and value since the MARK. An empty dict whose _metadata is another
    // OrderedDict is then applied to the state dict by BUILD, and STOP returns it.
    return p + "u}" + text("_metadata") + "h\x00)Rsb."s;
}

// Only ModelError is caught, so another exception type still fails the test, and a call that
// throws nothing yields a text that none of the expected reasons match.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const ModelError& e) {
        return e.what();
    }
    return "(no error)";
}

// Copies the floats' in-memory bytes, four per value, to serve as the contents of a storage
// record.
std::string floats(const std::vector<float>& v) {
    std::string out(v.size() * 4, '\0');
    std::memcpy(out.data(), v.data(), out.size());
    return out;
}

// The float32 bin must match its safetensors twin tensor by tensor in names, shapes and values;
// the half and bfloat16 variants are checked only for their number of tensors.
TEST(TorchPickleTest, ReadsTheTinyModelSavedByTorch) {
    const TensorMap f32 = read_safetensors(testing::tiny_snapshot() / "model.safetensors");
    const TensorMap bin =
        read_torch_bin(testing::tiny_model_root() / "variants" / "bin-f32" / "pytorch_model.bin");
    ASSERT_EQ(bin.size(), f32.size());
    for (const auto& [name, t] : f32) {
        ASSERT_EQ(bin.count(name), 1u) << name;
        EXPECT_EQ(bin.at(name).shape, t.shape) << name;
        // The biases of each layer share one storage there, at offsets: the values are the same.
        EXPECT_EQ(bin.at(name).values, t.values) << name;
    }
    for (const char* variant : {"bin-f16", "bin-bf16"}) {
        EXPECT_EQ(
            read_torch_bin(testing::tiny_model_root() / "variants" / variant / "pytorch_model.bin").size(),
            f32.size());
    }
}

// Sizes sit on the edges: "b" reads elements 5 to 7 of 8, "c" is a scalar in a one-element
// storage, and "empty" starts at offset 10 of a 10-element storage. "empty" is accepted because it
// has no elements, and its strides are never used. "a" and "empty" share storage "0".
TEST(TorchPickleTest, FindsEachTensorInItsStorage) {
    const auto t = parse_state_dict_pickle(state_dict({
        {"a", "FloatStorage", "0", 10, 0, {2, 3}, {3, 1}},
        {"b", "HalfStorage", "1", 8, 5, {3}, {1}},
        {"c", "BFloat16Storage", "2", 1, 0, {}, {}},
        {"ids", "LongStorage", "3", 4, 0, {1, 4}, {9, 1}},  // a dimension of one may carry any step
        {"empty", "FloatStorage", "0", 10, 10, {0, 5}, {7, 7}},
    }));
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t.at("a").shape, (std::vector<std::size_t>{2, 3}));
    // Kept as pickled, 10, although "a" uses only its first 6 elements.
    EXPECT_EQ(t.at("a").storage_size, 10u);
    EXPECT_EQ(*t.at("b").float_type, FloatType::f16);
    EXPECT_EQ(t.at("b").offset, 5u);
    EXPECT_EQ(t.at("b").storage, "1");
    EXPECT_EQ(*t.at("c").float_type, FloatType::bf16);
    EXPECT_TRUE(t.at("c").shape.empty());
    // A LongStorage has no float type, yet its element size, 8 bytes, is still recorded.
    EXPECT_FALSE(t.at("ids").float_type.has_value());
    EXPECT_EQ(t.at("ids").element_bytes, 8u);
}

TEST(TorchPickleTest, RefusesWhatAStateDictNeverHolds) {
    const std::string head = "\x80\x02";
    // Each case is a pickle that reaches a global or opcode no state dict needs, and the reason
    // must name it. "a global from the stack" uses protocol 4's SHORT_BINUNICODE and STACK_GLOBAL,
    // so the name is not written inline. INST reaches a global without the GLOBAL opcode.
    const struct {
        const char* what;
        std::string pickle;
        const char* reason;
    } cases[] = {
        {"a call of the system", head + global("os", "system") + "q\x00."s, "pide «os.system»"},
        {"eval", head + global("builtins", "eval") + ".", "pide «builtins.eval»"},
        {"a global from the stack",
         "\x80\x04\x8c\x08"
         "builtins\x8c\x04"
         "exec\x93.",
         "pide «builtins.exec»"},
        {"another torch class", head + global("torch", "Tensor") + ".", "pide «torch.Tensor»"},
        {"a list", head + "].", "instrucción de pickle 0x5d"},
        {"an instance", head + "(" + global("collections", "OrderedDict") + "o.",
         "instrucción de pickle 0x6f"},
        {"INST", head + "(ios\nsystem\n.", "instrucción de pickle 0x69"},
        {"a dict built from items", head + global("collections", "OrderedDict") + "(K\x01tR.",
         "crea un diccionario"},
        {"a storage class called", head + global("torch", "FloatStorage") + ")R.",
         "no es una función conocida"},
        {"items added to a tuple", head + ")" + text("a") + "Ns.", "no es un diccionario"},
        {"BUILD on no dict", head + "N}b.", "construir un objeto que no es un diccionario"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message = error_of([&] { parse_state_dict_pickle(c.pickle); });
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        // Every refusal in this group also warns that the pickle could run code; the malformed
        // pickles of the next test are not checked for that warning.
        EXPECT_NE(message.find("podría ejecutar código"), std::string::npos) << message;
    }
}

TEST(TorchPickleTest, RefusesMalformedPicklesAndTensors) {
    const std::string head = "\x80\x02";
    // Builds a one-tensor state dict from the defaults, named "t", with one field changed, so each
    // case differs from a valid pickle in one place only.
    const auto one = [](auto change) {
        StoredTensor s{"t"};
        change(s);
        return state_dict({s});
    };
    // The first cases break the byte stream: truncation, protocol 6, an unstored memo, bad UTF-8,
    // and a LONG1 of nine bytes. The rest break one tensor's layout or the rebuild call.
    const struct {
        const char* what;
        std::string pickle;
        const char* reason;
    } cases[] = {
        {"empty", "", "se corta"},
        {"cut inside a text", head + "X\x10\0\0\0ab"s, "se corta"},
        {"no STOP", head + "}", "se corta"},
        {"unknown protocol", "\x80\x06}.", "versión de pickle desconocida"},
        {"a memo never stored", head + "h\x05.", "no guardó"},
        {"STOP on nothing", head + ".", "no existe"},
        {"STOP across a mark", head + "N(.", "no existe"},
        {"a group never opened", head + "t.", "no abrió"},
        {"not a dict", head + "N.", "no guarda un diccionario"},
        {"text not UTF-8", head + "X\x01\0\0\0\xff."s, "UTF-8"},
        {"a number of nine bytes", head + "\x8a\x09" + std::string(9, '\x01') + ".", "demasiado grande"},
        {"key without a value", head + "}(" + text("a") + "u.", "clave sin valor"},
        {"strides out of order", one([](StoredTensor& s) {
             // Column-major steps for a 2 by 2 shape, not the row-major layout that is required.
             s.stride = {1, 2};
         }),
         "de forma contigua"},
        {"strides with gaps", one([](StoredTensor& s) {
             // A row step of 4 leaves two unused elements between rows and would also reach
             // element 1*4 + 1 = 5 of a four-element storage.
             s.stride = {4, 1};
         }),
         "de forma contigua"},
        {"fewer strides", one([](StoredTensor& s) { s.stride = {2}; }), "tantos pasos"},
        {"past its storage", one([](StoredTensor& s) { s.offset = 1; }), "sale de sus datos"},
        {"offset beyond its storage", one([](StoredTensor& s) {
             // Offset 9 of a 4-element storage is refused even with zero elements, unlike "empty"
             // above, whose offset equals its storage size.
             s.offset = 9;
             s.shape = {0};
             s.stride = {1};
         }),
         "sale de sus datos"},
        {"negative offset", one([](StoredTensor& s) { s.offset = -1; }), "tipos inesperados"},
        {"negative dimension", one([](StoredTensor& s) {
             // -2 passes through BININT as a signed value (see integer), so only the check on
             // dimensions refuses it.
             s.shape = {-2, 2};
         }),
         "no negativos"},
        {"unknown storage id", head + "(" + text("blob") + "tQ.", "forma desconocida"},
        {"too few arguments", head + global("torch._utils", "_rebuild_tensor_v2") + "(NK\x00tR."s,
         "número de argumentos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message = error_of([&] { parse_state_dict_pickle(c.pickle); });
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        // rfind from position 0 can only match at the start, so every message must begin with this
        // prefix.
        EXPECT_EQ(message.rfind("pytorch_model.bin está dañado: ", 0), 0u) << message;
    }
}

// Writes an uncompressed archive in torch.save's layout and reads it back, then rewrites the same
// path once for each broken layout.
TEST(TorchPickleTest, ReadsAndChecksTheArchive) {
    testing::TempDir tmp;
    const fs::path bin = tmp / "pytorch_model.bin";
    // "w" starts at offset 1 of storage 0, so it must skip 9.0 and read the last two floats; "ids"
    // lives in a LongStorage.
    const std::string pickle = state_dict({
        {"w", "FloatStorage", "0", 3, 1, {2}, {1}},
        {"h", "HalfStorage", "1", 2, 0, {1, 2}, {2, 1}},
        {"ids", "LongStorage", "2", 1, 0, {1}, {1}},
    });
    const std::string records_f = floats({9.0f, 1.5f, -2.0f});
    const std::string records_h("\x00\x3c\x00\xc0", 4);  // 1 and -2 in half precision
    // One 8-byte element, the whole of the one-element LongStorage.
    const std::string records_l(8, '\0');
    // Named as torch.save names it: the archive's one folder takes the file's stem.
    testing::write_zip(bin,
                       {{"pytorch_model/data.pkl", pickle},
                        {"pytorch_model/data/0", records_f},
                        {"pytorch_model/data/1", records_h},
                        {"pytorch_model/data/2", records_l},
                        {"pytorch_model/version", "3\n"}},
                       0);
    const TensorMap t = read_torch_bin(bin);
    // The LongStorage tensor "ids" is read without error but is not among the returned tensors.
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t.at("w").values, (std::vector<float>{1.5f, -2.0f}));
    EXPECT_EQ(t.at("h").values, (std::vector<float>{1.0f, -2.0f}));
    EXPECT_EQ(t.at("h").shape, (std::vector<std::size_t>{1, 2}));

    // Each archive breaks one thing: records compressed at level 6, no data.pkl, data/1 and data/2
    // absent, an 8-byte data/0 for a 3-float storage, two data.pkl files, a storage of 1 << 30
    // floats against a 12-byte record, or a call of os.system.
    const struct {
        const char* what;
        std::vector<testing::ZipEntry> entries;
        int level;
        const char* reason;
    } cases[] = {
        {"compressed records", {{"m/data.pkl", pickle}, {"m/data/0", records_f}}, 6, "está comprimido"},
        {"no pickle", {{"m/data/0", records_f}}, 0, "no contiene data.pkl"},
        {"a missing record", {{"m/data.pkl", pickle}, {"m/data/0", records_f}}, 0, "faltan los datos"},
        {"a short record",
         {{"m/data.pkl", pickle}, {"m/data/0", records_f.substr(0, 8)}, {"m/data/1", records_h}},
         0,
         "no tienen el tamaño"},
        {"two pickles", {{"a/data.pkl", pickle}, {"b/data.pkl", pickle}}, 0, "más de un data.pkl"},
        {"a storage larger than the file",
         {{"m/data.pkl", state_dict({{"w", "FloatStorage", "0", 1 << 30, 0, {1}, {1}}})},
          {"m/data/0", records_f}},
         0,
         "más datos de los que caben"},
        {"a pickle that runs code",
         {{"m/data.pkl", "\x80\x02" + global("os", "system") + "."}},
         0,
         "pide «os.system»"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed first so that each case's archive lands on a path holding nothing from the case
        // before.
        fs::remove(bin);
        testing::write_zip(bin, c.entries, c.level);
        const std::string message = error_of([&] { read_torch_bin(bin); });
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }

    // The format before the archive: the pickle protocol and a magic number, then the pickle itself.
    tmp.write("legacy.bin", std::string("\x80\x02\x8a\x0a\x6c\xfc\x9c\x46\xf9\x20\x6a\xa8\x50\x19.", 15));
    // Recognized as the older format, rather than reported as not being a ZIP archive like the
    // text file below.
    EXPECT_NE(error_of([&] { read_torch_bin(tmp / "legacy.bin"); }).find("formato antiguo"),
              std::string::npos);
    tmp.write("text.bin", "hola");
    EXPECT_NE(error_of([&] { read_torch_bin(tmp / "text.bin"); }).find("no es un archivo ZIP válido"),
              std::string::npos);
    // A missing file still throws ModelError, whose text carries this prefix.
    EXPECT_NE(error_of([&] { read_torch_bin(tmp / "missing.bin"); }).find("pytorch_model.bin: "),
              std::string::npos);
}

}  // namespace
}  // namespace tramelo::core::semantic
