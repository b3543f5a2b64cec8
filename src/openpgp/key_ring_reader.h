// Readers for the key objects of an OpenPGP packet stream: transferable
// secret keys (RFC 4880 §11.2), transferable public keys (§11.1) and lone
// public subkeys. Each is called with the stream positioned at the object's
// first packet and reads exactly the packets that belong to it.
#pragma once

#include <memory>

#include "openpgp/bcpg_input_stream.h"
#include "openpgp/pgp_object.h"
#include "openpgp/public_key_packet.h"

namespace mailunwrap {

// `points`: whether the points of EC keys are checked (PublicKeyPacket).
// Tag 5: a PGPSecretKeyRing.
std::unique_ptr<PGPObject> readSecretKeyRing(BcpgInputStream& in, KeyPoints points = KeyPoints::Unchecked);
// Tag 6: a PGPPublicKeyRing.
std::unique_ptr<PGPObject> readPublicKeyRing(BcpgInputStream& in, KeyPoints points = KeyPoints::Unchecked);
// Tag 14: a PGPPublicKey.
std::unique_ptr<PGPObject> readPublicSubkey(BcpgInputStream& in, KeyPoints points = KeyPoints::Unchecked);

}  // namespace mailunwrap
