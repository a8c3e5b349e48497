#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Quvex::Office::Core {

// what() is a C string, so a NUL in a message (an entry name holding one) would cut it short:
// failures keep their text whole and show each NUL as \0 there.
std::string ShowNul(std::string_view text);

// Every failure the worker raises names itself; the command loop prints "Name: message".
class OfficeException : public std::runtime_error {
public:
    explicit OfficeException(const std::string& message, std::exception_ptr inner = nullptr)
        : std::runtime_error(ShowNul(message)), Inner(std::move(inner)), message_(message) {}
    virtual std::string_view QualifiedName() const noexcept { return "Quvex.Office.Core.OfficeException"; }
    // The text as given, NUL bytes included.
    const std::string& Message() const noexcept { return message_; }

    std::exception_ptr Inner;

private:
    std::string message_;
};

class OfficePackageException : public OfficeException {
public:
    using OfficeException::OfficeException;
    std::string_view QualifiedName() const noexcept override {
        return "Quvex.Office.Core.OfficePackageException";
    }
};

class OfficeUnsupportedPackageException : public OfficeException {
public:
    using OfficeException::OfficeException;
    std::string_view QualifiedName() const noexcept override {
        return "Quvex.Office.Core.OfficeUnsupportedPackageException";
    }
};

class OfficeReinsertionException : public OfficeException {
public:
    using OfficeException::OfficeException;
    std::string_view QualifiedName() const noexcept override {
        return "Quvex.Office.Core.OfficeReinsertionException";
    }
};

// Failures of the platform facilities (files, ZIP, JSON, XML). They stand outside the family above
// so that a catch of OfficeException never swallows them by accident, but name themselves the same way.
class PlatformException : public std::runtime_error {
public:
    explicit PlatformException(const std::string& message, std::exception_ptr inner = nullptr)
        : std::runtime_error(ShowNul(message)), Inner(std::move(inner)), message_(message) {}
    virtual std::string_view QualifiedName() const noexcept = 0;
    const std::string& Message() const noexcept { return message_; }

    std::exception_ptr Inner;

private:
    std::string message_;
};

// A failed system call; Errno is 0 when the failure has no OS code (an unexpected end of file).
class IoException : public PlatformException {
public:
    IoException(const std::string& message, int err) : PlatformException(message), Errno(err) {}
    std::string_view QualifiedName() const noexcept override { return "Quvex.Office.Core.IoException"; }
    int Errno;
};

class ZipFormatException : public PlatformException {
public:
    using PlatformException::PlatformException;
    std::string_view QualifiedName() const noexcept override { return "Quvex.Office.Core.ZipFormatException"; }
};

class JsonParseException : public PlatformException {
public:
    using PlatformException::PlatformException;
    std::string_view QualifiedName() const noexcept override { return "Quvex.Office.Core.JsonParseException"; }
};

class XmlParseException : public PlatformException {
public:
    using PlatformException::PlatformException;
    std::string_view QualifiedName() const noexcept override { return "Quvex.Office.Core.XmlParseException"; }
};

class XmlSerializeException : public PlatformException {
public:
    using PlatformException::PlatformException;
    std::string_view QualifiedName() const noexcept override {
        return "Quvex.Office.Core.XmlSerializeException";
    }
};

// Builds an IoException "<what> '<path>': <strerror> (os error N)" from errno.
IoException MakeIoException(std::string_view what, std::string_view path, int err);
// For a path that can never name a file; the NUL is shown as \0 so the message keeps the whole path.
IoException NulPathException(std::string_view what, std::string_view path);
// "<what> '<path>': not a regular file", for a directory, device, FIFO or socket where a file is wanted.
IoException NotRegularFileException(std::string_view what, std::string_view path);

// The qualified name of any failure: the family's and the platform's own, fixed names otherwise.
std::string_view QualifiedNameOf(const std::exception& e) noexcept;

// "Name: message", then one "  caused by Name: message" line per inner failure.
std::string DescribeFailure(std::exception_ptr failure);

}  // namespace Quvex::Office::Core
