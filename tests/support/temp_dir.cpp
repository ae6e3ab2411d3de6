/*
 * Creates a uniquely named temporary folder and removes it, with whatever the tests wrote into it,
 * when the TempDir goes out of scope. read_file, hash_tree and names_in read files and folders
 * back for comparisons.
 */
#include "support/temp_dir.hpp"

#include "tramelo/core/util/digest.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tramelo::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string templ = (fs::temp_directory_path() / "tramelo-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the folder;
    // `templ` then holds that name.
    if (mkdtemp(templ.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // Resolved, so tests can compare with paths the code resolves itself.
    path_ = fs::canonical(templ);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave folders without permissions behind; give them back before removing.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code pec;
        if (it->is_directory(pec) && !it->is_symlink(pec)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, pec);
        }
    }
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    // The error_code forms keep the destructor from throwing; whatever cannot be removed stays.
    fs::remove_all(path_, ec);
}

fs::path TempDir::write(const fs::path& rel, std::string_view content) const {
    const fs::path p = path_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // This check also catches a file that could not be opened.
    if (!out) {
        throw std::runtime_error("cannot write " + p.string());
    }
    return p;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened reads as an empty string.
    ss << in.rdbuf();
    return ss.str();
}

std::map<std::string, std::string> hash_tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code fec;
        // is_regular_file follows links, so the second check is what excludes links to files.
        if (it->is_regular_file(fec) && !it->is_symlink(fec)) {
            out[fs::relative(it->path(), root).string()] = core::sha256_hex(read_file(it->path()));
        }
    }
    return out;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace tramelo::testing
