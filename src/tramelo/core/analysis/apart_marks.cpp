/*
 * Keeps, per analysed folder, the user's marks of document pairs that are not versions of each
 * other, as one JSON file in a private data folder named by the SHA-256 hex of the folder's
 * resolved path. Loading reads the file with a size cap and without following a link, parses it,
 * and accepts it only when the folder it names is the one asked for; anything else is renamed
 * aside with a notice. Marks are added and removed in memory on an ApartMarks, comparing pairs in
 * either order, and only reach the disk when save_apart_marks rewrites the whole file, or removes
 * it when no marks remain. kept_apart_for chains home, load and apart_pairs for the analysis.
 */
#include "tramelo/core/analysis/apart_marks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/digest.hpp"
#include "tramelo/core/util/files.hpp"
#include "tramelo/core/util/paths.hpp"

namespace tramelo::core {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// parse requires both this format name and this exact version, so a file written in any other
// layout counts as damaged and is set aside on load.
constexpr std::string_view FORMAT = "tramelo-documentos-distintos";
constexpr int FORMAT_VERSION = 1;
constexpr const char* KEY_FORMAT = "formato";
constexpr const char* KEY_VERSION = "version";
constexpr const char* KEY_FOLDER = "carpeta";
constexpr const char* KEY_MARKS = "marcas";
constexpr const char* KEY_FIRST = "a";
constexpr const char* KEY_SECOND = "b";
constexpr const char* KEY_FIRST_PATH = "ruta_a";
constexpr const char* KEY_SECOND_PATH = "ruta_b";
// Files are recognised by this prefix and suffix around the 64-character folder digest.
constexpr std::string_view FILE_PREFIX = "distintos-";
constexpr std::string_view FILE_SUFFIX = ".json";
// Far beyond what a person marks by hand: anything larger is not a file of ours.
constexpr off_t MAX_FILE_BYTES = 16 << 20;

// resolve_path when it succeeds with a non-empty path, else the absolute, lexically normalised
// form, so even a folder that cannot be resolved still maps to one absolute key, with "a/../b"
// becoming "<cwd>/b".
fs::path resolved(const fs::path& folder) {
    std::error_code ec;
    fs::path full = resolve_path(folder, ec);
    return ec || full.empty() ? fs::absolute(folder, ec).lexically_normal() : full;
}

// Copies the path's UTF-8 bytes unchanged; text_path below is its inverse, so a folder round-trips
// through the JSON byte for byte.
std::string path_text(const fs::path& p) {
    const std::u8string u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

fs::path text_path(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

// Exactly 64 characters of lower-case hex; an upper-case digit fails.
bool is_digest(const std::string& text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Unordered equality: (x, y) matches (y, x).
bool same_pair(const ApartPair& x, const ApartPair& y) {
    return (x.first == y.first && x.second == y.second) || (x.first == y.second && x.second == y.first);
}

// The marks a file holds; absent when it is not a file of ours in a form this version reads.
std::optional<ApartMarks> parse(const std::string& text) {
    // With exceptions off, malformed JSON yields a discarded value, which is not an object and so
    // fails the first check.
    const json j = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object() || j.value(KEY_FORMAT, std::string()) != FORMAT || !j.contains(KEY_VERSION) ||
        !j[KEY_VERSION].is_number_integer() || j[KEY_VERSION].get<int>() != FORMAT_VERSION ||
        !j.contains(KEY_FOLDER) || !j[KEY_FOLDER].is_string() || !j.contains(KEY_MARKS) ||
        !j[KEY_MARKS].is_array()) {
        return std::nullopt;
    }
    ApartMarks marks;
    marks.folder = text_path(j[KEY_FOLDER].get<std::string>());
    // A single malformed mark rejects the whole file rather than being skipped.
    for (const json& m : j[KEY_MARKS]) {
        if (!m.is_object()) {
            return std::nullopt;
        }
        ApartMark mark;
        for (const auto& [key, digest] : {std::pair{KEY_FIRST, &mark.digests.first},
                                          std::pair{KEY_SECOND, &mark.digests.second}}) {
            if (!m.contains(key) || !m[key].is_string() || !is_digest(m[key].get<std::string>())) {
                return std::nullopt;
            }
            *digest = m[key].get<std::string>();
        }
        // The paths are optional: a missing or non-string one leaves an empty path.
        for (const auto& [key, path] : {std::pair{KEY_FIRST_PATH, &mark.first_path},
                                        std::pair{KEY_SECOND_PATH, &mark.second_path}}) {
            if (m.contains(key) && m[key].is_string()) {
                *path = text_path(m[key].get<std::string>());
            }
        }
        marks.marks.push_back(std::move(mark));
    }
    return marks;
}

enum class ReadOutcome { missing, read, unreadable };

// The whole file, never following a link put in its place, and never more than a file of ours can be.
ReadOutcome read_small_file(const fs::path& file, std::string& text, int& err) {
    // O_NOFOLLOW makes a link in the file's place fail to open, counted as unreadable rather than
    // missing; O_NONBLOCK keeps a FIFO from blocking the open, and fstat then rejects it as not
    // regular.
    files::Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd.ok()) {
        err = errno;
        return err == ENOENT ? ReadOutcome::missing : ReadOutcome::unreadable;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        err = errno;
        return ReadOutcome::unreadable;
    }
    // Reported as read with empty text, so load_apart_marks treats it as damaged and renames it
    // aside.
    if (!S_ISREG(st.st_mode) || st.st_size > MAX_FILE_BYTES) {
        err = 0;
        text.clear();
        return ReadOutcome::read;  // not ours: set aside as damaged
    }
    text.resize(static_cast<std::size_t>(st.st_size));
    const ssize_t got = files::read_full(fd.get(), text.data(), text.size());
    if (got < 0) {
        err = errno;
        return ReadOutcome::unreadable;
    }
    // Trimmed to the bytes actually read, in case the file shrank after fstat.
    text.resize(static_cast<std::size_t>(got));
    return ReadOutcome::read;
}

// Creates the parents with default rights, then `home` itself as 0700; an existing `home` is
// accepted and checked below.
void make_private_folder(const fs::path& home) {
    std::error_code ec;
    fs::create_directories(home.parent_path(), ec);
    if (ec) {
        throw FileSystemError("no se pudo crear la carpeta " + home.parent_path().string() + ": " +
                              os_error_text(ec));
    }
    if (::mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) {
        throw FileSystemError("no se pudo crear la carpeta " + home.string() + ": " + os_error_text(errno));
    }
    // Ours alone, even when it was made before with the umask's looser rights: what the user marked says
    // which documents they keep.
    struct stat st {};
    // lstat, so a link standing at `home` is refused rather than followed.
    if (::lstat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw FileSystemError("no se pudo usar la carpeta " + home.string() + ": no es una carpeta");
    }
    // The mask keeps setuid, setgid and sticky bits too, so any bit beyond 0700 triggers the
    // chmod.
    if ((st.st_mode & 07777) != 0700 && ::chmod(home.c_str(), 0700) != 0) {
        throw FileSystemError("no se pudo hacer privada la carpeta " + home.string() + ": " + os_error_text(errno));
    }
}

// For folder /a/b the file is home/"distintos-" + sha256_hex("/a/b") + ".json"; the caller must
// pass an already resolved folder.
fs::path file_for_resolved(const fs::path& home, const fs::path& folder) {
    std::string name(FILE_PREFIX);
    name += sha256_hex(path_text(folder));
    name += FILE_SUFFIX;
    return home / name;
}

// Keeps the texts' digests to tell the documents, and the paths only for listing.
ApartMark mark_of(const Document& first, const Document& second) {
    return ApartMark{ApartPair{first.text_hash, second.text_hash}, first.path, second.path};
}

bool holds(const ApartMarks& marks, const ApartPair& digests) {
    return std::any_of(marks.marks.begin(), marks.marks.end(),
                       [&](const ApartMark& m) { return same_pair(m.digests, digests); });
}

}  // namespace

fs::path apart_marks_home() {
    const std::optional<fs::path> data = user_data_folder();
    if (!data) {
        throw FileSystemError(
            "no se sabe dónde guardar los documentos marcados como distintos: ni XDG_DATA_HOME ni HOME dan una "
            "ruta absoluta");
    }
    return *data / "tramelo";
}

fs::path apart_marks_file(const fs::path& home, const fs::path& folder) {
    return file_for_resolved(home, resolved(folder));
}

ApartMarks load_apart_marks(const fs::path& folder, const fs::path& home) {
    ApartMarks marks;
    // Set to the resolved folder even when no file exists, so the result can be saved back to the
    // same file.
    marks.folder = resolved(folder);
    const fs::path file = file_for_resolved(home, marks.folder);
    std::string text;
    int err = 0;
    switch (read_small_file(file, text, err)) {
        case ReadOutcome::missing:
            return marks;
        case ReadOutcome::unreadable:
            marks.notice = "no se pudieron leer los documentos marcados como distintos (" + file.string() +
                           "): " + os_error_text(err) + "; esta vez no se tienen en cuenta";
            return marks;
        case ReadOutcome::read:
            break;
    }
    std::optional<ApartMarks> found = parse(text);
    // A file that names another folder was not written for this one (a copy of the data folder, say).
    if (found && found->folder == marks.folder) {
        marks.marks = std::move(found->marks);
        return marks;
    }
    // Renamed, never removed: the user may want to look at it, and the marks start again empty.
    fs::path aside = file;
    aside += ".ilegible-" + files::random_hex();
    // Tries a rename that cannot replace an existing file, then a plain rename; errno in the
    // notice is that of the last failed call, and the file stays in place.
    if (files::renameat2_noreplace(file, aside) != 0 && ::rename(file.c_str(), aside.c_str()) != 0) {
        marks.notice = "el archivo de documentos marcados como distintos " + file.string() +
                       " está dañado y no se pudo apartar: " + os_error_text(errno) +
                       "; esta vez no se tiene en cuenta";
        return marks;
    }
    marks.notice = "el archivo de documentos marcados como distintos estaba dañado; se apartó como " +
                   aside.string() + " y las marcas empiezan de nuevo";
    return marks;
}

void save_apart_marks(const ApartMarks& marks, const fs::path& home) {
    // Re-resolved, so marks built with an unresolved folder still land in the file
    // load_apart_marks reads.
    const fs::path folder = resolved(marks.folder);
    const fs::path file = file_for_resolved(home, folder);
    // No marks means no file, rather than a file with an empty list.
    if (marks.marks.empty()) {
        forget_apart_marks(folder, home);
        return;
    }
    make_private_folder(home);
    json j;
    j[KEY_FORMAT] = FORMAT;
    j[KEY_VERSION] = FORMAT_VERSION;
    j[KEY_FOLDER] = path_text(folder);
    json list = json::array();
    for (const ApartMark& m : marks.marks) {
        list.push_back(json{{KEY_FIRST, m.digests.first},
                            {KEY_SECOND, m.digests.second},
                            {KEY_FIRST_PATH, path_text(m.first_path)},
                            {KEY_SECOND_PATH, path_text(m.second_path)}});
    }
    j[KEY_MARKS] = std::move(list);
    // A name that is not valid UTF-8 is only shown from here: a replaced byte does no harm.
    const std::string text = j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    if (const int err = files::write_beside_then_rename(file, text, /*durable=*/true, 0600); err != 0) {
        throw FileSystemError("no se pudieron guardar los documentos marcados como distintos en " + file.string() +
                              ": " + os_error_text(err));
    }
}

bool add_apart_mark(ApartMarks& marks, const Document& first, const Document& second) {
    // Refused when either text digest is not 64-character hex, or both arguments are the same
    // object or the same path.
    if (!is_digest(first.text_hash) || !is_digest(second.text_hash) || &first == &second ||
        first.path == second.path) {
        return false;
    }
    ApartMark mark = mark_of(first, second);
    // Either order counts: after marking (x, y), adding (y, x) returns false.
    if (holds(marks, mark.digests)) {
        return false;
    }
    marks.marks.push_back(std::move(mark));
    return true;
}

std::size_t add_apart_from_group(ApartMarks& marks, const Document& document, const Group& group) {
    std::size_t added = 0;
    // Null members are skipped, and `document` itself is refused by add_apart_mark, so a group of
    // 4 containing it adds at most 3.
    for (const DocumentPtr& other : group.documents) {
        if (other && add_apart_mark(marks, document, *other)) {
            ++added;
        }
    }
    return added;
}

bool remove_apart_mark(ApartMarks& marks, const ApartPair& digests) {
    // Every matching mark goes, in either order; true if any did.
    const auto gone = std::remove_if(marks.marks.begin(), marks.marks.end(),
                                     [&](const ApartMark& m) { return same_pair(m.digests, digests); });
    const bool removed = gone != marks.marks.end();
    marks.marks.erase(gone, marks.marks.end());
    return removed;
}

// Reads the file only to count its marks: a missing, unreadable or unparsable file counts 0 and is
// unlinked all the same.
std::size_t forget_apart_marks(const fs::path& folder, const fs::path& home) {
    const fs::path file = apart_marks_file(home, folder);
    std::string text;
    int err = 0;
    std::size_t held = 0;
    if (read_small_file(file, text, err) == ReadOutcome::read) {
        if (const auto found = parse(text)) {
            held = found->marks.size();
        }
    }
    // A file already gone is not an error.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
        throw FileSystemError("no se pudieron olvidar los documentos marcados como distintos (" + file.string() +
                              "): " + os_error_text(errno));
    }
    return held;
}

std::vector<ApartMarks> all_apart_marks(const fs::path& home) {
    std::vector<ApartMarks> all;
    std::error_code ec;
    // An error opening or walking `home` ends the loop quietly, so a missing `home` gives an empty
    // list.
    for (fs::directory_iterator it(home, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(FILE_PREFIX) || !name.ends_with(FILE_SUFFIX)) {
            continue;
        }
        std::string text;
        int err = 0;
        if (read_small_file(it->path(), text, err) != ReadOutcome::read) {
            continue;
        }
        // Kept only when parsable, not empty, and named as its own folder's file would be, so a
        // renamed or copied file is left out.
        if (std::optional<ApartMarks> found = parse(text);
            found && !found->marks.empty() && file_for_resolved(home, found->folder) == it->path()) {
            all.push_back(std::move(*found));
        }
    }
    // Ordered by folder with path_less.
    std::sort(all.begin(), all.end(),
              [](const ApartMarks& a, const ApartMarks& b) { return path_less(a.folder, b.folder); });
    return all;
}

std::vector<ApartPair> apart_pairs(const ApartMarks& marks) {
    std::vector<ApartPair> pairs;
    pairs.reserve(marks.marks.size());
    for (const ApartMark& m : marks.marks) {
        pairs.push_back(m.digests);
    }
    return pairs;
}

std::vector<ApartPair> kept_apart_for(const std::filesystem::path& folder, std::optional<std::string>* notice) {
    std::filesystem::path home;
    try {
        // Without a data folder there is no file to read; `notice` is left untouched.
        home = apart_marks_home();
    } catch (const FileSystemError&) {
        // No data folder, so no marks could ever have been kept.
        return {};
    }
    ApartMarks marks = load_apart_marks(folder, home);
    // The notice is moved out only when the caller asked for it; otherwise it is dropped.
    if (notice != nullptr) {
        *notice = std::move(marks.notice);
    }
    return apart_pairs(marks);
}

}  // namespace tramelo::core
