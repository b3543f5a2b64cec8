#include "keys/secret_key_rings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/failures.h"
#include "crypto/secure_bytes.h"
#include "openpgp/pgp_object_factory.h"

namespace mailunwrap {

namespace {

std::string reason(int err) { return std::strerror(err); }

// A file opened for reading and read through a buffer in secret memory: a
// ring file holds unprotected keys in the clear, and the buffer is wiped
// when it is freed, at the end of loading. close() reports a failure to
// close; the destructor closes silently if close() was not reached.
class RingFile : public InputStream {
public:
    // Only a regular file is read. The open does not wait: a FIFO without a
    // writer (or a terminal) would otherwise hold the delivery up for good.
    explicit RingFile(const std::string& path) : path_(path), buf_(kBufferSize) {
        do {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) throw FileNotFoundFailure(path + " (" + reason(errno) + ")");
        struct stat st;
        if (::fstat(fd_, &st) != 0) fail(reason(errno));
        if (S_ISDIR(st.st_mode)) fail(reason(EISDIR));
        if (!S_ISREG(st.st_mode)) fail("Not a regular file");
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    }
    ~RingFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    RingFile(const RingFile&) = delete;
    RingFile& operator=(const RingFile&) = delete;

    std::size_t read(std::uint8_t* out, std::size_t n) override {
        if (n == 0) return 0;
        if (pos_ == len_ && !fill()) return 0;
        std::size_t k = std::min(n, len_ - pos_);
        std::memcpy(out, buf_.data() + pos_, k);
        pos_ += k;
        return k;
    }
    int readByte() override {
        if (pos_ == len_ && !fill()) return -1;
        return buf_[pos_++];
    }

    void close() {
        int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR) throw IOFailure(path_ + " (" + reason(errno) + ")");
    }

private:
    static constexpr std::size_t kBufferSize = 4096;  // a block of the secret arena, no mapping of its own
    [[noreturn]] void fail(const std::string& why) {
        ::close(fd_);
        fd_ = -1;
        throw FileNotFoundFailure(path_ + " (" + why + ")");
    }
    bool fill() {
        ssize_t got;
        do {
            got = ::read(fd_, buf_.data(), buf_.size());
        } while (got < 0 && errno == EINTR);
        if (got < 0) throw IOFailure(path_ + " (" + reason(errno) + ")");
        pos_ = 0;
        len_ = static_cast<std::size_t>(got);
        return got > 0;
    }

    std::string path_;
    int fd_ = -1;
    SecureBytes buf_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

}  // namespace

std::string secretKeyRingPath() {
    const char* home = std::getenv("HOME");
    std::string dir = home ? home : "";
    if (dir.empty()) {
        uid_t uid = ::getuid();
        if (const passwd* pw = ::getpwuid(uid); pw && pw->pw_dir) dir = pw->pw_dir;
        if (dir.empty())
            throw FileNotFoundFailure("no home directory: HOME is not set and user id " + std::to_string(uid) +
                                      " has no home directory in the password database");
    }
    return dir + "/.gnupg/secring.gpg";
}

std::unique_ptr<PGPSecretKeyRing> nextSecretKeyRing(PGPObjectFactory& factory) {
    std::unique_ptr<PGPObject> object = factory.nextObject();
    if (!object) return nullptr;
    auto ring = downcast<PGPSecretKeyRing>(object);
    if (!ring) throw OpenPgpFailure(std::string(object->typeName()) + " found where PGPSecretKeyRing expected");
    return ring;
}

PGPSecretKeyRingCollection loadSecretKeyRings(const std::string& path) {
    // The reader owns the file; `file` stays at hand to close it.
    auto owned = std::make_unique<RingFile>(path);
    RingFile& file = *owned;
    // The points of its EC keys are checked here, and only here.
    PGPObjectFactory factory(std::move(owned), KeyPoints::Checked);
    PGPSecretKeyRingCollection rings;
    try {
        while (auto ring = nextSecretKeyRing(factory)) rings.add(std::move(ring));
    } catch (const std::bad_alloc&) {
        // Out of memory stays the failure passed on, whatever closing says.
        try {
            file.close();
        } catch (const Failure&) {}
        throw;
    } catch (...) {
        // Closing comes first; its own failure, if any, is the one passed on.
        file.close();
        throw;
    }
    file.close();
    return rings;
}

}  // namespace mailunwrap
