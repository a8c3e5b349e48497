/*
 * Vets an Office package before its parts are read. Inspect first hashes the source, which also
 * enforces the file size limit, and only then builds a ZipReader on it. Checked walks that
 * reader's directory once and throws at the first entry that breaks a rule. On success the same
 * reader goes out in the PackageInfo, beside the fingerprint and the names that point into it.
 */
#include "core/Packaging/PackagePreflight.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <memory>
#include <unordered_set>
#include <vector>

#include <openssl/evp.h>

#include "core/OfficeExceptions.hpp"
#include "core/Packaging/PackageLimits.hpp"
#include "core/Packaging/ZipArchive.hpp"

namespace Quvex::Office::Core {

namespace {
// Frees the context on every way out of Fingerprint, including the throw from inside the scan.
// EVP_MD_CTX_free accepts null, so a failed allocation is harmless here.
struct Digest {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Digest() { EVP_MD_CTX_free(ctx); }
};
char FoldAscii(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Entries by index, their names hashed and compared without ASCII case: no folded copy of a name.
struct FoldedName {
    // One type serves the set as both hash and equality, so both must fold alike: names that
    // compare equal have to hash equal. The vector must outlive the set and not change meanwhile.
    const std::vector<ZipEntry>* entries;
    std::size_t operator()(std::uint32_t i) const noexcept {
        std::size_t h = 14695981039346656037ull;
        // The cast to unsigned char keeps bytes above 127 from being sign-extended into the high
        // bits of the hash.
        for (char c : (*entries)[i].Name) h = (h ^ static_cast<unsigned char>(FoldAscii(c))) * 1099511628211ull;
        return h;
    }
    bool operator()(std::uint32_t a, std::uint32_t b) const noexcept {
        std::string_view x = (*entries)[a].Name, y = (*entries)[b].Name;
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i)
            if (FoldAscii(x[i]) != FoldAscii(y[i])) return false;
        return true;
    }
};
}  // namespace

std::string PackagePreflight::Fingerprint(const std::string& sourcePath, std::int64_t byteLimit) {
    return Fingerprint(SourceFile::Open(sourcePath), byteLimit);
}

std::string PackagePreflight::Fingerprint(const SourceFile& source, std::int64_t byteLimit) {
    Digest d;
    if (!d.ctx || EVP_DigestInit_ex(d.ctx, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
    // Reads of a source block: larger ones take no fewer calls worth counting, and their buffer is
    // touched whole, but no bigger buffer than a small package needs.
    std::size_t chunk = SourceFile::BlockSize;
    // For a source shorter than a block, 10000 bytes give a buffer of 10001, and 100 bytes give
    // the minimum of 4096.
    if (source.Size() < chunk) chunk = std::max<std::size_t>(static_cast<std::size_t>(source.Size()) + 1, 4096);
    std::int64_t total = 0;
    source.Scan(chunk, [&](const unsigned char* data, std::size_t n) {
        total += static_cast<std::int64_t>(n);
        // Counts the bytes actually delivered, not the reported size, and stops the scan at the
        // block that crosses the limit. A total equal to the limit passes.
        if (total > byteLimit) throw OfficePackageException("Office source exceeds max_compressed_bytes");
        EVP_DigestUpdate(d.ctx, data, n);
    });
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(d.ctx, md, &len);
    static const char* hex = "0123456789abcdef";
    std::string out = "sha256:";
    for (unsigned i = 0; i < len; ++i) {
        // High four bits first, so byte 0xAF becomes "af"; the 32 bytes of SHA-256 make 64 digits.
        out.push_back(hex[md[i] >> 4]);
        out.push_back(hex[md[i] & 15]);
    }
    return out;
}

// Resolves ".", ".." and empty segments: "a/./b//../c" becomes "a/c". An empty result means
// refused, or nothing left, as for "a/..". Checked only accepts a name equal to its result, so
// "word/", which becomes "word", is refused too.
std::string PackagePreflight::NormalizePartName(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        return {};
    // "C:/x" and "C:x" are drive paths to the readers of another system.
    auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (name.size() >= 2 && letter(name[0]) && name[1] == ':') return {};
    std::vector<std::string_view> stack;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = name.find('/', start);
        std::string_view seg = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (seg == "..") {
            // A ".." with nothing to remove would climb above the package root, as in "a/../../b".
            if (stack.empty()) return {};
            stack.pop_back();
        } else if (!seg.empty() && seg != ".") {
            stack.push_back(seg);
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (i) out.push_back('/');
        out.append(stack[i]);
    }
    return out;
}

// Only the last segment counts, in any ASCII case: "word/VBAProject.bin" matches,
// "vbaproject.bin/x" does not.
bool PackagePreflight::IsVbaProjectPart(std::string_view name) {
    auto slash = name.rfind('/');
    std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    constexpr std::string_view target = "vbaproject.bin";
    if (file.size() != target.size()) return false;
    for (std::size_t i = 0; i < file.size(); ++i) {
        char c = file[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != target[i]) return false;
    }
    return true;
}

namespace {
// The checks of the directory, on the reader that then reads the package.
PackageInfo Checked(std::string fingerprint, std::unique_ptr<ZipReader> reader, const OfficeOptions& options) {
    PackageInfo info;
    info.Fingerprint = std::move(fingerprint);
    // Refers to the reader itself, not to the pointer, so it stays valid when ownership moves into
    // info on the next line.
    const ZipReader& archive = *reader;
    info.Archive = std::move(reader);
    info.Names = PartNameSet(archive);
    const auto& entries = archive.Entries();
    // Tested before the set below is sized by the entry count.
    if (static_cast<std::int64_t>(entries.size()) > options.MaxZipEntries)
        throw OfficePackageException("Office package has too many ZIP entries");
    PackageLimits limits(options);
    // Part names are compared without ASCII case, so names differing only so are one part twice.
    std::unordered_set<std::uint32_t, FoldedName, FoldedName> folded(entries.size(), FoldedName{&entries},
                                                                      FoldedName{&entries});
    for (const auto& e : entries) {
        // The loop variable must stay a reference into the vector: the index comes from its
        // address, and a copy would give a meaningless one.
        const auto index = static_cast<std::uint32_t>(&e - entries.data());
        // The empty name is its own normal form, but other readers write it over another file.
        if (e.Name.empty() || PackagePreflight::NormalizePartName(e.Name) != e.Name || !archive.LocalNameMatches(e))
            throw OfficePackageException("Unsafe Office ZIP entry name: " + std::string(e.Name));
        // The reader finds the first entry of a name.
        if (archive.Find(e.Name) != &e || !folded.insert(index).second)
            throw OfficePackageException("Duplicate Office ZIP entry: " + std::string(e.Name));
        if (e.IsEncrypted()) throw OfficeUnsupportedPackageException("Encrypted Office packages are not supported");
        if (PackagePreflight::IsVbaProjectPart(e.Name))
            throw OfficeUnsupportedPackageException("Macro-enabled Office packages are not supported");
        // Totals build up in directory order, so the entry that crosses a limit is the one that
        // throws.
        limits.Add(e.Name, e.CompressedSize, e.UncompressedSize);
    }
    if (!archive.Find("[Content_Types].xml"))
        throw OfficePackageException("Office package is missing [Content_Types].xml");
    return info;
}
}  // namespace

PackageInfo PackagePreflight::Inspect(const std::string& sourcePath, const OfficeOptions& options) {
    auto source = std::make_unique<SourceFile>(SourceFile::Open(sourcePath));
    // Must come before the source is moved into the reader, which leaves this pointer null.
    std::string fingerprint = Fingerprint(*source, options.MaxCompressedBytes);
    return Checked(std::move(fingerprint), std::make_unique<ZipReader>(std::move(source)), options);
}

PackageInfo PackagePreflight::Inspect(const SourceFile& source, const OfficeOptions& options) {
    std::string fingerprint = Fingerprint(source, options.MaxCompressedBytes);
    return Checked(std::move(fingerprint), std::make_unique<ZipReader>(source), options);
}

}  // namespace Quvex::Office::Core
