#include "tramelo/cli/saved_plan.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "tramelo/cli/cli.hpp"
#include "tramelo/core/organising/decisions.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/layout.hpp"
#include "tramelo/core/records/safety.hpp"
#include "tramelo/core/util/paths.hpp"

namespace tramelo::cli {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Deeper than any plan --analyze --json writes by far; a parser that recursed into millions of nested
// brackets would run out of stack instead of refusing.
constexpr std::size_t MAX_NESTING = 64;

[[noreturn]] void refuse(std::string reason, int status) {
    throw PlanRefusal{{std::move(reason)}, status};
}

// The deepest nesting of arrays and objects in `text`, brackets inside strings aside.
std::size_t nesting_of(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// The keys of the plan, checked as they are read: the first one missing or of the wrong type refuses the
// whole plan, named by where it is ("groups[1].members[0].size").
class Keys {
public:
    explicit Keys(const fs::path& plan_file) : file_(plan_file.string()) {}

    const Json& member(const Json& object, const std::string& where, const char* key) const {
        const auto it = object.find(key);
        if (it == object.end()) {
            wrong(where.empty() ? std::string(key) : where + "." + key, "falta");
        }
        return *it;
    }
    const Json& object(const Json& value, const std::string& where) const {
        if (!value.is_object()) {
            wrong(where, "debe ser un objeto ({…})");
        }
        return value;
    }
    const Json& array(const Json& object, const std::string& where, const char* key) const {
        const Json& value = member(object, where, key);
        if (!value.is_array()) {
            wrong(join(where, key), "debe ser una lista ([…])");
        }
        return value;
    }
    std::string text(const Json& object, const std::string& where, const char* key) const {
        const Json& value = member(object, where, key);
        if (!value.is_string()) {
            wrong(join(where, key), "debe ser un texto");
        }
        return value.get<std::string>();
    }
    std::optional<std::string> optional_text(const Json& object, const std::string& where, const char* key) const {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null()) {
            return std::nullopt;
        }
        if (!it->is_string()) {
            wrong(join(where, key), "debe ser un texto o null");
        }
        return it->get<std::string>();
    }
    std::uint64_t whole(const Json& object, const std::string& where, const char* key) const {
        const Json& value = member(object, where, key);
        if (!value.is_number_unsigned()) {
            wrong(join(where, key), "debe ser un número entero no negativo");
        }
        return value.get<std::uint64_t>();
    }
    std::int64_t signed_whole(const Json& object, const std::string& where, const char* key) const {
        const Json& value = member(object, where, key);
        if (!value.is_number_integer() ||
            (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
            wrong(join(where, key), "debe ser un número entero");
        }
        return value.get<std::int64_t>();
    }
    [[noreturn]] void wrong(const std::string& key, const std::string& what) const {
        refuse("el plan «" + file_ + "» no vale: la clave «" + key + "» " + what, EXIT_USAGE);
    }

    static std::string join(const std::string& where, const char* key) {
        return where.empty() ? std::string(key) : where + "." + key;
    }
    static std::string at(const std::string& where, const char* key, std::size_t index) {
        return join(where, key) + "[" + std::to_string(index) + "]";
    }

private:
    std::string file_;
};

// One document as the plan gives it, with what identifies the file that was analysed.
struct PlannedDocument {
    fs::path path;
    core::FileId id;
    core::FileStamp stamp;
    std::optional<std::string> clone_of;
    std::optional<std::string> error;
};

PlannedDocument planned_document(const Keys& keys, const Json& value, const std::string& where) {
    const Json& entry = keys.object(value, where);
    PlannedDocument doc;
    doc.path = keys.text(entry, where, "path");
    doc.stamp.size = keys.whole(entry, where, "size");
    doc.stamp.mtime_ns = keys.signed_whole(entry, where, "mtime_ns");
    doc.id.device = keys.whole(entry, where, "device");
    doc.id.inode = keys.whole(entry, where, "inode");
    doc.clone_of = keys.optional_text(entry, where, "clone_of");
    doc.error = keys.optional_text(entry, where, "error");
    return doc;
}

std::string read_plan_text(const fs::path& plan_file) {
    struct stat st {};
    if (::stat(plan_file.c_str(), &st) != 0) {
        refuse("no se pudo leer el plan «" + plan_file.string() + "»: " + core::os_error_text(errno), EXIT_USAGE);
    }
    // A pipe or a device would keep the read waiting, or never end.
    if (!S_ISREG(st.st_mode)) {
        refuse("el plan «" + plan_file.string() + "» no es un archivo normal", EXIT_USAGE);
    }
    if (static_cast<std::uintmax_t>(st.st_size) > core::MAX_FILE_BYTES) {
        refuse("el plan «" + plan_file.string() + "» " + core::TOO_LARGE_MESSAGE, EXIT_USAGE);
    }
    std::ifstream in(plan_file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        refuse("no se pudo leer el plan «" + plan_file.string() + "»", EXIT_USAGE);
    }
    return text;
}

// Why the file at `path` is not the one the plan describes; nothing when it still is.
std::optional<std::string> changed_since(const PlannedDocument& doc) {
    struct stat entry {};
    if (::lstat(doc.path.c_str(), &entry) != 0) {
        const int err = errno;
        return err == ENOENT || err == ENOTDIR ? std::string("ya no existe")
                                               : "no se pudo examinar: " + core::os_error_text(err);
    }
    if (core::FileId{static_cast<std::uint64_t>(entry.st_dev), static_cast<std::uint64_t>(entry.st_ino)} != doc.id) {
        return std::string("ya no es el archivo analizado: otro archivo ocupa su lugar");
    }
    struct stat st {};
    if (::stat(doc.path.c_str(), &st) != 0) {
        return "no se pudo examinar: " + core::os_error_text(errno);
    }
    if (static_cast<std::uint64_t>(st.st_size) != doc.stamp.size) {
        return "cambió desde el análisis: tenía " + std::to_string(doc.stamp.size) + " bytes y ahora tiene " +
               std::to_string(st.st_size);
    }
    if (static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec != doc.stamp.mtime_ns) {
        return std::string("se modificó después del análisis (su fecha de modificación es otra)");
    }
    return std::nullopt;
}

core::DocumentPtr document_of(const PlannedDocument& planned) {
    auto doc = std::make_shared<core::Document>();
    doc->path = planned.path;
    doc->file_id = planned.id;
    doc->stamp = planned.stamp;
    doc->clone_of = planned.clone_of;
    doc->error = planned.error;
    // The date its destination name carries, read as the analysis reads it: the file is unchanged.
    std::error_code ec;
    const auto mtime = fs::last_write_time(planned.path, ec);
    if (!ec) {
        doc->saved_at = core::to_local(mtime);
    }
    return doc;
}

}  // namespace

core::AnalysisResult read_saved_plan(const fs::path& plan_file, const fs::path& folder) {
    const std::string text = read_plan_text(plan_file);
    if (nesting_of(text) > MAX_NESTING) {
        refuse("el plan «" + plan_file.string() + "» no vale: anida listas u objetos a más de " +
                   std::to_string(MAX_NESTING) + " niveles",
               EXIT_USAGE);
    }
    Json root;
    try {
        root = Json::parse(text);
    } catch (const Json::parse_error& e) {
        refuse("el plan «" + plan_file.string() + "» no es JSON válido (error cerca del byte " +
                   std::to_string(e.byte) + "); se espera lo que escribe tramelo --analyze CARPETA --json",
               EXIT_USAGE);
    }
    const Keys keys(plan_file);
    keys.object(root, "(raíz)");

    // A plan made for another folder is a mistake of the command line, however its paths read.
    const fs::path planned_folder = keys.text(root, "", "folder");
    std::error_code ec;
    const fs::path resolved = core::resolve_path(planned_folder, ec);
    if (ec || resolved != folder) {
        refuse("el plan es del análisis de «" + planned_folder.string() + "», no de «" + folder.string() + "»",
               EXIT_USAGE);
    }

    struct PlannedGroup {
        std::string label;
        std::vector<PlannedDocument> members;
        // The member proposed as the final version, by its path; optional, for plans written before it.
        std::optional<std::string> final;
    };
    std::vector<PlannedGroup> groups;
    const Json& group_list = keys.array(root, "", "groups");
    for (std::size_t g = 0; g < group_list.size(); ++g) {
        const std::string where = Keys::at("", "groups", g);
        const Json& entry = keys.object(group_list[g], where);
        PlannedGroup group{keys.text(entry, where, "label"), {}, keys.optional_text(entry, where, "final")};
        // An empty label is named as the analysis names a group; any other must be a folder name as it is.
        if (!group.label.empty()) {
            if (const auto problem = core::folder_name_problem(group.label)) {
                keys.wrong(Keys::join(where, "label"), "no sirve como carpeta: " + *problem);
            }
        }
        const Json& members = keys.array(entry, where, "members");
        for (std::size_t m = 0; m < members.size(); ++m) {
            group.members.push_back(planned_document(keys, members[m], Keys::at(where, "members", m)));
        }
        groups.push_back(std::move(group));
    }
    std::vector<PlannedDocument> loose[2];
    const char* const loose_keys[2] = {"singletons", "unreadable"};
    for (int k = 0; k < 2; ++k) {
        const Json& list = keys.array(root, "", loose_keys[k]);
        for (std::size_t i = 0; i < list.size(); ++i) {
            loose[k].push_back(planned_document(keys, list[i], Keys::at("", loose_keys[k], i)));
        }
    }

    // Every path the plan names: inside the folder, outside the output folder, and once. All are named.
    std::vector<const PlannedDocument*> every;
    for (const PlannedGroup& group : groups) {
        for (const PlannedDocument& doc : group.members) {
            every.push_back(&doc);
        }
    }
    for (const auto& list : loose) {
        for (const PlannedDocument& doc : list) {
            every.push_back(&doc);
        }
    }
    PlanRefusal wrong_paths{{}, EXIT_USAGE};
    std::set<fs::path> seen;
    for (const PlannedDocument* doc : every) {
        const fs::path& p = doc->path;
        const fs::path normal = p.lexically_normal();
        const std::string named = "«" + p.string() + "»: ";
        if (!p.is_absolute() || normal != p || normal == folder || !core::path_inside(folder, normal)) {
            wrong_paths.reasons.push_back(named + "no es una ruta completa dentro de «" + folder.string() + "»");
            continue;
        }
        bool in_output = false;
        for (const fs::path& part : normal.lexically_relative(folder)) {
            for (const std::string_view name : core::ORGANIZED_FOLDER_NAMES) {
                in_output = in_output || part == fs::path(std::string(name));
            }
        }
        if (in_output) {
            wrong_paths.reasons.push_back(named + "está en la carpeta donde Tramelo deja lo que organiza");
        } else if (!seen.insert(normal).second) {
            wrong_paths.reasons.push_back(named + "aparece más de una vez en el plan");
        }
    }
    if (!wrong_paths.reasons.empty()) {
        throw wrong_paths;
    }

    // Only then the disk: each document must still be the file that was analysed.
    PlanRefusal changed{{}, EXIT_FAILED};
    for (const PlannedDocument* doc : every) {
        if (const std::optional<std::string> why = changed_since(*doc)) {
            changed.reasons.push_back("«" + doc->path.string() + "»: " + *why);
        }
    }
    if (!changed.reasons.empty()) {
        throw changed;
    }

    core::AnalysisResult result;
    result.folder = folder;
    // The engine that made the groups, said as the analysis said it; the plan may have been made without.
    result.backend = keys.optional_text(root, "", "backend").value_or("");
    result.threshold = root.contains("threshold") && root["threshold"].is_number() ? root["threshold"].get<double>()
                                                                                  : 0.0;
    for (const PlannedGroup& planned : groups) {
        core::Group group;
        group.label = planned.label;
        for (const PlannedDocument& doc : planned.members) {
            group.documents.push_back(document_of(doc));
            // A final the edit took out of the group is no final of it: the group is laid out as one without.
            if (planned.final && fs::path(*planned.final) == doc.path) {
                group.final = group.documents.back();
            }
        }
        // A group left with no member makes no folder.
        if (!group.documents.empty()) {
            result.groups.push_back(std::move(group));
        }
    }
    for (const PlannedDocument& doc : loose[0]) {
        result.singletons.push_back(document_of(doc));
    }
    for (const PlannedDocument& doc : loose[1]) {
        core::DocumentPtr unreadable = document_of(doc);
        if (!unreadable->error) {
            unreadable->error = "no legible";
        }
        result.unreadable.push_back(std::move(unreadable));
    }
    return result;
}

}  // namespace tramelo::cli
