#pragma once
// Conversion of text in a legacy character set, as web pages and RTF documents declare it, to UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace tramelo::core::detail {

// `bytes` in the character set ICU knows as `charset` (a name or an alias: "windows-1251", "koi8-r",
// "cp932"), as UTF-8; bytes the set leaves unassigned become U+FFFD. Absent when ICU knows no such set.
std::optional<std::string> convert_from_charset(std::string_view bytes, const std::string& charset);

}  // namespace tramelo::core::detail
