// Feeds arbitrary bytes to the plain-text decodings and to normalisation, checking what they promise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tramelo/core/clean.hpp"
#include "tramelo/core/extract.hpp"

namespace {

void check_words(const std::string& words) {
    using tramelo::core::detail::is_valid_utf8;
    const bool bad_ends = !words.empty() && (words.front() == ' ' || words.back() == ' ');
    if (!is_valid_utf8(words) || bad_ends) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace core = tramelo::core;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = core::detail::decode_plain(bytes);
    if (!core::detail::is_valid_utf8(text) || (core::detail::is_valid_utf8(bytes) && text != bytes)) {
        __builtin_trap();
    }
    const std::string words = core::normalize_text(text);
    check_words(words);
    if (words.find("  ") != std::string::npos) {
        __builtin_trap();
    }
    check_words(core::normalize_text(text, {.drop_accents = true}));
    // Tiny pieces put the cutting of long texts to work on every input.
    check_words(core::detail::normalize_text_in_pieces(text, {}, 16));
    check_words(core::detail::normalize_text_in_pieces(text, {.drop_accents = true}, 16));
    // Direct callers may pass bytes that are not UTF-8 at all.
    check_words(core::normalize_text(bytes));
    return 0;
}
