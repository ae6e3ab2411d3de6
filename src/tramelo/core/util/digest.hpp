#pragma once
// The SHA-256 digest the core uses to tell identical contents apart.
#include <string>
#include <string_view>

namespace tramelo::core {

// Lower-case hexadecimal SHA-256 of `data`; throws Error when the digest cannot be computed.
std::string sha256_hex(std::string_view data);

}  // namespace tramelo::core
