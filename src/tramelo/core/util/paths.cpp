#include "tramelo/core/util/paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "tramelo/core/records/errors.hpp"

namespace tramelo::core {

namespace fs = std::filesystem;

std::string extension_of(const fs::path& p) {
    const std::string name = p.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) {
        return {};
    }
    return name.substr(dot);
}

std::string stem_of(const fs::path& p) {
    const std::string name = p.filename().string();
    return name.substr(0, name.size() - extension_of(p).size());
}

std::string ascii_lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

fs::path resolve_path(const fs::path& p, std::error_code& ec) {
    ec.clear();
    const fs::path abs = p.is_absolute() ? p : fs::absolute(p, ec);
    if (ec) {
        return {};
    }
    fs::path out = fs::weakly_canonical(abs, ec);
    if (ec) {
        return {};
    }
    // weakly_canonical keeps a trailing separator ("dir/"); drop it so equal folders compare equal.
    if (!out.has_filename() && out.has_relative_path()) {
        out = out.parent_path();
    }
    return out;
}

fs::path resolve_path(const fs::path& p) {
    std::error_code ec;
    fs::path out = resolve_path(p, ec);
    if (ec) {
        throw FileSystemError("No se pudo resolver la ruta " + p.string() + ": " + os_error_text(ec));
    }
    return out;
}

namespace {

std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& c : p) {
        std::string s = c.string();
        if (s.empty()) {
            continue;  // a trailing separator yields an empty component
        }
        out.push_back(std::move(s));
    }
    return out;
}

#ifdef _WIN32
std::string fold_case(const std::string& s) {
    // Windows compares names without letter case; folding ASCII covers drive letters and the fixed
    // protected names, and the native wide comparison handles the rest when paths are resolved.
    return ascii_lower(s);
}
#endif

}  // namespace

bool same_component(const std::string& a, const std::string& b) {
#ifdef _WIN32
    return fold_case(a) == fold_case(b);
#else
    return a == b;
#endif
}

bool path_inside(const fs::path& base, const fs::path& candidate) {
    const auto b = components(base);
    const auto c = components(candidate);
    if (b.size() > c.size()) {
        return false;
    }
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (!same_component(b[i], c[i])) {
            return false;
        }
    }
    return true;
}

bool path_less(const fs::path& a, const fs::path& b) {
    auto ia = a.begin();
    auto ib = b.begin();
    for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
#ifdef _WIN32
        const std::string ca = fold_case(ia->string());
        const std::string cb = fold_case(ib->string());
#else
        const std::string& ca = ia->native();
        const std::string& cb = ib->native();
#endif
        // std::string compares bytes as unsigned, which for UTF-8 is code-point order.
        const int r = ca.compare(cb);
        if (r != 0) {
            return r < 0;
        }
    }
    return ia == a.end() && ib != b.end();
}

bool deeper_first(const fs::path& a, const fs::path& b) {
    const auto depth_a = std::distance(a.begin(), a.end());
    const auto depth_b = std::distance(b.begin(), b.end());
    return depth_a != depth_b ? depth_a > depth_b : path_less(a, b);
}

std::optional<fs::path> xdg_base_folder(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0' || !fs::path(value).is_absolute()) {
        return std::nullopt;
    }
    return fs::path(value);
}

std::optional<fs::path> user_data_folder() {
    if (auto data = xdg_base_folder("XDG_DATA_HOME")) {
        return data;
    }
    // HOME follows the same rule as the XDG variables: only an absolute path says where it is.
    if (auto home = xdg_base_folder("HOME")) {
        return *home / ".local" / "share";
    }
    return std::nullopt;
}

}  // namespace tramelo::core
