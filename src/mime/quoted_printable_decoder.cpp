/*
 * Decodes quoted-printable while the data is read, taking bytes one at a time from a
 * BufferedSource and using peek to look at space runs and escape digits. A run of spaces that is
 * still held back lives in spacesToWrite_, so it can spill into the next read call.
 */
#include "mime/quoted_printable_decoder.h"

namespace mailunwrap {

namespace {

int hexValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::size_t QuotedPrintableDecoderStream::read(std::uint8_t* buf, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
        if (spacesToWrite_ > 0) {
            --spacesToWrite_;
            buf[done++] = ' ';
            continue;
        }
        int c = src_.get();
        if (c < 0) break;
        if (c == ' ') {
            // Count the run; it is dropped when a line end follows it.
            std::size_t run = 1;
            while (src_.peek() == ' ') {
                src_.skip(1);
                ++run;
            }
            int next = src_.peek();
            // Example: "a␣␣CR LF" drops both spaces, while "a␣␣b" sets spacesToWrite_ to 2 and the
            // loop writes them before 'b'.
            if (next != '\r' && next != '\n') spacesToWrite_ = run;
            continue;
        }
        if (c == '=') {
            int a = src_.peek(0);
            if (a == '\r') {
                src_.skip(1);
                if (src_.peek() == '\n') src_.skip(1);
                continue;
            }
            if (a == '\n') {
                src_.skip(1);
                continue;
            }
            int hi = hexValue(a);
            // When either following byte is not a hexadecimal digit, the '=' falls through and is
            // written literally, and the following bytes are read normally.
            int lo = hi < 0 ? -1 : hexValue(src_.peek(1));
            if (lo >= 0) {
                src_.skip(2);
                buf[done++] = static_cast<std::uint8_t>(hi * 16 + lo);
                continue;
            }
        }
        buf[done++] = static_cast<std::uint8_t>(c);
    }
    return done;
}

}  // namespace mailunwrap
