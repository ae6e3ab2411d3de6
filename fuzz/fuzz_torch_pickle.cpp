// Feeds arbitrary bytes to the reader of pickled state dicts: it must refuse or accept every input with a
// clear answer, never build anything it was not told it may, and every tensor it accepts must fit in the
// storage it names.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tramelo/core/errors.hpp"
#include "tramelo/core/semantic/torch_pickle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace s = tramelo::core::semantic;
    try {
        for (const auto& [name, t] :
             s::parse_state_dict_pickle({reinterpret_cast<const char*>(data), size})) {
            const auto count = s::checked_count(t.shape);
            if (!count || t.offset > t.storage_size || *count > t.storage_size - t.offset) {
                __builtin_trap();
            }
        }
    } catch (const tramelo::core::ModelError&) {
    }
    return 0;
}
