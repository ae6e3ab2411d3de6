/*
 * Guards the process environment and the file system: it sets or clears the offline switches in
 * the environment, checks that a file is a regular file within the size limit and that a link
 * stays inside the analysed folder, and refuses an output folder that is a link, a file-system
 * root, a protected system folder or a folder made directly in a root. The path checks resolve
 * both sides with resolve_path and compare them with path_inside, and a path that cannot be
 * resolved counts as outside.
 */
#include "tramelo/core/records/safety.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/paths.hpp"

namespace tramelo::core {

namespace fs = std::filesystem;

namespace {

// An existing variable keeps its value on both platforms: through setenv's zero overwrite flag on
// POSIX, and through the length probe on Windows.
void set_env_if_absent(const char* name, const char* value) {
#ifdef _WIN32
    size_t len = 0;
    if (getenv_s(&len, nullptr, 0, name) == 0 && len > 0) {
        return;
    }
    _putenv_s(name, value);
#else
    setenv(name, value, /*overwrite=*/0);
#endif
}

void unset_env(const char* name) {
#ifdef _WIN32
    // On Windows, giving a variable an empty value removes it.
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

}  // namespace

void enforce_offline() noexcept {
    for (auto name : detail::OFFLINE_SWITCHES) {
        set_env_if_absent(std::string(name).c_str(), "1");
    }
}

void allow_model_download() noexcept {
    unset_env("HF_HUB_OFFLINE");
    unset_env("TRANSFORMERS_OFFLINE");
}

// fs::status follows links, so a link to a regular file passes. A file of exactly MAX_FILE_BYTES
// passes, and any error returns false.
bool is_safe_size(const fs::path& path) noexcept {
    try {
        std::error_code ec;
        const auto st = fs::status(path, ec);
        if (ec || !fs::is_regular_file(st)) {
            return false;
        }
        const auto size = fs::file_size(path, ec);
        return !ec && size <= MAX_FILE_BYTES;
    } catch (...) {
        return false;
    }
}

// Both paths are resolved before they are compared, so a link inside base that leads outside it
// counts as outside. A path that cannot be resolved gives false rather than throwing.
bool is_within(const fs::path& base, const fs::path& candidate) noexcept {
    try {
        std::error_code ec;
        const fs::path rb = resolve_path(base, ec);
        if (ec) {
            return false;
        }
        const fs::path rc = resolve_path(candidate, ec);
        if (ec) {
            return false;
        }
        return path_inside(rb, rc);
    } catch (...) {
        return false;
    }
}

// symlink_status looks at the entry itself, not its target. A link passes only when it resolves
// inside root; any other entry must be a regular file, so a directory or a device returns false.
bool is_safe_source(const fs::path& path, const fs::path& root) noexcept {
    try {
        std::error_code ec;
        const auto lst = fs::symlink_status(path, ec);
        if (ec) {
            return false;
        }
        if (fs::is_symlink(lst)) {
            return is_within(root, path);
        }
        return fs::is_regular_file(lst);
    } catch (...) {
        return false;
    }
}

namespace detail {

std::vector<fs::path> forbidden_roots() {
    std::vector<fs::path> out;
    for (auto entry : FORBIDDEN_ROOTS) {
        out.emplace_back(std::string(entry));
    }
#ifdef _WIN32
    // An unset or empty variable adds nothing, which leaves only the fixed entries.
    for (auto var : WINDOWS_ROOT_VARS) {
        const char* value = std::getenv(std::string(var).c_str());
        if (value != nullptr && *value != '\0') {
            out.emplace_back(value);
        }
    }
#endif
    return out;
}

bool is_filesystem_root(const fs::path& p) {
    // A resolved path is a root when nothing follows its root part: "/" here, "C:\" or "\\server\share\"
    // on Windows.
    if (p.has_root_path() && p.relative_path().empty()) {
        return true;
    }
#ifdef _WIN32
    // A network share's root, \\server\share, has the share name as its only relative component.
    const std::wstring root_name = p.root_name().native();
    // For example, \\server\share gives one relative part and is a root, while \\server\share\docs
    // gives two and is not. Empty components from a trailing separator are not counted.
    if (root_name.size() > 2 && root_name[0] == L'\\' && root_name[1] == L'\\') {
        std::size_t parts = 0;
        for (const auto& c : p.relative_path()) {
            if (!c.empty()) {
                ++parts;
            }
        }
        return parts <= 1;
    }
#endif
    return false;
}

}  // namespace detail

void assert_output_folder_not_a_link(const fs::path& base_dir) {
    struct stat st {};
    // lstat does not follow the final component, so a link is refused wherever it leads. A folder
    // that does not exist yet passes, because lstat fails.
    if (::lstat(base_dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::string message = "La carpeta de salida ";
        message += base_dir.string();
        message += " es un enlace simbólico: Tramelo no escribe ni deshace nada a través de un enlace. "
                   "Cámbiale el nombre o quítala y vuelve a intentarlo.";
        throw InvalidValueError(message);
    }
}

// The link check comes before resolving, since resolve_path would follow the link and check its
// target instead.
void assert_safe_destination(const fs::path& base_dir) {
    assert_output_folder_not_a_link(base_dir);
    fs::path resolved = resolve_path(base_dir);
    const char* const root_refusal = "No se puede organizar en la raíz del sistema de archivos.";
    if (detail::is_filesystem_root(resolved)) {
        throw InvalidValueError(root_refusal);
    }
    for (const auto& root : detail::forbidden_roots()) {
        // An entry written in the other platform's form is relative here and never contains an absolute
        // path, so it cannot match.
        if (root.is_absolute() && path_inside(root, resolved)) {
            throw InvalidValueError("Destino protegido, no permitido: " + resolved.make_preferred().string());
        }
    }
    // Nor a folder made directly in the root: organising "/" would put the output among the system's own
    // folders.
    if (detail::is_filesystem_root(resolved.parent_path())) {
        throw InvalidValueError(root_refusal);
    }
}

}  // namespace tramelo::core
