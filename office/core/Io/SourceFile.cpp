#include "core/Io/SourceFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/OfficeExceptions.hpp"

namespace Quvex::Office::Core {

SourceFile SourceFile::Open(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw NulPathException("Cannot open", path);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw MakeIoException("Cannot open", path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        throw MakeIoException("Cannot read", path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw NotRegularFileException("Cannot open", path);
    }
    return SourceFile(fd, static_cast<std::uint64_t>(st.st_size), path);
}

SourceFile::~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace Quvex::Office::Core
