#include "rebuild/message_rebuild.h"

namespace mailunwrap {

bool rebuildAndWrite(MimeMessage&, ByteBuffer&, const std::vector<PGPSignature>&, OutputStream&) { return false; }

}  // namespace mailunwrap
