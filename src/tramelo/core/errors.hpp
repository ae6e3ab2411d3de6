#pragma once
// Error kinds of the core. Each carries the message the user sees.
#include <stdexcept>
#include <string>

namespace tramelo::core {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // A short English name of the kind, used by the headless tests' one-line error descriptions.
    virtual const char* kind() const noexcept { return "Error"; }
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

inline constexpr const char* CANCELLED_MESSAGE = "Análisis cancelado.";

// The user asked an operation to stop; nothing it would have returned is valid.
class CancelledError : public Error {
public:
    using Error::Error;
    const char* kind() const noexcept override { return "CancelledError"; }
};

}  // namespace tramelo::core
