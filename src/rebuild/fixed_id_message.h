// The message type for the input message: saving it never creates or
// changes a Message-ID field.
#pragma once

#include "mime/mime_message.h"

namespace mailunwrap {

class FixedIdMessage : public MimeMessage {
public:
    explicit FixedIdMessage(InputStream& in) : MimeMessage(in) {}
    void updateMessageID() override;
};

}  // namespace mailunwrap
