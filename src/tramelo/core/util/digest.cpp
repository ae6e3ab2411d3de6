#include "tramelo/core/util/digest.hpp"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "tramelo/core/records/errors.hpp"

namespace tramelo::core {

namespace {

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

struct DigestContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;
    DigestContext() = default;
};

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
    DigestContext digest;
    if (digest.ctx == nullptr || EVP_DigestInit_ex(digest.ctx, EVP_sha256(), nullptr) != 1) {
        errno = ENOMEM;
        return std::nullopt;
    }
    constexpr std::size_t BLOCK = 256 * 1024;
    std::vector<char> buf(BLOCK);
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buf.data(), BLOCK, offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        EVP_DigestUpdate(digest.ctx, buf.data(), static_cast<std::size_t>(n));
        offset += n;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(digest.ctx, md, &len) != 1) {
        errno = EIO;
        return std::nullopt;
    }
    return hex_text(md, len);
}

}  // namespace tramelo::core
