#include "compress/decompression.h"

#include <bzlib.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/failures.h"

namespace mailunwrap {

namespace {

constexpr std::size_t kInputBufferSize = 16384;

class PassThroughStream : public InputStream {
public:
    explicit PassThroughStream(std::unique_ptr<InputStream> in) : in_(std::move(in)) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override { return in_->read(buf, n); }
    int readByte() override { return in_->readByte(); }

private:
    std::unique_ptr<InputStream> in_;
};

// The compressed input of a decompressor, read in blocks as the library
// uses it up.
class CompressedInput {
public:
    explicit CompressedInput(std::unique_ptr<InputStream> in)
        : in_(std::move(in)), block_(std::make_unique_for_overwrite<std::uint8_t[]>(kInputBufferSize)) {}

    InputStream& stream() { return *in_; }
    std::uint8_t* block() { return block_.get(); }
    // The underlying stream has returned 0.
    bool ended() const { return ended_; }

    // When the library has used all it was given, points it at the next
    // block; at the end of the input leaves it empty and ended() true.
    template <typename Byte, typename Count>
    void topUp(Byte*& next, Count& avail) {
        if (avail != 0 || ended_) return;
        const std::size_t got = in_->read(block_.get(), kInputBufferSize);
        if (got == 0) {
            ended_ = true;
            return;
        }
        next = reinterpret_cast<Byte*>(block_.get());
        avail = static_cast<Count>(got);
    }

private:
    std::unique_ptr<InputStream> in_;
    std::unique_ptr<std::uint8_t[]> block_;  // not zero-filled: read() fills what is used
    bool ended_ = false;
};

// Inflates raw deflate data (RFC 1951) or zlib data (RFC 1950), pulling the
// compressed input as the output is asked for. ISA-L's inflater decodes
// several symbols per table look-up, about twice zlib's speed on the
// literal-heavy data that compressed mail mostly is. The zlib header is
// checked here, as zlib checks it (ISA-L does not test its check bits); ISA-L
// checks the Adler-32 trailer. A distance is refused when it reaches back
// before the first octet of the data, not when it only exceeds the window
// the header declares.
class InflateStream : public InputStream {
public:
    InflateStream(std::unique_ptr<InputStream> in, bool zlibFormat)
        : input_(std::move(in)), state_(std::make_unique_for_overwrite<inflate_state>()), zlibHeader_(zlibFormat) {
        isal_inflate_init(state_.get());
        state_->crc_flag = zlibFormat ? ISAL_ZLIB_NO_HDR_VER : ISAL_DEFLATE;
    }

    std::size_t read(std::uint8_t* buf, std::size_t n) override {
        if (finished_ || n == 0) return 0;
        inflate_state& s = *state_;
        if (zlibHeader_) {
            readZlibHeader();
            zlibHeader_ = false;
        }
        n = std::min<std::size_t>(n, UINT32_MAX);
        s.next_out = buf;
        s.avail_out = static_cast<std::uint32_t>(n);
        while (true) {
            input_.topUp(s.next_in, s.avail_in);
            const std::uint32_t inBefore = s.avail_in;
            int rc = isal_inflate(&s);
            std::size_t produced = n - s.avail_out;
            if (rc != ISAL_DECOMP_OK) fail(rc);
            if (s.block_state == ISAL_BLOCK_FINISH) {
                // Whatever follows the compressed stream is left unread.
                finished_ = true;
                return produced;
            }
            if (produced > 0) return produced;
            if (s.avail_in == 0 && input_.ended()) throw EndOfInputFailure("Unexpected end of ZIP input stream");
            if (s.avail_in == inBefore && inBefore > 0) throw IOFailure("inflater makes no progress");
        }
    }

private:
    // RFC 1950 §2.2: CMF and FLG, a multiple of 31 together; method 8 with a
    // window of at most 32 KiB; no preset dictionary.
    void readZlibHeader() {
        std::uint8_t h[2];
        if (readUpTo(input_.stream(), h, 2) < 2) throw EndOfInputFailure("Unexpected end of ZIP input stream");
        if ((h[0] << 8 | h[1]) % 31 != 0) throw IOFailure("incorrect header check");
        if ((h[0] & 0x0f) != 8) throw IOFailure("unknown compression method");
        if ((h[0] >> 4) > 7) throw IOFailure("invalid window size");
        if (h[1] & 0x20) throw IOFailure("preset dictionary required");
    }

    [[noreturn]] static void fail(int rc) {
        // The zlib header is read above, so ISA-L never sees one.
        switch (rc) {
        case ISAL_INCORRECT_CHECKSUM: throw IOFailure("incorrect data check");
        case ISAL_INVALID_BLOCK: throw IOFailure("invalid deflate block");
        case ISAL_INVALID_SYMBOL: throw IOFailure("invalid code in deflate data");
        case ISAL_INVALID_LOOKBACK: throw IOFailure("invalid distance too far back");
        default: throw IOFailure("inflate error " + std::to_string(rc));
        }
    }

    CompressedInput input_;
    // Large (its own window and buffers) and not zero-filled: isal_inflate_init
    // sets what the inflater reads before writing, and a short message
    // touches only the pages it uses.
    std::unique_ptr<inflate_state> state_;
    bool zlibHeader_;  // still to be read
    bool finished_ = false;
};

// Decompresses a bzip2 stream. The "BZ" signature is checked when the stream
// is made; a wrong "h" or block-size digit after it gives empty data.
class Bzip2Stream : public InputStream {
public:
    explicit Bzip2Stream(std::unique_ptr<InputStream> in) : input_(std::move(in)) {
        std::memset(&bz_, 0, sizeof bz_);
        std::uint8_t* const magic = input_.block();
        std::size_t got = readUpTo(input_.stream(), magic, 4);
        if (got >= 2 && (magic[0] != 'B' || magic[1] != 'Z')) {
            throw OpenPgpFailure("I/O problem with stream: " + IOFailure("Not a BZIP2 marked stream").report());
        }
        if (got < 4) {
            truncated_ = true;  // reported when the data is read
            return;
        }
        if (magic[2] != 'h' || magic[3] < '1' || magic[3] > '9') {
            finished_ = true;
            return;
        }
        int rc = BZ2_bzDecompressInit(&bz_, 0, 0);
        if (rc == BZ_MEM_ERROR) throw std::bad_alloc();
        if (rc != BZ_OK) throw RuntimeFailure("cannot set up the bzip2 decompressor");
        initialised_ = true;
        bz_.next_in = reinterpret_cast<char*>(magic);
        bz_.avail_in = 4;
    }
    ~Bzip2Stream() override {
        if (initialised_) BZ2_bzDecompressEnd(&bz_);
    }
    Bzip2Stream(const Bzip2Stream&) = delete;
    Bzip2Stream& operator=(const Bzip2Stream&) = delete;

    std::size_t read(std::uint8_t* buf, std::size_t n) override {
        if (truncated_) throw IOFailure("CRC Error");
        if (finished_ || n == 0) return 0;
        n = std::min<std::size_t>(n, UINT_MAX);
        bz_.next_out = reinterpret_cast<char*>(buf);
        bz_.avail_out = static_cast<unsigned>(n);
        while (true) {
            input_.topUp(bz_.next_in, bz_.avail_in);
            unsigned inBefore = bz_.avail_in;
            int rc = BZ2_bzDecompress(&bz_);
            std::size_t produced = n - bz_.avail_out;
            if (rc == BZ_STREAM_END) {
                finished_ = true;
                return produced;
            }
            if (rc == BZ_MEM_ERROR) throw std::bad_alloc();
            if (rc != BZ_OK) throw IOFailure("CRC Error");
            if (produced > 0) return produced;
            // No progress although input was there, or no input left: the
            // stream ends before its end-of-stream marker.
            if (bz_.avail_in == inBefore && (input_.ended() || inBefore > 0)) throw IOFailure("CRC Error");
        }
    }

private:
    CompressedInput input_;
    bz_stream bz_;
    bool initialised_ = false;
    bool truncated_ = false;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<InputStream> decompressingStream(int algorithm, std::unique_ptr<InputStream> body) {
    switch (algorithm) {
    case 0: return std::make_unique<PassThroughStream>(std::move(body));
    case 1: return std::make_unique<InflateStream>(std::move(body), false);
    case 2: return std::make_unique<InflateStream>(std::move(body), true);
    case 3: return std::make_unique<Bzip2Stream>(std::move(body));
    default: throw OpenPgpFailure("can't recognise compression algorithm: " + std::to_string(algorithm));
    }
}

}  // namespace mailunwrap
