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

// The same wording is expected for a raw errno value and for an error_code holding it in either
// the generic or the system category.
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
    // One without wording of its own says so in Spanish, with its number and none of the system's English.
    EXPECT_EQ(os_error_text(EPROTO), "error del sistema (código " + std::to_string(EPROTO) + ")");
    // An error_code from a category other than generic or system also gets the numbered fallback,
    // built from its value().
    const std::error_code no_state = std::make_error_code(std::future_errc::no_state);
    EXPECT_EQ(os_error_text(no_state), "error del sistema (código " + std::to_string(no_state.value()) + ")");
}

// failure_text turns any exception_ptr into one Spanish message. Core errors keep their own
// message, or get a fixed text when it is empty. bad_alloc gets a memory message. A
// filesystem_error is worded through its error code after a fixed prefix, with its English text
// and path dropped. Any other standard exception becomes "error inesperado", and a thrown
// non-exception such as 42 gets a different text.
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
         "error inesperado"},
        {"not an exception", std::make_exception_ptr(42), "error desconocido"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_text(c.failure), c.text) << c.name;
    }
}

}  // namespace
}  // namespace tramelo::core
