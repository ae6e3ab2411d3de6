#pragma once
// The SHA-256 digest the core uses to tell identical contents apart, and the git blob id by which the model
// hub names the small files of a revision.
#include <optional>
#include <string>
#include <string_view>

namespace tramelo::core {

// Lower-case hexadecimal SHA-256 of `data`; throws Error when the digest cannot be computed.
std::string sha256_hex(std::string_view data);

// Lower-case hexadecimal SHA-256 of the whole open file `fd`, read from its start in blocks (so a file is
// never held whole) without moving its offset; absent with errno set when it cannot be read.
std::optional<std::string> sha256_hex_of_file(int fd);

// The git blob id of `data`: the lower-case hexadecimal SHA-1 of "blob <size>\0" followed by the bytes.
std::string git_blob_id(std::string_view data);

// The git blob id of the whole open file `fd`, read as sha256_hex_of_file reads; absent with errno set when
// it cannot be read or its size changes while it is read.
std::optional<std::string> git_blob_id_of_file(int fd);

}  // namespace tramelo::core
