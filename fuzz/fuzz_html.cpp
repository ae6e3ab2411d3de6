// Feeds arbitrary bytes to the HTML reader: the whole reader, the character set's declaration and
// conversion included.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tramelo/core/readers/html.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const std::string text = tramelo::core::detail::html_text_from_bytes(bytes);
        if (!tramelo::core::utf8::is_valid(text)) {
            __builtin_trap();
        }
    } catch (const tramelo::core::Error&) {
        // Binary files end in a message; anything else escaping is a finding.
    }
    return 0;
}
