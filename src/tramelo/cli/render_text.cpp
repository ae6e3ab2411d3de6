#include "tramelo/cli/render_text.hpp"

#include <filesystem>
#include <vector>

#include "tramelo/cli/io.hpp"
#include "tramelo/core/presentation/summary.hpp"
#include "tramelo/core/util/join.hpp"

namespace tramelo::cli {

namespace {

constexpr const char* SEP = " · ";
constexpr const char* ROW = "   ";

std::string mark_text(const core::DocumentRow& row) {
    if (row.mark != core::RowMark::clone) {
        // It may name another document ("99 % con {name}").
        return terminal_text(row.mark_text, /*keep_newlines=*/false);
    }
    std::string text = row.mark_text + " " + core::IDENTICAL_TO;
    if (!row.original.empty()) {
        text += " ";
        text += terminal_text(row.original, /*keep_newlines=*/false);
    }
    return text;
}

std::string row_text(const core::DocumentRow& row) {
    // A name may hold a line break or an escape sequence: shown, never obeyed.
    // A document in a subfolder is named by its path below the analysed folder: two files of the same
    // name in different subfolders must read apart.
    const std::string name = row.folder.empty() ? row.name : (std::filesystem::path(row.folder) / row.name).string();
    std::vector<std::string> parts{row.icon + " " + terminal_text(name, /*keep_newlines=*/false)};
    if (!row.version.empty()) {
        parts.push_back(row.version);
    }
    if (row.final) {
        parts.push_back(core::FINAL_VERSION_MARK);
    }
    if (row.mark != core::RowMark::none) {
        parts.push_back(mark_text(row));
    }
    if (!row.saved.empty()) {
        parts.push_back(row.saved);
    }
    return ROW + core::join(parts, SEP) + "\n";
}

std::string card_text(const core::Card& card) {
    // A group's label comes from its documents' names and text.
    std::vector<std::string> head{card.icon + " " + terminal_text(card.title, /*keep_newlines=*/false)};
    head.insert(head.end(), card.facts.begin(), card.facts.end());
    if (!card.badge.empty()) {
        head.push_back(card.badge);
    }
    std::string text = core::join(head, SEP) + "\n";
    if (!card.reason.empty()) {
        // It names documents.
        text += ROW + terminal_text(card.reason, /*keep_newlines=*/false) + "\n";
    }
    if (!card.chain_note.empty()) {
        text += ROW + card.chain_note + "\n";
    }
    for (const core::DocumentRow& row : card.rows) {
        text += row_text(row);
    }
    return text;
}

}  // namespace

std::string render_text(const core::AnalysisResult& result, bool include_ungrouped) {
    const core::ResultSummary summary = core::summarize(result, include_ungrouped);
    std::vector<std::string> chips;
    for (const core::Chip& chip : summary.chips) {
        chips.push_back(chip.text);
    }
    std::string text = core::join(chips, "   ") + "\n" + summary.engine_line + "\n";
    if (result.semantic_unavailable) {
        // The way forward, on the command line's own terms.
        text += "Para usar la detección inteligente, descarga su modelo: tramelo --download-model\n";
    }
    if (summary.empty_text) {
        text += "\n" + *summary.empty_text + "\n";
    }
    if (summary.documents == 0 && result.below && result.below->documents > 0) {
        text += result.below->folders == 1 ? "Para incluirla, añade --recursive.\n"
                                           : "Para incluirlas, añade --recursive.\n";
    }
    for (const core::Card& card : summary.group_cards) {
        text += '\n';
        text += card_text(card);
    }
    if (summary.loose_card) {
        text += '\n';
        text += card_text(*summary.loose_card);
    }
    if (summary.skipped_card) {
        text += '\n';
        text += card_text(*summary.skipped_card);
    }
    if (summary.confirmation) {
        text += "\n" + *summary.confirmation + "\n";
    }
    // The rest names folders and files too.
    return terminal_text(text);
}

}  // namespace tramelo::cli
