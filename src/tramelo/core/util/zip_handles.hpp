#pragma once
// Owners for libzip's handles, so that an archive or an entry is closed however a reader leaves it.
#include <zip.h>

#include <memory>

namespace tramelo::core {

struct ZipDeleter {
    // Read-only archives: nothing to write back, so they are discarded rather than closed.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileDeleter {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipArchiveHandle = std::unique_ptr<zip_t, ZipDeleter>;
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileDeleter>;

}  // namespace tramelo::core
