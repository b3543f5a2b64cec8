#!/usr/bin/env python3
"""Makes the seed inputs of the fuzz targets, one folder per target.

    tests/data/fuzz/make-seeds.py [--force]

Writes tests/data/fuzz/<target>/seed-*; inputs that fuzzing found (crash-*,
timeout-*, leak-*, copied there by scripts/fuzz) are left alone. Without
--force only missing seeds are made, so the gpg-made ones stay as they are.
The test suite replays every file of these folders (FuzzRegressions.*), and
scripts/fuzz starts each target from its folder.

Good messages come from the gpg fixtures of tests/data/gpg (encrypted to the
RSA key of the fuzz ring, fuzz/test-ring.gpg = tests/data/gpg/both.sec);
malformed ones are put together here from raw packets, with the helpers of
bench/hostile/make_inputs.py, and small versions of its hostile inputs.
Needs python3, gpg and gpg1.
"""
import base64
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import zlib
import bz2

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
DATA = os.path.join(ROOT, "tests", "data")

spec = importlib.util.spec_from_file_location("make_inputs", os.path.join(ROOT, "bench", "hostile", "make_inputs.py"))
hostile = importlib.util.module_from_spec(spec)
spec.loader.exec_module(hostile)
packet, packets, armor, dearmor, pgp_mime = hostile.packet, hostile.packets, hostile.armor, hostile.dearmor, hostile.pgp_mime

FORCE = "--force" in sys.argv[1:]


def read(*path):
    with open(os.path.join(DATA, *path), "rb") as f:
        return f.read()


def write(target, name, data):
    d = os.path.join(HERE, target)
    os.makedirs(d, exist_ok=True)
    path = os.path.join(d, "seed-" + name)
    if os.path.exists(path) and not FORCE:
        return
    with open(path, "wb") as f:
        f.write(data)


class Gpg:
    """gpg or gpg1 in a temporary home holding the RSA test key."""

    def __init__(self, program, secret=False):
        self.program = program
        self.home = tempfile.mkdtemp(prefix="mu-seeds.")
        os.chmod(self.home, 0o700)
        self.run(["--import", os.path.join(DATA, "gpg", "rsa.sec" if secret else "rsa.pub")])

    def run(self, args, stdin=None):
        cmd = [self.program, "--homedir", self.home, "--batch", "--quiet", "--no-tty", "--trust-model", "always",
               "--no-emit-version"] + args
        return subprocess.run(cmd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)

    def encrypt(self, data, args=()):
        return self.run(["--armor", "--encrypt", "-r", "rsa@example.org"] + list(args), data).stdout

    def close(self):
        if self.program == "gpg":
            subprocess.run(["gpgconf", "--homedir", self.home, "--kill", "all"], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.home, ignore_errors=True)


def replace_packet(binary, tag, make):
    """The packets of `binary` with the first one of `tag` replaced by
    make(body) (a whole packet)."""
    out, done = b"", False
    for t, raw, body in packets(binary):
        if t == tag and not done:
            raw, done = make(body), True
        out += raw
    return out


def entity(text):
    return b"Content-Type: text/plain; charset=us-ascii\r\n\r\n" + text + b"\r\n"


def literal(body, fmt=b"b"):
    return packet(11, fmt + b"\x00" + bytes(4) + body)


def compressed(algorithm, inner):
    data = {0: lambda d: d, 1: lambda d: zlib.compress(d)[2:-4], 2: zlib.compress, 3: bz2.compress}[algorithm](inner)
    return packet(8, bytes([algorithm]) + data)


# ---------------------------------------------------------------- decrypt
def decrypt_seeds(gpg, gpg1):
    for name in ["plain-ascii", "utf8", "mixed", "textmode", "elg", "cipher-3des", "cipher-twofish",
                 "cipher-idea", "compress-none", "compress-zip", "compress-bzip2", "nomdc", "signed-sha256",
                 "signed-two", "hidden", "multi", "protected", "base64-body"]:
        write("decrypt", name + ".eml", pgp_mime(read("gpg", "msg-%s.asc" % name)))
    for name in ["three-recipients", "password-and-key", "throw-keyids"]:
        write("decrypt", name + ".eml", pgp_mime(read("objects", name + ".asc")))
    write("decrypt", "example.eml", open(os.path.join(ROOT, "examples", "message.eml"), "rb").read())

    small = read("gpg", "msg-plain-ascii.asc")
    binary = dearmor(small)
    # The envelope: not encrypted, another protocol, one part only, the
    # payload in base64, a Content-Type that does not parse.
    write("decrypt", "plain.eml", b"From: a@example.org\r\nContent-Type: text/plain\r\n\r\nhello\r\n")
    write("decrypt", "other-protocol.eml",
          pgp_mime(small).replace(b'protocol="application/pgp-encrypted"', b'protocol="application/pkcs7-mime"'))
    write("decrypt", "one-part.eml",
          b'Content-Type: multipart/encrypted; protocol="application/pgp-encrypted"; boundary=b\r\n\r\n'
          b"--b\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n--b--\r\n")
    b64 = base64.encodebytes(small).replace(b"\n", b"\r\n")
    write("decrypt", "payload-base64.eml",
          pgp_mime(b"").replace(b"Content-Type: application/octet-stream\r\n\r\n\r\n",
                                b"Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" + b64))
    write("decrypt", "bad-content-type.eml", pgp_mime(small).replace(b"boundary=b", b"boundary=b; =;"))
    # The armor: a wrong checksum, cut short, not armored at all.
    lines = small.split(b"\n")
    crc = [i for i, l in enumerate(lines) if l.startswith(b"=")][0]
    bad = list(lines)
    bad[crc] = b"=AAAA"
    write("decrypt", "armor-bad-crc.eml", pgp_mime(b"\n".join(bad)))
    write("decrypt", "armor-truncated.eml", pgp_mime(small[:len(small) // 2]))
    write("decrypt", "payload-binary.eml", pgp_mime(binary))
    # Packets: the data cut short, one changed octet in the integrity-
    # protected data, an ECDH entry for the ring's key, an entry for no key
    # of the ring, tag 9 under AES (gpg1, refused) and CAST5 (decrypts).
    write("decrypt", "data-truncated.eml", pgp_mime(armor(binary[:-30])))
    flipped = bytearray(binary)
    flipped[-5] ^= 0x40
    write("decrypt", "mdc-mismatch.eml", pgp_mime(armor(bytes(flipped))))
    ecdh = replace_packet(binary, 1, lambda body: packet(1, body[:9] + b"\x12" + body[10:]))
    write("decrypt", "ecdh-entry.eml", pgp_mime(armor(ecdh)))
    unknown = replace_packet(binary, 1, lambda body: packet(1, body[:1] + bytes(range(1, 9)) + body[9:]))
    write("decrypt", "unknown-key.eml", pgp_mime(armor(unknown)))
    text = entity(b"hello from gpg1")
    write("decrypt", "gpg1-aes-nomdc.eml", pgp_mime(gpg1.encrypt(text, ["--disable-mdc", "--cipher-algo", "AES"])))
    write("decrypt", "gpg1-cast5-nomdc.eml", pgp_mime(gpg1.encrypt(text, ["--disable-mdc", "--cipher-algo", "CAST5"])))
    # Small versions of the hostile inputs: many parts in the envelope and
    # in the entity, a bzip2 bomb (1 MiB of zeros), ten wildcard entries,
    # one-octet partial lengths.
    parts = b"".join(b"--p\r\n\r\n%d\r\n" % i for i in range(300)) + b"--p--\r\n"
    write("decrypt", "parts-envelope.eml",
          b'Content-Type: multipart/encrypted; protocol="application/pgp-encrypted"; boundary=p\r\n\r\n' + parts)
    write("decrypt", "parts-entity.eml", pgp_mime(gpg.encrypt(b"Content-Type: multipart/mixed; boundary=p\r\n\r\n" + parts)))
    write("decrypt", "bzip2-bomb.eml",
          pgp_mime(gpg.encrypt(b"Content-Type: application/octet-stream\r\n\r\n" + bytes(1 << 20),
                               ["--compress-algo", "bzip2"])))
    write("decrypt", "wildcard-10.eml", pgp_mime(hostile.wildcard_entries(count=10)[0]))
    one_octet = dearmor(gpg.encrypt(entity(b"x" * 300), ["--compress-algo", "none"]))
    out = b""
    for tag, raw, body in packets(one_octet):
        out += hostile.one_byte_chunks(tag, body) if tag == 18 else raw
    write("decrypt", "partial-1byte.eml", pgp_mime(armor(out)))


# ------------------------------------------------------------------ armor
def armor_seeds():
    for name in ["plain-ascii", "signed-two", "nomdc", "compress-bzip2", "hidden", "multi", "elg"]:
        write("armor", name + ".asc", read("gpg", "msg-%s.asc" % name))
    for name in ["password-and-key", "three-recipients"]:
        write("armor", name + ".asc", read("objects", name + ".asc"))
    write("armor", "public-keys.asc", armor(read("objects", "public-keys.pgp")).replace(b"MESSAGE", b"PUBLIC KEY BLOCK"))
    write("armor", "key-ring.asc", read("keys", "rsa_armored.asc"))
    sigs = read("objects", "sig-rsa-sha256.sig") + read("objects", "sig-dsa-sha512.sig")
    write("armor", "signatures.asc", armor(sigs).replace(b"MESSAGE", b"SIGNATURE"))
    small = read("gpg", "msg-plain-ascii.asc")
    write("armor", "headers.asc", small.replace(b"-----\n\n", b"-----\nVersion: Test\nComment: two header lines\n\n", 1))
    write("armor", "crlf.asc", small.replace(b"\n", b"\r\n"))
    write("armor", "no-crc.asc", b"\n".join(l for l in small.split(b"\n") if not l.startswith(b"=")))
    write("armor", "bad-crc.asc", small.replace(b"\n=", b"\n=AAAA\n=", 1))
    write("armor", "truncated.asc", small[: len(small) * 2 // 3])
    write("armor", "bad-base64.asc", small.replace(b"\n\n", b"\n\n*%$\n", 1))
    write("armor", "no-blank-line.asc", small.replace(b"-----\n\n", b"-----\n", 1))
    write("armor", "text-before.asc", b"Some text before the armor.\n\n" + small)
    write("armor", "clearsigned.asc",
          b"-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA256\n\nhello\n- -- dash-escaped\n" +
          armor(read("objects", "sig-rsa-sha256.sig")).replace(b"MESSAGE", b"SIGNATURE"))
    # Objects inside: a marker, an experimental packet, a tag that names no
    # object, compressed data with every algorithm, a literal packet.
    write("armor", "objects.asc",
          armor(packet(10, b"PGP") + packet(60, b"x") + compressed(1, literal(b"zip")) +
                compressed(2, literal(b"zlib")) + compressed(3, literal(b"bzip2")) + compressed(0, literal(b"none"))))
    write("armor", "unknown-tag.asc", armor(literal(b"a") + packet(17, b"attribute")))
    write("armor", "compression-4.asc", armor(packet(8, b"\x04" + bytes(10))))
    write("armor", "binary.pgp", dearmor(small))


# ------------------------------------------------------------------- ring
def ring_seeds():
    for name in ["rsa", "rsa_more", "dsa_elgamal", "passphrase", "ecdsa_ecdh", "ed25519", "rsa_cv25519",
                 "rsa_public", "several", "empty", "truncated"]:
        write("ring", name + ".gpg", read("keys", name + ".gpg"))
    write("ring", "rsa_armored.asc", read("keys", "rsa_armored.asc"))
    write("ring", "protected.gpg", read("gpg", "protected.sec"))
    rsa = read("gpg", "rsa.sec")
    # One changed octet in the secret values' checksum; an unknown public
    # key algorithm; an unknown S2K usage octet; a v3 version octet.
    ps = packets(rsa)
    key = ps[0][2]
    write("ring", "checksum-off.gpg", packet(5, key[:-1] + bytes([key[-1] ^ 1])) + b"".join(p[1] for p in ps[1:]))
    write("ring", "unknown-algorithm.gpg", packet(5, key[:5] + b"\x63" + key[6:]))
    pub_len = len(packets(read("gpg", "rsa.pub"))[0][2])
    write("ring", "unknown-usage.gpg", packet(5, key[:pub_len] + b"\x07" + key[pub_len + 1:]))
    write("ring", "version-3.gpg", packet(5, b"\x03" + key[1:]))
    write("ring", "user-id-first.gpg", b"".join(p[1] for p in ps[1:2]) + ps[0][1])
    write("ring", "marker-between.gpg", ps[0][1] + packet(10, b"PGP") + b"".join(p[1] for p in ps[1:]))


# ------------------------------------------------------------ data_packet
def data_packet_seeds(gpg_secret):
    # Algorithm 0: the body is the plaintext, so the decrypted content can be
    # anything. Input: tag selector (odd: 18), key length, session block
    # (algorithm octet and key, checksum added by the target), body.
    def plain(name, body, tag=18):
        write("data_packet", name, bytes([tag & 1, 1, 0]) + body)

    sig = read("objects", "sig-rsa-sha256.sig")
    ops = packet(4, b"\x03\x00\x08\x01" + bytes(range(1, 9)) + b"\x01")
    plain("literal", literal(b"hello"))
    plain("literal-tag9", literal(b"hello"), tag=9)
    plain("literal-text", literal(b"line\r\nline\r\n", b"t"))
    plain("two-literals", literal(b"ab") + literal(b"cd"))
    plain("empty", b"")
    plain("signed", ops + literal(b"signed") + sig + read("objects", "sig-dsa-sha256.sig"))
    plain("signed-zlib", compressed(2, ops + literal(b"signed") + sig))
    plain("zip", compressed(1, literal(b"zip")))
    plain("bzip2", compressed(3, literal(b"bzip2" * 100)))
    plain("uncompressed", compressed(0, literal(b"none")))
    plain("nested", compressed(1, ops + compressed(2, literal(b"inner"))))
    plain("compressed-first-inside", compressed(1, compressed(1, literal(b"x"))))
    plain("literal-then-compressed", literal(b"a") + compressed(1, literal(b"b")))
    plain("after-compressed", compressed(1, literal(b"a")) + sig + packet(10, b"PGP"))
    plain("marker", packet(10, b"PGP") + literal(b"x"))
    plain("public-key-ring", literal(b"x") + read("objects", "public-keys.pgp")[:600])
    plain("compression-4", packet(8, b"\x04" + bytes(10)))
    plain("tag-9-inside", literal(b"x") + packet(9, bytes(20)))
    plain("truncated-zlib", packet(8, b"\x02" + zlib.compress(literal(bytes(5000)))[:20]))
    corrupt = bytearray(bz2.compress(literal(b"a" * 5000 + b"tail")))
    corrupt[len(corrupt) // 2] ^= 0x55
    plain("corrupt-bzip2", packet(8, b"\x03" + bytes(corrupt)))
    plain("not-bzip2", packet(8, b"\x03XY" + bytes(10)))
    plain("bzip2-bad-block-size", packet(8, b"\x03BZh0" + bytes(10)))
    plain("header-bit-7-clear", b"\x3f\x01\x02")
    plain("signature-version-5", ops + literal(b"x") + packet(2, b"\x05" + sig[4:]))
    plain("literal-cut-short", packet(11, b"b"))
    # Real ciphers, with the session keys gpg reports: tag 18 under AES-256,
    # CAST5 and Twofish, tag 9 under CAST5 and AES (the one refused).
    def real(name, armored, tag):
        dec = gpg_secret.run(["--show-session-key", "--ignore-mdc-error", "--decrypt"], armored)
        line = [l for l in dec.stderr.decode().splitlines() if "session key:" in l][0]
        algo, key = line.split("'")[1].split(":")
        block = bytes([int(algo)]) + bytes.fromhex(key)
        body = [b for t, raw, b in packets(dearmor(armored)) if t in (9, 18)][0]
        if tag == 18:
            body = body[1:]
        write("data_packet", name, bytes([tag & 1, len(block)]) + block + body)

    real("aes256", read("gpg", "msg-plain-ascii.asc"), 18)
    real("cast5", read("gpg", "msg-cipher-cast5.asc"), 18)
    real("twofish-bzip2", read("gpg", "msg-cipher-twofish.asc"), 18)
    real("cast5-tag9", read("gpg", "msg-nomdc.asc"), 9)
    gpg1 = Gpg("gpg1")
    try:
        real("aes-tag9", gpg1.encrypt(entity(b"hello"), ["--disable-mdc", "--cipher-algo", "AES"]), 9)
    finally:
        gpg1.close()
    write("data_packet", "idea", b"\x01\x11\x01" + bytes(16) + bytes(40))
    write("data_packet", "prefix-only", b"\x01\x11\x07" + bytes(16) + bytes(18))


# ---------------------------------------------------------------- rebuild
def rebuild_seeds():
    # The first octet chooses: odd, a signed re-wrap; even, a plain rebuild.
    for name in ["plain-ascii", "utf8", "nocharset-8bit", "longline", "mixed", "base64-body"]:
        text = read("gpg", name + ".txt")
        write("rebuild", name + "-signed.txt", text)  # "C" is odd
        write("rebuild", name + ".txt", b"X-Unsigned: yes\r\n" + text)  # "X" is even
    write("rebuild", "empty", b"")
    write("rebuild", "no-header.txt", b"\r\njust a body\r\n")
    write("rebuild", "no-separator.txt", b"Content-Type: text/plain")
    write("rebuild", "bad-content-type.txt", b"Content-Type: text/plain; charset=\r\n\r\nx\r\n")
    write("rebuild", "content-type-garbage.txt", b"Content-Type: ;;/\r\n\r\nx\r\n")
    write("rebuild", "multipart-no-boundary.txt", b"Content-Type: multipart/mixed\r\n\r\n--x\r\n\r\na\r\n--x--\r\n")
    write("rebuild", "multipart-unclosed.txt",
          b"Content-Type: multipart/mixed; boundary=x\r\n\r\npreamble\r\n--x\r\nContent-Type: text/plain\r\n\r\na\r\n--x\r\n\r\nb")
    write("rebuild", "multipart-nested.txt",
          b"Content-Type: multipart/mixed; boundary=a\r\n\r\n--a\r\nContent-Type: multipart/alternative; boundary=b\r\n\r\n"
          b"--b\r\nContent-Type: text/plain\r\n\r\nplain\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>html</p>\r\n--b--\r\n"
          b"--a\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nbody\r\n--a--\r\n")
    write("rebuild", "bad-base64.txt", b"X: y\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n*** not base64 ***\r\n")
    write("rebuild", "quoted-printable.txt",
          b"Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\ncaf=E9 =\r\nsoft break=3D=\r\n")
    write("rebuild", "uuencode.txt",
          b"X: y\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\n"
          b"begin 644 a\r\n%:&5L;&\\`\r\n`\r\nend\r\n")
    write("rebuild", "binary.txt", b"X: y\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes(range(256)))
    write("rebuild", "long-header.txt", b"X-Long: " + b"a" * 3000 + b"\r\nContent-Type: text/plain\r\n\r\nx\r\n")
    write("rebuild", "folded-lf.txt", b"Content-Type: text/plain;\n\tcharset=us-ascii\n\nlf only\n")
    write("rebuild", "rfc822.txt", b"Content-Type: message/rfc822\r\n\r\nFrom: x@example.org\r\nSubject: s\r\n\r\nbody\r\n")


def main():
    gpg, gpg1, gpg_secret = Gpg("gpg"), Gpg("gpg1"), Gpg("gpg", secret=True)
    try:
        decrypt_seeds(gpg, gpg1)
        armor_seeds()
        ring_seeds()
        data_packet_seeds(gpg_secret)
        rebuild_seeds()
    finally:
        gpg.close()
        gpg1.close()
        gpg_secret.close()


if __name__ == "__main__":
    main()
