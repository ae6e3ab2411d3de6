// Feeds arbitrary bytes to the reader of pytorch_model.bin. The first byte picks the layer: even, the
// pickle alone, which must be refused or accepted with a clear answer, never build anything it was not told
// it may, and whose accepted tensors must fit in the storage they name; odd, a whole archive, whose tensors
// must come out with as many values as their shapes hold.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/semantic/torch_pickle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace s = tramelo::core::semantic;
    if (size == 0) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        if (data[0] % 2 == 0) {
            for (const auto& [name, t] : s::parse_state_dict_pickle(bytes)) {
                const auto count = s::checked_count(t.shape);
                if (!count || t.offset > t.storage_size || *count > t.storage_size - t.offset) {
                    __builtin_trap();
                }
            }
        } else {
            for (const auto& [name, t] : s::torch_bin_tensors(bytes)) {
                if (s::checked_count(t.shape) != t.values.size()) {
                    __builtin_trap();
                }
            }
        }
    } catch (const tramelo::core::ModelError&) {
    }
    return 0;
}
