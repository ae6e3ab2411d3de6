#pragma once
// The safetensors format: an 8-byte little-endian header length, a JSON header naming each tensor's type,
// shape and byte range, then the raw little-endian data. Every field is checked before any byte of data is
// used, so that a hostile file is a clear error.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tramelo/core/semantic/weights.hpp"

namespace tramelo::core::semantic {

// Headers beyond this are refused, as the format's own readers do.
inline constexpr std::size_t MAX_SAFETENSORS_HEADER = 100'000'000;

struct SafetensorsEntry {
    std::string dtype;
    std::optional<FloatType> float_type;  // absent for the types this program does not read
    std::vector<std::size_t> shape;
    std::size_t begin = 0;  // byte range within the data that follows the header
    std::size_t end = 0;
};

struct SafetensorsHeader {
    std::map<std::string, SafetensorsEntry> tensors;
    std::size_t data_start = 0;  // offset of the data in the file
};

// Checks the whole header of `file` (the file's bytes): its length, its JSON, each tensor's type, shape and
// byte range, ranges inside the data and not overlapping. Throws ModelError saying what is wrong.
SafetensorsHeader parse_safetensors(std::string_view file);

// The floating-point tensors of a checked file, converted to float.
TensorMap safetensors_tensors(std::string_view file, const SafetensorsHeader& header);

// Reads the file at `path` into memory, checks it and converts its floating-point tensors.
TensorMap read_safetensors(const std::filesystem::path& path);

}  // namespace tramelo::core::semantic
