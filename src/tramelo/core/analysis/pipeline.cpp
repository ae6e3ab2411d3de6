#include "tramelo/core/analysis/pipeline.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <new>
#include <string_view>
#include <unordered_map>

#include "tramelo/core/analysis/clean.hpp"
#include "tramelo/core/analysis/discovery.hpp"
#include "tramelo/core/analysis/similarity.hpp"
#include "tramelo/core/analysis/similarity_graph.hpp"
#include "tramelo/core/analysis/version_line.hpp"
#include "tramelo/core/organising/labels.hpp"
#include "tramelo/core/readers/extract.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/safety.hpp"
#include "tramelo/core/util/digest.hpp"
#include "tramelo/core/util/parallel.hpp"
#include "tramelo/core/util/utf8.hpp"
#include "tramelo/core/util/watch.hpp"

namespace tramelo::core {

namespace fs = std::filesystem;

namespace detail {

void mark_clones(const std::vector<DocumentPtr>& members) {
    std::vector<std::size_t> order(members.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    // A name that says it is a copy («Copia de …», «… (1)») is never taken for the original of one that
    // does not, whatever the dates: copying a file may keep its date or give the copy an older one. Between
    // names alike, earliest saved first, undated last, then by file name in code-point order; the stable
    // sort keeps discovery order among equals.
    std::vector<bool> copy_named(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        copy_named[i] = names_a_copy(members[i]->name());
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const Document& da = *members[a];
        const Document& db = *members[b];
        if (copy_named[a] != copy_named[b]) {
            return !copy_named[a];
        }
        if (da.saved_at.has_value() != db.saved_at.has_value()) {
            return da.saved_at.has_value();
        }
        if (da.saved_at && *da.saved_at != *db.saved_at) {
            return *da.saved_at < *db.saved_at;
        }
        return da.name() < db.name();
    });
    std::vector<std::pair<std::string, std::string>> first_by_hash;  // groups are small: a list will do
    for (std::size_t idx : order) {
        Document& d = *members[idx];
        auto it = std::find_if(first_by_hash.begin(), first_by_hash.end(),
                               [&](const auto& e) { return e.first == d.text_hash; });
        if (it == first_by_hash.end()) {
            first_by_hash.emplace_back(d.text_hash, d.name());
        } else {
            d.clone_of = it->second;
        }
    }
}

void write_version_line(Group& group, const std::vector<MemberEdge>& tree) {
    const VersionLine line = version_line(group.documents, tree);
    for (std::size_t i = 0; i < group.documents.size(); ++i) {
        Document& d = *group.documents[i];
        d.version = line.versions[i];
        if (const auto& nearest = line.nearest[i]) {
            d.nearest = Nearest{group.documents[nearest->member]->path, nearest->similarity};
        }
    }
    group.final = line.final ? group.documents[*line.final] : nullptr;
    group.final_reason = line.reason;
}

namespace {

// The documents (indices into `readable`) of each pair of contents to keep apart.
std::vector<DocumentPair> documents_apart(const std::vector<DocumentPtr>& readable,
                                          const std::vector<ApartPair>& kept_apart) {
    std::vector<DocumentPair> pairs;
    if (kept_apart.empty()) {
        return pairs;
    }
    std::unordered_map<std::string_view, std::vector<std::size_t>> with_text;
    for (const ApartPair& mark : kept_apart) {
        with_text.try_emplace(mark.first);
        with_text.try_emplace(mark.second);
    }
    for (std::size_t i = 0; i < readable.size(); ++i) {
        if (auto it = with_text.find(readable[i]->text_hash); it != with_text.end()) {
            it->second.push_back(i);
        }
    }
    for (const ApartPair& mark : kept_apart) {
        for (const std::size_t a : with_text[mark.first]) {
            for (const std::size_t b : with_text[mark.second]) {
                if (a != b) {
                    pairs.emplace_back(a, b);
                }
            }
        }
    }
    return pairs;
}

}  // namespace

void apply_grouping(AnalysisResult& result, const std::vector<DocumentPtr>& readable, const SimilarityGraph& graph,
                    double threshold) {
    result.groups.clear();
    result.singletons.clear();
    for (const auto& d : readable) {
        d->similarity.reset();
        d->clone_of.reset();
        d->version.reset();
        d->nearest.reset();
    }
    const std::vector<GraphGroup> found_groups =
        groups_at(graph, threshold, documents_apart(readable, result.kept_apart));
    // Each group's own tree: the forest's edges inside it, which are exactly its edges at the threshold,
    // sorted out in one pass over the forest.
    constexpr std::size_t kNoGroup = static_cast<std::size_t>(-1);
    std::vector<std::size_t> group_of(readable.size(), kNoGroup);
    std::vector<std::size_t> place(readable.size(), 0);
    std::vector<std::vector<MemberEdge>> trees(found_groups.size());
    for (std::size_t g = 0; g < found_groups.size(); ++g) {
        if (found_groups[g].members.size() < 2) {
            continue;
        }
        for (std::size_t p = 0; p < found_groups[g].members.size(); ++p) {
            group_of[found_groups[g].members[p]] = g;
            place[found_groups[g].members[p]] = p;
        }
    }
    for (const SimilarityEdge& e : graph.forest) {
        if (e.a < group_of.size() && e.b < group_of.size() && group_of[e.a] != kNoGroup &&
            group_of[e.a] == group_of[e.b]) {
            trees[group_of[e.a]].push_back(MemberEdge{place[e.a], place[e.b], static_cast<double>(e.similarity)});
        }
    }
    for (std::size_t f = 0; f < found_groups.size(); ++f) {
        const GraphGroup& found = found_groups[f];
        if (found.members.size() < 2) {
            result.singletons.push_back(readable[found.members.front()]);
            continue;
        }
        Group g;
        for (std::size_t i : found.members) {
            // A document's strongest pair reaches the threshold, so its partner is in its group: its best
            // similarity in the group is its best of all.
            readable[i]->similarity = static_cast<double>(graph.best[i]);
            g.documents.push_back(readable[i]);
        }
        if (!found.average_known) {
            // Cut from a larger group to keep two documents apart, where a member's best partner may have
            // gone: its strongest pair known to stay with it is shown instead, one of its group's own.
            for (const auto& d : g.documents) {
                d->similarity.reset();
            }
            for (const MemberEdge& e : trees[f]) {
                for (const std::size_t member : {e.a, e.b}) {
                    auto& shown = g.documents[member]->similarity;
                    shown = std::max(shown.value_or(e.similarity), e.similarity);
                }
            }
        }
        mark_clones(g.documents);
        if (found.average_known) {
            g.avg_similarity = found.average;
        }
        write_version_line(g, trees[f]);
        result.groups.push_back(std::move(g));
    }
    for (std::size_t i = 0; i < result.groups.size(); ++i) {
        result.groups[i].label = label_for_group(result.groups[i], i);
    }
}

std::vector<std::vector<std::size_t>> same_texts(const std::vector<std::string>& texts) {
    std::unordered_map<std::string_view, std::vector<std::size_t>> by_text;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        by_text[texts[i]].push_back(i);
    }
    std::vector<std::vector<std::size_t>> out;
    for (auto& [text, same] : by_text) {
        if (same.size() > 1) {
            out.push_back(std::move(same));
        }
    }
    return out;
}

}  // namespace detail

namespace {

void read_document(Document& doc) {
    // The entry itself, not what a link points to: organising later refuses a name that has come to lead
    // somewhere else.
    if (struct stat st {}; ::lstat(doc.path.c_str(), &st) == 0) {
        doc.file_id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    }
    // What was read, a link's target for a link: a plan saved from this analysis is checked against it, and
    // its modification time is the date the document was saved.
    if (struct stat st {}; ::stat(doc.path.c_str(), &st) == 0) {
        const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
        doc.stamp = FileStamp{static_cast<std::uint64_t>(st.st_size), since_epoch.count()};
        doc.saved_at =
            to_local(std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(since_epoch)));
    }
    try {
        Extracted read = extract_document(doc.path);
        const std::string& extracted = read.text;
        doc.modified_in_document = read.dates.modified;
        doc.created_in_document = read.dates.created;
        doc.text = utf8::cut(normalize_text(extracted), MAX_TEXT_CHARS);
        if (!doc.readable()) {
            doc.error = EMPTY_DOCUMENT_MESSAGE;
            return;
        }
        // Identical means the same extracted text in full: the normalised text drops case, punctuation and
        // signs, and is cut at a length, so two statements with opposite amounts would pass for clones.
        doc.text_hash = sha256_hex(extracted);
    } catch (const std::bad_alloc&) {
        doc.error = "no hay memoria suficiente para leer el documento";
    } catch (...) {
        // The readers say what went wrong in Spanish; anything a library threw past them is wrapped.
        doc.error = failure_text(std::current_exception());
        if (std::string detail = failure_detail(std::current_exception()); !detail.empty()) {
            doc.error_detail = std::move(detail);
        }
    }
    if (doc.error) {
        // An unreadable document keeps no partial text.
        doc.text.clear();
        doc.text_hash.clear();
    }
}

// Counts what the subfolders of `folder` hold. Only the names are listed, as an analysis of the subfolders
// would list them first; a stop asked for meanwhile is heard before each subfolder. A subfolder that cannot
// be listed leaves the count unknown rather than failing an analysis that has already succeeded.
std::optional<DocumentsBelow> documents_below(const fs::path& folder, const StepWatch<Phase>& watch) {
    Discovery below;
    try {
        below = detail::discover_documents(folder, true, [&watch](const fs::path&) { watch.check(); });
    } catch (const FileSystemError&) {
        return std::nullopt;
    }
    std::set<fs::path> folders;
    for (const fs::path& path : below.documents) {
        folders.insert(path.parent_path());
    }
    return DocumentsBelow{below.documents.size(), folders.size()};
}

}  // namespace

AnalysisResult analyze(const fs::path& folder, double threshold, const AnalyzeOptions& options) {
    const StepWatch<Phase>& watch = options.watch;
    watch.report(Phase::discovering, 0, 1);
    Discovery found = discover_documents(folder, options.recursive);
    const std::vector<fs::path>& paths = found.documents;

    AnalysisResult result{folder};
    result.kept_apart = options.kept_apart;
    result.skipped_paths = std::move(found.skipped);
    result.threshold = threshold;
    const std::size_t n = paths.size();
    if (n == 0) {
        if (!options.recursive) {
            result.below = documents_below(folder, watch);
        }
        watch.report(Phase::done, 1, 1);
        return result;
    }

    // Documents are read on every core, each into its own place in discovery order, so the result does not
    // depend on which thread read what. A thread holds one document's file at a time, which bounds the raw
    // bytes in flight; only the normalised texts, which the analysis keeps anyway, pile up.
    std::vector<DocumentPtr> docs;
    docs.reserve(n);
    for (const auto& path : paths) {
        docs.push_back(std::make_shared<Document>(Document{path}));
    }
    parallel_for_watched(
        n, [&docs](std::size_t i, unsigned) { read_document(*docs[i]); }, watch.step(Phase::extracting),
        options.max_readers);

    // Heard between the comparison's steps and rows.
    const WorkWatch comparing = watch.step(Phase::comparing);

    std::vector<DocumentPtr> readable;
    for (const auto& d : docs) {
        (d->readable() ? readable : result.unreadable).push_back(d);
    }
    if (readable.size() < 2) {
        result.singletons = readable;
        watch.report(Phase::done, n, n);
        return result;
    }

    comparing.check();
    comparing.report(0, 1);
    std::unique_ptr<Embedder> chosen;
    Embedder* engine = options.embedder;
    if (engine == nullptr) {
        chosen = get_embedder(options.prefer_semantic, &result.semantic_unavailable_reason);
        engine = chosen.get();
        result.semantic_unavailable =
            options.prefer_semantic && dynamic_cast<const SemanticEmbedder*>(engine) == nullptr;
    }
    result.backend = engine->name();
    if (const auto* semantic = dynamic_cast<const SemanticEmbedder*>(engine)) {
        result.model = semantic->loaded_model();
    }
    // The texts leave the documents for the engine: once turned into vectors they are not needed again
    // (labels come from file names, clones from the hash of the extracted text), and on a large folder
    // they are a good part of the memory an analysis holds.
    std::vector<std::string> texts;
    texts.reserve(readable.size());
    for (const auto& d : readable) {
        texts.push_back(std::move(d->text));
        d->text = std::string();
    }
    const std::vector<std::vector<std::size_t>> same = detail::same_texts(texts);
    // An engine that reports (the sentence model, text by text) fills the bar first; the pairs then fill
    // it again in thousandths.
    engine->watch = comparing;
    // The caller's engine may outlive these options: it is not left holding them, even when embedding
    // fails or is stopped.
    struct ForgetProgress {
        Embedder& engine;
        ~ForgetProgress() { engine.watch.progress = nullptr; }
    } forget_progress{*engine};
    // The engine takes the texts and lets them go once it has what it needs from them.
    Vectors vectors = engine->embed(std::move(texts));
    const auto* semantic = dynamic_cast<const SemanticEmbedder*>(engine);
    if (semantic != nullptr && !semantic->refused().empty()) {
        // The model's vectors were refused and replaced by TF-IDF's: the result says what it really used.
        result.backend = semantic->name();
        result.model.reset();
        result.semantic_unavailable = true;
        result.semantic_unavailable_reason = semantic->refused();
    }
    comparing.check();
    // Kept down to the lowest threshold a re-grouping may ask for, or the one asked for if lower.
    const auto floor = static_cast<float>(std::min(LOWEST_REGROUP_THRESHOLD, threshold));
    result.similarity_graph = build_similarity_graph(std::move(vectors), floor, same, comparing);
    result.readable_docs = readable;
    detail::apply_grouping(result, result.readable_docs, *result.similarity_graph, threshold);
    watch.report(Phase::done, n, n);
    return result;
}

AnalysisResult& regroup(AnalysisResult& result, double threshold) {
    if (!result.similarity_graph) {
        throw InvalidValueError(REGROUP_UNAVAILABLE_MESSAGE);
    }
    if (!(static_cast<float>(threshold) >= result.similarity_graph->floor)) {
        throw InvalidValueError(REGROUP_BELOW_FLOOR_MESSAGE);
    }
    result.threshold = threshold;
    detail::apply_grouping(result, result.readable_docs, *result.similarity_graph, threshold);
    return result;
}

}  // namespace tramelo::core
