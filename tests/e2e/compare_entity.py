#!/usr/bin/env python3
"""Checks, with Python's own MIME parser, that a message written by
mailunwrap carries the decrypted entity: same media type, same decoded
content (for multiparts: the same parts), and, for multipart/signed output,
the entity as first part and an armored signature as second.

usage: compare_entity.py OUTPUT ENTITY [signed]
"""
import email
import sys
from email import policy


def parse(path):
    with open(path, "rb") as f:
        return email.message_from_binary_file(f, policy=policy.compat32)


def leaves(msg):
    if msg.is_multipart():
        out = []
        for p in msg.get_payload():
            out.extend(leaves(p))
        return out
    data = msg.get_payload(decode=True)
    if msg.get_content_maintype() == "text":
        # Python's parser gives unencoded text with LF line ends: compare
        # text with line ends made alike.
        data = data.replace(b"\r\n", b"\n")
    return [(msg.get_content_type(), data)]


def main():
    out, entity = parse(sys.argv[1]), parse(sys.argv[2])
    if len(sys.argv) > 3 and sys.argv[3] == "signed":
        assert out.get_content_type() == "multipart/signed", out.get_content_type()
        first, sig = out.get_payload()
        assert sig.get_content_type() == "application/pgp-signature"
        assert b"-----BEGIN PGP SIGNATURE-----" in sig.get_payload(decode=True)
        out = first
    assert out.get_content_type() == entity.get_content_type(), (out.get_content_type(), entity.get_content_type())
    a, b = leaves(out), leaves(entity)
    assert a == b, "decoded content differs"
    print("ok")


main()
