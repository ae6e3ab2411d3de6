#pragma once
// Normalises text so that comparison sees words rather than layout, case, punctuation or Unicode variants.
#include <cstddef>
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

// Long texts are normalised piece by piece, cut where no Unicode rule looks across, so that a 100 MB file
// needs a few extra megabytes rather than several copies of itself in UTF-16.
inline constexpr std::size_t NORMALIZE_PIECE_BYTES = std::size_t{8} << 20;
std::string normalize_text_in_pieces(std::string_view text, NormalizeOptions options,
                                     std::size_t piece_bytes);

}  // namespace detail

}  // namespace tramelo::core
