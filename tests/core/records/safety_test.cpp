#include "tramelo/core/records/safety.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"
#include "tramelo/core/records/errors.hpp"

namespace tramelo::core {
namespace {

namespace fs = std::filesystem;
using tramelo::testing::TempDir;

// Makes a file of the given size without writing its bytes (a sparse file).
fs::path sparse_file(const TempDir& dir, const std::string& name, std::uintmax_t size) {
    const fs::path p = dir.write(name, "");
    fs::resize_file(p, size);
    return p;
}

TEST(IsSafeSizeTest, LimitAndKindsOfPath) {
    TempDir dir;
    const fs::path at_limit = sparse_file(dir, "limite.txt", MAX_FILE_BYTES);
    const fs::path over = sparse_file(dir, "grande.txt", MAX_FILE_BYTES + 1);
    const fs::path small = dir.write("poco.txt", "hola");
    fs::create_directory(dir / "carpeta");
    fs::create_symlink(small, dir / "enlace.txt");
    fs::create_symlink(dir / "no-existe.txt", dir / "roto.txt");
    fs::create_symlink(dir / "bucle.txt", dir / "bucle.txt");

    struct Case {
        fs::path path;
        bool safe;
    } cases[] = {
        {at_limit, true},
        {over, false},
        {small, true},
        {dir / "carpeta", false},
        {dir / "enlace.txt", true},
        {dir / "roto.txt", false},
        {dir / "nada.txt", false},
        {dir / "bucle.txt", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_safe_size(c.path), c.safe) << c.path;
    }
}

TEST(IsWithinTest, ResolvesBothSides) {
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    fs::create_directories(dir / "ab");
    TempDir outside;
    fs::create_directory_symlink(outside.path(), dir / "a" / "fuera");
    fs::create_symlink(dir / "a" / "bucle", dir / "a" / "bucle");

    struct Case {
        fs::path base;
        fs::path candidate;
        bool inside;
    } cases[] = {
        {dir / "a", dir / "a", true},
        {dir / "a", dir / "a" / ".." / "b", false},
        {dir / "a", dir / "a" / "nuevo" / "x.txt", true},
        {dir / "a", dir / "ab" / "x", false},
        {dir / "a", dir / "a" / "fuera" / "x.txt", false},
        {dir / "a", dir / "a" / "bucle", false},
        {dir / "a" / "bucle", dir / "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_within(c.base, c.candidate), c.inside) << c.base << " / " << c.candidate;
    }
}

TEST(IsWithinTest, RelativePathsAreJudgedFromTheWorkingDirectory) {
    TempDir dir;
    fs::create_directories(dir / "a" / "b");
    const fs::path before = fs::current_path();
    fs::current_path(dir / "a");
    EXPECT_TRUE(is_within(dir / "a", "b"));
    EXPECT_FALSE(is_within(dir / "a" / "b", "."));
    fs::current_path(before);
}

TEST(IsSafeSourceTest, LinksAreJudgedByTheirTarget) {
    TempDir root;
    TempDir outside;
    const fs::path file = root.write("doc.txt", "x");
    const fs::path foreign = outside.write("secreto.txt", "x");
    fs::create_directory(root / "sub");
    fs::create_symlink(foreign, root / "fuera.txt");
    fs::create_directory_symlink(root / "sub", root / "sub.txt");
    fs::create_symlink(file, root / "dentro.txt");
    fs::create_symlink(root / "falta.txt", root / "roto.txt");
    fs::create_symlink(root / "bucle.txt", root / "bucle.txt");

    struct Case {
        fs::path path;
        bool safe;
    } cases[] = {
        {file, true},
        {root / "sub", false},
        {root / "fuera.txt", false},
        {root / "sub.txt", true},  // a link to a folder inside is a source; the size guard refuses it later
        {root / "dentro.txt", true},
        {root / "roto.txt", true},  // the missing target would lie inside
        {root / "bucle.txt", false},
        {root / "nada.txt", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_safe_source(c.path, root.path()), c.safe) << c.path;
    }
}

std::string message_of(const fs::path& p) {
    try {
        assert_safe_destination(p);
    } catch (const InvalidValueError& e) {
        return e.what();
    }
    return "";
}

TEST(AssertSafeDestinationTest, RefusesRootsAndProtectedFolders) {
    TempDir dir;
    EXPECT_EQ(message_of("/"), "No se puede organizar en la raíz del sistema de archivos.");
    EXPECT_EQ(message_of("/usr/local/share/out"), "Destino protegido, no permitido: /usr/local/share/out");
    EXPECT_EQ(message_of("/etc"), "Destino protegido, no permitido: /etc");
    EXPECT_EQ(message_of("/tmp/../etc/x"), "Destino protegido, no permitido: /etc/x");
    EXPECT_EQ(message_of("/usrlocal/out"), "") << "a shared prefix is not a parent folder";
    EXPECT_EQ(message_of("/Tramelo - Organizado"),
              "No se puede organizar en la raíz del sistema de archivos.")
        << "organising the root itself puts the output right in it";
    EXPECT_EQ(message_of(dir / "Documentos" / "Tramelo - Organizado"), "");

    // A link into a protected folder is judged by where it leads.
    fs::create_directory_symlink("/usr/share", dir / "atajo");
    EXPECT_EQ(message_of(dir / "atajo" / "out"), "Destino protegido, no permitido: /usr/share/out");
}

TEST(AssertSafeDestinationTest, RelativeDestinationIsResolvedAgainstTheWorkingDirectory) {
    const fs::path before = fs::current_path();
    fs::current_path("/usr");
    EXPECT_EQ(message_of("local/out"), "Destino protegido, no permitido: /usr/local/out");
    fs::current_path("/");
    EXPECT_EQ(message_of("."), "No se puede organizar en la raíz del sistema de archivos.");
    fs::current_path(before);
}

TEST(ForbiddenRootsTest, FixedEntriesInOrder) {
    const auto roots = detail::forbidden_roots();
    ASSERT_GE(roots.size(), 10u);
    EXPECT_EQ(roots[0], fs::path("/System"));
    EXPECT_EQ(roots[5], fs::path("/private/etc"));
    EXPECT_EQ(roots[9], fs::path("C:\\ProgramData"));
#ifndef _WIN32
    EXPECT_EQ(roots.size(), 10u) << "the Windows variables are read only on Windows";
#endif
}

TEST(OfflineSwitchesTest, EnforceKeepsPresentValuesAndAllowRemovesTwo) {
    testing::EnvGuard env;
    env.set("HF_HUB_OFFLINE", "0");
    env.set("TRANSFORMERS_OFFLINE", std::nullopt);
    env.set("HF_HUB_DISABLE_TELEMETRY", "");
    enforce_offline();
    EXPECT_STREQ(std::getenv("HF_HUB_OFFLINE"), "0");
    EXPECT_STREQ(std::getenv("TRANSFORMERS_OFFLINE"), "1");
    EXPECT_STREQ(std::getenv("HF_HUB_DISABLE_TELEMETRY"), "") << "an empty value is present too";

    unsetenv("HF_HUB_DISABLE_TELEMETRY");
    enforce_offline();
    EXPECT_STREQ(std::getenv("HF_HUB_DISABLE_TELEMETRY"), "1");

    allow_model_download();
    EXPECT_EQ(std::getenv("HF_HUB_OFFLINE"), nullptr);
    EXPECT_EQ(std::getenv("TRANSFORMERS_OFFLINE"), nullptr);
    EXPECT_STREQ(std::getenv("HF_HUB_DISABLE_TELEMETRY"), "1");
}

}  // namespace
}  // namespace tramelo::core
