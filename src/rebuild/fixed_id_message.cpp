#include "rebuild/fixed_id_message.h"

namespace mailunwrap {

void FixedIdMessage::updateMessageID() {}

}  // namespace mailunwrap
