#!/usr/bin/env python3
"""Makes the hostile inputs that bench/hostile/run.sh measures.

    bench/hostile/make_inputs.py OUTDIR

Writes OUTDIR/<name>.eml (messages) and OUTDIR/home-<ring>/.gnupg/secring.gpg
(rings). Messages that must decrypt are made by gpg (encrypted to the test
key rsa@example.org of tests/data/gpg); the malformed ones are put together
here from raw packets. Needs python3 and gpg; uses a temporary GNUPGHOME.
"""
import base64
import os
import random
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
GPGDATA = os.path.join(ROOT, "tests", "data", "gpg")
MB = 1 << 20


# ------------------------------------------------------------------ packets
def crc24(data):
    crc = 0xB704CE
    for b in data:
        crc ^= b << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def armor(binary):
    b64 = base64.b64encode(binary).decode()
    lines = [b64[i:i + 64] for i in range(0, len(b64), 64)]
    crc = base64.b64encode(crc24(binary).to_bytes(3, "big")).decode()
    return ("-----BEGIN PGP MESSAGE-----\n\n" + "\n".join(lines) + "\n=" + crc +
            "\n-----END PGP MESSAGE-----\n").encode()


def dearmor(text):
    lines = text.decode().splitlines()
    body = lines[lines.index("") + 1:]
    data = "".join(l for l in body if not l.startswith("=") and not l.startswith("-----"))
    return base64.b64decode(data)


def packet(tag, body):
    n = len(body)
    if n < 192:
        head = bytes([n])
    elif n < 8384:
        n -= 192
        head = bytes([(n >> 8) + 192, n & 0xFF])
    else:
        head = b"\xff" + n.to_bytes(4, "big")
    return bytes([0xC0 | tag]) + head + body


def packets(data):
    """Splits binary OpenPGP data into (tag, header+body bytes, body)."""
    out, i = [], 0
    while i < len(data):
        start, ctb = i, data[i]
        i += 1
        if ctb & 0x40:
            tag, body = ctb & 0x3F, b""
            while True:
                o = data[i]
                if o < 192:
                    n, i = o, i + 1
                elif o < 224:
                    n, i = ((o - 192) << 8) + data[i + 1] + 192, i + 2
                elif o == 255:
                    n, i = int.from_bytes(data[i + 1:i + 5], "big"), i + 5
                else:
                    n = 1 << (o & 0x1F)
                    body += data[i + 1:i + 1 + n]
                    i += 1 + n
                    continue
                body += data[i:i + n]
                i += n
                break
        else:
            tag, lt = (ctb >> 2) & 0x0F, ctb & 3
            if lt == 3:
                n = len(data) - i
            else:
                w = [1, 2, 4][lt]
                n, i = int.from_bytes(data[i:i + w], "big"), i + w
            body = data[i:i + n]
            i += n
        out.append((tag, data[start:i], body))
    return out


def one_byte_chunks(tag, body):
    """The packet with every octet but the last in a partial length of one."""
    out = bytearray([0xC0 | tag])
    for b in body[:-1]:
        out += b"\xe0" + bytes([b])
    out += b"\x01" + body[-1:]
    return bytes(out)


# ------------------------------------------------------------------ messages
def pgp_mime(payload, extra_headers=b""):
    return (b"From: a@example.org\r\nTo: rsa@example.org\r\nMessage-ID: <hostile@example.org>\r\n" +
            extra_headers +
            b'Content-Type: multipart/encrypted; protocol="application/pgp-encrypted"; boundary=b\r\n\r\n'
            b"--b\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n"
            b"--b\r\nContent-Type: application/octet-stream\r\n\r\n" +
            payload.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n") + b"\r\n--b--\r\n")


class Gpg:
    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="mu-hostile.")
        os.chmod(self.home, 0o700)
        self.run(["--import", os.path.join(GPGDATA, "rsa.pub")])

    def run(self, args, stdin=None):
        cmd = ["gpg", "--homedir", self.home, "--batch", "--quiet", "--no-tty", "--trust-model", "always",
               "--no-emit-version"] + args
        return subprocess.run(cmd, input=stdin, stdout=subprocess.PIPE, check=True).stdout

    def encrypt_stream(self, write, args=()):
        """Encrypts what `write(pipe)` writes; returns the armored message."""
        cmd = ["gpg", "--homedir", self.home, "--batch", "--quiet", "--no-tty", "--trust-model", "always",
               "--no-emit-version", "--armor", "--encrypt", "-r", "rsa@example.org"] + list(args)
        with tempfile.TemporaryFile() as out:
            p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=out)
            write(p.stdin)
            p.stdin.close()
            if p.wait() != 0:
                raise SystemExit("gpg failed")
            out.seek(0)
            return out.read()

    def encrypt(self, data, args=()):
        return self.encrypt_stream(lambda f: f.write(data), args)

    def close(self):
        subprocess.run(["gpgconf", "--homedir", self.home, "--kill", "all"], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.home, ignore_errors=True)


def write(outdir, name, data):
    with open(os.path.join(outdir, name), "wb") as f:
        f.write(data)


def ring(outdir, name, data):
    d = os.path.join(outdir, "home-" + name, ".gnupg")
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "secring.gpg"), "wb") as f:
        f.write(data)


def read(name):
    with open(os.path.join(GPGDATA, name), "rb") as f:
        return f.read()


def protected_copies(n):
    """n copies of protected.sec (two keys each, passphrase "secret", S2K
    count octet 255) whose creation times differ, so every copy has its own
    key IDs."""
    out = bytearray()
    for k in range(n):
        for tag, raw, body in packets(read("protected.sec")):
            if tag in (5, 7):
                t = int.from_bytes(body[1:5], "big") + k
                body = body[:1] + t.to_bytes(4, "big") + body[5:]
                raw = packet(tag, body)
            out += raw
    return bytes(out)


def wildcard_entries(size=None, count=None):
    """Armored data of RSA session-key packets with key ID 0 (random 2047-bit
    values, so below any 2048-bit modulus), `count` of them or as many as fill
    `size` octets of armor, then a short integrity-protected data packet."""
    rnd = random.Random(1)
    one = lambda: packet(1, b"\x03" + b"\0" * 8 + b"\x01" + (2047).to_bytes(2, "big") +
                         bytes([0x40 | rnd.randrange(64)]) + bytes(rnd.randrange(256) for _ in range(255)))
    if count is None:
        count = size * 3 // 4 // len(one())
    data = b"".join(one() for _ in range(count)) + packet(18, b"\x01" + bytes(64))
    return armor(data), count


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    ring(outdir, "rsa", read("rsa.sec"))
    ring(outdir, "several", read("rsa.sec") + read("other.sec") + read("dsa-elg.sec"))
    ring(outdir, "protected50", protected_copies(25))
    gpg = Gpg()
    try:
        small = read("msg-plain-ascii.asc")
        write(outdir, "small.eml", pgp_mime(small))

        # A 100 MB header line in front of a message that decrypts, and in
        # front of a plain one.
        filler = b"X-Filler: " + b"a" * (100 * MB) + b"\r\n"
        write(outdir, "header-100mb.eml", pgp_mime(small, filler))
        write(outdir, "header-100mb-plain.eml",
              b"From: a@example.org\r\n" + filler + b"Content-Type: text/plain\r\n\r\nhello\r\n")

        # 100,000 MIME parts: in the envelope (more than two parts), and in a
        # decrypted multipart/mixed entity that is rebuilt.
        parts = b"".join(b"--p\r\n\r\n%d\r\n" % i for i in range(100000)) + b"--p--\r\n"
        write(outdir, "parts-100k-envelope.eml",
              b'Content-Type: multipart/encrypted; protocol="application/pgp-encrypted"; boundary=p\r\n\r\n' + parts)
        entity = b"Content-Type: multipart/mixed; boundary=p\r\n\r\n" + parts
        write(outdir, "parts-100k-entity.eml", pgp_mime(gpg.encrypt(entity)))

        # Decompression bomb: 1 GiB of zeros in a literal packet, ZLIB
        # compressed by gpg to about 1 MB.
        head = b"Content-Type: application/octet-stream\r\n\r\n"

        def zeros(f):
            f.write(head)
            block = bytes(MB)
            for _ in range(1024):
                f.write(block)
        write(outdir, "bomb-1gb.eml", pgp_mime(gpg.encrypt_stream(zeros, ["--compress-algo", "zlib", "-z", "9"])))

        # The same 1 GiB, BZIP2 compressed: about 1 KB.
        write(outdir, "bomb-bzip2-1gb.eml", pgp_mime(gpg.encrypt_stream(zeros, ["--compress-algo", "bzip2"])))

        # The wildcard pass against 50 protected keys (S2K count octet 255):
        # one wildcard entry, then ten.
        write(outdir, "s2k-wildcard.eml", pgp_mime(read("msg-hidden.asc")))
        write(outdir, "s2k-wildcard-10.eml", pgp_mime(wildcard_entries(count=10)[0]))

        # A 1 MB payload of wildcard entries.
        payload, count = wildcard_entries(size=MB)
        write(outdir, "wildcard-1mb.eml", pgp_mime(payload))
        print(f"wildcard-1mb.eml: {count} entries")

        # Partial lengths of one octet: the data packet of a 512 KiB entity
        # (no compression) split into one-octet chunks.
        text = b"Content-Type: text/plain\r\n\r\n" + (b"x" * 78 + b"\r\n") * (512 * 1024 // 80)
        binary = dearmor(gpg.encrypt(text, ["--compress-algo", "none"]))
        out = b""
        for tag, raw, body in packets(binary):
            out += one_byte_chunks(tag, body) if tag == 18 else raw
        write(outdir, "partial-1byte.eml", pgp_mime(armor(out)))
    finally:
        gpg.close()


if __name__ == "__main__":
    main()
