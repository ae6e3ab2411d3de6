#pragma once
// Where the asset files live, whether Tramelo runs installed or from its build tree.
#include <concepts>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tramelo {

namespace detail {
// The asset base for an executable in `exe_dir`: the first installed data folder beside it that holds an
// "assets" folder, else `source_dir`. Both are taken as given; nothing is required to exist.
std::filesystem::path base_dir_for(const std::filesystem::path& exe_dir,
                                   const std::filesystem::path& source_dir);
// The folder of the running executable, empty when the platform cannot tell.
std::filesystem::path executable_dir();
// The asset base of this process.
std::filesystem::path base_dir();
}  // namespace detail

// The asset base joined with `parts` in order (the base itself for none). Pass components, not paths with
// separators. The result may not exist: callers test it and carry on without the asset.
std::filesystem::path resource_path(const std::vector<std::string>& parts);

template <class... Parts>
requires(std::convertible_to<const Parts&, std::string_view>&&...) std::filesystem::path
    resource_path(const Parts&... parts) {
    return resource_path(std::vector<std::string>{std::string(std::string_view(parts))...});
}

}  // namespace tramelo
