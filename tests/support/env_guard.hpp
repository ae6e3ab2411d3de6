#pragma once
// Environment variables changed for one test and put back as they were afterwards.
#include <map>
#include <optional>
#include <string>

namespace tramelo::testing {

class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    // Every variable set through this guard gets its first value back, or is removed if it had none.
    ~EnvGuard();

    // Sets `name` to `value`, or removes it for nullopt.
    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tramelo::testing
