/*
 * Turns a file's bytes into UTF-8 text by trying three decodings in turn: the bytes unchanged when
 * they are already valid UTF-8, then Windows-1252 through its table of the bytes 0x80..0x9F, then
 * repaired UTF-8. extract_plain reads the file inside detail::within_memory, and read_plain wraps
 * the result with no dates.
 */
#include "tramelo/core/readers/plain_text.hpp"

#include <cstdint>

#include "tramelo/core/readers/file_bytes.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {

namespace {

// Windows-1252 for 0x80..0x9F; 0 marks the five bytes the code page leaves unassigned. Every other byte
// is the code point of the same value.
constexpr std::uint16_t CP1252_HIGH[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

namespace detail {

std::optional<std::string> decode_windows_1252(std::string_view bytes) {
    std::string out;
    // A quarter more is reserved because each byte from 0x80 up grows to two or three UTF-8 bytes.
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out += ch;
        } else if (b < 0xA0) {
            const std::uint16_t u = CP1252_HIGH[b - 0x80];
            if (u == 0) {
                // A single unassigned byte, such as 0x81 (index 1), rejects the whole input, so
                // decode_plain falls back to repair.
                return std::nullopt;
            }
            utf8::append(out, u);
        } else {
            utf8::append(out, b);
        }
    }
    return out;
}

std::string decode_plain(std::string_view bytes) {
    if (utf8::is_valid(bytes)) {
        return std::string(bytes);
    }
    if (auto text = decode_windows_1252(bytes)) {
        return std::move(*text);
    }
    return utf8::repair(bytes);
}

}  // namespace detail

std::string extract_plain(const std::filesystem::path& path) {
    return detail::within_memory([&] { return detail::decode_plain(detail::read_file_bytes(path)); });
}

Extracted read_plain(const std::filesystem::path& path) {
    return Extracted{extract_plain(path), {}};
}

}  // namespace tramelo::core
