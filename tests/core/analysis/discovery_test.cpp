#include "tramelo/core/analysis/discovery.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/privileges.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/presentation/messages.hpp"
#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/records/safety.hpp"

namespace tramelo::core {

// Lets GoogleTest show a reason as the user reads it in failure messages.
void PrintTo(SkipReason reason, std::ostream* os) {
    *os << skip_reason_text(reason);
}

namespace {

namespace fs = std::filesystem;
using tramelo::testing::TempDir;

// Paths relative to the analysed folder, in the order discovery returned them.
std::vector<std::string> listed(const fs::path& folder, bool recursive) {
    std::vector<std::string> out;
    for (const auto& p : discover_documents(folder, recursive).documents) {
        out.push_back(p.lexically_relative(folder).string());
    }
    return out;
}

using Names = std::vector<std::string>;

// What was passed over, relative to the analysed folder, with why.
using Skips = std::vector<std::pair<std::string, SkipReason>>;

Skips skips_of(const fs::path& folder, const Discovery& found) {
    Skips out;
    for (const SkippedPath& item : found.skipped) {
        out.emplace_back(item.path.lexically_relative(folder).string(), item.reason);
    }
    return out;
}

Skips skipped(const fs::path& folder, bool recursive) {
    return skips_of(folder, discover_documents(folder, recursive));
}

TEST(DiscoveryTest, NameAndExtensionFilters) {
    TempDir dir;
    for (const char* name :
         {"Informe.PDF", "carta.docx", "notas.md", "a.txt", "informe.final.Txt", "notas.md.bak", "archivo.",
          "LEEME", ".md", ".borrador.txt", "~$carta.docx", "foto.png", "x.doc"}) {
        dir.write(name, "contenido");
    }
    EXPECT_EQ(listed(dir.path(), false),
              (Names{"Informe.PDF", "a.txt", "carta.docx", "informe.final.Txt", "notas.md"}));
}

TEST(DiscoveryTest, EmptyFolderAndNotAFolder) {
    TempDir dir;
    const Discovery found = discover_documents(dir.path());
    EXPECT_TRUE(found.documents.empty());
    EXPECT_TRUE(found.skipped.empty());
    const fs::path file = dir.write("a.txt", "x");
    // A file and a folder that is not there are different mistakes, told apart.
    for (const auto& [p, said] : {std::pair{file, "No es una carpeta: "}, std::pair{dir / "no-existe", "No existe la carpeta: "}}) {
        try {
            discover_documents(p);
            ADD_FAILURE() << "expected NotAFolderError for " << p;
        } catch (const NotAFolderError& e) {
            EXPECT_EQ(std::string(e.what()), said + p.string());
        }
    }
}

TEST(DiscoveryTest, FolderGivenAsALinkIsAFolder) {
    TempDir dir;
    dir.write("real/a.txt", "x");
    fs::create_directory_symlink(dir / "real", dir / "atajo");
    const auto found = discover_documents(dir / "atajo").documents;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], dir / "atajo" / "a.txt") << "paths keep the folder as given";
}

TEST(DiscoveryTest, SubFoldersOnlyWhenRecursive) {
    TempDir dir;
    dir.write("a.txt", "x");
    dir.write("a/b.txt", "x");
    dir.write("a/c/d.md", "x");
    dir.write(".oculta/e.txt", "x");
    dir.write("actas.pdf/f.txt", "x");  // a folder with a document's extension
    EXPECT_EQ(listed(dir.path(), false), (Names{"a.txt"}));
    EXPECT_EQ(listed(dir.path(), true),
              (Names{".oculta/e.txt", "a/b.txt", "a/c/d.md", "a.txt", "actas.pdf/f.txt"}));
}

TEST(DiscoveryTest, SortsComponentWiseByCodePoint) {
    TempDir dir;
    for (const char* name :
         {"b.txt", "B.txt", "a b.txt", "a.txt", "a/z.txt", "a-b/y.txt", "é.txt", "z.txt", "a0.txt"}) {
        dir.write(name, "x");
    }
    // "a" sorts before "a b", "a-b", "a.txt" and "a0.txt" because it is their prefix; upper case comes before
    // lower case and accented letters after every ASCII letter.
    EXPECT_EQ(listed(dir.path(), true), (Names{"B.txt", "a/z.txt", "a b.txt", "a-b/y.txt", "a.txt", "a0.txt",
                                               "b.txt", "z.txt", "é.txt"}));
}

TEST(DiscoveryTest, OutputFoldersAreSkippedBelowTheAnalysedFolderOnly) {
    TempDir dir;
    dir.write("sub/Tramelo - Organizado/Grupo 1/a.txt", "x");
    dir.write("Quenzo - Organizado/b.txt", "x");
    dir.write("tramelo - organizado/c.txt", "x");
    dir.write("Tramelo - Organizado (2)/d.txt", "x");
    dir.write("Tramelo - Organizado.txt", "x");  // a suffix makes it another name
    dir.write("ok.txt", "x");
    EXPECT_EQ(listed(dir.path(), true), (Names{"Tramelo - Organizado (2)/d.txt", "Tramelo - Organizado.txt",
                                               "ok.txt", "tramelo - organizado/c.txt"}));
    // Analysing the output folder itself lists its documents.
    EXPECT_EQ(listed(dir / "sub" / "Tramelo - Organizado", true), (Names{"Grupo 1/a.txt"}));
}

// Files the guards refuse are named with why; what is left out on purpose is not, however large.
TEST(DiscoveryTest, SizeLimitAndOtherRefusals) {
    TempDir dir;
    fs::resize_file(dir.write("limite.txt", ""), MAX_FILE_BYTES);
    fs::resize_file(dir.write("grande.txt", ""), MAX_FILE_BYTES + 1);
    for (const char* on_purpose :
         {".grande.txt", "~$grande.docx", "grande.png", "Tramelo - Organizado/grande.txt"}) {
        fs::resize_file(dir.write(on_purpose, ""), MAX_FILE_BYTES + 1);
    }
    ASSERT_EQ(::mkfifo((dir / "tubo.md").c_str(), 0600), 0);
    EXPECT_EQ(listed(dir.path(), true), (Names{"limite.txt"}));
    EXPECT_EQ(skipped(dir.path(), true), (Skips{{"grande.txt", SkipReason::file_too_large},
                                                {"tubo.md", SkipReason::not_a_regular_file}}));
}

TEST(DiscoveryTest, SymbolicLinks) {
    TempDir dir;
    TempDir outside;
    dir.write("sub/destino.txt", "x");
    dir.write("directo.txt", "x");
    dir.write(".oculto.txt", "x");
    dir.write("otro.png", "x");
    const fs::path foreign = outside.write("fuera.txt", "x");
    fs::create_symlink(dir / "sub" / "destino.txt", dir / "enlace.txt");
    fs::create_symlink(dir / "directo.txt", dir / "duplicado.txt");
    fs::create_symlink(dir / ".oculto.txt", dir / "a-oculto.txt");
    fs::create_symlink(dir / ".oculto.txt", dir / "b-oculto.txt");
    fs::create_symlink(dir / "otro.png", dir / "imagen.txt");
    fs::create_symlink(foreign, dir / "externo.txt");
    fs::create_symlink(dir / "falta.txt", dir / "roto.txt");
    fs::create_symlink(dir / "bucle.txt", dir / "bucle.txt");
    fs::create_directory_symlink(dir / "sub", dir / "carpeta.txt");
    fs::create_directory_symlink(outside.path(), dir / "afuera");
    fs::create_symlink(dir / "directo.txt", dir / "sin-extension");

    // Not recursive: the link to a file in a sub-folder stays, since its target is not listed directly.
    EXPECT_EQ(listed(dir.path(), false),
              (Names{"a-oculto.txt", "b-oculto.txt", "directo.txt", "enlace.txt", "imagen.txt"}));
    // Recursive: the same link now duplicates a directly found file and is dropped; the walk does not enter
    // links to folders.
    EXPECT_EQ(listed(dir.path(), true),
              (Names{"a-oculto.txt", "b-oculto.txt", "directo.txt", "imagen.txt", "sub/destino.txt"}));
    // A link the guards refuse is named either way, and so is one left out for a document read under its own
    // name (a move would leave it pointing at nothing); a link to a folder is no document, and one without
    // a document's name is not looked at.
    EXPECT_EQ(skipped(dir.path(), false), (Skips{{"bucle.txt", SkipReason::broken_link},
                                                 {"duplicado.txt", SkipReason::link_to_included},
                                                 {"externo.txt", SkipReason::link_outside_folder},
                                                 {"roto.txt", SkipReason::broken_link}}));
    EXPECT_EQ(skipped(dir.path(), true), (Skips{{"bucle.txt", SkipReason::broken_link},
                                                {"duplicado.txt", SkipReason::link_to_included},
                                                {"enlace.txt", SkipReason::link_to_included},
                                                {"externo.txt", SkipReason::link_outside_folder},
                                                {"roto.txt", SkipReason::broken_link}}));
}

// A subfolder taken away between being seen and being listed is named, whether it is gone or is now a file;
// what was found elsewhere stays.
TEST(DiscoveryTest, ASubfolderThatVanishesIsNamed) {
    struct Case {
        const char* name;
        void (*take_away)(const TempDir& dir);
    } cases[] = {
        {"removed", [](const TempDir& dir) { fs::remove_all(dir / "b"); }},
        {"replaced by a file",
         [](const TempDir& dir) {
             fs::remove_all(dir / "b");
             dir.write("b", "x");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.write("a/x.txt", "x");
        dir.write("b/y.txt", "x");
        dir.write("b/c/z.txt", "x");
        dir.write("d.txt", "x");
        const Discovery found = detail::discover_documents(dir.path(), true, [&](const fs::path& folder) {
            if (folder == dir / "b") {
                c.take_away(dir);
            }
        });
        Names documents;
        for (const auto& p : found.documents) {
            documents.push_back(p.lexically_relative(dir.path()).string());
        }
        EXPECT_EQ(documents, (Names{"a/x.txt", "d.txt"}));
        EXPECT_EQ(skips_of(dir.path(), found), (Skips{{"b", SkipReason::folder_vanished}}));
    }
}

// Deeper than the system lets a path be named, what cannot be looked at is named, a file and a folder alike,
// and what can be is found.
TEST(DiscoveryTest, PathsTooLongForTheSystemAreNamed) {
    TempDir dir;
    // Built one folder at a time from a descriptor of the one above: the whole path may not be given.
    int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto descend = [&fd](const std::string& name) {
        const bool made = ::mkdirat(fd, name.c_str(), 0755) == 0;
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        return made && fd >= 0;
    };
    // The deepest folder ends 100 bytes short of the limit: room for a short name, none for a long one.
    const std::size_t deepest_length = PATH_MAX - 100;
    const std::string level(200, 'n');
    fs::path deepest = dir.path();
    while (deepest.string().size() + 1 + level.size() < deepest_length) {
        ASSERT_TRUE(descend(level));
        deepest /= level;
    }
    const std::string last(deepest_length - deepest.string().size() - 1, 'm');
    ASSERT_TRUE(descend(last));
    deepest /= last;
    ASSERT_EQ(deepest.string().size(), deepest_length);

    const std::string long_file = std::string(251, 'f') + ".txt";
    const std::string long_folder(255, 'g');
    for (const std::string& name : {std::string("ok.txt"), long_file}) {
        const int file = ::openat(fd, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(file, 0) << name;
        ASSERT_EQ(::write(file, "x", 1), 1);
        ::close(file);
    }
    ASSERT_EQ(::mkdirat(fd, long_folder.c_str(), 0755), 0);
    ::close(fd);

    const fs::path below = deepest.lexically_relative(dir.path());
    EXPECT_EQ(listed(dir.path(), true), (Names{(below / "ok.txt").string()}));
    EXPECT_EQ(skipped(dir.path(), true),
              (Skips{{(below / long_file).string(), SkipReason::path_too_long},
                     {(below / long_folder).string(), SkipReason::path_too_long}}));
}

TEST(DiscoveryTest, UnlistableSubfoldersAreNamedButNotTheChosenFolder) {
    TempDir dir;
    dir.write("abierta/a.txt", "x");
    dir.write("cerrada/b.txt", "x");
    dir.write("sin-paso/d.txt", "x");
    dir.write("Tramelo - Organizado/cerrada/e.txt", "x");
    dir.write("c.txt", "x");
    // The unprivileged child must reach the tree: open the test's own folders to it (never the folders above
    // them, which belong to whoever runs the tests), then lock one folder, and leave one that can be listed
    // but whose entries cannot be looked at.
    fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    for (const char* f :
         {"abierta", "abierta/a.txt", "cerrada/b.txt", "sin-paso/d.txt", "Tramelo - Organizado", "c.txt"}) {
        fs::permissions(dir / f, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    fs::permissions(dir / "cerrada", fs::perms::owner_all);
    fs::permissions(dir / "Tramelo - Organizado" / "cerrada", fs::perms::owner_all);
    fs::permissions(dir / "sin-paso", fs::perms::owner_all | fs::perms::others_read);

    const std::optional<int> status = testing::run_unprivileged([&] {
        if (access(dir.path().c_str(), R_OK | X_OK) != 0) {
            return 97;  // the temporary folder's parents are closed to this user
        }
        if (access((dir / "cerrada").c_str(), R_OK) == 0) {
            return 98;  // still privileged: the test would prove nothing
        }
        const Discovery found = discover_documents(dir.path(), true);
        if (found.documents != std::vector<fs::path>{dir / "abierta" / "a.txt", dir / "c.txt"}) {
            return 1;
        }
        // The output folder's own locked subfolder is not named: nothing below it is a document.
        if (skips_of(dir.path(), found) != Skips{{"cerrada", SkipReason::folder_unreadable},
                                                 {"sin-paso/d.txt", SkipReason::file_unreachable}}) {
            return 2;
        }
        // The chosen folder itself unreadable is an error, never an empty folder.
        try {
            listed(dir / "cerrada", true);
        } catch (const FileSystemError& e) {
            const bool named =
                std::string(e.what()).starts_with("No se pudo leer la carpeta " + (dir / "cerrada").string());
            return named ? 0 : 3;
        }
        return 3;
    });
    if (!status) {
        GTEST_SKIP() << "cannot drop privileges on this machine, so a folder cannot be made unlistable";
    }
    if (*status == 97) {
        GTEST_SKIP() << "the unprivileged user cannot reach the temporary folder " << dir.path();
    }
    if (*status == 98) {
        GTEST_SKIP() << "the unprivileged user can still read the locked folder";
    }
    EXPECT_NE(*status, 1) << "the documents that can be reached must be found";
    EXPECT_NE(*status, 2) << "the locked folder and the unreachable file must be named, and nothing else";
    EXPECT_NE(*status, 3) << "the chosen folder unreadable must be an error naming it";
    EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace tramelo::core
