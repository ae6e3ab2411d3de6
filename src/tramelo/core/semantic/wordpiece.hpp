#pragma once
// The sentence model's tokenizer: text in, the vocabulary ids the model was trained on out. The model only
// gives the vectors it was trained to give when its input is cut into pieces exactly as its own tokenizer
// did it, so every step below reproduces that tokenizer's rules, Unicode quirks included.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tramelo::core::semantic {

// A word longer than this many characters, after normalisation, becomes one unknown piece.
inline constexpr std::size_t MAX_WORD_CHARS = 100;
// Limits that a real vocabulary file stays far below (the model's has 30522 lines of a few bytes); beyond
// them the file is not a vocabulary.
inline constexpr std::size_t MAX_VOCAB_ENTRIES = 1000000;
inline constexpr std::size_t MAX_VOCAB_LINE_BYTES = 1024;

struct WordPieceOptions {
    // Lower-case the text and strip its accents (decompose, drop nonspacing marks), as an uncased model's
    // tokenizer does; off for a cased model, whose text is neither decomposed nor lower-cased.
    bool lowercase = true;
    // The most pieces one text gives, [CLS] and [SEP] included: the model's maximal sequence length.
    std::size_t max_length = 256;
};

class WordPieceTokenizer {
public:
    // The vocabulary in the text of a vocab.txt file: one piece a line, its id the line's number from 0;
    // "\r\n" line ends are accepted. A piece listed twice keeps its later line, as the model's tokenizer
    // reads it. Throws InvalidValueError naming what is wrong when the text is not a usable vocabulary: not
    // UTF-8, over the size limits, or without one of [PAD], [UNK], [CLS] and [SEP]; and when max_length
    // leaves no room for [CLS] and [SEP]. Error when ICU's normalisation data cannot be loaded.
    WordPieceTokenizer(std::string_view vocab_text, WordPieceOptions options = {});

    // Reads vocab.txt; a file that cannot be read throws FileSystemError, a bad one InvalidValueError, both
    // naming the file.
    static WordPieceTokenizer from_file(const std::filesystem::path& vocab_file,
                                        WordPieceOptions options = {});

    // The ids of `text`: [CLS], the pieces of the text cut to max_length - 2, [SEP]. Special pieces written
    // in the text ("[SEP]", exactly so) are taken as themselves. Bytes that are not UTF-8 are dropped like
    // the replacement character they stand for. Fails only for want of memory; safe to call from several
    // threads at once.
    std::vector<std::int32_t> encode(std::string_view text) const;

    // encode for each text, in order, spread over the cores.
    std::vector<std::vector<std::int32_t>> encode_batch(const std::vector<std::string>& texts) const;

    const WordPieceOptions& options() const { return options_; }
    std::size_t vocab_size() const { return vocab_size_; }
    std::int32_t pad_id() const { return pad_id_; }
    std::int32_t unk_id() const { return unk_id_; }
    std::int32_t cls_id() const { return cls_id_; }
    std::int32_t sep_id() const { return sep_id_; }

private:
    // Looked up by string_view, so that a candidate piece is never copied into a string.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    using PieceMap = std::unordered_map<std::string, std::int32_t, TextHash, std::equal_to<>>;

    struct Special {
        std::string text;
        std::int32_t id;
    };

    // Appends the pieces of one normalised word to `ids` without passing `limit`, or [UNK] when the word
    // cannot be cut into known pieces; `pieces` is scratch space.
    void encode_word(std::string_view word, std::size_t chars, std::vector<std::int32_t>& pieces,
                     std::vector<std::int32_t>& ids, std::size_t limit) const;

    WordPieceOptions options_;
    std::size_t vocab_size_ = 0;
    // Word-initial pieces, and continuation pieces keyed without their "##", so that a word is looked up
    // in place without building "##" + text for every candidate.
    PieceMap initial_;
    PieceMap continuation_;
    std::size_t longest_initial_ = 0;
    std::size_t longest_continuation_ = 0;
    std::vector<Special> specials_;
    std::int32_t pad_id_ = 0;
    std::int32_t unk_id_ = 0;
    std::int32_t cls_id_ = 0;
    std::int32_t sep_id_ = 0;
};

// The options that a tokenizer_config.json text sets: lower-casing from `do_lower_case` (true when absent:
// the model is uncased), and `max_length` as the caller gives it. Throws InvalidValueError when the text is
// not a JSON object, a setting is not a boolean, or the settings ask for what this tokenizer does not do
// (accents stripped without lower-casing or the reverse, ideographs not set apart).
WordPieceOptions tokenizer_options_from_config(std::string_view tokenizer_config_json,
                                               std::size_t max_length);

namespace detail {

// The words of a text without special pieces, normalised and split as the vocabulary receives them: the
// tests hold them against what the reference library makes of every code point.
std::vector<std::string> split_words(std::string_view text, bool lowercase);

}  // namespace detail

}  // namespace tramelo::core::semantic
