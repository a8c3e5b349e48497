#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Quvex::Office::Core {

// The file a request writes before it replaces its output. Where the file system allows it the
// file has no name until Commit (O_TMPFILE); otherwise it has a short hidden name beside the
// output that is removed on failure and on SIGTERM, SIGINT and SIGHUP. Either way a worker that
// dies leaves nothing a reader could take for the output. Directories made for the output are
// removed again when the request fails.
class PendingOutput {
public:
    // Refuses an existing output that is not a regular file (a device, a symbolic link, a
    // directory) before anything is created. Throws IoException.
    static PendingOutput Prepare(const std::string& outputPath);

    PendingOutput(PendingOutput&& other) noexcept;
    PendingOutput& operator=(PendingOutput&&) = delete;
    PendingOutput(const PendingOutput&) = delete;
    ~PendingOutput();  // abandons the file unless committed

    int Descriptor() const noexcept { return fd_; }
    // What messages about the pending file name: its own name, or the output's when it has none.
    const std::string& DisplayPath() const noexcept { return named_.empty() ? output_ : named_; }
    // Gives the file the replaced output's mode (or the usual mode under the umask), then moves
    // it over the output. The data must already be on disk. Returns the file's size.
    std::uint64_t Commit();

private:
    PendingOutput() = default;
    void Abandon() noexcept;

    int fd_ = -1;
    std::string output_;     // absolute
    std::string directory_;  // the output's
    std::string named_;      // the temporary name, when the file has one
    mode_t mode_ = 0;
    bool replaces_ = false;
    bool committed_ = false;
    std::vector<std::string> createdDirectories_;  // deepest last
};

}  // namespace Quvex::Office::Core
