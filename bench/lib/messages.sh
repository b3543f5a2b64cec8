# Shared by the whole-process benchmarks (sourced, not run).
# make_message <name> <entity-bytes> <gpg-function> <recipient options...>
# writes $work/<name>.entity (a text entity under 4 KiB, else a base64
# attachment of random data), encrypts it with the given gpg function (AES,
# ZLIB) into $work/<name>.asc and wraps that as a PGP/MIME message,
# $work/<name>.eml.
make_message() {  # make_message <name> <entity-bytes> <gpg-function> <recipient options...>
  local name=$1 size=$2 gpgf=$3
  shift 3
  python3 - "$work/$name.entity" "$size" <<'PY'
import base64, os, sys
path, size = sys.argv[1], int(sys.argv[2])
with open(path, 'wb') as f:
    if size < 4096:
        f.write(b'Content-Type: text/plain; charset=us-ascii\r\n\r\n')
        f.write((b'A short encrypted note.\r\n' * (size // 25 + 1))[:size])
    else:
        f.write(b'Content-Type: application/octet-stream; name="data.bin"\r\n'
                b'Content-Transfer-Encoding: base64\r\n\r\n')
        f.write(base64.encodebytes(os.urandom(size * 3 // 4)).replace(b'\n', b'\r\n'))
PY
  "$gpgf" --armor --cipher-algo AES --compress-algo zlib "$@" -o "$work/$name.asc" -e "$work/$name.entity"
  { printf 'From: a@example.org\r\nTo: user@example.org\r\nMessage-ID: <%s@example.org>\r\nMIME-Version: 1.0\r\n' "$name"
    printf 'Content-Type: multipart/encrypted; protocol="application/pgp-encrypted"; boundary="b"\r\n\r\n'
    printf -- '--b\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n'
    printf -- '--b\r\nContent-Type: application/octet-stream\r\n\r\n'
    sed 's/$/\r/' "$work/$name.asc"
    printf -- '--b--\r\n'; } >"$work/$name.eml"
}
