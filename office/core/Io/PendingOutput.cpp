/*
 * Writes an output through a descriptor and gives the file its final path only once it is
 * complete. Prepare resolves the path, checks what stands there, makes missing directories and
 * opens the file; the caller writes through Descriptor and then calls Commit, which sets the mode
 * and moves the file into place. Without a successful Commit, the destructor abandons the file and
 * the directories made for it. A temporary name is also held in process-wide state for the signal
 * handler, which has room for one name at a time.
 */
#include "core/Io/PendingOutput.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/OfficeExceptions.hpp"

namespace Quvex::Office::Core {

namespace fs = std::filesystem;

namespace {

// The named temporary file, for the signal handler: a fixed buffer, since it may run at any time.
char g_pendingName[4096];
volatile std::sig_atomic_t g_pendingNamed = 0;
constexpr int kCleanupSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction g_previous[3];

// Calls only functions that may run inside a signal handler. Restoring the default action and
// raising the signal again makes the process end by that same signal, as its parent expects to
// see.
extern "C" void RemovePendingAndDie(int sig) {
    if (g_pendingNamed) ::unlink(g_pendingName);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Callers run this before the file gets its name, so no named file is ever left unguarded.
void GuardName(const std::string& path) {
    if (path.size() >= sizeof g_pendingName) return;  // cannot happen for a name we made: PATH_MAX
    std::memcpy(g_pendingName, path.c_str(), path.size() + 1);
    struct sigaction sa {};
    sa.sa_handler = RemovePendingAndDie;
    sigemptyset(&sa.sa_mask);
    // Blocks all three signals while the handler runs, so a second one cannot interrupt the
    // removal.
    for (int s : kCleanupSignals) sigaddset(&sa.sa_mask, s);
    for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) ::sigaction(kCleanupSignals[i], &sa, &g_previous[i]);
    // Raised last, once the buffer holds the whole name the handler will use.
    g_pendingNamed = 1;
}

// Does nothing when no name is guarded. The flag drops first, so a signal during the restoring no
// longer touches the old name.
void Unguard() noexcept {
    if (!g_pendingNamed) return;
    g_pendingNamed = 0;
    for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) ::sigaction(kCleanupSignals[i], &g_previous[i], nullptr);
}

// `bytes` must not exceed 32, the size of the buffer. getrandom may return fewer bytes than asked,
// hence the loop.
std::string RandomHex(std::size_t bytes) {
    unsigned char b[32];
    std::size_t got = 0;
    while (got < bytes) {
        ssize_t n = ::getrandom(b + got, bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw MakeIoException("Failed to obtain random bytes", {}, errno);
        }
        got += static_cast<std::size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < bytes; ++i) {
        // High half first: the byte 0xA7 becomes "a7", so 8 bytes give 16 digits.
        out += hex[b[i] >> 4];
        out += hex[b[i] & 15];
    }
    return out;
}

// Short whatever the output's name is, so that an output name near the 255-byte limit still works.
std::string TemporaryName(const std::string& directory) { return directory + "/.qvx" + RandomHex(8) + ".tmp"; }

// The umask can only be read by setting it, so it is put back at once. A mask of 022 gives 0644.
mode_t UsualMode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

int OpenExclusive(const std::string& path) {
    int fd;
    do {
        // O_EXCL makes a name already taken fail with EEXIST, which Prepare answers with another
        // name. Mode 0600 keeps other users out until Commit sets the final one.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Makes the rename itself durable; failures here cannot undo the move, so they are not reported.
void SyncDirectory(const std::string& dir) noexcept {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

PendingOutput PendingOutput::Prepare(const std::string& outputPath) {
    if (outputPath.find('\0') != std::string::npos) throw NulPathException("Cannot create", outputPath);
    std::error_code ec;
    fs::path output = fs::absolute(fs::path(outputPath), ec);
    if (ec) throw MakeIoException("Cannot resolve the output path", outputPath, ec.value());
    PendingOutput p;
    p.output_ = output.string();
    struct stat st {};
    // lstat looks at a symbolic link itself, so a link is refused even when it points to a regular
    // file.
    if (::lstat(p.output_.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) throw NotRegularFileException("Cannot replace", outputPath);
        p.replaces_ = true;
        p.mode_ = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        throw MakeIoException("Cannot replace", outputPath, errno);
    } else {
        // ENOENT also covers a missing parent directory, which is made below.
        p.mode_ = UsualMode();
    }

    fs::path dir = output.parent_path();
    if (dir.empty()) dir = fs::current_path();
    p.directory_ = dir.string();
    // Remember what is missing, so that a failed request can take it away again.
    for (fs::path d = dir; !d.empty() && !fs::exists(d, ec); d = d.parent_path()) {
        // Inserting at the front keeps parents first: if only /a exists, /a/b/c yields /a/b, then
        // /a/b/c. Abandon walks this backwards, because rmdir needs an empty directory.
        p.createdDirectories_.insert(p.createdDirectories_.begin(), d.string());
        if (d == d.root_path()) break;
    }
    fs::create_directories(dir, ec);
    if (ec) {
        int err = ec.value();
        p.Abandon();
        throw MakeIoException("Cannot create the output directory", dir.string(), err);
    }

    int fd;
    do {
        // O_EXCL is left out on purpose: with O_TMPFILE it would forbid the linkat in Commit.
        fd = ::open(p.directory_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0 && ::access("/proc/self/fd", X_OK) != 0) {  // no way to give it a name later
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
            p.named_ = TemporaryName(p.directory_);
            GuardName(p.named_);
            fd = OpenExclusive(p.named_);
            if (fd < 0) {
                // The guard must go before the next attempt, or GuardName would save our own
                // handler as the previous one.
                Unguard();
                if (errno != EEXIST) {
                    int err = errno;
                    std::string name = p.named_;
                    // Cleared so that Abandon does not unlink a name this request never created.
                    p.named_.clear();
                    p.Abandon();
                    throw MakeIoException("Cannot create", name, err);
                }
            }
        }
        if (fd < 0) {
            p.named_.clear();
            p.Abandon();
            throw IoException("too many temporary files exist", EEXIST);
        }
    }
    p.fd_ = fd;
    return p;
}

PendingOutput::PendingOutput(PendingOutput&& o) noexcept
    : fd_(o.fd_),
      output_(std::move(o.output_)),
      directory_(std::move(o.directory_)),
      named_(std::move(o.named_)),
      mode_(o.mode_),
      replaces_(o.replaces_),
      committed_(o.committed_),
      createdDirectories_(std::move(o.createdDirectories_)) {
    o.fd_ = -1;
    o.named_.clear();
    o.createdDirectories_.clear();
    // Marks the source as finished, so its destructor leaves the file to the new owner.
    o.committed_ = true;
}

PendingOutput::~PendingOutput() {
    if (!committed_) Abandon();
}

void PendingOutput::Abandon() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!named_.empty()) {
        ::unlink(named_.c_str());
        // Released only after the unlink, so a signal in between still finds the name to remove.
        Unguard();
        named_.clear();
    }
    // Only what this request made, and only while empty.
    for (auto it = createdDirectories_.rbegin(); it != createdDirectories_.rend(); ++it) ::rmdir(it->c_str());
    createdDirectories_.clear();
    committed_ = true;
}

std::uint64_t PendingOutput::Commit() {
    // Done before the file gets its final name, so the output never appears there with mode 0600.
    // A throw from here on leaves committed_ false, and the destructor cleans up.
    if (::fchmod(fd_, mode_) != 0) throw MakeIoException("Cannot set the mode of", DisplayPath(), errno);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw MakeIoException("Cannot measure", DisplayPath(), errno);
    if (named_.empty()) {
        std::string self = "/proc/self/fd/" + std::to_string(fd_);
        // A new output gets its name in one step; a replaced one through a short-lived name.
        bool linked = !replaces_ && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, output_.c_str(), AT_SYMLINK_FOLLOW) == 0;
        // linkat never overwrites, so replacing needs a name and a rename. EEXIST on a new output
        // means one appeared since Prepare; it is replaced the same way.
        if (!linked) {
            if (!replaces_ && errno != EEXIST) throw MakeIoException("Cannot move the translated package to", output_, errno);
            for (int attempt = 0;; ++attempt) {
                named_ = TemporaryName(directory_);
                GuardName(named_);
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named_.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
                int err = errno;
                Unguard();
                std::string name = std::move(named_);
                named_.clear();
                if (err != EEXIST || attempt >= 100) throw MakeIoException("Cannot create", name, err);
            }
        }
    }
    if (!named_.empty()) {
        // rename swaps the output in one step: a reader opening the path finds the old file or the
        // new one, never a partial one.
        if (::rename(named_.c_str(), output_.c_str()) != 0)
            throw MakeIoException("Cannot move the translated package to", output_, errno);
        Unguard();
        named_.clear();
    }
    committed_ = true;
    ::close(fd_);
    fd_ = -1;
    // These directories now hold the output, so nothing may remove them.
    createdDirectories_.clear();
    SyncDirectory(directory_);
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace Quvex::Office::Core
