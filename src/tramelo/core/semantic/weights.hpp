#pragma once
// A model's weights as 32-bit floats, whichever file format and precision they were stored in.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tramelo/core/semantic/model_files.hpp"

namespace tramelo::core::semantic {

// Model files beyond this are refused before anything is read: far more than any sentence model this
// program could run in reasonable time, and a bound on the memory a hostile file can make it take.
inline constexpr std::uintmax_t MAX_WEIGHTS_BYTES = 4ull * 1024 * 1024 * 1024;

// The stored precisions this program reads; every other kind of tensor is passed over.
enum class FloatType { f32, f16, bf16 };

std::size_t element_bytes(FloatType t);

struct Tensor {
    std::vector<std::size_t> shape;
    std::vector<float> values;  // row-major
};
using TensorMap = std::map<std::string, Tensor>;

// The number of elements of `shape` times `factor`, absent when it does not fit in a size_t.
std::optional<std::size_t> checked_count(const std::vector<std::size_t>& shape, std::size_t factor = 1);

// Converts `count` little-endian elements of type `t` starting at `src` (any alignment) to floats. Half and
// bfloat16 values are exact in float, so nothing is rounded here.
void to_floats(FloatType t, const unsigned char* src, std::size_t count, float* dst);

// Every floating-point tensor of the model's weights file. Throws ModelError for a file that is not a valid
// weights file of its format.
TensorMap read_weights(const ModelFiles& files);

namespace detail {

// The whole weights file at `path` in memory of its own. It is read, not mapped: a mapped file that another
// program cuts short while it is loaded kills the process on the next page touched, where a read only comes
// back short. Throws ModelError starting with `name` (a file that is not regular, too large, cut short while
// read, or not enough memory).
std::string read_weights_bytes(const std::filesystem::path& path, std::string_view name);

// For the tests: called with the open file once its size is known, before its bytes are read.
inline std::function<void(int fd)> weights_opened_for_tests;

}  // namespace detail

}  // namespace tramelo::core::semantic
