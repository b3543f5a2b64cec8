// An Internet message parsed from a byte stream: the header block and, as
// one shared byte array, every byte after it.
#pragma once

#include "base/streams.h"
#include "mime/mime_part.h"

namespace mailunwrap {

class MimeMessage : public MimePart {
public:
    // Reads the whole input. An I/O failure inside the header block raises
    // MimeFailure "Error in input stream", inside the body MimeFailure
    // "IOException", each wrapping it.
    explicit MimeMessage(InputStream& in);

    // Called by the save step after MIME-Version is set: gives the message
    // a newly generated unique Message-ID.
    virtual void updateMessageID();
};

// A unique "<...>" value for a Message-ID field.
std::string generateMessageId();

}  // namespace mailunwrap
