#include "tramelo/cli/render_json.hpp"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace tramelo::cli {

namespace {

using Json = nlohmann::ordered_json;

Json optional_json(const std::optional<std::string>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json optional_json(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

Json date_json(const core::Document& doc) {
    const std::string date = doc.saved_date();
    return date.empty() ? Json(nullptr) : Json(date);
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
        member["clone_of"] = optional_json(d->clone_of);
        member["saved_date"] = date_json(*d);
        group["members"].push_back(std::move(member));
    }
    return group;
}

}  // namespace

std::string render_json(const core::AnalysisResult& result) {
    Json root;
    root["folder"] = result.folder.string();
    root["threshold"] = result.threshold;
    root["backend"] = result.backend.empty() ? Json(nullptr) : Json(result.backend);
    root["semantic_unavailable"] = result.semantic_unavailable;
    root["groups"] = Json::array();
    for (const core::Group& g : result.groups) {
        root["groups"].push_back(group_json(g));
    }
    root["singletons"] = Json::array();
    for (const core::DocumentPtr& d : result.singletons) {
        root["singletons"].push_back(
            {{"path", d->path.string()}, {"name", d->name()}, {"saved_date", date_json(*d)}});
    }
    root["unreadable"] = Json::array();
    for (const core::DocumentPtr& d : result.unreadable) {
        root["unreadable"].push_back(
            {{"path", d->path.string()}, {"name", d->name()}, {"error", optional_json(d->error)}});
    }
    // File names need not be valid UTF-8 on this platform; such bytes become U+FFFD instead of making the
    // whole document impossible to write.
    return root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace tramelo::cli
