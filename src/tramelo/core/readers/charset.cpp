/*
 * Decodes bytes in a named legacy character set through an ICU converter and re-encodes the result
 * as UTF-8. An unknown set name or a failed conversion gives an absent result.
 */
#include "tramelo/core/readers/charset.hpp"

#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <cstdint>
#include <memory>

namespace tramelo::core::detail {

std::optional<std::string> convert_from_charset(std::string_view bytes, const std::string& charset) {
    UErrorCode error = U_ZERO_ERROR;
    // ucnv_close runs when this pointer leaves scope, so both early returns release the converter.
    std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(charset.c_str(), &error),
                                                                 &ucnv_close);
    if (U_FAILURE(error) || !converter) {
        return std::nullopt;
    }
    // The file size limit keeps every document far below what ICU's 32-bit lengths can hold.
    const icu::UnicodeString text(bytes.data(), static_cast<std::int32_t>(bytes.size()), converter.get(),
                                  error);
    if (U_FAILURE(error)) {
        return std::nullopt;
    }
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace tramelo::core::detail
