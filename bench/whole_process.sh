#!/usr/bin/env bash
# Whole-process cost of mailunwrap on a 1 KB, a 1 MB and a 100 MB PGP/MIME
# message (AES-128, ZLIB, RSA-2048 recipient: the bundled example key), side
# by side with `sq decrypt` on the same payload and key. Reports mean wall
# time (hyperfine), throughput and peak memory (/usr/bin/time -v) against the
# budget of input size + plaintext size + 16 MiB.
# Usage: bench/whole_process.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool=$PWD/$build/mailunwrap
[ -x "$tool" ] || { echo "build first: scripts/build" >&2; exit 1; }
for p in hyperfine sq time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    { apt-get update -qq && apt-get install -y -qq hyperfine sq time </dev/null >/dev/null; break; }
done

work=$(mktemp -d)
trap 'gpgconf --homedir "$work/gnupg" --kill all 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/home/.gnupg" "$work/gnupg" && chmod 700 "$work/gnupg"
cp examples/secring.gpg "$work/home/.gnupg/secring.gpg"
g() { gpg --homedir "$work/gnupg" --batch --quiet --trust-model always "$@"; }
g --import examples/secring.gpg 2>/dev/null

make_message() {  # make_message <name> <entity-bytes>
  local name=$1 size=$2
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
  g --armor --cipher-algo AES --compress-algo zlib -r user@example.org -o "$work/$name.asc" -e "$work/$name.entity"
  { printf 'From: a@example.org\r\nTo: user@example.org\r\nMessage-ID: <%s@example.org>\r\nMIME-Version: 1.0\r\n' "$name"
    printf 'Content-Type: multipart/encrypted; protocol="application/pgp-encrypted"; boundary="b"\r\n\r\n'
    printf -- '--b\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n'
    printf -- '--b\r\nContent-Type: application/octet-stream\r\n\r\n'
    sed 's/$/\r/' "$work/$name.asc"
    printf -- '--b--\r\n'; } >"$work/$name.eml"
}

printf '%-6s %12s %12s %8s %10s %12s %12s\n' size mailunwrap sq ratio MiB/s peak-KiB budget-KiB
for spec in 1k:1024 1m:1048576 100m:104857600; do
  name=${spec%%:*} size=${spec##*:}
  make_message "$name" "$size"
  runs=20; [ "$name" = 100m ] && runs=3
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/mu.json" \
    "HOME=$work/home $tool < $work/$name.eml > /dev/null" >/dev/null
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/sq.json" \
    "sq decrypt --recipient-key $work/home/.gnupg/secring.gpg $work/$name.asc > /dev/null" >/dev/null
  mu=$(python3 -c "import json;print(json.load(open('$work/mu.json'))['results'][0]['mean'])")
  sqt=$(python3 -c "import json;print(json.load(open('$work/sq.json'))['results'][0]['mean'])")
  HOME=$work/home /usr/bin/time -v "$tool" <"$work/$name.eml" >"$work/out" 2>"$work/time"
  peak=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time")
  in_size=$(stat -c %s "$work/$name.eml"); plain=$(stat -c %s "$work/$name.entity")
  budget=$(( (in_size + plain) / 1024 + 16384 ))
  python3 -c "
mu, sq = $mu, $sqt
print('%-6s %10.2fms %10.2fms %8.2f %10.1f %12s %12s' % ('$name', mu*1e3, sq*1e3, mu/sq, $in_size/mu/1048576, '$peak', '$budget'))"
done
