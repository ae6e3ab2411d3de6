// Feeds arbitrary bytes to the DOCX reader. The first byte chooses the layer: odd means the rest is
// document.xml itself, so the fuzzer reaches the XML walk without having to build a valid ZIP first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tramelo/core/readers/docx.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        const std::string text =
            (data[0] & 1) != 0 ? tramelo::core::detail::docx_text_from_xml(bytes)
                               : tramelo::core::detail::docx_text_from_bytes(bytes, std::size_t{16} << 20);
        if (!tramelo::core::utf8::is_valid(text)) {
            __builtin_trap();
        }
    } catch (const tramelo::core::Error&) {
        // Unreadable documents end in a message; anything else escaping is a finding.
    }
    return 0;
}
