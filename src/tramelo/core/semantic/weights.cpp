/*
 * Turns stored weights into 32-bit floats and loads a weights file for the reader of its format.
 * to_floats decodes little-endian f32, f16 and bf16 elements one by one, and checked_count sizes
 * the buffers that hold them. detail::read_weights_bytes reads the whole file into one string
 * after checking that it is a regular file within MAX_WEIGHTS_BYTES. read_weights picks the
 * safetensors or torch reader from the format in ModelFiles.
 */
#include "tramelo/core/semantic/weights.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

#include "tramelo/core/records/errors.hpp"
#include "tramelo/core/semantic/safetensors.hpp"
#include "tramelo/core/semantic/torch_pickle.hpp"
#include "tramelo/core/util/files.hpp"

namespace tramelo::core::semantic {

namespace {

float bits_to_float(std::uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Moves the sign to bit 31 and rebiases a normal exponent from half's 15 to float's 127 by adding
// 112. For example 1.0 is 0x3C00: exp 15 becomes 127, mant 0, giving 0x3F800000.
float half_to_float(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    const std::uint32_t exp = (h >> 10) & 0x1fu;
    const std::uint32_t mant = h & 0x3ffu;
    if (exp == 0) {
        // Zero or subnormal: mant * 2^-24, exact in float.
        const float v = static_cast<float>(mant) * 0x1p-24f;
        return sign != 0 ? -v : v;
    }
    // Exponent 31 is infinity or NaN. The mantissa is kept, so a NaN stays a NaN.
    if (exp == 31) {
        return bits_to_float(sign | 0x7f800000u | (mant << 13));
    }
    return bits_to_float(sign | ((exp + 112) << 23) | (mant << 13));
}

std::uint16_t load_u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

std::size_t element_bytes(FloatType t) {
    return t == FloatType::f32 ? 4 : 2;
}

// Each multiplication is checked against max / d before it is done. A zero dimension skips the
// check and makes the count zero. Example: shape {2,3} with factor 4 gives 24.
std::optional<std::size_t> checked_count(const std::vector<std::size_t>& shape, std::size_t factor) {
    std::size_t n = factor;
    for (std::size_t d : shape) {
        if (d != 0 && n > std::numeric_limits<std::size_t>::max() / d) {
            return std::nullopt;
        }
        n *= d;
    }
    return n;
}

// Bytes are assembled explicitly rather than copied, so the result does not depend on host byte
// order or on the alignment of src.
void to_floats(FloatType t, const unsigned char* src, std::size_t count, float* dst) {
    switch (t) {
        case FloatType::f32:
            for (std::size_t i = 0; i < count; ++i, src += 4) {
                const std::uint32_t bits =
                    static_cast<std::uint32_t>(src[0]) | (static_cast<std::uint32_t>(src[1]) << 8) |
                    (static_cast<std::uint32_t>(src[2]) << 16) | (static_cast<std::uint32_t>(src[3]) << 24);
                dst[i] = bits_to_float(bits);
            }
            break;
        case FloatType::f16:
            for (std::size_t i = 0; i < count; ++i, src += 2) {
                dst[i] = half_to_float(load_u16(src));
            }
            break;
        case FloatType::bf16:
            // bfloat16 is the upper half of a float.
            for (std::size_t i = 0; i < count; ++i, src += 2) {
                dst[i] = bits_to_float(static_cast<std::uint32_t>(load_u16(src)) << 16);
            }
            break;
    }
}

namespace detail {

std::string read_weights_bytes(const std::filesystem::path& path, std::string_view name) {
    const auto fail = [name](std::string_view why, std::string_view detail = {}) {
        std::string message(name);
        message += ": ";
        message += why;
        message += detail;
        throw ModelError(message);
    };
    // Non-blocking only for the open, so that a FIFO put in the weights' place cannot hang the load.
    files::Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // errno comes from whichever call failed: open when the descriptor is bad, otherwise fstat.
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0) {
        fail("no se pudo leer el archivo: ",
             errno == ENOENT ? std::string("el archivo no existe") : os_error_text(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        fail("no se pudo leer el archivo: no es un archivo normal");
    }
    // A negative st_size is treated as zero bytes.
    const auto size = static_cast<std::uintmax_t>(std::max<off_t>(st.st_size, 0));
    if (size > MAX_WEIGHTS_BYTES) {
        fail("no se pudo leer el archivo: supera el tamaño máximo de ",
             std::to_string(MAX_WEIGHTS_BYTES / (1024 * 1024)).append(" MiB"));
    }
    // The file is known to be regular now, so blocking mode is restored before the read. If
    // F_GETFL fails, the flags are left as they are.
    if (const int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) {
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    }
    // The hook runs after the size check and before the read. Tests can use it to change the file
    // in between and reach the short-read error.
    if (weights_opened_for_tests) {
        weights_opened_for_tests(fd.get());
    }
    std::string bytes;
    try {
        // A size up to MAX_WEIGHTS_BYTES may exceed available memory. Allocation failure becomes a
        // ModelError instead of escaping as bad_alloc.
        bytes.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        fail("no hay memoria suficiente para cargar el modelo");
    }
    const ssize_t got = files::read_full(fd.get(), bytes.data(), bytes.size());
    if (got < 0) {
        fail("no se pudo leer el archivo: ", os_error_text(errno));
    }
    if (static_cast<std::size_t>(got) != bytes.size()) {
        // Another program (a download, a copy) is rewriting the model: what was read is only part of it.
        fail("el archivo se acortó mientras se cargaba el modelo; vuelve a intentarlo cuando nada lo esté "
             "modificando");
    }
    return bytes;
}

}  // namespace detail

TensorMap read_weights(const ModelFiles& files) {
    switch (files.format) {
        case WeightsFormat::safetensors:
            return read_safetensors(files.weights);
        case WeightsFormat::pytorch_bin:
            return read_torch_bin(files.weights);
    }
    // This is reached only when format holds a value outside the listed enumerators.
    throw ModelError("formato de pesos desconocido");
}

}  // namespace tramelo::core::semantic
