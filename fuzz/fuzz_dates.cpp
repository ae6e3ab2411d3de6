// Feeds arbitrary bytes to the readers of the documents' own dates. The first byte chooses the reader:
// a DOCX's W3CDTF date, a PDF date, a PDF's XMP packet or a DOCX's core.xml. Whatever they give must be a
// date that exists.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tramelo/core/readers/document_dates.hpp"
#include "tramelo/core/readers/docx.hpp"

namespace {

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

void check(const std::optional<tramelo::core::LocalDateTime>& t) {
    if (!t) {
        return;
    }
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool valid = t->year >= 1 && t->year <= 9999 && t->month >= 1 && t->month <= 12 && t->day >= 1 &&
                       t->day <= DAYS[t->month - 1] + (t->month == 2 && is_leap(t->year) ? 1 : 0) &&
                       t->hour >= 0 && t->hour <= 23 && t->minute >= 0 && t->minute <= 59 && t->second >= 0 &&
                       t->second <= 60 && t->microsecond >= 0 && t->microsecond < 1000000;
    if (!valid) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            check(tramelo::core::parse_w3cdtf(bytes));
            break;
        case 1:
            check(tramelo::core::parse_pdf_date(bytes));
            break;
        case 2: {
            const tramelo::core::DocumentDates dates = tramelo::core::xmp_dates(bytes);
            check(dates.modified);
            check(dates.created);
            break;
        }
        default: {
            const tramelo::core::DocumentDates dates = tramelo::core::detail::docx_dates_from_core_xml(bytes);
            check(dates.modified);
            check(dates.created);
        }
    }
    return 0;
}
