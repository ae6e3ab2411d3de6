/*
 * Tests the store of "kept apart" marks: pairs of documents, identified by the digest of their
 * text, that the user has said are not alike, saved per analysed folder under a data folder. The
 * flow runs from load_apart_marks(folder, home) to add_apart_mark and remove_apart_mark on the
 * returned ApartMarks, then save_apart_marks writes it back. apart_pairs turns loaded marks into
 * the AnalyzeOptions::kept_apart list that analyze uses to keep those pairs out of groups.
 * apart_marks_home picks the data folder from XDG_DATA_HOME or HOME. Files that cannot be used are
 * set aside or left alone, and loading then starts from no marks.
 */
#include "tramelo/core/analysis/apart_marks.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/env_guard.hpp"
#include "support/privileges.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/analysis/pipeline.hpp"
#include "tramelo/core/records/errors.hpp"

namespace tramelo::core {
namespace {

namespace fs = std::filesystem;
using tramelo::testing::EnvGuard;
using tramelo::testing::names_in;
using tramelo::testing::TempDir;

// Three distinct 64-character text digests. Marks are keyed on these, not on paths.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');
const std::string kDigestC(64, 'c');

// A document known only by its path and text digest; an empty digest stands for an unreadable
// document.
Document doc(const std::string& path, const std::string& digest) {
    Document d{path};
    d.text_hash = digest;
    return d;
}

// Uses lstat, so a link's own mode is read. Masking with 07777 keeps the permission bits plus
// setuid, setgid and sticky, which 0700 and 0600 exclude.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

struct Store {
    TempDir data;
    TempDir analysed;
    // The data folder sits two levels below a temporary root. Nothing creates it before saving, so
    // the checks can see what saving makes.
    fs::path home = data / "datos" / "tramelo";
};

// What is saved comes back, under every name of the folder, from a private file in a private folder, with no
// temporary file left beside it; removing the last mark removes the file.
TEST(ApartMarksTest, SavedMarksComeBackPrivateAndWhole) {
    Store s;
    ApartMarks marks = load_apart_marks(s.analysed.path(), s.home);
    EXPECT_TRUE(marks.marks.empty());
    EXPECT_FALSE(marks.notice.has_value());
    EXPECT_FALSE(fs::exists(s.home)) << "loading creates nothing";

    const Document a = doc("/x/a.txt", kDigestA), b = doc("/x/b.txt", kDigestB), c = doc("/x/c.txt", kDigestC);
    // add_apart_mark returns true only for a new pair. A pair given in reverse order, a document
    // paired with itself, and a document with no digest are each refused.
    EXPECT_TRUE(add_apart_mark(marks, a, b));
    EXPECT_FALSE(add_apart_mark(marks, b, a)) << "the same pair the other way round";
    EXPECT_FALSE(add_apart_mark(marks, a, a)) << "a document and itself";
    EXPECT_FALSE(add_apart_mark(marks, a, doc("/x/roto.pdf", ""))) << "an unreadable document has no text";
    EXPECT_TRUE(add_apart_mark(marks, c, a));
    save_apart_marks(marks, s.home);

    // The data folder comes out 0700 and the marks file 0600, whatever the process umask would
    // give.
    EXPECT_EQ(mode_of(s.home), 0700u);
    const fs::path file = apart_marks_file(s.home, s.analysed.path());
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(names_in(s.home), std::vector<std::string>{file.filename().string()});
    EXPECT_NE(testing::read_file(file).find(s.analysed.path().string()), std::string::npos)
        << "the file says which folder it is for";

    fs::create_directory_symlink(s.analysed.path(), s.data / "enlace");
    for (const fs::path& name : {s.analysed.path(), s.data / "enlace", s.analysed / "." / ""}) {
        SCOPED_TRACE(name);
        const ApartMarks back = load_apart_marks(name, s.home);
        ASSERT_EQ(back.marks.size(), 2u);
        EXPECT_EQ(back.marks[0].digests, (ApartPair{kDigestA, kDigestB}));
        EXPECT_EQ(back.marks[0].first_path, "/x/a.txt");
        EXPECT_EQ(back.marks[1].digests, (ApartPair{kDigestC, kDigestA}));
        EXPECT_EQ(apart_pairs(back), (std::vector<ApartPair>{{kDigestA, kDigestB}, {kDigestC, kDigestA}}));
    }
    ASSERT_EQ(all_apart_marks(s.home).size(), 1u);
    EXPECT_EQ(all_apart_marks(s.home)[0].folder, fs::canonical(s.analysed.path()));

    // Removal matches either order: {B, A} removes the mark stored as {A, B}, and a second removal
    // finds nothing.
    EXPECT_TRUE(remove_apart_mark(marks, {kDigestB, kDigestA}));
    EXPECT_FALSE(remove_apart_mark(marks, {kDigestB, kDigestA}));
    save_apart_marks(marks, s.home);
    EXPECT_EQ(load_apart_marks(s.analysed.path(), s.home).marks.size(), 1u);
    // Removing the last mark and saving deletes the file, which leaves the data folder empty.
    remove_apart_mark(marks, {kDigestA, kDigestC});
    save_apart_marks(marks, s.home);
    EXPECT_TRUE(names_in(s.home).empty());
}

// A folder made earlier with looser rights is made private when marks are written into it.
TEST(ApartMarksTest, AnExistingDataFolderIsMadePrivate) {
    Store s;
    fs::create_directories(s.home);
    // 0744, looser than the 0700 expected after saving.
    fs::permissions(s.home, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    ApartMarks marks{s.analysed.path()};
    add_apart_mark(marks, doc("/x/a.txt", kDigestA), doc("/x/b.txt", kDigestB));
    save_apart_marks(marks, s.home);
    EXPECT_EQ(mode_of(s.home), 0700u);
}

// Whatever the file holds that is not marks of ours for this folder is set aside under another name, said,
// and the marks start empty; saving then writes a good file again.
TEST(ApartMarksTest, ADamagedOrForeignFileIsSetAsideAndTheMarksStartEmpty) {
    const std::string good_mark = R"({"a": ")" + kDigestA + R"(", "b": ")" + kDigestB + R"("})";
    struct Case {
        std::string name;
        std::string text;
    };
    // Every case is an invalid file in its own way. "@" becomes the canonical analysed folder, so
    // in "another folder's" the only fault is the folder.
    const std::vector<Case> cases{
        {"empty", ""},
        {"not JSON", "{\"formato\": "},
        {"not an object", "[1, 2]"},
        {"another format", R"({"formato": "otro", "version": 1, "carpeta": "/", "marcas": []})"},
        {"a later version", R"({"formato": "tramelo-documentos-distintos", "version": 2, "carpeta": "@",
                                "marcas": []})"},
        {"marks not a list", R"({"formato": "tramelo-documentos-distintos", "version": 1, "carpeta": "@",
                                 "marcas": {}})"},
        {"a digest that is none", R"({"formato": "tramelo-documentos-distintos", "version": 1, "carpeta": "@",
                                      "marcas": [{"a": "xyz", "b": "abc"}]})"},
        {"another folder's", R"({"formato": "tramelo-documentos-distintos", "version": 1, "carpeta": "/otra",
                                 "marcas": [)" + good_mark + "]}"},
        {"binary", std::string("\0\xff\xfe{", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Store s;
        fs::create_directories(s.home);
        std::string text = c.text;
        if (const auto at = text.find('@'); at != std::string::npos) {
            text.replace(at, 1, fs::canonical(s.analysed.path()).string());
        }
        const fs::path file = apart_marks_file(s.home, s.analysed.path());
        // Written through the data root, so the case text lands exactly where the marks file
        // belongs.
        s.data.write(file.lexically_relative(s.data.path()), text);

        const ApartMarks marks = load_apart_marks(s.analysed.path(), s.home);
        EXPECT_TRUE(marks.marks.empty());
        ASSERT_TRUE(marks.notice.has_value());
        EXPECT_NE(marks.notice->find("dañado"), std::string::npos) << *marks.notice;
        const std::vector<std::string> left = names_in(s.home);
        ASSERT_EQ(left.size(), 1u);
        // The original file is renamed with an ".ilegible-" suffix, so a later save cannot
        // overwrite what it held.
        EXPECT_TRUE(left[0].starts_with(file.filename().string() + ".ilegible-")) << left[0];
        EXPECT_EQ(testing::read_file(s.home / left[0]), text) << "set aside untouched";
        // Nothing was loaded from the damaged file, so there is nothing to forget.
        EXPECT_EQ(forget_apart_marks(s.analysed.path(), s.home), 0u);
    }
}

// A file that cannot be read is left as it is: the marks are done without this time.
TEST(ApartMarksTest, AFileThatCannotBeReadIsLeftAlone) {
    Store s;
    ApartMarks marks{s.analysed.path()};
    add_apart_mark(marks, doc("/x/a.txt", kDigestA), doc("/x/b.txt", kDigestB));
    save_apart_marks(marks, s.home);
    const fs::path file = apart_marks_file(s.home, s.analysed.path());
    // The unprivileged child must reach the file through the test's own folders, and not read it.
    for (const fs::path& f : {s.data.path(), s.data / "datos", s.home}) {
        // Lets the unprivileged child pass through every folder on the way to the file.
        fs::permissions(f, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    fs::permissions(file, fs::perms::none);
    // 97 and 98 mean the setup did not take, either because the folder cannot be entered or
    // because the file is still readable. They lead to a skip, not a failure.
    const std::optional<int> status = testing::run_unprivileged([&] {
        if (::access(s.home.c_str(), X_OK) != 0) {
            return 97;
        }
        if (::access(file.c_str(), R_OK) == 0) {
            return 98;
        }
        const ApartMarks back = load_apart_marks(s.analysed.path(), s.home);
        // An unreadable file gives no marks and a notice saying it could not be read, which
        // differs from the "dañado" notice.
        if (!back.marks.empty() || !back.notice || back.notice->find("no se pudieron leer") == std::string::npos) {
            return 1;
        }
        return 0;
    });
    if (!status || *status == 97 || *status == 98) {
        GTEST_SKIP() << "no user here is kept from reading the file";
    }
    EXPECT_EQ(*status, 0) << "an unreadable file gives no marks and a notice";
    // Unlike a damaged file, it is not renamed.
    EXPECT_EQ(names_in(s.home), std::vector<std::string>{file.filename().string()}) << "and stays where it is";
}

// The data folder comes from XDG_DATA_HOME only when it is an absolute path, else from HOME.
TEST(ApartMarksTest, TheDataFolderFollowsAnAbsoluteXdgDataHome) {
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::optional<fs::path> expected;  // none: no place is known
    };
    // An absolute XDG_DATA_HOME wins. An unset, empty or relative one falls back to
    // HOME/.local/share. When HOME is relative or unset as well, no place is known and
    // FileSystemError is thrown.
    const Case cases[] = {
        {"/datos/de/ana", "/home/ana", fs::path("/datos/de/ana/tramelo")},
        {std::nullopt, "/home/ana", fs::path("/home/ana/.local/share/tramelo")},
        {"", "/home/ana", fs::path("/home/ana/.local/share/tramelo")},
        {"datos/relativos", "/home/ana", fs::path("/home/ana/.local/share/tramelo")},
        {"datos/relativos", "relativo", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xdg.value_or("(sin XDG_DATA_HOME)") + " " + c.home.value_or("(sin HOME)"));
        EnvGuard env;
        env.set("XDG_DATA_HOME", c.xdg);
        env.set("HOME", c.home);
        if (c.expected) {
            EXPECT_EQ(apart_marks_home(), *c.expected);
        } else {
            EXPECT_THROW(apart_marks_home(), FileSystemError);
        }
    }
}

// Forgetting says how many marks went, and leaves nothing behind; a folder without marks has none to forget.
TEST(ApartMarksTest, ForgettingRemovesTheFolderFileOnly) {
    Store s;
    TempDir other;
    // Two folders, each given two marks in the same data folder, so forgetting one must leave the
    // other's file.
    for (const fs::path& folder : {s.analysed.path(), other.path()}) {
        ApartMarks marks{folder};
        add_apart_mark(marks, doc("/x/a.txt", kDigestA), doc("/x/b.txt", kDigestB));
        add_apart_mark(marks, doc("/x/a.txt", kDigestA), doc("/x/c.txt", kDigestC));
        save_apart_marks(marks, s.home);
    }
    // Returns the count of marks removed: 2 the first time, 0 once the file is gone.
    EXPECT_EQ(forget_apart_marks(s.analysed.path(), s.home), 2u);
    EXPECT_EQ(forget_apart_marks(s.analysed.path(), s.home), 0u);
    EXPECT_TRUE(load_apart_marks(s.analysed.path(), s.home).marks.empty());
    EXPECT_EQ(load_apart_marks(other.path(), s.home).marks.size(), 2u) << "another folder's marks stay";
}

// A marked document renamed and moved into a subfolder is still the one marked: its text is.
TEST(ApartMarksTest, ARenamedAndMovedDocumentIsStillKeptApart) {
    Store s;
    const std::string contract =
        "Contrato de alquiler de la vivienda de la calle Mayor. La renta mensual es de ochocientos euros y se "
        "paga dentro de los cinco primeros días de cada mes. La fianza equivale a una mensualidad.";
    s.analysed.write("contrato.txt", contract);
    s.analysed.write("contrato v2.txt", contract + " Anexo.");
    s.analysed.write("receta.txt", "Receta de tortilla de patatas con cebolla, huevos, aceite de oliva y sal.");
    AnalyzeOptions o;
    // Text similarity only, and recursive so the subfolder made below is read.
    o.prefer_semantic = false;
    o.recursive = true;
    const AnalysisResult first = analyze(s.analysed.path(), DEFAULT_THRESHOLD, o);
    ASSERT_EQ(first.groups.size(), 1u);
    ASSERT_EQ(first.groups[0].size(), 2u);
    ApartMarks marks = load_apart_marks(s.analysed.path(), s.home);
    // The two contracts are marked apart through the documents that the first analysis grouped.
    ASSERT_TRUE(add_apart_mark(marks, *first.groups[0].documents[0], *first.groups[0].documents[1]));
    save_apart_marks(marks, s.home);

    fs::create_directories(s.analysed / "archivo");
    fs::rename(s.analysed / "contrato.txt", s.analysed / "archivo" / "el bueno.txt");
    // The marks go through a save and a load before analyze receives them as kept_apart pairs.
    o.kept_apart = apart_pairs(load_apart_marks(s.analysed.path(), s.home));
    const AnalysisResult again = analyze(s.analysed.path(), DEFAULT_THRESHOLD, o);
    // The moved, renamed file keeps its text and its digest, so the pair stays apart: no group,
    // three documents unpaired.
    EXPECT_TRUE(again.groups.empty());
    EXPECT_EQ(again.singletons.size(), 3u);
}

}  // namespace
}  // namespace tramelo::core
