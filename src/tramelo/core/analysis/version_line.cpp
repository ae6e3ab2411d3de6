#include "tramelo/core/analysis/version_line.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <numeric>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "tramelo/core/organising/labels.hpp"
#include "tramelo/core/util/paths.hpp"

namespace tramelo::core {

namespace {

constexpr std::array<std::string_view, 6> LAST_WORDS{"final", "definitivo", "definitiva",
                                                      "firmado", "firmada", "firmados"};
constexpr std::array<std::string_view, 8> NUMBER_WORDS{"v",        "version",  "versión", "rev",
                                                        "revisado", "revisada", "revision", "revisión"};
constexpr std::string_view DRAFT_WORD = "borrador";

// A version number: one to six digits, so no name can overflow it.
std::optional<int> small_number(std::string_view word) {
    if (word.empty() || word.size() > 6 ||
        !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int n = 0;
    for (char c : word) {
        n = n * 10 + (c - '0');
    }
    return n;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// `word` as one of `prefixes` followed by its number ("v2", "rev4", "borrador2").
template <std::size_t N>
std::optional<int> glued_number(const std::array<std::string_view, N>& prefixes, std::string_view word) {
    for (std::string_view prefix : prefixes) {
        if (word.size() > prefix.size() && word.substr(0, prefix.size()) == prefix) {
            if (auto n = small_number(word.substr(prefix.size()))) {
                return n;
            }
        }
    }
    return std::nullopt;
}

void keep_stronger(NameCue& best, NameCue found) {
    if (found.kind > best.kind || (found.kind == best.kind && found.kind != CueKind::last)) {
        best = std::move(found);
    }
}

// What one document brings to the line: the cue of its name, its own date and the file's.
struct Signals {
    NameCue cue;
    std::optional<LocalDateTime> document_date;
    std::optional<LocalDateTime> file_date;
};

enum class Signal { name, document_date, file_date };
constexpr std::array<Signal, 3> BY_STRENGTH{Signal::name, Signal::document_date, Signal::file_date};

// -1, 0 or 1: whether `a` comes before, with or after `b` by `signal`; 0 also when either lacks it.
int compare(const Signals& a, const Signals& b, Signal signal) {
    const auto sign = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (signal) {
        case Signal::name:
            if (a.cue.kind == CueKind::none || b.cue.kind == CueKind::none) {
                return 0;
            }
            return sign(a.cue.rank(), b.cue.rank());
        case Signal::document_date:
            return a.document_date && b.document_date ? sign(*a.document_date, *b.document_date) : 0;
        case Signal::file_date:
            return a.file_date && b.file_date ? sign(*a.file_date, *b.file_date) : 0;
    }
    return 0;
}

bool has(const Signals& s, Signal signal) {
    switch (signal) {
        case Signal::name:
            return s.cue.kind != CueKind::none;
        case Signal::document_date:
            return s.document_date.has_value();
        case Signal::file_date:
            return s.file_date.has_value();
    }
    return false;
}

// The votes of one signal along the chain: each document that has it against the previous one that has it.
struct Vote {
    int forward = 0;
    int backward = 0;

    int direction() const { return forward > backward ? 1 : (backward > forward ? -1 : 0); }
    bool split() const { return forward > 0 && backward > 0; }
};

Vote vote(const std::vector<Signals>& signals, const std::vector<std::size_t>& chain, Signal signal) {
    Vote v;
    const Signals* previous = nullptr;
    std::size_t alone = 0, cues = 0;
    for (std::size_t p = 0; p < chain.size(); ++p) {
        const std::size_t c = chain[p];
        if (!has(signals[c], signal)) {
            continue;
        }
        alone = p;
        ++cues;
        if (previous != nullptr) {
            const int said = compare(signals[c], *previous, signal);
            v.forward += said > 0 ? 1 : 0;
            v.backward += said < 0 ? 1 : 0;
        }
        previous = &signals[c];
    }
    // A lone «final» (or «borrador») has nothing to be compared with, but still tells which end it is near.
    if (signal == Signal::name && cues == 1 && signals[chain[alone]].cue.kind != CueKind::numbered) {
        const bool late = signals[chain[alone]].cue.kind == CueKind::last;
        const std::size_t from_end = chain.size() - 1 - alone;
        if (alone != from_end) {
            ((alone > from_end) == late ? v.forward : v.backward) += 1;
        }
    }
    return v;
}

// Which signals tell the versions apart at all: a file date that every member shares, as when a folder was
// copied in one go, says nothing of anyone's place.
using Telling = std::array<bool, 3>;

Telling telling(const std::vector<Signals>& signals) {
    Telling out{};
    for (std::size_t s = 0; s < BY_STRENGTH.size(); ++s) {
        const Signals* first = nullptr;
        for (const Signals& member : signals) {
            if (!has(member, BY_STRENGTH[s])) {
                continue;
            }
            if (first == nullptr) {
                first = &member;
            } else if (compare(member, *first, BY_STRENGTH[s]) != 0) {
                out[s] = true;
                break;
            }
        }
    }
    return out;
}

// Whether a document brings nothing to tell its place.
bool silent(const Signals& s, const Telling& told) {
    for (std::size_t i = 0; i < BY_STRENGTH.size(); ++i) {
        if (told[i] && has(s, BY_STRENGTH[i])) {
            return false;
        }
    }
    return true;
}

struct Disjoint {
    std::vector<std::size_t> parent;
    explicit Disjoint(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), std::size_t{0}); }
    std::size_t find(std::size_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    }
    bool unite(std::size_t a, std::size_t b) {
        a = find(a);
        b = find(b);
        if (a == b) {
            return false;
        }
        parent[b] = a;
        return true;
    }
};

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

// Breadth-first distances from `from` over `adjacent`, with each node's parent; the farthest node (the first
// found at that distance).
std::size_t farthest(const std::vector<std::vector<std::size_t>>& adjacent, std::size_t from,
                     std::vector<std::size_t>& parent) {
    parent.assign(adjacent.size(), NONE);
    std::vector<bool> seen(adjacent.size(), false);
    std::deque<std::size_t> queue{from};
    seen[from] = true;
    std::size_t last = from;
    while (!queue.empty()) {
        const std::size_t at = queue.front();
        queue.pop_front();
        last = at;
        for (std::size_t next : adjacent[at]) {
            if (!seen[next]) {
                seen[next] = true;
                parent[next] = at;
                queue.push_back(next);
            }
        }
    }
    return last;
}

std::string source_text(Signal signal, bool plural) {
    switch (signal) {
        case Signal::name:
            return "según los nombres";
        case Signal::document_date:
            return plural ? "según las fechas de los documentos" : "según la fecha del documento";
        case Signal::file_date:
            return plural ? "según las fechas de los archivos" : "según la fecha del archivo";
    }
    return {};
}

const std::optional<LocalDateTime>& date_of(const Signals& s, Signal signal) {
    return signal == Signal::document_date ? s.document_date : s.file_date;
}

// The line along the content's chain, turned by `direction`: the chain's ends that nothing names or dates
// dropped from `chain`, and the rest hung from it next to the member of the chain they are nearest to
// through the tree.
std::vector<std::size_t> order_along_chain(const std::vector<Signals>& signals,
                                           const std::vector<std::vector<std::size_t>>& adjacent,
                                           std::vector<std::size_t>& chain, int direction) {
    const std::size_t k = signals.size();
    const Telling told = telling(signals);
    if (direction < 0) {
        std::reverse(chain.begin(), chain.end());
    }
    // An end of the chain that nothing dates or names is a branch like any other: the chain's ends are the
    // first and the final versions, and a silent document is neither by itself. Two members at least say
    // something, or nothing would have decided.
    std::size_t first = 0, past_last = chain.size();
    while (past_last - first > 1 && silent(signals[chain[first]], told)) {
        ++first;
    }
    while (past_last - first > 1 && silent(signals[chain[past_last - 1]], told)) {
        --past_last;
    }
    chain = std::vector<std::size_t>(chain.begin() + static_cast<std::ptrdiff_t>(first),
                                     chain.begin() + static_cast<std::ptrdiff_t>(past_last));

    // The rest hang from the chain, next to the member of the chain they are nearest to through the tree.
    std::vector<std::size_t> position(k, NONE), anchor(k, NONE), depth(k, 0);
    std::deque<std::size_t> queue;
    for (std::size_t p = 0; p < chain.size(); ++p) {
        position[chain[p]] = p;
        anchor[chain[p]] = chain[p];
        queue.push_back(chain[p]);
    }
    while (!queue.empty()) {
        const std::size_t at = queue.front();
        queue.pop_front();
        for (std::size_t next : adjacent[at]) {
            if (anchor[next] == NONE) {
                anchor[next] = anchor[at];
                depth[next] = depth[at] + 1;
                queue.push_back(next);
            }
        }
    }
    // Before or after its anchor, as the strongest signal that tells them apart says; a branch that nothing
    // dates goes after the version it came from, but never past the end of the chain, which is the final.
    std::vector<int> side(k, 0);
    for (std::size_t c = 0; c < k; ++c) {
        if (position[c] != NONE) {
            continue;
        }
        const std::size_t a = anchor[c];
        for (Signal s : BY_STRENGTH) {
            if (const int said = compare(signals[c], signals[a], s); said != 0) {
                side[c] = said;
                break;
            }
        }
        if (side[c] == 0) {
            side[c] = position[a] + 1 == chain.size() ? -1 : 1;
        }
    }
    std::vector<std::size_t> order(k);
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto key = [&](std::size_t c) {
        const long long d = static_cast<long long>(depth[c]);
        return std::tuple(position[anchor[c]], side[c], side[c] < 0 ? -d : d, c);
    };
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return key(x) < key(y); });
    return order;
}

// Where `signal` speaks it is followed: the members that carry it take, in its order, the places the
// content gave them, and the silent ones stay where the content put them. Drafts each edited from one base
// hang from it side by side, where the chain cannot order them; their numbers can.
void follow_among_themselves(const std::vector<Signals>& signals, Signal signal,
                             std::vector<std::size_t>& order) {
    std::vector<std::size_t> places, speaking;
    for (std::size_t r = 0; r < order.size(); ++r) {
        if (has(signals[order[r]], signal)) {
            places.push_back(r);
            speaking.push_back(order[r]);
        }
    }
    const auto before = [&](std::size_t x, std::size_t y) { return compare(signals[x], signals[y], signal) < 0; };
    std::stable_sort(speaking.begin(), speaking.end(), before);
    for (std::size_t i = 0; i < places.size(); ++i) {
        order[places[i]] = speaking[i];
    }
}

// The versions in the order `signal` gives, when every one has it and no two share a value.
std::optional<std::vector<std::size_t>> complete_order(const std::vector<Signals>& signals, Signal signal) {
    if (!std::all_of(signals.begin(), signals.end(), [&](const Signals& s) { return has(s, signal); })) {
        return std::nullopt;
    }
    std::vector<std::size_t> order(signals.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t x, std::size_t y) { return compare(signals[x], signals[y], signal) < 0; });
    for (std::size_t r = 1; r < order.size(); ++r) {
        if (compare(signals[order[r - 1]], signals[order[r]], signal) == 0) {
            return std::nullopt;
        }
    }
    return order;
}

}  // namespace

NameCue name_cue(const std::string& file_name) {
    const std::vector<std::string> words = name_words(stem_of(file_name));
    NameCue best;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        // The number a cue word takes from the word after it, -1 for none.
        const int next = i + 1 < words.size() ? small_number(words[i + 1]).value_or(-1) : -1;
        if (listed(LAST_WORDS, word)) {
            keep_stronger(best, {CueKind::last, 0, std::string(word)});
        } else if (word == DRAFT_WORD) {
            keep_stronger(best, {CueKind::draft, std::max(next, 0), {}});
        } else if (auto glued = glued_number(std::array{DRAFT_WORD}, word)) {
            keep_stronger(best, {CueKind::draft, *glued, {}});
        } else if (listed(NUMBER_WORDS, word) && next >= 0) {
            keep_stronger(best, {CueKind::numbered, next, {}});
        } else if (auto numbered = glued_number(NUMBER_WORDS, word)) {
            keep_stronger(best, {CueKind::numbered, *numbered, {}});
        }
    }
    return best;
}

VersionLine version_line(const std::vector<DocumentPtr>& members, const std::vector<MemberEdge>& tree) {
    const std::size_t n = members.size();
    VersionLine line;
    line.versions.assign(n, std::nullopt);
    line.nearest.assign(n, std::nullopt);
    // The tree comes strongest first: the first edge at a member is its strongest.
    for (const MemberEdge& e : tree) {
        if (e.a < n && e.b < n && e.a != e.b) {
            if (!line.nearest[e.a]) {
                line.nearest[e.a] = MemberLink{e.b, e.similarity};
            }
            if (!line.nearest[e.b]) {
                line.nearest[e.b] = MemberLink{e.a, e.similarity};
            }
        }
    }

    // Identical members are one version: a class each, represented by the one that is no clone.
    std::vector<std::size_t> class_of(n);
    std::vector<std::size_t> representative;
    std::unordered_map<std::string_view, std::size_t> by_hash;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& hash = members[i]->text_hash;
        auto [it, added] = hash.empty() ? std::pair(by_hash.end(), true) : by_hash.try_emplace(hash, representative.size());
        if (added) {
            class_of[i] = representative.size();
            representative.push_back(i);
        } else {
            class_of[i] = it->second;
            if (members[representative[it->second]]->is_clone() && !members[i]->is_clone()) {
                representative[it->second] = i;
            }
        }
    }
    // Which of identical texts the tree joined another member to is happenstance: it names the original.
    for (std::size_t i = 0; i < n; ++i) {
        if (line.nearest[i]) {
            const std::size_t original = representative[class_of[line.nearest[i]->member]];
            if (original != i) {
                line.nearest[i]->member = original;
            }
        }
    }
    const std::size_t k = representative.size();
    if (k == 0) {
        return line;
    }
    if (k == 1) {
        std::fill(line.versions.begin(), line.versions.end(), 1);
        line.reason = ALL_IDENTICAL_REASON;
        return line;
    }

    std::vector<Signals> signals(k);
    for (std::size_t c = 0; c < k; ++c) {
        const Document& d = *members[representative[c]];
        signals[c].cue = name_cue(d.name());
        signals[c].document_date = d.modified_in_document ? d.modified_in_document : d.created_in_document;
        // Copying a file gives the copy a new date: a name that says it is a copy has no date to go by.
        if (!names_a_copy(d.name())) {
            signals[c].file_date = d.saved_at;
        }
    }

    // The tree between versions: its edges between classes, strongest first.
    std::vector<std::vector<std::size_t>> adjacent(k);
    Disjoint joined(k);
    for (const MemberEdge& e : tree) {
        if (e.a >= n || e.b >= n) {
            continue;
        }
        const std::size_t ca = class_of[e.a], cb = class_of[e.b];
        if (ca != cb && joined.unite(ca, cb)) {
            adjacent[ca].push_back(cb);
            adjacent[cb].push_back(ca);
        }
    }
    // A group is joined by its tree; should a part be left apart all the same, it hangs from the first.
    for (std::size_t c = 1; c < k; ++c) {
        if (joined.unite(0, c)) {
            adjacent[0].push_back(c);
            adjacent[c].push_back(0);
        }
    }

    // The backbone: the longest path through the tree, found from the node farthest from any node.
    std::vector<std::size_t> parent;
    const std::size_t one_end = farthest(adjacent, 0, parent);
    const std::size_t other_end = farthest(adjacent, one_end, parent);
    std::vector<std::size_t> chain;
    for (std::size_t at = other_end; at != NONE; at = parent[at]) {
        chain.push_back(at);
    }

    // Which end came first: the strongest signal that leans one way along the chain decides.
    std::array<Vote, 3> votes;
    std::optional<Signal> decided;
    int direction = 0;
    for (std::size_t s = 0; s < BY_STRENGTH.size(); ++s) {
        votes[s] = vote(signals, chain, BY_STRENGTH[s]);
        if (!decided && votes[s].direction() != 0) {
            decided = BY_STRENGTH[s];
            direction = votes[s].direction();
        }
    }
    // Names or the documents' own dates that give every version a place of its own order the whole line:
    // they are what the authors said of the order, where the content only tells which versions are alike,
    // and an edit that goes back over a passage, or drafts each made from one base, leave it a chain out of
    // order or a star. The files' dates never do: copying a file resets its date. Nor do dates where names
    // already turned the chain: the names are the stronger word.
    std::optional<std::vector<std::size_t>> told;
    Signal told_by = Signal::name;
    for (const Signal s : {Signal::name, Signal::document_date}) {
        if (decided && *decided < s) {
            break;
        }
        if (told = complete_order(signals, s); told) {
            told_by = s;
            break;
        }
    }
    if (!decided && !told) {
        line.reason = NO_FINAL_REASON;
        return line;
    }
    // The content's own line, where a signal turned its chain; those that speak are then followed among
    // themselves.
    std::vector<std::size_t> along;
    if (decided) {
        along = order_along_chain(signals, adjacent, chain, direction);
    }
    std::vector<std::size_t> order = told ? *told : along;
    if (!told && *decided != Signal::file_date) {
        follow_among_themselves(signals, *decided, order);
    }
    // A first version opened and saved again long after carries the latest date of all: where the dates
    // would make final a member from the early half of a chain they otherwise run along, the chain is kept.
    const Signal followed = told ? told_by : *decided;
    if (followed == Signal::document_date && decided) {
        const auto at = std::find(chain.begin(), chain.end(), order.back());
        if (at != chain.end() && 2 * static_cast<std::size_t>(at - chain.begin()) + 1 < chain.size()) {
            order = along;
            told.reset();
        }
    }
    if (told) {
        decided = told_by;
        direction = 1;
        // The weaker signals are held against the line as given, the chain being no longer its order.
        for (std::size_t s = 0; s < BY_STRENGTH.size(); ++s) {
            if (BY_STRENGTH[s] != *decided) {
                votes[s] = vote(signals, order, BY_STRENGTH[s]);
            }
        }
    }
    // Whether the content's chain runs against the order the names or dates gave.
    const bool chain_against_told = told && votes[static_cast<std::size_t>(*decided)].split();
    std::vector<int> version_of(k);
    for (std::size_t r = 0; r < k; ++r) {
        version_of[order[r]] = static_cast<int>(r + 1);
    }
    for (std::size_t i = 0; i < n; ++i) {
        line.versions[i] = version_of[class_of[i]];
    }
    const std::size_t last = order.back();
    line.final = representative[last];

    // Why, in the user's words.
    const Signals& fin = signals[last];
    const std::string name = members[*line.final]->name();
    if (*decided == Signal::name && fin.cue.kind == CueKind::last) {
        line.reason = "Versión final propuesta: el nombre dice \"" + fin.cue.word + "\".";
    } else {
        // Whether the final is also the latest of all by the deciding signal, which the reason can then say.
        bool latest = has(fin, *decided);
        for (std::size_t c = 0; c < k && latest; ++c) {
            latest = compare(signals[c], fin, *decided) <= 0;
        }
        // The final is the end of the chain of changes unless names or dates ordered the line against it.
        const bool long_chain =
            chain.size() >= 3 && !chain_against_told && (last == chain.front() || last == chain.back());
        const bool dated = *decided != Signal::name && date_of(fin, *decided).has_value();
        // The final's own date is shown where it is the latest, which a short line always has it be.
        const bool show_date = dated && (latest || !long_chain);
        std::string source = source_text(*decided, !show_date);
        if (show_date) {
            source += " (" + date_of(fin, *decided)->date_text() + ")";
        }
        if (!long_chain) {
            line.reason = "Versión final propuesta: " + name + " es la más reciente " + source + ".";
        } else if (latest) {
            line.reason = "Versión final propuesta: " + name + " es la última de la cadena de cambios y la más reciente " +
                          source + ".";
        } else {
            line.reason = "Versión final propuesta: " + name + " es la última de la cadena de cambios, ordenada " +
                          source + ".";
        }
    }
    // What does not fit is said, never smoothed over: along the whole line too, where a branch placed by the
    // content sits against the numbers its name carries (drafts that each change the same passage differ
    // from one another alike, and the tree between them tells little).
    bool names_against_line = false;
    const Signals* named_before = nullptr;
    for (const std::size_t c : order) {
        if (has(signals[c], Signal::name)) {
            names_against_line = names_against_line ||
                                 (named_before != nullptr && compare(signals[c], *named_before, Signal::name) < 0);
            named_before = &signals[c];
        }
    }
    for (std::size_t s = 0; s < BY_STRENGTH.size(); ++s) {
        const Signal signal = BY_STRENGTH[s];
        if (signal == *decided) {
            if (votes[s].split() && !(signal == Signal::name && names_against_line)) {
                line.reason += signal == Signal::name ? " Algún nombre no sigue el orden de la cadena de cambios."
                                                      : " Alguna fecha no sigue el orden de la cadena de cambios.";
            }
        } else if (votes[s].direction() == -direction) {
            // Only a weaker signal can lean the other way: the strongest that leaned decided.
            line.reason += signal == Signal::document_date ? " Las fechas de los documentos indican el orden contrario."
                                                           : " Las fechas de los archivos indican el orden contrario.";
        }
    }
    if (names_against_line) {
        line.reason += " Algún nombre no sigue el orden de la cadena de cambios.";
    }
    if (fin.document_date && fin.file_date && fin.document_date->date_text() != fin.file_date->date_text()) {
        line.reason += " En " + name + ", la fecha del archivo no coincide con la del documento.";
    }
    return line;
}

}  // namespace tramelo::core
