#include "tramelo/core/records/models.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tramelo::core {

std::string LocalDateTime::date_text() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
    return buf;
}

std::optional<LocalDateTime> to_local(std::filesystem::file_time_type t) {
    using namespace std::chrono;
    const auto sys = file_clock::to_sys(t);
    const auto us = time_point_cast<microseconds>(sys);
    // Truncate toward the past so that a time before 1970 keeps its own second.
    auto secs = time_point_cast<seconds>(us);
    if (secs > us) {
        secs -= seconds(1);
    }
    const auto micro = (us - secs).count();
    const std::time_t tt = system_clock::to_time_t(secs);
    std::tm tm{};
    if (localtime_r(&tt, &tm) == nullptr) {
        return std::nullopt;
    }
    LocalDateTime out;
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    out.microsecond = static_cast<int>(micro);
    if (out.year < 1 || out.year > 9999) {
        return std::nullopt;
    }
    return out;
}

bool Document::readable() const {
    if (error) {
        return false;
    }
    // Normalised text only holds ASCII spaces as white space, but raw callers may set anything; any
    // character other than ASCII white space counts as content here.
    for (unsigned char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') {
            return true;
        }
    }
    return false;
}

std::size_t AnalysisResult::grouped_count() const {
    std::size_t n = 0;
    for (const auto& g : groups) {
        n += g.size();
    }
    return n;
}

std::size_t AnalysisResult::ungrouped_count() const {
    return singletons.size() + unreadable.size();
}

std::size_t AnalysisResult::total_documents() const {
    return grouped_count() + ungrouped_count();
}

}  // namespace tramelo::core
