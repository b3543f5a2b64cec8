/*
 * Builds a message from a stream. readHeaderBlock takes the headers and any bytes read past them,
 * then the rest of the stream is appended in 64 KiB chunks to one growing buffer whose storage
 * becomes the body range. Message-ID values come from generateMessageId.
 */
#include "mime/mime_message.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

#include "base/byte_buffer.h"
#include "base/failures.h"

namespace mailunwrap {

MimeMessage::MimeMessage(InputStream& in) {
    StreamHeaders read = readHeaderBlock(in);
    headers_ = std::move(read.headers);
    // The body grows in place (see ByteBuffer), so a large message is never
    // held twice while it is read.
    ByteBuffer body;
    // An incomplete header block leaves the body empty and reads nothing further.
    if (read.complete) {
        body.write(read.rest.data(), read.rest.size());
        read.rest = {};
        try {
            constexpr std::size_t kChunk = 65536;
            for (;;) {
                std::size_t r = in.read(body.appendSpace(kChunk), kChunk);
                if (r == 0) break;
                body.commit(r);
            }
        } catch (const IOFailure& e) {
            throw MimeFailure("IOException", e);
        }
    }
    std::size_t size = body.size();
    body_ = ByteRange(body.release(), 0, size);
}

void MimeMessage::updateMessageID() { headers_.set("Message-ID", generateMessageId()); }

std::string generateMessageId() {
    static std::atomic<unsigned long> counter{0};
    static const unsigned long long nonce = std::random_device{}();
    char host[256] = "localhost";
    // gethostname may leave no terminator when it truncates, so the last byte is set to one.
    if (gethostname(host, sizeof host - 1) != 0) std::snprintf(host, sizeof host, "localhost");
    host[sizeof host - 1] = '\0';
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // A per-process random nonce, an atomic counter and the time in milliseconds keep values
    // apart, giving <nonce.counter.millis@host>.
    return "<" + std::to_string(nonce) + "." + std::to_string(counter++) + "." + std::to_string(millis) + "@" + host +
           ">";
}

}  // namespace mailunwrap
