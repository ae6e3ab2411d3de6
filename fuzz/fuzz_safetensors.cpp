// Feeds arbitrary bytes to the safetensors reader: anything it accepts must describe tensors that lie
// inside the input, and converting them must stay inside it too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/semantic/safetensors.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace s = tramelo::core::semantic;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    s::SafetensorsHeader header;
    try {
        header = s::parse_safetensors(bytes);
    } catch (const tramelo::core::ModelError&) {
        return 0;
    }
    for (const auto& [name, e] : header.tensors) {
        if (e.begin > e.end || header.data_start + e.end > size) {
            __builtin_trap();
        }
    }
    const s::TensorMap tensors = s::safetensors_tensors(bytes, header);
    for (const auto& [name, t] : tensors) {
        if (s::checked_count(t.shape) != t.values.size()) {
            __builtin_trap();
        }
    }
    return 0;
}
