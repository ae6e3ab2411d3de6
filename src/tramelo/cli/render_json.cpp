/*
 * Turns an AnalysisResult into one indented JSON document, the same one read_saved_plan reads back
 * as a plan. render_json fills the root in a fixed key order, which ordered_json keeps. group_json
 * builds each group, and put_identity gives every member, singleton and unreadable entry the same
 * four identity keys. Absent values become null rather than being left out, so every entry of one
 * kind has the same keys.
 */
#include "tramelo/cli/render_json.hpp"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "tramelo/core/presentation/messages.hpp"

namespace tramelo::cli {

namespace {

using Json = nlohmann::ordered_json;

Json optional_json(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json optional_json(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// An empty date string is written as null, not as "".
Json date_json(const core::Document& doc) {
    const std::string date = doc.saved_date();
    return date.empty() ? Json(nullptr) : Json(date);
}

// A stable name for scripts, which should not have to match the Spanish wording.
const char* skip_kind(core::SkipReason reason) {
    // One name per enumerator, so a script's match keeps working when the Spanish text from
    // skip_reason_text changes.
    switch (reason) {
        case core::SkipReason::folder_unreadable:
            return "folder_unreadable";
        case core::SkipReason::folder_vanished:
            return "folder_vanished";
        case core::SkipReason::file_unreachable:
            return "file_unreachable";
        case core::SkipReason::file_too_large:
            return "file_too_large";
        case core::SkipReason::path_too_long:
            return "path_too_long";
        case core::SkipReason::link_outside_folder:
            return "link_outside_folder";
        case core::SkipReason::broken_link:
            return "broken_link";
        case core::SkipReason::link_to_included:
            return "link_to_included";
        case core::SkipReason::not_a_regular_file:
            return "not_a_regular_file";
    }
    // A value that matches none of the cases falls out of the switch and is written as an empty
    // kind.
    return "";
}

// What --organize --plan checks before it carries a saved plan out: the file must still be the one read
// (its directory entry) with the size and modification time it had. Null when they were not known.
void put_identity(Json& entry, const core::Document& doc) {
    // read_saved_plan reads size, device and inode as non-negative integers and mtime_ns as a
    // signed one. It refuses the whole plan if any of them is null, so a single entry without a
    // stamp or a known file id makes a saved plan unusable.
    entry["size"] = doc.stamp ? Json(doc.stamp->size) : Json(nullptr);
    entry["mtime_ns"] = doc.stamp ? Json(doc.stamp->mtime_ns) : Json(nullptr);
    entry["device"] = doc.file_id.known() ? Json(doc.file_id.device) : Json(nullptr);
    entry["inode"] = doc.file_id.known() ? Json(doc.file_id.inode) : Json(nullptr);
}

Json group_json(const core::Group& g) {
    Json group;
    group["label"] = g.label;
    group["avg_similarity"] = optional_json(g.avg_similarity);
    group["members"] = Json::array();
    for (const core::DocumentPtr& d : g.documents) {
        Json member;
        member["path"] = d->path.string();
        member["name"] = d->name();
        member["similarity"] = optional_json(d->similarity);
        // Beyond the identity, read_saved_plan keeps only path, clone_of and error of an entry.
        // Similarity, version and nearest are for scripts.
        member["clone_of"] = optional_json(d->clone_of);
        member["saved_date"] = date_json(*d);
        member["version"] = d->version ? Json(*d->version) : Json(nullptr);
        // nearest becomes an object of its path and similarity, or null when there is none.
        member["nearest"] = d->nearest ? Json{{"path", d->nearest->path.string()},
                                              {"similarity", d->nearest->similarity}}
                                       : Json(nullptr);
        put_identity(member, *d);
        group["members"].push_back(std::move(member));
    }
    // read_saved_plan matches this path against the member paths to pick the final version again.
    group["final"] = g.final ? Json(g.final->path.string()) : Json(nullptr);
    group["final_reason"] = g.final_reason;
    return group;
}

}  // namespace

std::string render_json(const core::AnalysisResult& result) {
    Json root;
    root["folder"] = result.folder.string();
    root["threshold"] = result.threshold;
    // An empty name is written as null, and read_saved_plan turns a null or missing backend back
    // into an empty one.
    root["backend"] = result.backend.empty() ? Json(nullptr) : Json(result.backend);
    root["semantic_unavailable"] = result.semantic_unavailable;
    // What the semantic backend really loaded, beside its name, which only says what was looked for.
    if (result.model) {
        root["model"] = {{"name", result.model->name},
                         {"layers", result.model->layers},
                         {"dimension", result.model->dimension},
                         {"weights_bytes", result.model->weights_bytes},
                         {"pinned", result.model->pinned}};
    } else {
        root["model"] = nullptr;
    }
    root["groups"] = Json::array();
    for (const core::Group& g : result.groups) {
        root["groups"].push_back(group_json(g));
    }
    root["singletons"] = Json::array();
    for (const core::DocumentPtr& d : result.singletons) {
        Json entry{{"path", d->path.string()}, {"name", d->name()}, {"saved_date", date_json(*d)}};
        put_identity(entry, *d);
        root["singletons"].push_back(std::move(entry));
    }
    root["unreadable"] = Json::array();
    // When error is null here, read_saved_plan fills in "no legible" for the entry.
    for (const core::DocumentPtr& d : result.unreadable) {
        Json entry{{"path", d->path.string()},
                   {"name", d->name()},
                   {"error", optional_json(d->error)},
                   {"error_detail", optional_json(d->error_detail)}};
        put_identity(entry, *d);
        root["unreadable"].push_back(std::move(entry));
    }
    root["skipped"] = Json::array();
    for (const core::SkippedPath& item : result.skipped_paths) {
        root["skipped"].push_back({{"path", item.path.string()},
                                   {"kind", skip_kind(item.reason)},
                                   {"reason", core::skip_reason_text(item.reason)}});
    }
    // File names need not be valid UTF-8 on this platform; such bytes become U+FFFD instead of making the
    // whole document impossible to write.
    return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace tramelo::cli
