/*
 * Defines the named constants and the two classification rules built from them. Each constant is a
 * function-local static, made on first call and returned by reference for the rest of the run.
 * multipart() has subtype "*", so its match accepts any multipart subtype. isComposite and
 * isNeverTransferDecoded differ only for message types other than rfc822.
 */
#include "mime/media_type_constants.h"

#include "base/ascii.h"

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

namespace {

bool isMessage(const MediaType& type) { return equalsIgnoreAsciiCase(type.primaryType(), "message"); }

}  // namespace

bool isComposite(const MediaType& type) {
    return multipart().match(type) || (isMessage(type) && equalsIgnoreAsciiCase(type.subType(), "rfc822"));
}

bool isNeverTransferDecoded(const MediaType& type) { return multipart().match(type) || isMessage(type); }

}  // namespace mailunwrap::media_types
