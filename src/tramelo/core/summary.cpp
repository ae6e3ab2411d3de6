/*
 * Turns an analysis result into what the results screen shows: counts, chips, one card per group
 * and a card for the documents left out of every group. `summarize` derives the counts first and
 * reuses them to decide which chips appear and whether a loose card is built. Both kinds of card
 * skip null document pointers when adding rows.
 */
#include "tramelo/core/summary.hpp"

#include "tramelo/core/messages.hpp"

namespace tramelo::core {

namespace {

// A document without a saved date gets an empty string, so its row shows no saved text.
std::string saved_text(const Document& doc) {
    const std::string date = doc.saved_date();
    return date.empty() ? std::string() : "guardado " + date;
}

std::string count_text(std::size_t count, const char* noun) {
    return std::to_string(count) + " " + noun;
}

// "1 grupo", "2 grupos": the plural adds `plural_ending`.
std::string counted(std::size_t count, const char* noun, const char* plural_ending) {
    return count_text(count, noun) + (count == 1 ? "" : plural_ending);
}

DocumentRow group_row(const Document& doc) {
    DocumentRow row{document_icon(doc.name()), doc.name()};
    // A clone mark wins over a similarity, so a document with both shows only "CLON".
    if (doc.is_clone()) {
        row.mark = RowMark::clone;
        row.mark_text = "CLON";
        row.original = *doc.clone_of;
    } else if (doc.similarity) {
        row.mark = RowMark::similarity;
        row.mark_text = whole_percent(*doc.similarity) + " similar";
    }
    row.saved = saved_text(doc);
    return row;
}

// Singletons and unreadable documents together, the same two lists the loose card shows as rows.
std::size_t loose_count(const AnalysisResult& result) {
    return result.singletons.size() + result.unreadable.size();
}

}  // namespace

Card group_card(const Group& group) {
    // The header count is group.size(), while rows are added only for non-null documents.
    Card card{CardKind::group,
              "📦",
              group.label,
              {count_text(group.size(), "documentos")},
              whole_percent(group.avg_similarity) + " similares"};
    for (const DocumentPtr& doc : group.documents) {
        if (doc) {
            card.rows.push_back(group_row(*doc));
        }
    }
    return card;
}

Card loose_card(const AnalysisResult& result) {
    Card card{CardKind::loose,
              "🗂",
              "Sin grupo",
              {count_text(loose_count(result), "documentos"), "irán a «Únicos» (y «No legibles»)"}};
    for (const DocumentPtr& doc : result.singletons) {
        if (doc) {
            card.rows.push_back({document_icon(doc->name()), doc->name()});
            card.rows.back().saved = saved_text(*doc);
        }
    }
    for (const DocumentPtr& doc : result.unreadable) {
        if (doc) {
            card.rows.push_back(
                {"•", doc->name(), RowMark::unreadable, "no legible (" + doc->error.value_or("") + ")"});
        }
    }
    return card;
}

ResultSummary summarize(const AnalysisResult& result) {
    ResultSummary summary;
    summary.documents = result.total_documents();
    summary.groups = result.groups.size();
    for (const Group& group : result.groups) {
        for (const DocumentPtr& doc : group.documents) {
            // A null pointer adds 0, so only documents inside groups are counted as clones.
            summary.clones += doc && doc->is_clone() ? 1 : 0;
        }
    }
    summary.loose = loose_count(result);

    // The document count and the local-processing chips always appear; the groups, clones and
    // loose chips appear only for a count of at least 1.
    summary.chips.push_back({"📄 " + count_text(summary.documents, "documentos"), ChipKind::muted});
    if (summary.groups >= 1) {
        summary.chips.push_back({"📦 " + counted(summary.groups, "grupo", "s"), ChipKind::accent});
    }
    if (summary.clones >= 1) {
        summary.chips.push_back({"👯 " + counted(summary.clones, "clon", "es"), ChipKind::warn});
    }
    if (summary.loose >= 1) {
        summary.chips.push_back({"🗂 " + count_text(summary.loose, "sin grupo"), ChipKind::muted});
    }
    summary.chips.push_back({"🔒 nada salió de tu equipo", ChipKind::success});

    summary.engine_line = "Motor de comparación: " + (result.backend.empty() ? "—" : result.backend);
    // empty_text stays at its default whenever at least one group exists.
    if (result.groups.empty()) {
        summary.empty_text = "No se encontraron documentos similares para agrupar.";
    }
    for (const Group& group : result.groups) {
        summary.group_cards.push_back(group_card(group));
    }
    if (summary.loose >= 1) {
        summary.loose_card = loose_card(result);
    }
    summary.confirmation = confirmation_sentence(result);
    return summary;
}

}  // namespace tramelo::core
