#pragma once
// A group's line of versions: its members from the earliest to the latest, and the one proposed as final,
// with why. The content gives the line (the group's maximum spanning tree is the chain of its edits), and
// the names and dates tell which end came first. Where names or the documents' own dates speak they are
// followed over the content: a version numbered or dated in its own right takes its place by that, as edits
// that go back over a passage, or drafts each made from one base, leave the tree no chain to go by. The
// files' dates, which a copy resets, only ever turn the chain.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tramelo/core/records/models.hpp"

namespace tramelo::core {

// What a file name says of a document's place among its versions.
enum class CueKind { none, draft, numbered, last };

struct NameCue {
    CueKind kind = CueKind::none;
    // A draft's or a version's number (0 for a draft without one).
    int number = 0;
    // The word that said it was the last, as the name folds it ("final", "definitivo", "firmado").
    std::string word;

    // Earlier cues compare lower: any draft before any numbered version, both before the last one.
    std::pair<CueKind, int> rank() const { return {kind, kind == CueKind::last ? 0 : number}; }
};

// «v2», «V3», «versión 3», «borrador 2», «(revisado 3)», «rev. 4», «rev4», «final», «definitivo», «firmado»;
// the strongest when a name holds several. «Copia de …» and «… (1)» are no versions.
NameCue name_cue(const std::string& file_name);

// An edge of a group's tree between two members, by their places in the group.
struct MemberEdge {
    std::size_t a = 0;
    std::size_t b = 0;
    double similarity = 0.0;
};

struct MemberLink {
    std::size_t member = 0;
    double similarity = 0.0;
};

struct VersionLine {
    // By member: 1 for the earliest; absent when nothing tells the order. Identical members share one.
    std::vector<std::optional<int>> versions;
    // By member: the member it is most alike.
    std::vector<std::optional<MemberLink>> nearest;
    std::optional<std::size_t> final;
    // In Spanish, always said: why that one, or why none.
    std::string reason;
};

inline constexpr const char* NO_FINAL_REASON =
    "No se puede saber cuál es la versión final: los nombres y las fechas no lo indican.";
inline constexpr const char* ALL_IDENTICAL_REASON =
    "Los documentos son idénticos: ninguno es una versión posterior de otro.";

// The line of `members`, given their group's maximum spanning tree (`tree`, strongest edges first). Takes
// time linear in the group and its tree, but for sorting the members once.
VersionLine version_line(const std::vector<DocumentPtr>& members, const std::vector<MemberEdge>& tree);

}  // namespace tramelo::core
