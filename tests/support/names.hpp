#pragma once
// Names the tests number, such as "a3.txt".
#include <string>
#include <string_view>

namespace tramelo::testing {

// `stem`, then `n`, then `extension`. Built by appending: a literal put before a temporary string makes
// GCC 12 at -O3 warn falsely that the copy may overlap itself (-Wrestrict).
inline std::string numbered(std::string_view stem, long long n, std::string_view extension = {}) {
    std::string name(stem);
    name += std::to_string(n);
    name += extension;
    return name;
}

}  // namespace tramelo::testing
