// Feeds arbitrary bytes to the ODT reader. The first byte chooses the layer: odd means the rest is
// content.xml itself, so the fuzzer reaches the XML walk without having to build a valid ZIP first; an
// even one with bit 1 set means the rest is a meta.xml for the dates.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tramelo/core/readers/odt.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    namespace detail = tramelo::core::detail;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        std::string text;
        if ((data[0] & 1) != 0) {
            text = detail::odt_text_from_xml(bytes);
        } else if ((data[0] & 2) != 0) {
            detail::odt_dates_from_meta_xml(bytes);
        } else {
            text = detail::odt_from_bytes(bytes, std::size_t{16} << 20).text;
        }
        if (!tramelo::core::utf8::is_valid(text)) {
            __builtin_trap();
        }
    } catch (const tramelo::core::Error&) {
        // Unreadable documents end in a message; anything else escaping is a finding.
    }
    return 0;
}
