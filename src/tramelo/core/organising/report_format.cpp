/*
 * Converts the organisation's records to and from report JSON. Paths and byte strings are written
 * as readable text, and when their bytes are not valid UTF-8 an exact base64 copy goes beside them
 * under the same key plus BYTES_SUFFIX. The writers put_bytes, put_path_list and done_entry must
 * keep that paired-key layout, and the readers bytes_member and path_list_member prefer the exact
 * copy whenever it is present. Transfer modes and move places are mapped to their report words
 * here too.
 */
#include "tramelo/core/organising/report_format.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>

#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core::report_format {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view BASE64_DIGITS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string bytes_key(const std::string& key) { return std::string(key).append(BYTES_SUFFIX); }

// A member that is not a string and malformed base64 both throw, naming the suffixed key, so a
// damaged exact copy is never quietly replaced by its lossy text.
std::string decoded_or_throw(const json& value, const std::string& key) {
    std::optional<std::string> bytes = value.is_string() ? base64_decode(value.get<std::string>()) : std::nullopt;
    if (!bytes) {
        throw std::invalid_argument(std::string("\"").append(bytes_key(key)).append("\" no es base64 válido"));
    }
    return std::move(*bytes);
}

}  // namespace

// Each run of up to three bytes is packed into 24 bits, zero-filled, then split into four 6-bit
// digits; a short last run writes n+1 digits and pads with "=". One byte 0x4D gives v=0x4D0000,
// digits 19 and 16, so "TQ==".
std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            out += k <= n ? BASE64_DIGITS[(v >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Only whole four-character groups can be valid; the digit table is rebuilt on each call, with
    // -1 marking every byte that is not a digit.
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::array<int, 256> value{};
    value.fill(-1);
    for (std::size_t i = 0; i < BASE64_DIGITS.size(); ++i) {
        value[static_cast<unsigned char>(BASE64_DIGITS[i])] = static_cast<int>(i);
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::size_t padding = 0;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // "=" is accepted only in the last group, at position 3, or at position 2 when
            // position 3 is "=" too. Each pad shifts in six zero bits so the byte extraction below
            // stays aligned, and a digit after a pad rejects the whole text.
            if (c == '=' && last && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                ++padding;
                v <<= 6;
                continue;
            }
            const int d = value[static_cast<unsigned char>(c)];
            if (d < 0 || padding > 0) {
                return std::nullopt;
            }
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        // Two pads leave one byte, so "TQ==" decodes to 0x4D.
        for (std::size_t k = 0; k < 3 - padding; ++k) {
            out += static_cast<char>((v >> (16 - 8 * k)) & 0xFF);
        }
    }
    return out;
}

// The text member is always written; the exact copy appears only for invalid UTF-8, so ordinary
// entries carry no extra key.
void put_bytes(json& object, const std::string& key, const std::string& bytes) {
    object[key] = bytes;
    if (!utf8::is_valid(bytes)) {
        object[bytes_key(key)] = base64_encode(bytes);
    }
}

// The exact array runs parallel to the text array, null where a path is valid UTF-8, and is stored
// only when some path needed it.
void put_path_list(json& object, const std::string& key, const std::vector<fs::path>& paths) {
    json texts = json::array();
    json exact = json::array();
    bool any_exact = false;
    for (const fs::path& p : paths) {
        texts.push_back(path_text(p));
        if (utf8::is_valid(p.native())) {
            exact.push_back(nullptr);
        } else {
            exact.push_back(base64_encode(p.native()));
            any_exact = true;
        }
    }
    object[key] = std::move(texts);
    if (any_exact) {
        object[bytes_key(key)] = std::move(exact);
    }
}

std::optional<std::string> bytes_member(const json& object, const std::string& key) {
    if (const auto exact = object.find(bytes_key(key)); exact != object.end()) {
        return decoded_or_throw(*exact, key);
    }
    const auto text = object.find(key);
    if (text == object.end() || !text->is_string()) {
        return std::nullopt;
    }
    return text->get<std::string>();
}

std::optional<std::vector<fs::path>> path_list_member(const json& object, const std::string& key) {
    const auto texts = object.find(key);
    if (texts == object.end() || !texts->is_array()) {
        return std::nullopt;
    }
    const auto exact = object.find(bytes_key(key));
    // An exact member that is not an array of the same length cannot be matched by position, so it
    // throws instead of being ignored. Text entries that are not strings are skipped, so the
    // result can be shorter than the list.
    const bool has_exact = exact != object.end() && exact->is_array() && exact->size() == texts->size();
    if (exact != object.end() && !has_exact) {
        throw std::invalid_argument(std::string("\"").append(bytes_key(key)).append("\" no acompaña a su lista"));
    }
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < texts->size(); ++i) {
        if (has_exact && !(*exact)[i].is_null()) {
            paths.emplace_back(decoded_or_throw((*exact)[i], key));
        } else if ((*texts)[i].is_string()) {
            paths.push_back(path_from_text((*texts)[i].get<std::string>()));
        }
    }
    return paths;
}

std::string local_time_text(std::time_t when, const char* format) {
    std::tm tm{};
    // Uses the machine's local time zone.
    localtime_r(&when, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// Copies the UTF-8 bytes of the path; path_from_text reverses it, so the two round-trip for valid
// UTF-8.
std::string path_text(const fs::path& p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

fs::path path_from_text(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// Any mode other than copy is written "move"; mode_from_word accepts only these two words.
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

const char* place_word(MovePlace place) {
    switch (place) {
        case MovePlace::final_version:
            return keys::PLACE_FINAL;
        case MovePlace::earlier:
            return keys::PLACE_EARLIER;
        case MovePlace::identical_copy:
            return keys::PLACE_COPY;
        case MovePlace::unplaced:
            break;
    }
    // Null for unplaced moves, which callers take as the sign to leave the place key out.
    return nullptr;
}

json done_entry(const Move& move) {
    json entry = json::object();
    put_path(entry, keys::SOURCE, move.source);
    put_path(entry, keys::DEST, move.dest);
    entry[keys::GROUP] = move.group_label;
    if (move.content) {
        entry[keys::BYTES] = move.content->size;
        entry[keys::SHA256] = move.content->sha256;
        entry[keys::MTIME_NS] = move.content->mtime_ns;
    }
    if (move.link_target) {
        put_bytes(entry, keys::LINK, *move.link_target);
        if (move.link_owner) {
            entry[keys::LINK_UID] = move.link_owner->uid;
            entry[keys::LINK_GID] = move.link_owner->gid;
        }
    }
    // Last, and only where there is one, so that an entry of the flat layout reads as it always did.
    if (const char* place = place_word(move.place)) {
        entry[keys::PLACE] = place;
    }
    return entry;
}

std::string dump(const json& j, int indent) {
    // The replace handler substitutes invalid UTF-8 instead of throwing, so raw text members still
    // dump; their exact bytes survive in the base64 key.
    return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tramelo::core::report_format
