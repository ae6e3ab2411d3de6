#include "tramelo/core/discovery.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/privileges.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/errors.hpp"
#include "tramelo/core/safety.hpp"

namespace tramelo::core {
namespace {

namespace fs = std::filesystem;
using tramelo::testing::TempDir;

// Paths relative to the analysed folder, in the order discovery returned them.
std::vector<std::string> listed(const fs::path& folder, bool recursive) {
    std::vector<std::string> out;
    for (const auto& p : discover_documents(folder, recursive)) {
        out.push_back(p.lexically_relative(folder).string());
    }
    return out;
}

using Names = std::vector<std::string>;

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
    EXPECT_TRUE(discover_documents(dir.path()).empty());
    const fs::path file = dir.write("a.txt", "x");
    for (const fs::path& p : {file, dir / "no-existe"}) {
        try {
            discover_documents(p);
            ADD_FAILURE() << "expected NotAFolderError for " << p;
        } catch (const NotAFolderError& e) {
            EXPECT_EQ(std::string(e.what()), "No es una carpeta: " + p.string());
        }
    }
}

TEST(DiscoveryTest, FolderGivenAsALinkIsAFolder) {
    TempDir dir;
    dir.write("real/a.txt", "x");
    fs::create_directory_symlink(dir / "real", dir / "atajo");
    const auto found = discover_documents(dir / "atajo");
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

TEST(DiscoveryTest, SizeLimit) {
    TempDir dir;
    fs::resize_file(dir.write("limite.txt", ""), MAX_FILE_BYTES);
    fs::resize_file(dir.write("grande.txt", ""), MAX_FILE_BYTES + 1);
    EXPECT_EQ(listed(dir.path(), false), (Names{"limite.txt"}));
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
}

TEST(DiscoveryTest, UnlistableSubfoldersAreSkippedButNotTheChosenFolder) {
    TempDir dir;
    dir.write("abierta/a.txt", "x");
    dir.write("cerrada/b.txt", "x");
    dir.write("c.txt", "x");
    // The unprivileged child must reach the tree: open the test's own folders to it (never the folders above
    // them, which belong to whoever runs the tests), then lock one folder.
    fs::permissions(dir.path(), fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    for (const char* f : {"abierta", "abierta/a.txt", "cerrada/b.txt", "c.txt"}) {
        fs::permissions(dir / f, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    fs::permissions(dir / "cerrada", fs::perms::owner_all);

    const std::optional<int> status = testing::run_unprivileged([&] {
        if (access(dir.path().c_str(), R_OK | X_OK) != 0) {
            return 97;  // the temporary folder's parents are closed to this user
        }
        if (access((dir / "cerrada").c_str(), R_OK) == 0) {
            return 98;  // still privileged: the test would prove nothing
        }
        const auto found = listed(dir.path(), true);
        // The chosen folder itself unreadable is an error, never an empty folder.
        bool refused = false;
        try {
            listed(dir / "cerrada", true);
        } catch (const FileSystemError& e) {
            refused =
                std::string(e.what()).starts_with("No se pudo leer la carpeta " + (dir / "cerrada").string());
        }
        return found == Names{"abierta/a.txt", "c.txt"} && refused ? 0 : 1;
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
    EXPECT_EQ(*status, 0) << "unlistable subfolders must be skipped, and nothing else";
}

}  // namespace
}  // namespace tramelo::core
