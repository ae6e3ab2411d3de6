/*
 * Turns system error numbers and caught exceptions into the Spanish wording users see, and keeps
 * the library's own words apart as a detail. Known errno values get their own phrase; every other
 * value falls back to with_code, which adds the number. failure_text and failure_detail rethrow a
 * stored exception and sort it by type, one giving the message and the other the detail.
 */
#include "tramelo/core/records/errors.hpp"

#include <cerrno>
#include <new>
#include <system_error>

#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {

// with_code("error del sistema", 5) gives "error del sistema (código 5)".
std::string with_code(const std::string& sentence, long code) {
    return sentence + " (código " + std::to_string(code) + ")";
}

std::string os_error_text(int err) {
    switch (err) {
        case ENOENT:
            return "no existe";
        case ENOTDIR:
            return "una parte de la ruta no es una carpeta";
        case EACCES:
        // Both values get the same phrase, since the user can act on either one the same way.
        case EPERM:
            return "permiso denegado";
        case EISDIR:
            return "es una carpeta";
        case EEXIST:
            return "ya existe";
        case ENOTEMPTY:
            return "la carpeta no está vacía";
        case ENAMETOOLONG:
            return "la ruta es demasiado larga";
        case ELOOP:
            return "demasiados enlaces simbólicos";
        case EIO:
            return "error de lectura o escritura en el disco";
        case ENOMEM:
            return "memoria insuficiente";
        case ENOSPC:
            return "no queda espacio en el disco";
#ifdef EDQUOT
        case EDQUOT:
            return "se ha superado la cuota de espacio en el disco";
#endif
        case EROFS:
            return "el disco solo permite leer";
        case EFBIG:
            return "el archivo es demasiado grande para este disco";
        case EBUSY:
        case ETXTBSY:
            return "está en uso";
        case EMFILE:
        case ENFILE:
            return "hay demasiados archivos abiertos";
        case EXDEV:
            return "está en otro disco";
        case EMLINK:
            return "la carpeta tiene demasiadas entradas";
        default:
            return with_code("error del sistema", err);
    }
}

std::string os_error_text(const std::error_code& ec) {
    // Only these two categories are read as errno numbers; a value from another category means
    // something else, so it is shown only by its number.
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return os_error_text(ec.value());
    }
    return with_code("error del sistema", ec.value());
}

std::string failure_text(const std::exception_ptr& failure) {
    try {
        // The catch clauses run in order, so each more specific type must come before the
        // std::exception it derives from. Error, bad_alloc and system_error would otherwise all be
        // caught as "error inesperado".
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        const std::string what = e.what();
        return what.empty() ? std::string("error sin descripción") : what;
    } catch (const std::bad_alloc&) {
        return "no hay memoria suficiente";
    } catch (const std::system_error& e) {
        return "el sistema no pudo completar la operación: " + os_error_text(e.code());
    } catch (const std::exception& e) {
        // Its words are a library's, in English, and name nothing the user can act on.
        return "error inesperado";
    } catch (...) {
        return "error desconocido";
    }
}

std::string failure_detail(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        // This may be empty when the core gave no detail; any other std::exception gives its
        // what() text.
        return e.detail();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return std::string();
    }
}

}  // namespace tramelo::core
