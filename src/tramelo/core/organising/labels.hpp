#pragma once
// Group labels, the folder-name clean-up and destination file names. Nothing here touches the disk.
#include <cstddef>
#include <string>
#include <vector>

#include "tramelo/core/records/models.hpp"

namespace tramelo::core {

// The readable name of a group, usable as a folder name; `index` is its 0-based position in the result.
// It is made of the words most members' names share, as they stand and as they are most often written.
std::string label_for_group(const Group& group, std::size_t index);
// True when a file name says it is a copy of another: «Copia de …», «… - copia», «… (copia)», «… copia 2»,
// «… (1)», «copy of …», «… (copy)», «… - Copy», in any letter case. A parenthesised year is not a copy mark.
bool names_a_copy(const std::string& file_name);
// The words of `text`, case-folded, split at anything that is neither a letter nor a digit.
std::vector<std::string> name_words(const std::string& text);
// The longest destination name: 255 bytes, the usual file-system limit, less room for " (9999)".
inline constexpr std::size_t MAX_DESTINATION_NAME_BYTES = 255 - 7;
// The file name a document takes at its destination: "{stem} ({tags}){extension}", the stem shortened
// (between characters) when the whole would not fit in MAX_DESTINATION_NAME_BYTES.
std::string destination_name(const Document& doc);

// `name` with the characters that FAT, exFAT and NTFS volumes refuse (", *, :, <, >, ?, \, | and control
// characters) replaced by "_" and trailing dots and spaces dropped, for a destination that refused the
// name as it was. A name already acceptable comes back unchanged.
std::string portable_file_name(const std::string& name);

namespace detail {
// A name every platform accepts as a folder name.
std::string sanitize(const std::string& name);
}  // namespace detail

}  // namespace tramelo::core
