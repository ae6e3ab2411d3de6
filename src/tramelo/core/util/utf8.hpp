#pragma once
// UTF-8 in one place: checking, repairing, decoding to code points, encoding and cutting. Every text the
// core holds is valid UTF-8; these are the only functions that look at its bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace tramelo::core::utf8 {

// The replacement character U+FFFD, encoded.
inline constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// True when `bytes` is well-formed UTF-8 (no overlong forms, no encoded surrogates, nothing above U+10FFFF).
bool is_valid(std::string_view bytes);

// Valid UTF-8 for any bytes: each maximal ill-formed subpart becomes one U+FFFD, the way Unicode recommends,
// so two programs that repair the same bytes agree.
std::string repair(std::string_view bytes);

// The code points of `bytes`, ill-formed subparts replaced as `repair` does.
std::u32string decode(std::string_view bytes);

// The code point that starts at bytes[at], moving `at` past it: one code point at a time, for a reader that
// may stop long before the end. A maximal ill-formed subpart there is one U+FFFD, as in `repair`.
char32_t next(std::string_view bytes, std::size_t& at);

// Appends the encoding of one code point (a surrogate or a value above U+10FFFF becomes U+FFFD).
void append(std::string& out, char32_t code_point);

// Writes the encoding of a scalar value (not a surrogate, at most U+10FFFF) at `at`, which has room for four
// bytes, and returns where it ends: for a writer that sized its buffer beforehand.
char* write(char* at, char32_t scalar);

// The first `max_code_points` code points of a valid UTF-8 text.
std::string cut(std::string text, std::size_t max_code_points);

// The longest start of `text` that has at most `max_bytes` bytes and does not end inside a character: what
// a name may keep under a limit counted in bytes, as file systems count theirs.
std::string cut_bytes(std::string text, std::size_t max_bytes);

}  // namespace tramelo::core::utf8
