#pragma once
// The dates a document keeps inside itself: when it was last saved and when it was made, as the program
// that wrote it recorded them. A copy of the file keeps them, where it resets the file's own date.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tramelo/core/records/models.hpp"

namespace tramelo::core {

struct DocumentDates {
    std::optional<LocalDateTime> modified;
    std::optional<LocalDateTime> created;

    bool operator==(const DocumentDates&) const = default;
};

// What a reader yields: the raw text and, where the kind of file keeps them, its own dates.
struct Extracted {
    std::string text;
    DocumentDates dates;
};

// A W3CDTF date of a DOCX's core properties ("2024-03-05T10:20:00Z", "2024-03-05T10:20:00.5+01:00",
// "2024-03-05", "2024-03"), on this computer's clock; absent for anything else. A date without a time zone
// is taken as written.
std::optional<LocalDateTime> parse_w3cdtf(std::string_view text);

// A PDF date ("D:20240305102000+01'00'", each part after the year optional, the "D:" too), on this
// computer's clock; absent for anything else.
std::optional<LocalDateTime> parse_pdf_date(std::string_view text);

// A PDF's XMP metadata larger than this is not read for its dates: real packets take a few kilobytes, a
// thumbnail included rarely a few hundred.
inline constexpr std::size_t MAX_XMP_BYTES = std::size_t{1} << 20;

// The dates of an XMP packet: xmp:ModifyDate and xmp:CreateDate (W3CDTF), as elements or as attributes of
// an rdf:Description, under whatever prefix binds the XMP namespace; absent where a packet is larger than
// MAX_XMP_BYTES, not well formed or without them.
DocumentDates xmp_dates(std::string_view packet);

}  // namespace tramelo::core
