/*
 * Wraps a compressed packet body in a stream that decompresses on demand, chosen by algorithm
 * number: 0 passes octets through, 1 inflates raw deflate, 2 inflates zlib data, 3 decompresses
 * bzip2, and any other number raises OpenPgpFailure. Each stream borrows the body, so the body
 * must outlive it. It pulls up to kInputBufferSize octets into its own buffer only once the
 * library has consumed the previous chunk. A read returns as soon as some output is produced, and
 * after the end-of-stream marker every further read returns 0.
 */
#include "openpgp/decompression.h"

#include <bzlib.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "base/failures.h"

namespace mailunwrap {

namespace {

constexpr std::size_t kInputBufferSize = 16384;

class PassThroughStream : public InputStream {
public:
    explicit PassThroughStream(InputStream& in) : in_(in) {}
    std::size_t read(std::uint8_t* buf, std::size_t n) override { return in_.read(buf, n); }
    int readByte() override { return in_.readByte(); }

private:
    InputStream& in_;
};

// Inflates raw deflate data (RFC 1951) or zlib data (RFC 1950), pulling the
// compressed input as the output is asked for.
class InflateStream : public InputStream {
public:
    InflateStream(InputStream& in, bool zlibFormat) : in_(in), input_(kInputBufferSize) {
        std::memset(&z_, 0, sizeof z_);
        // A negative window size makes zlib expect raw deflate, with no zlib header or checksum.
        if (inflateInit2(&z_, zlibFormat ? MAX_WBITS : -MAX_WBITS) != Z_OK) {
            throw RuntimeFailure("cannot set up the inflater");
        }
    }
    ~InflateStream() override { inflateEnd(&z_); }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;

    std::size_t read(std::uint8_t* buf, std::size_t n) override {
        if (finished_ || n == 0) return 0;
        // zlib counts in uInt, so a larger request is capped and simply returns fewer octets.
        n = std::min<std::size_t>(n, UINT_MAX);
        z_.next_out = buf;
        z_.avail_out = static_cast<uInt>(n);
        while (true) {
            // New input is fetched only when zlib has consumed the previous chunk. A zero-length
            // read marks the input ended and is not retried.
            if (z_.avail_in == 0 && !inputEnded_) {
                std::size_t got = in_.read(input_.data(), input_.size());
                if (got == 0) {
                    inputEnded_ = true;
                } else {
                    z_.next_in = input_.data();
                    z_.avail_in = static_cast<uInt>(got);
                }
            }
            // Remembered to detect a call that consumes nothing, which would otherwise loop
            // forever.
            const uInt inBefore = z_.avail_in;
            int rc = inflate(&z_, Z_NO_FLUSH);
            std::size_t produced = n - z_.avail_out;
            if (rc == Z_STREAM_END) {
                // Whatever follows the compressed stream is left unread.
                finished_ = true;
                return produced;
            }
            if (rc == Z_NEED_DICT) throw IOFailure("preset dictionary required");
            if (rc == Z_DATA_ERROR) throw IOFailure(z_.msg != nullptr ? z_.msg : "invalid compressed data");
            if (rc == Z_MEM_ERROR) throw RuntimeFailure("out of memory while inflating");
            // Z_BUF_ERROR only means no progress was possible in this call. The checks below
            // decide whether that is the end of input or a stall.
            if (rc != Z_OK && rc != Z_BUF_ERROR) throw IOFailure("inflate error " + std::to_string(rc));
            if (produced > 0) return produced;
            // The input is exhausted but the stream end was never reached, so the data is cut
            // short.
            if (z_.avail_in == 0 && inputEnded_) throw EndOfInputFailure("Unexpected end of ZIP input stream");
            if (z_.avail_in == inBefore && inBefore > 0) throw IOFailure("inflater makes no progress");
        }
    }

private:
    InputStream& in_;
    std::vector<std::uint8_t> input_;
    z_stream z_;
    bool inputEnded_ = false;
    bool finished_ = false;
};

// Decompresses a bzip2 stream. The "BZ" signature is checked when the stream
// is made; a wrong "h" or block-size digit after it gives empty data.
class Bzip2Stream : public InputStream {
public:
    explicit Bzip2Stream(InputStream& in) : in_(in), input_(kInputBufferSize) {
        std::memset(&bz_, 0, sizeof bz_);
        // The four header octets are read up front; fewer come back when the data ends early.
        std::size_t got = readUpTo(in_, input_.data(), 4);
        // A wrong signature fails here only when both signature octets were read. With fewer than
        // two, the truncated case below applies.
        if (got >= 2 && (input_[0] != 'B' || input_[1] != 'Z')) {
            throw OpenPgpFailure("I/O problem with stream: " + IOFailure("Not a BZIP2 marked stream").report());
        }
        if (got < 4) {
            truncated_ = true;  // reported when the data is read
            return;
        }
        if (input_[2] != 'h' || input_[3] < '1' || input_[3] > '9') {
            finished_ = true;
            return;
        }
        if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) throw RuntimeFailure("cannot set up the bzip2 decompressor");
        initialised_ = true;
        // The header octets already read are handed to the decompressor first, since it still
        // needs them.
        bz_.next_in = reinterpret_cast<char*>(input_.data());
        bz_.avail_in = 4;
    }
    ~Bzip2Stream() override {
        if (initialised_) BZ2_bzDecompressEnd(&bz_);
    }
    Bzip2Stream(const Bzip2Stream&) = delete;
    Bzip2Stream& operator=(const Bzip2Stream&) = delete;

    std::size_t read(std::uint8_t* buf, std::size_t n) override {
        // A short header is reported here, on the first read, rather than when the stream is made.
        if (truncated_) throw IOFailure("CRC Error");
        if (finished_ || n == 0) return 0;
        n = std::min<std::size_t>(n, UINT_MAX);
        bz_.next_out = reinterpret_cast<char*>(buf);
        bz_.avail_out = static_cast<unsigned>(n);
        while (true) {
            if (bz_.avail_in == 0 && !inputEnded_) {
                std::size_t got = in_.read(input_.data(), input_.size());
                if (got == 0) {
                    inputEnded_ = true;
                } else {
                    bz_.next_in = reinterpret_cast<char*>(input_.data());
                    bz_.avail_in = static_cast<unsigned>(got);
                }
            }
            unsigned inBefore = bz_.avail_in;
            int rc = BZ2_bzDecompress(&bz_);
            std::size_t produced = n - bz_.avail_out;
            if (rc == BZ_STREAM_END) {
                finished_ = true;
                return produced;
            }
            if (rc == BZ_MEM_ERROR) throw RuntimeFailure("out of memory while decompressing bzip2 data");
            // Any other code, such as a data or magic error, is reported with the same message.
            if (rc != BZ_OK) throw IOFailure("CRC Error");
            if (produced > 0) return produced;
            // No progress although input was there, or no input left: the
            // stream ends before its end-of-stream marker.
            if (bz_.avail_in == inBefore && (inputEnded_ || inBefore > 0)) throw IOFailure("CRC Error");
        }
    }

private:
    InputStream& in_;
    std::vector<std::uint8_t> input_;
    bz_stream bz_;
    bool initialised_ = false;
    bool inputEnded_ = false;
    bool truncated_ = false;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<InputStream> decompressingStream(int algorithm, InputStream& body) {
    switch (algorithm) {
        case 0:
            return std::make_unique<PassThroughStream>(body);
        case 1:
            return std::make_unique<InflateStream>(body, false);
        case 2:
            return std::make_unique<InflateStream>(body, true);
        case 3:
            return std::make_unique<Bzip2Stream>(body);
        default:
            throw OpenPgpFailure("can't recognise compression algorithm: " + std::to_string(algorithm));
    }
}

}  // namespace mailunwrap
