/*
 * Computes SHA-256 digests with OpenSSL's EVP interface and returns them as lower-case
 * hexadecimal. NewSha256 prepares a context, the callers feed it bytes, and FinishHex closes it.
 * Any OpenSSL or read failure becomes an empty string or nullopt rather than an exception. The
 * path overload opens the file and hands the descriptor to the fd overload, which checks the file
 * type and streams the contents.
 */
#include "store/Sha256.h"

#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Lets unique_ptr free the context on every return path, including the early failure returns.
struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

DigestContext NewSha256() {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return nullptr;
    return context;
}

// Each digest byte becomes two characters, high nibble first: 0x3a gives "3a", so the 32-byte
// SHA-256 digest gives 64 characters.
std::string FinishHex(EVP_MD_CTX* context) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context, digest, &length) != 1)
        return {};
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

} // namespace

std::string Sha256Hex(std::span<const unsigned char> bytes) {
    DigestContext context = NewSha256();
    if (!context || EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1)
        return {};
    return FinishHex(context.get());
}

std::optional<TFileDigest> DigestRegularFile(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps it from blocking on
    // a FIFO; the regular-file check follows in the fd overload.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    // The build-time packer compiles this file on its own, without the project's descriptor class.
    struct FdGuard {
        int fd;
        ~FdGuard() { ::close(fd); }
    } guard{fd};
    return DigestRegularFile(fd);
}

std::optional<TFileDigest> DigestRegularFile(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    DigestContext context = NewSha256();
    if (!context)
        return std::nullopt;
    std::vector<unsigned char> buffer(1 << 20);
    uint64_t size = 0;
    for (;;) {
        // pread at the running count reads from offset 0 whatever the descriptor's position, and
        // leaves that position unchanged; the size reported is the bytes actually read, so an
        // empty file gives size 0.
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n)) != 1)
            return std::nullopt;
        size += static_cast<uint64_t>(n);
    }
    TFileDigest digest;
    digest.size = size;
    digest.sha256 = FinishHex(context.get());
    if (digest.sha256.empty())
        return std::nullopt;
    return digest;
}
