// Sending files to the trash on real temporary folders: entries, their records, free names, failures that
// leave nothing behind, and which trash a file on another disk goes to.
#include "tramelo/core/organising/trash.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {
namespace {

namespace fs = std::filesystem;
using testing::EnvGuard;
using ::testing::HasSubstr;
using testing::read_file;
using testing::TempDir;

// Splits the file's text at each newline with getline, so a final newline adds no empty last line
// and a three-line record gives exactly three entries.
std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::istringstream in(read_file(p));
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// Uses lstat, so a symbolic link reports its own mode and not its target's; if lstat fails the
// test fails and the zeroed mode comes back.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode;
}

// False for a path that is missing or is not a folder, so a trash folder that was never made fails
// the check instead of passing it.
bool is_empty_folder(const fs::path& p) {
    return fs::is_directory(p) && fs::is_empty(p);
}

// The reason a call failed with FileSystemError, or a failure of the test when it did not.
std::string failure_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const FileSystemError& e) {
        return e.what();
    }
    // Reached only when the call returned normally; any other exception passes through and fails
    // the test on its own.
    ADD_FAILURE() << "no FileSystemError";
    return {};
}

// The home trash moved into a temporary folder, and a folder of documents beside it.
class Trash : public ::testing::Test {
protected:
    // With XDG_DATA_HOME at tmp/data, the home trash sits at tmp/data/Trash, which trash()
    // rebuilds; tmp_ is declared first, so it already exists here.
    Trash() { env_.set("XDG_DATA_HOME", (tmp_ / "data").string()); }

    fs::path trash() const { return tmp_ / "data" / "Trash"; }
    // A record's name is its entry's name plus ".trashinfo", inside the trash's info folder.
    fs::path record(const std::string& name) const { return trash() / "info" / (name + ".trashinfo"); }

    TempDir tmp_;
    EnvGuard env_;
};

TEST_F(Trash, MovesTheFileInAndRecordsWhereItWasAndWhen) {
    // The name holds a space, a non-ASCII letter and a percent sign, each of which the Path line
    // has to percent-encode.
    const fs::path file = tmp_.write("docs/Mis notas/año 100%.txt", "contenido");

    const fs::path entry = move_to_trash(file);

    EXPECT_EQ(entry, trash() / "files" / "año 100%.txt");
    EXPECT_EQ(read_file(entry), "contenido");
    // symlink_status, so even a dangling link left at the old place would count as still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    const auto lines = lines_of(record("año 100%.txt"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[Trash Info]");
    // The temporary folder's own name holds only characters that stay as they are.
    EXPECT_EQ(lines[1], "Path=" + tmp_.path().string() + "/docs/Mis%20notas/a%C3%B1o%20100%25.txt");
    // Only the shape of the date is checked here; its time zone is checked by the next test.
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(DeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
        << lines[2];
    // Masking with 07777 drops the file type bits, leaving only the permissions the trash folder
    // was made with.
    EXPECT_EQ(mode_of(trash()) & 07777, 0700u);
}

TEST_F(Trash, RecordsTheDeletionDateInLocalTime) {
    // Three hours east of UTC, so a date written in UTC, or in a zone read once and kept, shows.
    env_.set("TZ", "TRM-3");
    const fs::path file = tmp_.write("docs/a.txt", "a");

    // The move can cross a second boundary, so every second from before to after is accepted; for
    // before=1000 and after=1001, two dates are expected.
    const std::time_t before = std::time(nullptr);
    move_to_trash(file);
    const std::time_t after = std::time(nullptr);

    std::set<std::string> expected;
    for (std::time_t t = before; t <= after; ++t) {
        // In TRM-3 local time is UTC plus 10800 seconds, so formatting the shifted time as UTC
        // gives the local wall time without using the process's own zone.
        const std::time_t shifted = t + 3 * 3600;
        std::tm utc{};
        ::gmtime_r(&shifted, &utc);
        char text[64];
        std::strftime(text, sizeof text, "DeletionDate=%Y-%m-%dT%H:%M:%S", &utc);
        expected.insert(text);
    }
    const auto lines = lines_of(record("a.txt"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(expected.count(lines[2])) << lines[2];
}

TEST_F(Trash, FilesOfTheSameNameGetEntriesOfTheirOwn) {
    // A taken name gets a number before its extension (informe.2.pdf, informe.3.pdf); a name that
    // starts with a dot and has no other dot gets it at the end (.perfil.2).
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {tmp_.write("docs/a/informe.pdf", "A"), "informe.pdf"},
        {tmp_.write("docs/b/informe.pdf", "B"), "informe.2.pdf"},
        {tmp_.write("docs/c/informe.pdf", "C"), "informe.3.pdf"},
        {tmp_.write("docs/a/.perfil", "D"), ".perfil"},
        {tmp_.write("docs/b/.perfil", "E"), ".perfil.2"},
    };
    for (const auto& [file, name] : cases) {
        const std::string content = read_file(file);
        EXPECT_EQ(move_to_trash(file), trash() / "files" / name);
        EXPECT_EQ(read_file(trash() / "files" / name), content) << name;
        // Each record keeps the path of its own file, not that of the first file that had the
        // name.
        EXPECT_EQ(lines_of(record(name)).at(1), "Path=" + file.string()) << name;
    }
}

TEST_F(Trash, PassesOverANameTakenInOnlyOneOfItsFolders) {
    // What a crash or another program can leave: a record without its entry, and an entry without its
    // record. Neither is ours to replace.
    tmp_.write("data/Trash/info/a.txt.trashinfo", "ajeno");
    // "a.txt" is now taken only among the records and "b.txt" only among the entries.
    tmp_.write("data/Trash/files/b.txt", "ajeno");

    // A name counts as taken when it exists in either folder, so both moves go to the ".2" names.
    EXPECT_EQ(move_to_trash(tmp_.write("docs/a.txt", "a")), trash() / "files" / "a.2.txt");
    EXPECT_EQ(move_to_trash(tmp_.write("docs/b.txt", "b")), trash() / "files" / "b.2.txt");

    EXPECT_EQ(read_file(record("a.txt")), "ajeno");
    EXPECT_FALSE(fs::exists(trash() / "files" / "a.txt"));
    EXPECT_EQ(read_file(trash() / "files" / "b.txt"), "ajeno");
    EXPECT_FALSE(fs::exists(record("b.txt")));
    EXPECT_TRUE(fs::exists(record("a.2.txt")));
    EXPECT_TRUE(fs::exists(record("b.2.txt")));
}

TEST_F(Trash, ShortensALongNameBetweenCharactersAndRecordsItWhole) {
    std::string long_name;
    // 124 times "ñ", two bytes each, is 248 bytes; with ".txt" the name is 252 bytes, and with
    // ".trashinfo" it would be 262, over the 255-byte name limit.
    for (int i = 0; i < 124; ++i) {
        long_name += "ñ";
    }
    long_name += ".txt";  // 252 bytes: the name fits, its record's name would not
    std::string encoded;
    for (int i = 0; i < 124; ++i) {
        encoded += "%C3%B1";
    }
    // Two folders, so the second entry must also find a free numbered name while it is shortened.
    for (const char* folder : {"docs/a/", "docs/b/"}) {
        const fs::path entry = move_to_trash(tmp_.write(folder + long_name, "x"));
        const std::string name = entry.filename().string();
        EXPECT_LE(name.size() + std::string(".trashinfo").size(), 255u) << name;
        // The cut has to fall between the two-byte sequences of "ñ"; a cut through one would leave
        // invalid UTF-8.
        EXPECT_TRUE(utf8::is_valid(name)) << name;
        EXPECT_TRUE(name.ends_with(".txt")) << name;
        // The Path line still ends with all 124 encoded letters: only the entry's name is
        // shortened.
        EXPECT_TRUE(lines_of(record(name)).at(1).ends_with("/" + encoded + ".txt"));
    }
}

TEST_F(Trash, ASymbolicLinkGoesItselfAndWhatItPointsToStays) {
    const fs::path target = tmp_.write("docs/original.txt", "original");
    const fs::path link = tmp_ / "docs" / "enlace.txt";
    // The relative target "original.txt" resolves beside the link.
    fs::create_symlink("original.txt", link);

    const fs::path entry = move_to_trash(link);

    EXPECT_TRUE(S_ISLNK(mode_of(entry)));
    // The link's stored text moves unchanged: it is neither resolved nor rewritten for its new
    // folder.
    EXPECT_EQ(fs::read_symlink(entry), "original.txt");
    EXPECT_EQ(read_file(target), "original");
}

TEST_F(Trash, AMissingFileIsAnErrorThatCreatesNothing) {
    // In the second path the parent folders are missing too.
    for (const fs::path& missing : {tmp_ / "docs" / "nada.txt", tmp_ / "no" / "hay" / "nada.txt"}) {
        const std::string why = failure_of([&] { move_to_trash(missing); });
        EXPECT_THAT(why, HasSubstr("no se pudo enviar a la papelera " + missing.string() + ": no existe"));
    }
    // Not even the data folder is made when there is nothing to move.
    EXPECT_FALSE(fs::exists(tmp_ / "data"));
}

TEST_F(Trash, AFailedMoveTakesItsRecordBack) {
    // The folder that holds the trash cannot move into it: the record is written, then the rename fails.
    tmp_.write("data/guardado.txt", "x");

    // Moving tmp/data into tmp/data/Trash/files would put a folder inside itself, so the rename
    // fails after the record has been written.
    const std::string why = failure_of([&] { move_to_trash(tmp_ / "data"); });

    EXPECT_THAT(why, HasSubstr("no se pudo enviar a la papelera " + (tmp_ / "data").string()));
    EXPECT_EQ(read_file(tmp_ / "data" / "guardado.txt"), "x");
    // An empty info folder shows that the record written before the rename was removed once the
    // rename failed.
    EXPECT_TRUE(is_empty_folder(trash() / "info"));
    EXPECT_TRUE(is_empty_folder(trash() / "files"));
}

TEST(TrashPath, EncodesLikeAUriPath) {
    // Letters, digits, "-", "_", ".", "~" and "/" stay as they are; every other byte becomes %XX
    // in uppercase hex, byte by byte, including bytes that are not valid UTF-8.
    const std::pair<std::string, std::string> cases[] = {
        {"/kept/as-is_1.~txt", "/kept/as-is_1.~txt"},
        {"relativo/a b", "relativo/a%20b"},
        {"100%", "100%25"},
        {"año", "a%C3%B1o"},
        {"a+b&c=d?e#f:g", "a%2Bb%26c%3Dd%3Fe%23f%3Ag"},
        {"\x01\xFF", "%01%FF"},
    };
    for (const auto& [path, encoded] : cases) {
        EXPECT_EQ(detail::encode_trash_path(path), encoded) << path;
    }
}

TEST(TrashHome, FollowsTheDataFolderWhenItIsAbsolute) {
    struct Case {
        std::optional<std::string> data_home;
        std::string expected;
    };
    // Only an absolute XDG_DATA_HOME is followed; an unset, empty or relative one falls back to
    // HOME/.local/share.
    const Case cases[] = {
        {"/x/datos", "/x/datos/Trash"},
        {std::nullopt, "/casa/.local/share/Trash"},
        {"", "/casa/.local/share/Trash"},
        {"datos", "/casa/.local/share/Trash"},
    };
    EnvGuard env;
    env.set("HOME", "/casa");
    for (const Case& c : cases) {
        env.set("XDG_DATA_HOME", c.data_home);
        EXPECT_EQ(detail::home_trash(), c.expected) << c.data_home.value_or("(sin definir)");
    }
    // With neither variable set there is no folder to build the trash from, so the call throws.
    env.set("XDG_DATA_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    EXPECT_THROW(detail::home_trash(), FileSystemError);
}

// The choice of trash for a file on another disk than the home trash, on a folder that stands for that
// disk's top and a user who is not the one running the tests.
class TrashDirFor : public ::testing::Test {
protected:
    // Two different device numbers make the file count as being on another disk than the home
    // trash; the disk's top is passed in, so they need not name real devices.
    static constexpr dev_t FILE_DEV = 1;
    static constexpr dev_t HOME_DEV = 2;

    TrashDirFor() { fs::create_directories(top_); }

    detail::TrashDir choose(uid_t uid) const {
        return detail::trash_dir_for(FILE_DEV, home_, HOME_DEV, top_, uid);
    }
    void make_folder(const fs::path& rel, mode_t mode) const {
        ASSERT_EQ(::mkdir((top_ / rel).c_str(), 0700), 0) << rel;
        // Set apart from mkdir, which the umask would trim.
        ASSERT_EQ(::chmod((top_ / rel).c_str(), mode), 0) << rel;
    }

    TempDir tmp_;
    // Declared after tmp_ because members are built in declaration order and this path is built
    // from tmp_.
    const fs::path top_ = tmp_ / "disco";
    const fs::path home_ = tmp_ / "home" / "Trash";
    // An id other than the runner's: any folder the test makes belongs, as far as trash_dir_for
    // can tell, to someone else.
    const uid_t uid_ = ::getuid() + 4242;
    const std::string id_ = std::to_string(uid_);
};

TEST_F(TrashDirFor, UsesTheSharedTrashOnlyWhenItIsARealFolderWithTheStickyBit) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        fs::path expected;  // relative to the top
    };
    const Case cases[] = {
        {"no .Trash", [] {}, ".Trash-" + id_},
        {"sticky .Trash", [&] { make_folder(".Trash", 01777); }, fs::path(".Trash") / id_},
        {".Trash without the sticky bit", [&] { make_folder(".Trash", 0777); }, ".Trash-" + id_},
        {".Trash a link to a sticky folder",
         [&] {
             make_folder("elsewhere", 01777);
             fs::create_directory_symlink("elsewhere", top_ / ".Trash");
         },
         ".Trash-" + id_},
        {".Trash a file", [&] { tmp_.write("disco/.Trash", ""); }, ".Trash-" + id_},
        {"the user's folder in the sticky .Trash a link",
         [&] {
             make_folder(".Trash", 01777);
             make_folder("elsewhere", 0700);
             fs::create_directory_symlink("../elsewhere", top_ / ".Trash" / id_);
         },
         ".Trash-" + id_},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty top, so no folder from an earlier case changes the
        // choice.
        fs::remove_all(top_);
        fs::create_directories(top_);
        c.prepare();

        const detail::TrashDir got = choose(uid_);

        // The second field is the disk's top; a later test shows Path lines are written relative
        // to it.
        EXPECT_EQ(got, (detail::TrashDir{top_ / c.expected, top_}));
        // In every case the chosen folder ends up with mode 0700 and with files and info folders
        // inside it.
        EXPECT_EQ(mode_of(got.folder) & 07777, 0700u);
        EXPECT_TRUE(S_ISDIR(mode_of(got.folder / "files")));
        EXPECT_TRUE(S_ISDIR(mode_of(got.folder / "info")));
        // Whatever a link pointed at must stay empty: nothing was made through the link.
        if (fs::exists(top_ / "elsewhere")) {
            EXPECT_TRUE(fs::is_empty(top_ / "elsewhere"));
        }
        // The home trash is never made for a file on another disk.
        EXPECT_FALSE(fs::exists(home_));
    }
}

TEST_F(TrashDirFor, RefusesATrashFolderThatIsALinkOrSomeoneElses) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::string reason;
    };
    const Case cases[] = {
        {"a link",
         [&] {
             make_folder("elsewhere", 0700);
             fs::create_directory_symlink("elsewhere", top_ / (".Trash-" + id_));
         },
         "es un enlace simbólico"},
        {"another user's", [&] { make_folder(".Trash-" + id_, 0700); }, "pertenece a otro usuario"},
        {"a file", [&] { tmp_.write("disco/.Trash-" + id_, ""); }, "no es una carpeta"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(top_);
        fs::create_directories(top_);
        c.prepare();

        // A folder made by the test belongs to the runner, not to uid_, which is why the second
        // case reads as someone else's.
        EXPECT_THAT(failure_of([&] { choose(uid_); }), HasSubstr(c.reason));
        if (fs::exists(top_ / "elsewhere")) {
            EXPECT_TRUE(fs::is_empty(top_ / "elsewhere"));
        }
    }
}

TEST_F(TrashDirFor, KeepsUsingTheUsersOwnTrashAtTheTop) {
    // Uses the runner's real id, so the folder the test makes belongs to the asking user; choosing
    // it must keep what is already inside.
    const std::string own = ".Trash-" + std::to_string(::getuid());
    tmp_.write("disco/" + own + "/files/antes.txt", "antes");

    EXPECT_EQ(choose(::getuid()), (detail::TrashDir{top_ / own, top_}));
    EXPECT_EQ(read_file(top_ / own / "files" / "antes.txt"), "antes");
}

TEST_F(TrashDirFor, AFileOnTheHomeTrashsDiskGoesToTheHomeTrash) {
    make_folder(".Trash", 01777);

    // The file and the home trash share a device, so the home trash is chosen even though a sticky
    // .Trash exists at the top; the top field stays empty.
    EXPECT_EQ(detail::trash_dir_for(HOME_DEV, home_, HOME_DEV, top_, uid_), (detail::TrashDir{home_, {}}));
    EXPECT_EQ(mode_of(home_) & 07777, 0700u);
    EXPECT_TRUE(S_ISDIR(mode_of(home_ / "files")));
    EXPECT_TRUE(S_ISDIR(mode_of(home_ / "info")));
    // Nothing, not even the user's folder, was made in the shared trash.
    EXPECT_TRUE(fs::is_empty(top_ / ".Trash"));
}

// A real second disk when the machine has one: /dev/shm is usually a memory file system of its own.
TEST(TrashAcrossDisks, GoesToTheTrashAtTheTopOfTheFilesDisk) {
    const fs::path top = "/dev/shm";
    TempDir home_tmp;
    struct stat top_st {};
    struct stat dev_st {};
    struct stat home_st {};
    // The test runs only if /dev/shm is a mount of its own (a device different from /dev's), is on
    // a different device from the home temporary folder, and is writable.
    if (::stat(top.c_str(), &top_st) != 0 || ::stat("/dev", &dev_st) != 0 ||
        ::stat(home_tmp.path().c_str(), &home_st) != 0 || top_st.st_dev == dev_st.st_dev ||
        top_st.st_dev == home_st.st_dev || ::access(top.c_str(), W_OK) != 0) {
        GTEST_SKIP() << "no writable mount at " << top << " apart from the temporary folder's disk";
    }
    EnvGuard env;
    env.set("XDG_DATA_HOME", (home_tmp / "data").string());
    std::optional<TempDir> docs;
    {
        // TMPDIR points at /dev/shm only inside this block, while docs is made.
        EnvGuard tmpdir;
        tmpdir.set("TMPDIR", top.string());
        docs.emplace();
    }
    const std::string id = std::to_string(::getuid());
    struct stat shared_st {};
    // Repeats the choice rule: a real folder with the sticky bit gives .Trash/<uid>, anything else
    // gives .Trash-<uid>.
    const bool shared = ::lstat((top / ".Trash").c_str(), &shared_st) == 0 && S_ISDIR(shared_st.st_mode) &&
                        (shared_st.st_mode & S_ISVTX) != 0;
    const fs::path folder = shared ? top / ".Trash" / id : top / (".Trash-" + id);
    // Checked before the move, so the cleanup removes the trash folders only if this test made
    // them.
    const bool existed = fs::exists(fs::symlink_status(folder));
    const fs::path file = docs->write("año.txt", "x");

    const fs::path entry = move_to_trash(file);

    const std::string name = entry.filename().string();
    // Whatever happens below, only what this test made goes again.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        // The error_code overloads keep the cleanup from throwing inside a destructor.
        std::error_code ec;
        fs::remove(entry, ec);
        fs::remove(folder / "info" / (name + ".trashinfo"), ec);
        if (!existed) {
            // fs::remove deletes only empty folders, so files and info go before their parent.
            fs::remove(folder / "files", ec);
            fs::remove(folder / "info", ec);
            fs::remove(folder, ec);
        }
    }};
    EXPECT_EQ(entry.parent_path(), folder / "files");
    EXPECT_EQ(read_file(entry), "x");
    EXPECT_FALSE(fs::exists(file));
    // Relative to the top of the disk, as a trash there records it.
    EXPECT_EQ(lines_of(folder / "info" / (name + ".trashinfo")).at(1),
              "Path=" + docs->path().filename().string() + "/a%C3%B1o.txt");
    // The home trash was never made: the file went to its own disk's trash.
    EXPECT_FALSE(fs::exists(home_tmp / "data"));
}

}  // namespace
}  // namespace tramelo::core
