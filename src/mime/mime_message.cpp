#include "mime/mime_message.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <unistd.h>

#include "base/failures.h"

namespace mailunwrap {

MimeMessage::MimeMessage(InputStream& in) {
    StreamHeaders read = readHeaderBlock(in);
    headers_ = std::move(read.headers);
    auto body = std::make_shared<std::vector<std::uint8_t>>(std::move(read.rest));
    if (read.complete) {
        try {
            std::size_t used = body->size();
            for (;;) {
                if (body->size() - used < 8192) body->resize(std::max<std::size_t>(used + 65536, body->size() * 2));
                std::size_t r = in.read(body->data() + used, body->size() - used);
                if (r == 0) break;
                used += r;
            }
            body->resize(used);
        } catch (const IOFailure& e) {
            throw MimeFailure("IOException", e);
        }
    } else {
        body->clear();
    }
    body_ = ByteRange(std::move(body));
}

void MimeMessage::updateMessageID() { headers_.set("Message-ID", generateMessageId()); }

std::string generateMessageId() {
    static std::atomic<unsigned long> counter{0};
    static const unsigned long long nonce = std::random_device{}();
    char host[256] = "localhost";
    if (gethostname(host, sizeof host - 1) != 0) std::snprintf(host, sizeof host, "localhost");
    host[sizeof host - 1] = '\0';
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    return "<" + std::to_string(nonce) + "." + std::to_string(counter++) + "." + std::to_string(millis) + "@" +
           host + ">";
}

}  // namespace mailunwrap
