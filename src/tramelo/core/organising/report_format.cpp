#include "tramelo/core/organising/report_format.hpp"

namespace tramelo::core::report_format {

namespace fs = std::filesystem;

std::string local_time_text(std::time_t when, const char* format) {
    std::tm tm{};
    localtime_r(&when, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

std::string path_text(const fs::path& p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

fs::path path_from_text(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string mode_word(TransferMode mode) { return mode == TransferMode::copy ? "copy" : "move"; }

std::optional<TransferMode> mode_from_word(std::string_view word) {
    if (word == "copy") {
        return TransferMode::copy;
    }
    if (word == "move") {
        return TransferMode::move;
    }
    return std::nullopt;
}

json done_entry(const Move& move) {
    json entry{{"origen", path_text(move.source)}, {"destino", path_text(move.dest)}, {"grupo", move.group_label}};
    if (move.content) {
        entry["bytes"] = move.content->size;
        entry["sha256"] = move.content->sha256;
        entry["modificado_ns"] = move.content->mtime_ns;
    }
    if (move.link_target) {
        entry["enlace"] = *move.link_target;
    }
    return entry;
}

std::string dump(const json& j, int indent) {
    return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tramelo::core::report_format
