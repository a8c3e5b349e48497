/*
 * Reads a regular file through one descriptor and detects content that changes between reads. The
 * first Scan to reach the end stores a SHA-256 digest for each 64 KiB block and seals the object;
 * before that, ReadAt reads unchecked. Afterwards ReadAt goes through Block, which loads a block,
 * compares its digest and keeps it in a two-slot cache. These const methods change shared state
 * without a lock, so threads must not use one object at the same time.
 */
#include "core/Io/SourceFile.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "core/Io/FileIo.hpp"
#include "core/OfficeExceptions.hpp"

namespace Quvex::Office::Core {

namespace {
struct DigestContext {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    DigestContext() {
        if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    }
    ~DigestContext() { EVP_MD_CTX_free(ctx); }
    void Update(const unsigned char* data, std::size_t n) { EVP_DigestUpdate(ctx, data, n); }
    std::array<unsigned char, 32> Finish() {
        std::array<unsigned char, 32> out{};
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx, out.data(), &len);
        // Starts a new digest, so one context serves block after block.
        EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
        return out;
    }
};
}  // namespace

SourceFile::SourceFile(int fd, std::uint64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}

SourceFile::SourceFile(SourceFile&& other) noexcept
    : fd_(other.fd_),
      size_(other.size_),
      path_(std::move(other.path_)),
      sealed_(other.sealed_),
      digests_(std::move(other.digests_)),
      cache_(std::move(other.cache_)),
      nextSlot_(other.nextSlot_) {
    // Keeps the source's destructor from closing the descriptor that moved here.
    other.fd_ = -1;
}

SourceFile SourceFile::Open(const std::string& path) {
    if (path.find('\0') != std::string::npos) throw NulPathException("Cannot open", path);
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw MakeIoException("Cannot open", path, errno);
    struct stat st {};
    // Checks the opened descriptor rather than the path, so the answer concerns the very file that
    // will be read.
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

void SourceFile::Changed() const { throw IoException("Cannot read '" + path_ + "': the file changed while it was read", 0); }

// `chunk` must be above zero, since a zero-length read looks like the end of the file.
void SourceFile::Scan(std::size_t chunk, const std::function<void(const unsigned char*, std::size_t)>& take) const {
    std::unique_ptr<unsigned char[]> buf(new unsigned char[chunk]);  // not zeroed: read into at once
    DigestContext block;
    std::vector<Digest> digests;
    std::size_t inBlock = 0;
    std::uint64_t total = 0;
    auto finishBlock = [&] {
        Digest d = block.Finish();
        // A second scan is one more read of the content the first one fixed.
        if (sealed_ && (digests.size() >= digests_.size() || digests_[digests.size()] != d)) Changed();
        digests.push_back(d);
        inBlock = 0;
    };
    for (;;) {
        ssize_t n = ::pread(fd_, buf.get(), chunk, static_cast<off_t>(total));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw MakeIoException("Cannot read", path_, errno);
        }
        if (n == 0) break;
        auto got = static_cast<std::size_t>(n);
        total += got;
        // The bytes are handed over before their block is checked, so on a later scan they count
        // as verified only once Scan returns.
        take(buf.get(), got);
        for (std::size_t at = 0; at < got;) {
            // Chunks need not line up with blocks: a first read of 100000 bytes fills block 0 with
            // 65536 and puts 34464 into block 1.
            std::size_t piece = std::min(got - at, BlockSize - inBlock);
            block.Update(buf.get() + at, piece);
            at += piece;
            inBlock += piece;
            if (inBlock == BlockSize) finishBlock();
        }
    }
    if (inBlock > 0) finishBlock();
    if (sealed_) {
        // Catches a file cut at a block edge, where every digest seen so far still matches.
        if (digests.size() != digests_.size() || total != size_) Changed();
        return;
    }
    // Stored only at the end, so a scan stopped by an exception fixes nothing.
    digests_ = std::move(digests);
    size_ = total;
    sealed_ = true;
}

// Needs a sealed file and a block that starts before size_. The returned reference holds until a
// later call refills its slot.
const SourceFile::Cached& SourceFile::Block(std::uint64_t index) const {
    for (const Cached& c : cache_)
        if (c.block == index) return c;
    Cached& slot = cache_[nextSlot_];
    nextSlot_ = (nextSlot_ + 1) % cache_.size();
    if (!slot.data) slot.data.reset(new unsigned char[BlockSize]);
    // Invalidated before the overwrite, so a failed read or check cannot leave the slot claiming
    // its old block.
    slot.block = UINT64_MAX;
    std::uint64_t start = index * BlockSize;
    // The last block may be short: with a size of 70000, block 1 wants 4464 bytes.
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(BlockSize, size_ - start));
    if (FileIo::PreadFull(fd_, slot.data.get(), want, start, path_) != want) Changed();
    DigestContext d;
    d.Update(slot.data.get(), want);
    if (d.Finish() != digests_[static_cast<std::size_t>(index)]) Changed();
    slot.block = index;
    slot.size = want;
    return slot;
}

std::size_t SourceFile::ReadAt(void* buffer, std::size_t count, std::uint64_t offset) const {
    if (!sealed_) return FileIo::PreadFull(fd_, buffer, count, offset, path_);
    if (offset >= size_) return 0;
    // Subtracting from size_ avoids the overflow that offset + count could cause.
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    auto* out = static_cast<unsigned char*>(buffer);
    for (std::size_t done = 0; done < count;) {
        std::uint64_t at = offset + done;
        const Cached& c = Block(at / BlockSize);
        std::size_t from = static_cast<std::size_t>(at % BlockSize);
        // Stops at the block edge: 10 bytes at offset 65530 take 6 from block 0, then 4 from block
        // 1.
        std::size_t n = std::min(count - done, c.size - from);
        std::memcpy(out + done, c.data.get() + from, n);
        done += n;
    }
    return count;
}

}  // namespace Quvex::Office::Core
