#pragma once
// Small helpers of the readers' tests: hostile inputs are built by repetition, and a reader's refusal is
// compared by its message.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "tramelo/core/records/errors.hpp"

namespace tramelo::testing {

// `s` written `n` times in a row.
inline std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

// The message of the core error `fn` throws, or a note that it threw none.
inline std::string error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const core::Error& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace tramelo::testing
