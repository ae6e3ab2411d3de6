#pragma once
// Weights saved by torch.save: a zip archive holding a pickled state dict (data.pkl) and one raw record per
// tensor storage (data/<key>). A pickle is a program: unpickling one in the usual way can run any code it
// names. This reader is no unpickler. It understands only the handful of instructions and the five kinds of
// objects a state dict of tensors is made of, builds no object of any library, and refuses everything else.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tramelo/core/semantic/weights.hpp"

namespace tramelo::core::semantic {

// data.pkl beyond this is refused: a state dict's pickle only names its tensors (some tens of kilobytes).
inline constexpr std::size_t MAX_PICKLE_BYTES = 64u * 1024 * 1024;

// Where one tensor's values lie: a contiguous run of `shape`'s element count starting `offset` elements into
// the storage record `storage`, which holds `storage_size` elements.
struct PickledTensor {
    std::string storage;
    std::optional<FloatType> float_type;  // absent for integer storages, which are not read
    std::size_t element_bytes = 0;
    std::size_t storage_size = 0;
    std::size_t offset = 0;
    std::vector<std::size_t> shape;
};

// The tensors of a pickled state dict, by name. Throws ModelError for any instruction or global name that
// is not part of a state dict of tensors, for a malformed pickle, and for a tensor that is not contiguous or
// does not fit in its storage.
std::map<std::string, PickledTensor> parse_state_dict_pickle(std::string_view pickle);

// The floating-point tensors of a pytorch_model.bin, converted to float.
TensorMap read_torch_bin(const std::filesystem::path& path);
// The same from the file's bytes.
TensorMap torch_bin_tensors(std::string_view bytes);

}  // namespace tramelo::core::semantic
