#include "tramelo/resources.hpp"

#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace tramelo {

namespace fs = std::filesystem;

namespace detail {

fs::path base_dir_for(const fs::path& exe_dir, const fs::path& source_dir) {
    if (!exe_dir.empty()) {
        // Installed layouts keep the whole "assets" folder at the top of their data folder: below the
        // prefix on Unix, inside the bundle on macOS, beside the program on Windows.
        const fs::path candidates[] = {
#if defined(_WIN32)
            exe_dir,
#elif defined(__APPLE__)
            exe_dir / ".." / "Resources",
#endif
            exe_dir / ".." / TRAMELO_INSTALL_DATADIR,
        };
        for (const fs::path& candidate : candidates) {
            std::error_code ec;
            if (fs::is_directory(candidate / "assets", ec)) {
                const fs::path clean = fs::weakly_canonical(candidate, ec);
                return ec ? candidate.lexically_normal() : clean;
            }
        }
    }
    // Run from the build tree: the assets are those of the source tree it was built from.
    std::error_code ec;
    const fs::path clean = fs::weakly_canonical(source_dir, ec);
    return ec ? source_dir : clean;
}

fs::path executable_dir() {
    std::error_code ec;
#if defined(_WIN32)
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) {
        return {};
    }
    buffer.resize(n);
    return fs::path(buffer).parent_path();
#elif defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
        return {};
    }
    const fs::path exe = fs::weakly_canonical(buffer.c_str(), ec);
    return ec ? fs::path() : exe.parent_path();
#else
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
#endif
}

fs::path base_dir() {
    return base_dir_for(executable_dir(), TRAMELO_SOURCE_DIR);
}

}  // namespace detail

fs::path resource_path(const std::vector<std::string>& parts) {
    fs::path p = detail::base_dir();
    for (const std::string& part : parts) {
        p /= part;
    }
    return p;
}

}  // namespace tramelo
