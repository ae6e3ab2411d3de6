#pragma once
// The whole-file read every document reader starts from, bounded by the size limit.
#include <cstdint>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>

#include "tramelo/core/records/errors.hpp"

namespace tramelo::core::detail {

// The whole file as bytes; throws FileSystemError with a Spanish message. Only regular files are read, and
// reading stops at the size limit however the file changed after it was listed.
std::string read_file_bytes(const std::filesystem::path& path);

// A whole regular file mapped read-only into memory, unmapped with this object. Large model files are read
// where they lie instead of being copied first.
class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&&) = delete;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const { return {data_, size_}; }

private:
    friend MappedFile map_file(const std::filesystem::path& path, std::uintmax_t max_bytes);
    const char* data_ = "";
    std::size_t size_ = 0;
    bool mapped_ = false;
    std::string copy_;  // where memory maps are not available, the bytes themselves
};

// Maps `path`, refusing files that are not regular or larger than `max_bytes`; throws FileSystemError with a
// Spanish message, as read_file_bytes does.
MappedFile map_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

// Runs one reader's work; a file too large for the memory left is one unreadable document, not the end of
// the analysis.
template <typename Read>
auto within_memory(Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        throw Error("memoria insuficiente para leer el archivo");
    }
}

}  // namespace tramelo::core::detail
