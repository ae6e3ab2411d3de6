#include "tramelo/core/readers/file_bytes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tramelo/core/util/files.hpp"
#endif

#include "tramelo/core/records/safety.hpp"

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

#ifndef _WIN32
// Opens `path` for reading if it is a regular file: non-blocking, so that a FIFO given by mistake cannot hang
// the analysis, then blocking again for the reads. `st` receives what fstat said.
files::Fd open_regular(const fs::path& path, struct stat& st) {
    files::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) {
        throw_os_error(errno);
    }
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
    return fd;
}
#endif

}  // namespace

std::string read_file_bytes(const fs::path& path) {
    std::string data;
#ifndef _WIN32
    struct stat st {};
    files::Fd fd = open_regular(path, st);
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

MappedFile::~MappedFile() {
#ifndef _WIN32
    if (mapped_) {
        ::munmap(const_cast<char*>(data_), size_);
    }
#endif
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(other.data_), size_(other.size_), mapped_(other.mapped_), copy_(std::move(other.copy_)) {
    if (!mapped_ && size_ > 0) {
        data_ = copy_.data();
    }
    other.data_ = "";
    other.size_ = 0;
    other.mapped_ = false;
}

MappedFile map_file(const fs::path& path, std::uintmax_t max_bytes) {
    const auto too_large = [max_bytes] {
        throw FileSystemError("no se pudo leer el archivo: supera el tamaño máximo de " +
                              std::to_string(max_bytes / (1024 * 1024)) + " MiB");
    };
    MappedFile m;
#ifndef _WIN32
    struct stat st {};
    files::Fd fd = open_regular(path, st);
    const auto size = static_cast<std::uintmax_t>(std::max<off_t>(st.st_size, 0));
    if (size > max_bytes) {
        too_large();
    }
    if (size == 0) {
        return m;  // nothing to map: an empty view
    }
    void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (p == MAP_FAILED) {
        throw_os_error(errno);
    }
    m.data_ = static_cast<const char*>(p);
    m.size_ = static_cast<std::size_t>(size);
    m.mapped_ = true;
#else
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        throw_os_error(errno ? errno : ENOENT);
    }
    const auto size = static_cast<std::uintmax_t>(std::max<std::streamoff>(in.tellg(), 0));
    if (size > max_bytes) {
        too_large();
    }
    m.copy_.resize(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(m.copy_.data(), static_cast<std::streamsize>(size))) {
        throw_os_error(errno ? errno : EIO);
    }
    m.data_ = m.copy_.data();
    m.size_ = m.copy_.size();
#endif
    return m;
}

}  // namespace tramelo::core::detail
