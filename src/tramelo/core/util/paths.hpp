#pragma once
// Small path helpers shared by discovery, the guards and the organiser.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace tramelo::core {

// The extension of a name: from its last dot to the end, provided that dot is neither the first nor the
// last character of the name; otherwise the empty text. Letter case is kept.
std::string extension_of(const std::filesystem::path& p);
// The name without extension_of.
std::string stem_of(const std::filesystem::path& p);
// ASCII lower-case, enough for the extensions we recognise.
std::string ascii_lower(std::string s);

// Absolute, symbolic links followed as far as the path exists, . and .. removed. The path need not exist.
std::filesystem::path resolve_path(const std::filesystem::path& p, std::error_code& ec);
std::filesystem::path resolve_path(const std::filesystem::path& p);  // throws FileSystemError

// Component-wise comparison; letter case is ignored on Windows only.
bool same_component(const std::string& a, const std::string& b);
// True when `candidate` equals `base` or lies below it, compared component by component.
bool path_inside(const std::filesystem::path& base, const std::filesystem::path& candidate);
// Orders paths component by component, each by the code points of its characters (UTF-8 bytes compare in
// code-point order), so that a folder "a" sorts before a file "a.txt" beside it.
bool path_less(const std::filesystem::path& a, const std::filesystem::path& b);
// Orders folders deepest first, equal depths by path_less: the order in which removing empty folders
// reaches every child before its parent.
bool deeper_first(const std::filesystem::path& a, const std::filesystem::path& b);

// An XDG base folder variable (XDG_DATA_HOME, XDG_CACHE_HOME…) when set to an absolute path: a relative one
// would depend on where the program happens to run, and an empty one counts as unset.
std::optional<std::filesystem::path> xdg_base_folder(const char* variable);
// The user's data folder: $XDG_DATA_HOME as xdg_base_folder takes it, else $HOME/.local/share when HOME is
// absolute; absent when neither says where it is.
std::optional<std::filesystem::path> user_data_folder();

}  // namespace tramelo::core
