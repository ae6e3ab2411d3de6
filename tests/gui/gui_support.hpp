#pragma once
// Helpers shared by the interface tests.
#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <map>
#include <optional>
#include <ostream>
#include <string>

// Lets GoogleTest show Qt texts as text in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace tramelo::testing {

// Sets or unsets environment variables for one test and puts the previous values back afterwards.
class EnvGuard {
public:
    EnvGuard() = default;
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                qputenv(name.c_str(), *value);
            } else {
                qunsetenv(name.c_str());
            }
        }
    }

    // Sets `name` to `value`, or unsets it for nullopt.
    void set(const std::string& name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            saved_[name] = qEnvironmentVariableIsSet(name.c_str())
                               ? std::optional<QByteArray>(qgetenv(name.c_str()))
                               : std::nullopt;
        }
        if (value) {
            qputenv(name.c_str(), QByteArray::fromStdString(*value));
        } else {
            qunsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<QByteArray>> saved_;
};

}  // namespace tramelo::testing
