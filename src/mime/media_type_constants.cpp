#include "mime/media_type_constants.h"

namespace mailunwrap::media_types {

const MediaType& multipart() {
    static const MediaType t("multipart", "*");
    return t;
}

const MediaType& multipart_encrypted() {
    static const MediaType t("multipart", "encrypted");
    return t;
}

const MediaType& multipart_signed() {
    static const MediaType t("multipart", "signed");
    return t;
}

const MediaType& application_pgpencrypted() {
    static const MediaType t("application", "pgp-encrypted");
    return t;
}

const MediaType& application_octetstream() {
    static const MediaType t("application", "octet-stream");
    return t;
}

}  // namespace mailunwrap::media_types
