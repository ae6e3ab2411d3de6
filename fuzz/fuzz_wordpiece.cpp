// Feeds arbitrary bytes to the sentence model's tokenizer, as a text and as a vocabulary, checking what it
// promises. The first byte chooses: below 0x80 the rest is a text, otherwise it is a vocabulary.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/semantic/wordpiece.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace {

using tramelo::core::semantic::WordPieceTokenizer;
using Ids = std::vector<std::int32_t>;

// [CLS] first, [SEP] last, within the length, and only ids of the vocabulary.
void check_ids(const WordPieceTokenizer& t, const Ids& ids) {
    if (ids.size() < 2 || ids.size() > t.options().max_length || ids.front() != t.cls_id() ||
        ids.back() != t.sep_id()) {
        __builtin_trap();
    }
    for (const std::int32_t id : ids) {
        if (id < 0 || static_cast<std::size_t>(id) >= t.vocab_size()) {
            __builtin_trap();
        }
    }
}

const WordPieceTokenizer& tokenizer(bool lowercase, std::size_t max_length) {
    static const std::string vocab = [] {
        std::string v = "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\n";
        for (const char* piece : {"hola", "mundo", "un", "##able", "a", "##a", "á", "##á", "中", "σ", "##ς",
                                  "[", "]", ".", "-", "e", "##e", "##\xCC\x81", "😀"}) {
            v += piece;
            v += '\n';
        }
        return v;
    }();
    static const WordPieceTokenizer lower_long(vocab, {true, 1 << 20});
    static const WordPieceTokenizer cased_long(vocab, {false, 1 << 20});
    static const WordPieceTokenizer lower_short(vocab, {true, 9});
    static const WordPieceTokenizer cased_short(vocab, {false, 9});
    if (max_length > 9) {
        return lowercase ? lower_long : cased_long;
    }
    return lowercase ? lower_short : cased_short;
}

void fuzz_text(std::string_view bytes) {
    for (const bool lowercase : {true, false}) {
        const WordPieceTokenizer& whole = tokenizer(lowercase, 1 << 20);
        const Ids all = whole.encode(bytes);
        check_ids(whole, all);
        // Bytes that are not UTF-8 count as the replacement character they are repaired to.
        if (whole.encode(tramelo::core::utf8::repair(bytes)) != all) {
            __builtin_trap();
        }
        // Stopping early gives the start of what reading everything gives.
        const WordPieceTokenizer& cut = tokenizer(lowercase, 9);
        const Ids some = cut.encode(bytes);
        check_ids(cut, some);
        Ids expected(all.begin(),
                     all.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(all.size() - 1, 8)));
        expected.push_back(whole.sep_id());
        if (some != expected) {
            __builtin_trap();
        }
    }
}

void fuzz_vocabulary(std::string_view bytes, std::size_t max_length) {
    try {
        const WordPieceTokenizer t(bytes, {true, max_length});
        check_ids(t, t.encode("hola [SEP] mundo\xC3\x81rbol \xE6\x9D\xB1 unable aaaa"));
        check_ids(t, t.encode(bytes));
    } catch (const tramelo::core::InvalidValueError&) {
        // A refused vocabulary says why; nothing else may escape.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] < 0x80) {
        fuzz_text(bytes);
    } else {
        fuzz_vocabulary(bytes, data[0] & 0x3F);
    }
    return 0;
}
