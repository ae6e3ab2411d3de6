// What the user reads about a failure: the system's and the libraries' words never stand alone.
#include "tramelo/core/records/errors.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tramelo::core {
namespace {

TEST(ErrorsTest, SystemErrorsInPlainSpanish) {
    const std::pair<int, const char*> cases[] = {
        {ENOENT, "no existe"},
        {EACCES, "permiso denegado"},
        {EPERM, "permiso denegado"},
        {ENOSPC, "no queda espacio en el disco"},
        {EROFS, "el disco solo permite leer"},
        {EIO, "error de lectura o escritura en el disco"},
    };
    for (const auto& [err, text] : cases) {
        EXPECT_EQ(os_error_text(err), text) << err;
        EXPECT_EQ(os_error_text(std::error_code(err, std::generic_category())), text) << err;
        EXPECT_EQ(os_error_text(std::error_code(err, std::system_category())), text) << err;
    }
    // One without wording of its own says so in Spanish and keeps the system's text as detail.
    const std::string rare = os_error_text(EPROTO);
    EXPECT_EQ(rare.rfind("error del sistema (", 0), 0u) << rare;
    EXPECT_TRUE(rare.ends_with(")")) << rare;
    const std::string other = os_error_text(std::make_error_code(std::future_errc::no_state));
    EXPECT_EQ(other.rfind("error del sistema (", 0), 0u) << other;
}

TEST(ErrorsTest, LibraryDetailFollowsTheSentenceAsValidUtf8) {
    EXPECT_EQ(with_library_detail("el PDF está dañado y no se puede leer", "no objects found"),
              "el PDF está dañado y no se puede leer (no objects found)");
    EXPECT_EQ(with_library_detail("el PDF está dañado y no se puede leer", ""),
              "el PDF está dañado y no se puede leer");
    EXPECT_EQ(with_library_detail("frase", "clave \xff"), "frase (clave \xEF\xBF\xBD)")
        << "bytes quoted from a damaged file are repaired";
}

TEST(ErrorsTest, FailureTextWrapsWhatLibrariesThrow) {
    struct Case {
        const char* name;
        std::exception_ptr failure;
        std::string text;
    };
    const Case cases[] = {
        {"a core error keeps its message",
         std::make_exception_ptr(FileSystemError("no se pudo leer la carpeta")),
         "no se pudo leer la carpeta"},
        {"a core error without message", std::make_exception_ptr(Error("")), "error sin descripción"},
        {"memory", std::make_exception_ptr(std::bad_alloc()), "no hay memoria suficiente"},
        {"a system error",
         std::make_exception_ptr(std::filesystem::filesystem_error(
             "cannot create directory", "/x", std::error_code(ENOSPC, std::generic_category()))),
         "el sistema no pudo completar la operación: no queda espacio en el disco"},
        {"any other library error", std::make_exception_ptr(std::length_error("basic_string::_M_create")),
         "error inesperado (basic_string::_M_create)"},
        {"not an exception", std::make_exception_ptr(42), "error desconocido"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_text(c.failure), c.text) << c.name;
    }
}

}  // namespace
}  // namespace tramelo::core
