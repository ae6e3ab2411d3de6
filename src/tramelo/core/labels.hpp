#pragma once
// Group labels, the folder-name clean-up and destination file names. Nothing here touches the disk.
#include <cstddef>
#include <string>

#include "tramelo/core/models.hpp"

namespace tramelo::core {

// The readable name of a group, usable as a folder name; `index` is its 0-based position in the result.
std::string label_for_group(const Group& group, std::size_t index);
// The file name a document takes at its destination: "{stem} ({tags}){extension}".
std::string destination_name(const Document& doc);

namespace detail {
// A name every platform accepts as a folder name.
std::string sanitize(const std::string& name);
}  // namespace detail

}  // namespace tramelo::core
