#pragma once
// Error kinds of the core. Each carries the message the user sees.
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tramelo::core {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // `detail` is what a library or the server said, in its own (English) words: never the message the
    // user reads, but kept for the analysis's JSON and the command line's --verbose, where it helps someone
    // who asks for help.
    Error(const std::string& message, std::string detail)
        : std::runtime_error(message), detail_(std::move(detail)) {}
    // A short English name of the kind, used by the headless tests' one-line error descriptions.
    virtual const char* kind() const noexcept { return "Error"; }
    const std::string& detail() const noexcept { return detail_; }

private:
    std::string detail_;
};

// A value or destination that the core refuses.
class InvalidValueError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "InvalidValueError"; }
};

// The analysed path is not a folder.
class NotAFolderError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "NotAFolderError"; }
};

// A source file vanished.
class MissingFileError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "MissingFileError"; }
};

// Any failure of the operating system while listing, reading, writing or resolving.
class FileSystemError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "FileSystemError"; }
};

// The local sentence model is missing, incomplete or unusable; engine selection then falls back to TF-IDF.
class ModelError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "ModelError"; }
};

// Fetching the sentence model failed: the network, the server's answer, or what it sent.
class DownloadError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "DownloadError"; }
};

inline constexpr const char* CANCELLED_MESSAGE = "Análisis cancelado.";

// The user asked an operation to stop; nothing it would have returned is valid.
class CancelledError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "CancelledError"; }
};

// What the operating system reported, in plain Spanish: "no queda espacio en el disco". An error without
// its own wording is "error del sistema" with the error's number.
std::string os_error_text(int err);
std::string os_error_text(const std::error_code& ec);

// "{sentence} (código {code})". Libraries and the system explain their errors in English, which the user
// is never shown: the Spanish sentence says what happened, and the number is what to quote when asking
// for help.
std::string with_code(const std::string& sentence, long code);

// What the user is told about a failure: a core error says it in its own message; anything a library threw
// is wrapped in a Spanish sentence with the library's text in parentheses at the end.
std::string failure_text(const std::exception_ptr& failure);
// The failure in the words of whoever raised it (a library, the system, a server): empty when the core
// raised it with nothing more to say than its message.
std::string failure_detail(const std::exception_ptr& failure);

}  // namespace tramelo::core
