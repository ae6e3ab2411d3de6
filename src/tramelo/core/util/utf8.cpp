#include "tramelo/core/util/utf8.hpp"

namespace tramelo::core::utf8 {

namespace {

// Length of the well-formed sequence starting at s[i], or 0 when there is none; then `bad` is the length
// of the maximal ill-formed subpart, which is what one replacement character stands for.
std::size_t sequence_length(const unsigned char* s, std::size_t n, std::size_t i, std::size_t& bad) {
    const unsigned char b = s[i];
    if (b < 0x80) {
        return 1;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b == 0xE0) {
        need = 2;
        lo = 0xA0;  // no overlong three-byte forms
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
        need = 2;
    } else if (b == 0xED) {
        need = 2;
        hi = 0x9F;  // no encoded surrogates
    } else if (b == 0xF0) {
        need = 3;
        lo = 0x90;  // no overlong four-byte forms
    } else if (b >= 0xF1 && b <= 0xF3) {
        need = 3;
    } else if (b == 0xF4) {
        need = 3;
        hi = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= n) {
            bad = k;
            return 0;
        }
        const unsigned char c = s[i + k];
        if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) {
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

// Walks `bytes`, calling on_valid(offset, length) for each well-formed sequence and on_bad() for each
// maximal ill-formed subpart.
template <typename Valid, typename Bad>
void walk(std::string_view bytes, Valid on_valid, Bad on_bad) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        std::size_t bad = 0;
        const std::size_t len = sequence_length(s, n, i, bad);
        if (len == 0) {
            on_bad();
            i += bad;
        } else {
            on_valid(i, len);
            i += len;
        }
    }
}

}  // namespace

bool is_valid(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        std::size_t bad = 0;
        const std::size_t len = sequence_length(s, n, i, bad);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string repair(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    walk(
        bytes, [&](std::size_t at, std::size_t len) { out.append(bytes.data() + at, len); },
        [&] { out += REPLACEMENT; });
    return out;
}

std::u32string decode(std::string_view bytes) {
    // At most one code point per byte; written by index, ASCII without a call, trimmed after.
    std::u32string out(bytes.size(), U'\0');
    std::size_t n = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[at]);
        if (b < 0x80) {
            out[n++] = b;
            ++at;
        } else {
            out[n++] = next(bytes, at);
        }
    }
    out.resize(n);
    return out;
}

char32_t next(std::string_view bytes, std::size_t& at) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t bad = 0;
    const std::size_t len = sequence_length(s, bytes.size(), at, bad);
    if (len == 0) {
        at += bad;
        return U'\uFFFD';
    }
    // The lead byte keeps 7, 5, 4 or 3 payload bits for sequences of 1 to 4 bytes.
    char32_t cp = len == 1 ? s[at] : (s[at] & (0x7F >> len));
    for (std::size_t k = 1; k < len; ++k) {
        cp = (cp << 6) | (s[at + k] & 0x3F);
    }
    at += len;
    return cp;
}

void append(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        out += REPLACEMENT;
        return;
    }
    char buf[4];
    out.append(buf, static_cast<std::size_t>(write(buf, cp) - buf));
}

char* write(char* at, char32_t cp) {
    if (cp < 0x80) {
        *at++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
        *at++ = static_cast<char>(0xC0 | (cp >> 6));
        *at++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *at++ = static_cast<char>(0xE0 | (cp >> 12));
        *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *at++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        *at++ = static_cast<char>(0xF0 | (cp >> 18));
        *at++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        *at++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        *at++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return at;
}

std::string cut(std::string text, std::size_t max_code_points) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Every byte that is not a continuation byte starts a code point.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (count == max_code_points) {
                text.resize(i);
                break;
            }
            ++count;
        }
    }
    return text;
}

std::string cut_bytes(std::string text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    std::size_t keep = max_bytes;
    // Back to the start of a character: the byte at the cut must not be a continuation byte.
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    text.resize(keep);
    return text;
}

}  // namespace tramelo::core::utf8
