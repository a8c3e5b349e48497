/*
 * Builds the messages of I/O failures and turns a caught failure into printable text. The
 * exception builders return their object, leaving the throw to the caller. DescribeFailure
 * rethrows each link of a chain to learn its type, then follows Inner to the next.
 */
#include "core/OfficeExceptions.hpp"

#include <cerrno>
#include <cstring>
#include <new>

namespace Quvex::Office::Core {

namespace {
void AppendPath(std::string& msg, std::string_view path) {
    for (char c : path) {
        if (c == '\0')
            msg += "\\0";
        else
            msg += c;
    }
}
}  // namespace

std::string ShowNul(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendPath(out, text);
    return out;
}

IoException NulPathException(std::string_view what, std::string_view path) {
    std::string msg(what);
    msg += " '";
    AppendPath(msg, path);
    msg += "': file name contained an unexpected NUL byte";
    // EINVAL is supplied by hand, because no system call has run to report it.
    return IoException(msg, EINVAL);
}

IoException NotRegularFileException(std::string_view what, std::string_view path) {
    std::string msg(what);
    msg += " '";
    AppendPath(msg, path);
    msg += "': not a regular file";
    return IoException(msg, 0);
}

IoException MakeIoException(std::string_view what, std::string_view path, int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    std::string msg(what);
    // An empty path drops the quoted part, as for random bytes, where no file is involved.
    if (!path.empty()) {
        msg += " '";
        AppendPath(msg, path);
        msg += "'";
    }
    msg += ": ";
    msg += text;
    msg += " (os error ";
    msg += std::to_string(err);
    msg += ")";
    return IoException(msg, err);
}

// The two families share only standard bases, so each is tried in turn before the fixed names.
std::string_view QualifiedNameOf(const std::exception& e) noexcept {
    if (auto* o = dynamic_cast<const OfficeException*>(&e)) return o->QualifiedName();
    if (auto* p = dynamic_cast<const PlatformException*>(&e)) return p->QualifiedName();
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "std::bad_alloc";
    return "std::exception";
}

namespace {
// Null, for a foreign exception or one without a cause, ends the loop in DescribeFailure.
std::exception_ptr InnerOf(const std::exception& e) {
    if (auto* o = dynamic_cast<const OfficeException*>(&e)) return o->Inner;
    if (auto* p = dynamic_cast<const PlatformException*>(&e)) return p->Inner;
    return nullptr;
}
}  // namespace

std::string DescribeFailure(std::exception_ptr failure) {
    std::string out;
    // Chains are short; the bound guards against a cycle built by mistake.
    for (int depth = 0; failure && depth < 16; ++depth) {
        if (depth > 0) out += "\n  caused by ";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            out += QualifiedNameOf(e);
            out += ": ";
            out += e.what();
            // Replacing `failure` here is fine while `e` is in use: the running handler keeps the
            // exception alive.
            failure = InnerOf(e);
        } catch (...) {
            // Something not derived from std::exception offers neither text nor a cause, so the
            // chain ends here.
            out += "unknown: unknown failure";
            failure = nullptr;
        }
    }
    return out;
}

}  // namespace Quvex::Office::Core
