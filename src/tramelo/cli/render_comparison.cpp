#include "tramelo/cli/render_comparison.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "tramelo/cli/io.hpp"
#include "tramelo/core/presentation/messages.hpp"

namespace tramelo::cli {

namespace {

using Json = nlohmann::ordered_json;

// Words of unchanged text shown on each side of a change.
constexpr std::size_t CONTEXT_WORDS = 6;

constexpr std::string_view RED = "\033[31m";
constexpr std::string_view GREEN = "\033[32m";
constexpr std::string_view PLAIN = "\033[0m";

using Piece = core::ChangeWord;

// Inside a passage a paragraph break is one line break: a blank line separates two passages.
std::string shown_space(std::string_view space) {
    return space.find('\n') != std::string_view::npos ? "\n" : std::string(space.empty() ? "" : " ");
}

std::string shown(const std::vector<Piece>& pieces, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t k = from; k < to; ++k) {
        text += shown_space(pieces[k].space);
        text += terminal_text(pieces[k].word);
    }
    return text;
}

}  // namespace

std::string render_comparison_text(const core::Comparison& comparison, bool colour) {
    std::string out = terminal_text(core::comparison_summary_text(comparison)) + "\n";
    if (!comparison.changed()) {
        return out;
    }
    out += "\n";
    const auto& changes = comparison.changes;
    for (std::size_t k = 0; k < changes.size(); ++k) {
        const std::vector<Piece> pieces = core::words_of_change(changes[k].text);
        if (pieces.empty()) {
            continue;
        }
        if (changes[k].kind == core::ChangeKind::equal) {
            const bool first = k == 0;
            const bool last = k + 1 == changes.size();
            const std::size_t n = pieces.size();
            if (first) {
                // Only the words just before the first change.
                const std::size_t from = n > CONTEXT_WORDS ? n - CONTEXT_WORDS : 0;
                std::string lead = shown(pieces, from, n);
                lead.erase(0, lead.find_first_not_of(" \n"));
                out += (from > 0 ? "… " : "") + lead;
            } else if (last) {
                out += shown(pieces, 0, std::min(n, CONTEXT_WORDS)) + (n > CONTEXT_WORDS ? " …" : "");
            } else if (n <= 2 * CONTEXT_WORDS + 2) {
                out += shown(pieces, 0, n);
            } else {
                // Two passages: the end of this one, a blank line, the start of the next.
                out += shown(pieces, 0, CONTEXT_WORDS) + " …\n\n… ";
                std::string lead = shown(pieces, n - CONTEXT_WORDS, n);
                lead.erase(0, lead.find_first_not_of(" \n"));
                out += lead;
            }
            continue;
        }
        const bool removed = changes[k].kind == core::ChangeKind::removed;
        // The space before the run stays outside its marks.
        std::string inside = shown(pieces, 0, pieces.size());
        const std::size_t start = inside.find_first_not_of(" \n");
        out += k == 0 ? "" : inside.substr(0, start);
        inside.erase(0, start);
        if (colour) {
            out += removed ? RED : GREEN;
        }
        out += (removed ? "[-" : "{+") + inside + (removed ? "-]" : "+}");
        if (colour) {
            out += PLAIN;
        }
    }
    return out + "\n";
}

std::string render_comparison_json(const core::Comparison& comparison, const std::string& a, const std::string& b) {
    Json changes = Json::array();
    for (const core::TextChange& change : comparison.changes) {
        changes.push_back(Json{{"op", core::change_kind_name(change.kind)}, {"text", change.text}});
    }
    Json root;
    root["a"] = a;
    root["b"] = b;
    // Four decimals say all a share of words can tell apart in documents of ordinary length.
    root["similarity"] = std::round(comparison.similarity * 10000.0) / 10000.0;
    root["changes"] = std::move(changes);
    root["added_words"] = comparison.added_words;
    root["removed_words"] = comparison.removed_words;
    return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace tramelo::cli
