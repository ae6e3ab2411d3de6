// Feeds arbitrary bytes to the plain-text decodings and to normalisation, checking what they promise.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tramelo/core/analysis/clean.hpp"
#include "tramelo/core/readers/plain_text.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace {

void check_words(const std::string& words) {
    const bool bad_ends = !words.empty() && (words.front() == ' ' || words.back() == ' ');
    if (!tramelo::core::utf8::is_valid(words) || bad_ends) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace core = tramelo::core;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = core::detail::decode_plain(bytes);
    if (!core::utf8::is_valid(text) || (core::utf8::is_valid(bytes) && text != bytes)) {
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
