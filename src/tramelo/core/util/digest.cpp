/*
 * Computes lower-case hexadecimal digests of in-memory text and of open files through OpenSSL's
 * EVP interface. The text functions hash in one EVP_Digest call and throw Error on failure. The
 * file functions go through digest_of_file, which hashes an optional prefix and then streams the
 * file with pread from offset 0; they report failure as an empty optional with errno set. The git
 * blob id is SHA-1 over blob_header(size) followed by the bytes, so the file form stats the
 * descriptor first and passes that size both as the header and as the expected length.
 */
#include "tramelo/core/util/digest.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "tramelo/core/records/errors.hpp"

namespace tramelo::core {

namespace {

// Each byte becomes two digits, high nibble first, so 0xA7 gives "a7" and the result is always 2 *
// len characters.
std::string hex_text(const unsigned char* md, unsigned int len) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// Owns one EVP_MD_CTX for a scope; ctx may be null when allocation fails, which digest_of_file
// checks before use, and copying is deleted so the context is freed exactly once.
struct DigestContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;
    DigestContext() = default;
};

// Digests `prefix` and then the whole file `fd` from its start; with `expected_size`, a file that turns out
// longer or shorter than that is not digested.
std::optional<std::string> digest_of_file(int fd, const EVP_MD* md_type, std::string_view prefix,
                                          std::optional<std::uint64_t> expected_size) {
    DigestContext digest;
    // A failed allocation and a failed init are both reported as ENOMEM.
    if (digest.ctx == nullptr || EVP_DigestInit_ex(digest.ctx, md_type, nullptr) != 1) {
        errno = ENOMEM;
        return std::nullopt;
    }
    EVP_DigestUpdate(digest.ctx, prefix.data(), prefix.size());
    constexpr std::size_t BLOCK = 256 * 1024;
    std::vector<char> buf(BLOCK);
    for (off_t offset = 0;;) {
        // pread reads at an explicit offset, so the descriptor's own offset is left untouched and
        // the file is always read from byte 0.
        const ssize_t n = ::pread(fd, buf.data(), BLOCK, offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            // At end of file, stopping short of the expected size means the file shrank: 10 bytes
            // read when 12 were stated gives EIO.
            if (expected_size && static_cast<std::uint64_t>(offset) != *expected_size) {
                errno = EIO;
                return std::nullopt;
            }
            break;
        }
        EVP_DigestUpdate(digest.ctx, buf.data(), static_cast<std::size_t>(n));
        offset += n;
        // Checked after every block, so a file that grew is abandoned as soon as it passes the
        // stated size instead of being read to its new end.
        if (expected_size && static_cast<std::uint64_t>(offset) > *expected_size) {
            errno = EIO;
            return std::nullopt;
        }
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(digest.ctx, md, &len) != 1) {
        errno = EIO;
        return std::nullopt;
    }
    return hex_text(md, len);
}

// For 5 bytes the header is "blob 5" followed by one NUL byte, 7 bytes in all; the NUL is appended
// as a char because a string literal would end at it.
std::string blob_header(std::uint64_t size) {
    std::string header = "blob ";
    header += std::to_string(size);
    header += '\0';
    return header;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr) != 1) {
        throw Error("no se pudo calcular la huella SHA-256 del texto");
    }
    return hex_text(md, len);
}

std::optional<std::string> sha256_hex_of_file(int fd) {
    return digest_of_file(fd, EVP_sha256(), {}, std::nullopt);
}

std::string git_blob_id(std::string_view data) {
    std::string whole = blob_header(data.size());
    whole.append(data);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(whole.data(), whole.size(), md, &len, EVP_sha1(), nullptr) != 1) {
        throw Error("no se pudo calcular la huella SHA-1 del texto");
    }
    return hex_text(md, len);
}

std::optional<std::string> git_blob_id_of_file(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return std::nullopt;
    }
    // The size stated before reading is the one the header records; digest_of_file fails with EIO
    // if the bytes read differ from it, so header and content always agree.
    const auto size = static_cast<std::uint64_t>(st.st_size);
    return digest_of_file(fd, EVP_sha1(), blob_header(size), size);
}

}  // namespace tramelo::core
