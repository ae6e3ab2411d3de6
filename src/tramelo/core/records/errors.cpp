#include "tramelo/core/records/errors.hpp"

#include <cerrno>
#include <new>
#include <system_error>

#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core {

std::string with_library_detail(const std::string& sentence, std::string_view detail) {
    if (detail.empty()) {
        return sentence;
    }
    return sentence + " (" + (utf8::is_valid(detail) ? std::string(detail) : utf8::repair(detail)) + ")";
}

std::string os_error_text(int err) {
    switch (err) {
        case ENOENT:
            return "no existe";
        case ENOTDIR:
            return "una parte de la ruta no es una carpeta";
        case EACCES:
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
            // Documents are read on several threads; strerror may share one buffer between them.
            return with_library_detail("error del sistema", std::generic_category().message(err));
    }
}

std::string os_error_text(const std::error_code& ec) {
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        return os_error_text(ec.value());
    }
    return with_library_detail("error del sistema", ec.message());
}

std::string failure_text(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& e) {
        const std::string what = e.what();
        return what.empty() ? std::string("error sin descripción") : what;
    } catch (const std::bad_alloc&) {
        return "no hay memoria suficiente";
    } catch (const std::system_error& e) {
        return "el sistema no pudo completar la operación: " + os_error_text(e.code());
    } catch (const std::exception& e) {
        return with_library_detail("error inesperado", e.what());
    } catch (...) {
        return "error desconocido";
    }
}

}  // namespace tramelo::core
