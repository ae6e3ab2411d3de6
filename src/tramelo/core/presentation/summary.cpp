#include "tramelo/core/presentation/summary.hpp"

#include <algorithm>
#include <cstdio>

#include "tramelo/core/analysis/embed.hpp"
#include "tramelo/core/presentation/messages.hpp"

namespace tramelo::core {

namespace {

std::string saved_text(const Document& doc) {
    const std::string date = doc.saved_date();
    return date.empty() ? std::string() : "guardado " + date;
}

// The folder of `path` below the analysed `folder`, empty when it is the analysed folder itself (or, which
// an analysis never gives, not below it).
std::string folder_below(const std::filesystem::path& folder, const std::filesystem::path& path) {
    if (folder.empty()) {
        return {};
    }
    // "/carpeta/" and "/carpeta" are one folder.
    const std::filesystem::path base = folder.has_filename() ? folder : folder.parent_path();
    std::filesystem::path rel = path.parent_path().lexically_relative(base);
    if (rel.empty() || rel == "." || *rel.begin() == "..") {
        return {};
    }
    return rel.make_preferred().string();
}

// "v2", empty when the document's place on its line is unknown.
std::string version_mark(const Document& doc) {
    if (!doc.version) {
        return {};
    }
    // Formatted rather than concatenated: GCC 12 at -O3 warns falsely about building a string from a literal
    // and a temporary.
    char mark[24];
    std::snprintf(mark, sizeof mark, "v%d", *doc.version);
    return mark;
}

DocumentRow group_row(const Document& doc, const std::filesystem::path& folder) {
    DocumentRow row{document_icon(doc.name()), doc.name()};
    row.folder = folder_below(folder, doc.path);
    if (doc.is_clone()) {
        row.mark = RowMark::clone;
        row.mark_text = "CLON";
        row.original = *doc.clone_of;
    } else if (doc.similarity) {
        row.mark = RowMark::similarity;
        row.mark_text = whole_percent(*doc.similarity) + " similar";
    }
    row.saved = saved_text(doc);
    row.version = version_mark(doc);
    row.path = doc.path;
    return row;
}

// "99 % con v2": whom a member is most alike, by that one's version where the line is known, else by name.
std::string nearest_text(const Document& doc, const Group& group) {
    if (!doc.nearest || doc.is_clone()) {
        return {};
    }
    const auto other = std::find_if(group.documents.begin(), group.documents.end(),
                                    [&](const DocumentPtr& d) { return d && d->path == doc.nearest->path; });
    if (other == group.documents.end()) {
        return {};
    }
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.0f %% con ", doc.nearest->similarity * 100.0);
    std::string text = percent;
    // By name where the version would not tell it from this one: a clone shares the number it copies.
    const std::string version = version_mark(**other);
    text.append(version.empty() || version == version_mark(doc) ? (*other)->name() : version);
    return text;
}

bool is_folder_reason(SkipReason reason) {
    return reason == SkipReason::folder_unreadable || reason == SkipReason::folder_vanished;
}

// The path from the analysed folder is what tells apart two items passed over in different subfolders.
std::string shown_path(const AnalysisResult& result, const std::filesystem::path& path) {
    const std::filesystem::path rel = path.lexically_relative(result.folder);
    std::filesystem::path shown = rel.empty() ? path : rel;
    return shown.make_preferred().string();
}

}  // namespace

Card group_card(const Group& group, const std::filesystem::path& folder, double threshold, const Decisions* decisions,
                bool include_ungrouped) {
    // Without a decision there is nothing to look up: a group's identity is its sorted members, dear to build
    // for every card of a large result.
    if (decisions != nullptr && decisions->empty()) {
        decisions = nullptr;
    }
    Card card{CardKind::group,
              "📦",
              group.label,
              {counted(group.size(), "documento", "documentos")},
              whole_percent(group.avg_similarity) + " similares"};
    card.similarity = group.avg_similarity;
    card.reason = group.final_reason;
    std::vector<const Document*> members;
    for (const DocumentPtr& doc : group.documents) {
        if (doc) {
            members.push_back(doc.get());
        }
    }
    // Earliest first, a clone after the version it repeats; the stable sort keeps the group's order among
    // equals and for the members whose place is unknown, which come last.
    std::stable_sort(members.begin(), members.end(), [](const Document* a, const Document* b) {
        if (a->version.has_value() != b->version.has_value()) {
            return a->version.has_value();
        }
        if (!a->version) {
            return false;
        }
        if (*a->version != *b->version) {
            return *a->version < *b->version;
        }
        return !a->is_clone() && b->is_clone();
    });
    for (const Document* doc : members) {
        card.rows.push_back(group_row(*doc, folder));
        card.rows.back().final = group.final && doc == group.final.get();
        // Whom it is most alike says more than how alike it is to anything: it is why the member is here.
        if (std::string nearest = nearest_text(*doc, group); !nearest.empty()) {
            card.rows.back().mark_text = std::move(nearest);
        }
        if (decisions != nullptr && decisions->is_left_out(doc->path)) {
            card.rows.back().decision = RowDecision::left_out;
            card.rows.back().decision_text = "se queda donde está";
        } else if (decisions != nullptr && decisions->is_taken_out(doc->path)) {
            card.rows.back().decision = RowDecision::taken_out;
            card.rows.back().decision_text =
                include_ungrouped ? "sale del grupo: irá a «Únicos»" : "sale del grupo: se queda donde está";
        }
    }
    if (decisions != nullptr && decisions->is_left_out(group)) {
        card.left_out = true;
        card.facts.push_back("no se ordenará");
    }
    if (decisions != nullptr) {
        if (const std::optional<std::string> chosen = decisions->folder_name(group)) {
            card.chosen_folder = *chosen;
            std::string fact = "carpeta «";
            fact.append(*chosen).append("»");
            card.facts.push_back(std::move(fact));
        }
    }
    if (threshold > 0.0 && group.size() >= 3 && group.avg_similarity < threshold) {
        // The groups are chains: each member reaches the threshold with its nearest, not with every other.
        // Appended: GCC 12 at -O3 warns falsely about a literal plus a temporary string.
        card.chain_note = "Grupo en cadena: cada documento se parece mucho al más cercano, pero de media se parecen un ";
        card.chain_note.append(whole_percent(group.avg_similarity))
            .append(", menos que el ")
            .append(whole_percent(threshold))
            .append(" pedido: sus extremos pueden ser bastante distintos.");
    }
    return card;
}

Card loose_card(const AnalysisResult& result, bool include_ungrouped) {
    Card card{CardKind::loose,
              "🗂",
              "Sin grupo",
              {ungrouped_fate(result, include_ungrouped, "documento", "documentos")}};
    for (const DocumentPtr& doc : result.singletons) {
        if (doc) {
            card.rows.push_back({document_icon(doc->name()), doc->name()});
            card.rows.back().saved = saved_text(*doc);
            card.rows.back().folder = folder_below(result.folder, doc->path);
            card.rows.back().path = doc->path;
        }
    }
    for (const DocumentPtr& doc : result.unreadable) {
        if (doc) {
            // After a colon, not in parentheses: a reason may carry its own, and one level reads better.
            const std::string why = doc->error.value_or("");
            std::string mark = "no legible";
            if (!why.empty()) {
                mark += ": ";
                mark += why;
            }
            card.rows.push_back({"•", doc->name(), RowMark::unreadable, mark});
            card.rows.back().folder = folder_below(result.folder, doc->path);
            card.rows.back().path = doc->path;
        }
    }
    return card;
}

Card skipped_card(const AnalysisResult& result) {
    Card card{CardKind::skipped,
              "⚠️",
              "Omitidos",
              {counted(result.skipped_paths.size(), "elemento no se incluyó en el análisis",
                       "elementos no se incluyeron en el análisis")}};
    for (const SkippedPath& item : result.skipped_paths) {
        card.rows.push_back({is_folder_reason(item.reason) ? "📁" : "•", shown_path(result, item.path),
                             RowMark::skipped, skip_reason_text(item.reason)});
    }
    return card;
}

ResultSummary summarize(const AnalysisResult& result, bool include_ungrouped, const Decisions* decisions) {
    ResultSummary summary;
    summary.documents = result.total_documents();
    summary.groups = result.groups.size();
    for (const Group& group : result.groups) {
        for (const DocumentPtr& doc : group.documents) {
            summary.clones += doc && doc->is_clone() ? 1 : 0;
        }
    }
    summary.loose = result.ungrouped_count();
    summary.skipped = result.skipped_paths.size();

    summary.chips.push_back({"📄 " + counted(summary.documents, "documento", "documentos"), ChipKind::muted});
    // Beside the count it qualifies, and early in the row, which a narrow window shortens from its end.
    if (summary.skipped >= 1) {
        summary.chips.push_back({"⚠️ " + counted(summary.skipped, "omitido", "omitidos"), ChipKind::warn,
                                 ChipSection::skipped});
    }
    if (summary.groups >= 1) {
        summary.chips.push_back(
            {"📦 " + counted(summary.groups, "grupo", "grupos"), ChipKind::accent, ChipSection::groups});
    }
    if (summary.clones >= 1) {
        summary.chips.push_back(
            {"👯 " + counted(summary.clones, "clon", "clones"), ChipKind::warn, ChipSection::clones});
    }
    if (summary.loose >= 1) {
        summary.chips.push_back({"🗂 " + counted(summary.loose, "sin grupo", "sin grupo"), ChipKind::muted,
                                 ChipSection::loose});
    }
    summary.chips.push_back({"🔒 nada salió de tu equipo", ChipKind::success});

    summary.engine_line = "Motor de comparación: ";
    if (result.model) {
        // Named by what was loaded, not by the name it was looked for under: a cache can hold another
        // model's files there, and the analysis is only as good as the model it really used.
        const LoadedModel& model = *result.model;
        summary.engine_line += semantic_engine_text(model.name + " · " + counted(model.layers, "capa", "capas") +
                                                    ", " + counted(model.dimension, "dimensión", "dimensiones") +
                                                    ", " + size_text(model.weights_bytes));
        if (!model.pinned) {
            summary.engine_line += " · no es el modelo previsto";
        }
    } else {
        summary.engine_line += result.backend.empty() ? "—" : result.backend;
    }
    if (result.semantic_unavailable) {
        summary.engine_line += " · la detección inteligente no está disponible en este equipo";
        // A model that is there but refused says why, here and only here, for both front ends.
        if (!result.semantic_unavailable_reason.empty()) {
            summary.engine_line += " (";
            summary.engine_line += result.semantic_unavailable_reason;
            summary.engine_line += ')';
        }
    }
    if (summary.documents == 0 && result.below && result.below->documents > 0) {
        summary.empty_text = documents_below_text(*result.below) + ".";
    } else if (summary.documents == 0) {
        // Nothing was there to compare: saying that nothing similar was found would suggest otherwise.
        summary.empty_text = NO_DOCUMENTS_TEXT;
    } else if (result.groups.empty()) {
        summary.empty_text = "No se encontraron documentos similares para agrupar.";
    }
    for (const Group& group : result.groups) {
        summary.group_cards.push_back(
            group_card(group, result.folder, result.threshold, decisions, include_ungrouped));
    }
    if (summary.loose >= 1) {
        summary.loose_card = loose_card(result, include_ungrouped);
    }
    if (summary.skipped >= 1) {
        summary.skipped_card = skipped_card(result);
    }
    summary.confirmation = confirmation_sentence(result, include_ungrouped);
    return summary;
}

}  // namespace tramelo::core
