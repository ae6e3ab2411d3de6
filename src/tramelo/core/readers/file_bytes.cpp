#include "tramelo/core/readers/file_bytes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tramelo/core/util/files.hpp"
#endif

#include "tramelo/core/safety.hpp"

namespace tramelo::core::detail {

namespace fs = std::filesystem;

namespace {

// A reader only ever opens a file, so a missing part of its path means the file is not there.
std::string os_reason(int err) {
    return err == ENOENT || err == ENOTDIR ? std::string("el archivo no existe") : os_error_text(err);
}

[[noreturn]] void throw_too_large() {
    throw FileSystemError(std::string("no se pudo leer el archivo: ") + TOO_LARGE_MESSAGE);
}

[[noreturn]] void throw_os_error(int err) {
    throw FileSystemError("no se pudo leer el archivo: " + os_reason(err));
}

}  // namespace

std::string read_file_bytes(const fs::path& path) {
    std::string data;
#ifndef _WIN32
    // Non-blocking open, so that a FIFO given by mistake cannot hang the analysis; only regular files are
    // read.
    files::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) {
        throw_os_error(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        throw_os_error(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        throw_os_error(EISDIR);
    }
    if (!S_ISREG(st.st_mode)) {
        throw FileSystemError(std::string("no se pudo leer el archivo: ") + NOT_A_REGULAR_FILE_MESSAGE);
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    // Discovery only lists files up to the size limit, but a file can be replaced or keep growing after
    // that; reading stops at the limit so memory stays bounded whatever happens on disk.
    if (static_cast<std::uintmax_t>(std::max<off_t>(st.st_size, 0)) > MAX_FILE_BYTES) {
        throw_too_large();
    }
    // The size is only a hint: the file may change while it is read.
    data.reserve(static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)));
    char chunk[1 << 16];
    for (;;) {
        const ssize_t n = files::read_full(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            throw_os_error(errno);
        }
        if (n == 0) {
            break;
        }
        if (data.size() + static_cast<std::size_t>(n) > MAX_FILE_BYTES) {
            throw_too_large();
        }
        data.append(chunk, static_cast<std::size_t>(n));
    }
#else
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(_wfopen(path.c_str(), L"rb"), &std::fclose);
    if (!f) {
        throw_os_error(errno);
    }
    char chunk[1 << 16];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
        if (data.size() + n > MAX_FILE_BYTES) {
            throw_too_large();
        }
        data.append(chunk, n);
        if (n < sizeof chunk) {
            if (std::ferror(f.get())) {
                throw_os_error(errno ? errno : EIO);
            }
            break;
        }
    }
#endif
    return data;
}

}  // namespace tramelo::core::detail
