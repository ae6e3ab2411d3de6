#pragma once
// What the result of an analysis shows the user, as plain data: the counts, the chips, the engine line, one
// card per group, the card of the documents left without a group, and the sentences. The window and the
// command line both show this one summary, each in its own form, so what is said and in which words is
// decided here, once.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tramelo/core/organising/decisions.hpp"
#include "tramelo/core/records/models.hpp"

namespace tramelo::core {

// The emphasis of a chip, which the window turns into a colour.
enum class ChipKind { muted, accent, warn, success };

// The part of the result a chip counts, which the window can take the user to; none for a chip that counts
// no part of the list (all the documents) or says something else (nothing left the computer).
enum class ChipSection { none, groups, clones, loose, skipped };

struct Chip {
    std::string text;  // "📦 2 grupos"
    ChipKind kind;
    ChipSection section = ChipSection::none;

    bool operator==(const Chip&) const = default;
};

// What a document's row says after its name.
enum class RowMark { none, similarity, clone, unreadable, skipped };

// What the user decided for a group member before organising.
enum class RowDecision {
    none,
    taken_out,  // out of its group: organised with the documents without one
    left_out,   // left where it is
};

// The mark of the member proposed as a group's final version.
inline constexpr const char* FINAL_VERSION_MARK = "VERSIÓN FINAL";

// The words that follow a clone's mark, before the name of the document it repeats.
inline constexpr const char* IDENTICAL_TO = "idéntico a";

struct DocumentRow {
    // By the file name's extension; "•" for a document that could not be read or a file passed over, "📁"
    // for a folder passed over.
    std::string icon;
    // The file name, as the platform spells it; for what was passed over, its path below the analysed folder.
    std::string name;
    RowMark mark = RowMark::none;
    // For a group member, whom it is most alike, which is why it is in the group: "99 % con v2" (by name
    // where the order is unknown), or "94% similar" when that is not known; "CLON", "no legible: {why}" or
    // why it was passed over; empty without a mark.
    std::string mark_text;
    // For a clone: the name of the document it repeats (empty when unknown).
    std::string original;
    // "guardado 2024-03-07"; empty when the date is unknown.
    std::string saved;
    // The folder that holds the document below the analysed folder ("informes/2023", in the platform's
    // spelling), which tells apart two files of one name in different subfolders; empty for a document
    // directly in the analysed folder, and for what was passed over, whose name already is its path.
    std::string folder;
    // A group member's place on its line of versions, "v2", empty when unknown; and whether it is the one
    // proposed as final.
    std::string version;
    bool final = false;
    // The document itself, which the window opens, shows in its folder and compares; empty for what the
    // search passed over.
    std::filesystem::path path;
    RowDecision decision = RowDecision::none;
    // What the decision does, in Spanish: "sale del grupo: irá a «Únicos»", "se queda donde está"; empty
    // without one.
    std::string decision_text;

    bool operator==(const DocumentRow&) const = default;
};

enum class CardKind { group, loose, skipped };

struct Card {
    CardKind kind;
    std::string icon;   // "📦", "🗂" or "⚠️"
    std::string title;  // the group's label, "Sin grupo" or "Omitidos"
    // A group's "3 documentos"; for the loose card, how many and what becomes of them: "2 documentos irán a
    // «Únicos» (y «No legibles»)", "1 documento se queda donde está"; for the skipped card, how many were
    // left out.
    std::vector<std::string> facts;
    std::string badge;  // a group's "93% similares"; empty for the loose card
    std::vector<DocumentRow> rows;
    // A group's average similarity, by which the window can order the groups; absent for the other cards.
    std::optional<double> similarity;
    // A group's proposed final version and why, or why none can be proposed; empty for the other cards.
    std::string reason;
    // For a group held together by a chain of versions whose members are, on average, less alike than the
    // threshold asks: that its ends may differ more than the threshold allows. Empty otherwise.
    std::string chain_note;
    // A group the user left out of the organisation (its documents stay where they are), and the folder the
    // user chose for it (empty for the proposed one); both also said among its facts.
    bool left_out = false;
    std::string chosen_folder;
};

struct ResultSummary {
    std::size_t documents = 0;
    std::size_t groups = 0;
    std::size_t clones = 0;
    // Documents without a group: the unpaired and the unreadable.
    std::size_t loose = 0;
    // What the search passed over: folders it could not list, files over the size limit...
    std::size_t skipped = 0;
    std::vector<Chip> chips;
    // "Motor de comparación: …", and whether the intelligent detection asked for was unavailable.
    std::string engine_line;
    // Said instead of the group cards when there are none.
    std::optional<std::string> empty_text;
    std::vector<Card> group_cards;
    // Present when some document has no group.
    std::optional<Card> loose_card;
    // Present when the search passed something over: each with why, after the loose card.
    std::optional<Card> skipped_card;
    // The confirmation bar's sentence; absent when there is nothing to organise.
    std::optional<std::string> confirmation;
};

// `include_ungrouped` says whether organising will also sort the documents without a group into their
// reserved folders (as the plan's option of the same name), so that the loose card and the confirmation
// promise only what will happen. By default they are sorted, as an analysis shows.
// With `decisions`, the cards show what the user decided before organising.
ResultSummary summarize(const AnalysisResult& result, bool include_ungrouped = true,
                        const Decisions* decisions = nullptr);

// One group's card: its head and a row per document, from the earliest version to the latest (members whose
// place is unknown after, in the group's order); each row names its folder below `folder`, the analysed one.
// With the `threshold` the group was made at, the card notes a chain whose members are less alike on average.
Card group_card(const Group& group, const std::filesystem::path& folder = {}, double threshold = 0.0,
                const Decisions* decisions = nullptr, bool include_ungrouped = true);
// The card of the unpaired documents, then the unreadable ones.
Card loose_card(const AnalysisResult& result, bool include_ungrouped = true);
// The card of what the search passed over, in the result's order, each with why.
Card skipped_card(const AnalysisResult& result);

}  // namespace tramelo::core
