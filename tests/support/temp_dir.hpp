#pragma once
// Test helpers: a temporary folder removed at the end of the test, and small file writers.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tramelo::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

    // Writes `content` to `rel` below the folder, creating parent folders; returns the full path.
    std::filesystem::path write(const std::filesystem::path& rel, std::string_view content) const;

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
// The names of the entries directly in `dir`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);
// SHA-256 of every regular file below `root`, keyed by path relative to it: used to prove that an
// operation lost or changed no byte of the documents.
std::map<std::string, std::string> hash_tree(const std::filesystem::path& root);

}  // namespace tramelo::testing
