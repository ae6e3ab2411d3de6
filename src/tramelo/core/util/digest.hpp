#pragma once
// The SHA-256 digest the core uses to tell identical contents apart.
#include <optional>
#include <string>
#include <string_view>

namespace tramelo::core {

// Lower-case hexadecimal SHA-256 of `data`; throws Error when the digest cannot be computed.
std::string sha256_hex(std::string_view data);

// Lower-case hexadecimal SHA-256 of the whole open file `fd`, read from its start in blocks (so a file is
// never held whole) without moving its offset; absent with errno set when it cannot be read.
std::optional<std::string> sha256_hex_of_file(int fd);

}  // namespace tramelo::core
