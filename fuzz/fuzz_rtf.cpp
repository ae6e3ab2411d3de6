// Feeds arbitrary bytes to the RTF reader, code pages and dates included.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tramelo/core/readers/rtf.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const tramelo::core::Extracted read = tramelo::core::detail::rtf_from_bytes(bytes);
        if (!tramelo::core::utf8::is_valid(read.text)) {
            __builtin_trap();
        }
    } catch (const tramelo::core::Error&) {
        // What is not RTF ends in a message; anything else escaping is a finding.
    }
    return 0;
}
