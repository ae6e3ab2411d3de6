/*
 * Saves each variable's value the first time set() touches it, then restores every saved value in
 * the destructor, either writing it back with setenv or removing it with unsetenv if it was unset.
 */
#include "support/env_guard.hpp"

#include <cstdlib>

namespace tramelo::testing {

namespace {

void put(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name.c_str());
    }
}

}  // namespace

EnvGuard::~EnvGuard() {
    for (const auto& [name, value] : saved_) {
        put(name, value);
    }
}

void EnvGuard::set(const std::string& name, const std::optional<std::string>& value) {
    // Only the first set() for a name records its value, so setting the same name twice still
    // restores the original.
    if (!saved_.count(name)) {
        const char* current = std::getenv(name.c_str());
        saved_[name] = current != nullptr ? std::optional<std::string>(current) : std::nullopt;
    }
    put(name, value);
}

}  // namespace tramelo::testing
