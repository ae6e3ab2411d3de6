/*
 * Turns W3CDTF and PDF date strings into LocalDateTime values and pulls the XMP pair of dates out
 * of a packet. Both parsers read fixed-width digit groups through number and check the calendar
 * with valid. Zoned times go through to_this_clock, which moves them to UTC and then to the local
 * zone; unzoned times come back as written. xmp_dates parses the packet once with pugixml and
 * hands each candidate value to parse_w3cdtf.
 */
#include "tramelo/core/readers/document_dates.hpp"

#include <pugixml.hpp>

#include <ctime>

#include "tramelo/core/readers/xml_walk.hpp"

namespace tramelo::core {

namespace {

// Reads exactly `digits` decimal digits at `at`, moving past them.
std::optional<int> number(std::string_view text, std::size_t& at, std::size_t digits) {
    // Callers never let `at` pass text.size(), so this cannot wrap; asking four digits of "202"
    // fails here.
    if (text.size() - at < digits) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const char c = text[at + i];
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + (c - '0');
    }
    at += digits;
    return value;
}

bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

bool valid(const LocalDateTime& t) {
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1) {
        return false;
    }
    // February 2024 gets 28 + 1 = 29 days; February 2023 stays at 28.
    const int days = DAYS[t.month - 1] + (t.month == 2 && is_leap(t.year) ? 1 : 0);
    // A leap second is kept as the last second of its minute.
    return t.day <= days && t.hour <= 23 && t.minute <= 59 && t.second <= 60;
}

// `t`, written `offset_minutes` east of UTC, on this computer's clock.
std::optional<LocalDateTime> to_this_clock(LocalDateTime t, int offset_minutes) {
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    // A leap second (60) is clamped to 59 so the conversion keeps it in its own minute.
    tm.tm_sec = std::min(t.second, 59);
    // timegm reads the fields as UTC, and taking off the offset gives the real instant: 10:20
    // written at +01:00 (offset 60) becomes 09:20 UTC.
    const std::time_t utc = timegm(&tm) - static_cast<std::time_t>(offset_minutes) * 60;
    std::tm local{};
    if (localtime_r(&utc, &local) == nullptr) {
        return std::nullopt;
    }
    LocalDateTime out{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                      local.tm_sec, t.microsecond};
    // Moving between zones can carry a date across a year boundary, so the range is checked again.
    if (out.year < 1 || out.year > 9999) {
        return std::nullopt;
    }
    return out;
}

constexpr std::string_view XMP_NAMESPACE = "http://ns.adobe.com/xap/1.0/";

// A packet names a date a few times at most; past this many look-alikes, the rest are not looked at, so a
// hostile packet cannot make each one cost a climb through deep nesting.
constexpr int MAX_XMP_CANDIDATES = 64;

// Whether `qualified` ("xmp:ModifyDate"), met on `at`, is in the XMP namespace: its prefix is bound there or
// on an ancestor, the nearest binding winning.
bool in_xmp_namespace(pugi::xml_node at, std::string_view qualified) {
    // A name without a prefix has no binding to find, so it never counts as XMP.
    const auto colon = qualified.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    std::string binding = "xmlns:";
    binding.append(qualified.substr(0, colon));
    // The climb starts at the node itself, so a binding on the carrying element beats its
    // ancestors'.
    for (; at; at = at.parent()) {
        if (const pugi::xml_attribute a = at.attribute(binding.c_str())) {
            return a.value() == XMP_NAMESPACE;
        }
    }
    return false;
}

}  // namespace

DocumentDates xmp_dates(std::string_view packet) {
    DocumentDates dates;
    if (packet.size() > MAX_XMP_BYTES) {
        return dates;
    }
    pugi::xml_document doc;
    if (!doc.load_buffer(packet.data(), packet.size())) {
        return dates;
    }
    int candidates = 0;
    // The first of each that reads as a date.
    const auto take = [&](pugi::xml_node at, std::string_view name, const char* value) {
        const std::string_view local = xml::local_name(name);
        std::optional<LocalDateTime>* slot =
            local == "ModifyDate" ? &dates.modified : (local == "CreateDate" ? &dates.created : nullptr);
        // A filled slot or another name costs nothing; each remaining look-alike is counted, and
        // only those within the budget pay for the namespace climb.
        if (slot == nullptr || slot->has_value() || ++candidates > MAX_XMP_CANDIDATES ||
            !in_xmp_namespace(at, name)) {
            return;
        }
        *slot = parse_w3cdtf(value);
    };
    xml::walk_below(doc, [&](const pugi::xml_node& n) {
        // Returning false declines to descend below this node. Every later node fails the same
        // test, so nothing further down is examined once the budget is spent or both dates are
        // found.
        if (candidates > MAX_XMP_CANDIDATES || (dates.modified && dates.created)) {
            return false;
        }
        take(n, n.name(), n.text().get());
        // The attribute form, under any prefix for Description; each attribute is tested against
        // this node's bindings.
        if (xml::local_name(n) == "Description") {
            for (const pugi::xml_attribute& a : n.attributes()) {
                take(n, a.name(), a.value());
            }
        }
        return true;
    });
    return dates;
}

std::optional<LocalDateTime> parse_w3cdtf(std::string_view text) {
    // Writers pad the element with white space now and then.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    std::size_t at = 0;
    LocalDateTime t;
    // The year is exactly four digits; "24-03-05" fails here.
    const auto year = number(text, at, 4);
    if (!year) {
        return std::nullopt;
    }
    t.year = *year;
    const auto part = [&](char sep, std::size_t digits) -> std::optional<int> {
        if (at >= text.size() || text[at] != sep) {
            return std::nullopt;
        }
        ++at;
        return number(text, at, digits);
    };
    // Month and day are each optional only at the end: "2024-03" stops after the month, and
    // "2024-3" fails for want of a digit.
    if (at < text.size()) {
        const auto month = part('-', 2);
        if (!month) {
            return std::nullopt;
        }
        t.month = *month;
    }
    if (at < text.size()) {
        const auto day = part('-', 2);
        if (!day) {
            return std::nullopt;
        }
        t.day = *day;
    }
    if (at == text.size()) {
        return valid(t) ? std::optional(t) : std::nullopt;
    }
    // A time needs its hours and minutes, and then a time zone.
    const auto hour = part('T', 2);
    // Minutes are read only when the hour parsed, so a missing 'T' or hour ends the parse.
    const auto minute = hour ? part(':', 2) : std::nullopt;
    if (!minute) {
        return std::nullopt;
    }
    t.hour = *hour;
    t.minute = *minute;
    if (at < text.size() && text[at] == ':') {
        const auto second = part(':', 2);
        if (!second) {
            return std::nullopt;
        }
        t.second = *second;
        if (at < text.size() && text[at] == '.') {
            ++at;
            const std::size_t start = at;
            int micro = 0;
            // Each fraction digit weighs a tenth of the one before: ".5" gives 500000 µs and ".25"
            // gives 250000. Past the sixth digit the weight is 0, so further digits are consumed
            // and ignored.
            int scale = 100000;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
                micro += (text[at] - '0') * scale;
                scale /= 10;
                ++at;
            }
            if (at == start) {
                return std::nullopt;
            }
            t.microsecond = micro;
        }
    }
    if (!valid(t)) {
        return std::nullopt;
    }
    if (at == text.size()) {
        return t;
    }
    // 'Z' counts only as the final character; "10:20Zx" falls through to the sign test and fails.
    if (text[at] == 'Z' && at + 1 == text.size()) {
        return to_this_clock(t, 0);
    }
    if (text[at] != '+' && text[at] != '-') {
        return std::nullopt;
    }
    const int sign = text[at] == '-' ? -1 : 1;
    ++at;
    const auto oh = number(text, at, 2);
    const auto om = oh ? part(':', 2) : std::nullopt;
    // The offset must end the text, with hours up to 23 and minutes up to 59.
    if (!om || at != text.size() || *oh > 23 || *om > 59) {
        return std::nullopt;
    }
    // West of UTC is negative: "-05:30" gives -330 minutes.
    return to_this_clock(t, sign * (*oh * 60 + *om));
}

std::optional<LocalDateTime> parse_pdf_date(std::string_view text) {
    if (text.substr(0, 2) == "D:") {
        text.remove_prefix(2);
    }
    std::size_t at = 0;
    LocalDateTime t;
    const auto year = number(text, at, 4);
    if (!year) {
        return std::nullopt;
    }
    t.year = *year;
    // Month, day, hours, minutes and seconds follow in two digits each, as far as the writer went.
    int* const fields[] = {&t.month, &t.day, &t.hour, &t.minute, &t.second};
    // The loop stops at the first non-digit, so "D:202403+01'00'" reads the year and month, then
    // the zone.
    for (int* field : fields) {
        if (at >= text.size() || text[at] < '0' || text[at] > '9') {
            break;
        }
        const auto value = number(text, at, 2);
        // A lone digit, such as the last one in "2024031", fails here rather than being read as a
        // day.
        if (!value) {
            return std::nullopt;
        }
        *field = *value;
    }
    if (!valid(t)) {
        return std::nullopt;
    }
    if (at == text.size()) {
        return t;
    }
    const char zone = text[at++];
    if (zone == 'Z') {
        // Some writers put "Z00'00'" or a bare "Z".
        return to_this_clock(t, 0);
    }
    if (zone != '+' && zone != '-') {
        return std::nullopt;
    }
    const auto oh = number(text, at, 2);
    if (!oh || *oh > 23) {
        return std::nullopt;
    }
    int om = 0;
    // The apostrophes are each optional, and so are the minutes: "+01'00'", "+0100", "+01'" and
    // "+01" all give 60.
    if (at < text.size() && text[at] == '\'') {
        ++at;
    }
    if (at < text.size()) {
        const auto minutes = number(text, at, 2);
        if (!minutes || *minutes > 59) {
            return std::nullopt;
        }
        om = *minutes;
        if (at < text.size() && text[at] == '\'') {
            ++at;
        }
    }
    // Any text left after the offset fails the whole date.
    if (at != text.size()) {
        return std::nullopt;
    }
    return to_this_clock(t, (zone == '-' ? -1 : 1) * (*oh * 60 + om));
}

}  // namespace tramelo::core
