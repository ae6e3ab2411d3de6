#pragma once
// Normalises text so that comparison sees words rather than layout, case, punctuation or Unicode variants.
#include <string>
#include <string_view>

namespace tramelo::core {

struct NormalizeOptions {
    bool drop_accents = false;
};

// UTF-8 in, UTF-8 out. Never throws on content.
std::string normalize_text(std::string_view text, NormalizeOptions options = {});

namespace detail {

// Letters (Lu, Ll, Lt, Lm, Lo), anything with a Unicode numeric type, and the underscore.
bool is_word_char(char32_t c);
// White_Space, plus the information separators U+001C..U+001F.
bool is_space_char(char32_t c);

}  // namespace detail

}  // namespace tramelo::core
