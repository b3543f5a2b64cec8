#!/usr/bin/env bash
# What mailunwrap-or-pass costs on top of mailunwrap, side by side in one
# run, with the bundled example key:
#
# - a 1 KB PGP/MIME message and a plain one: mean, median and fastest wall
#   time of mailunwrap alone and through the wrapper (with --lf --mark as
#   the recipes run it), and the difference;
# - a 100 MB base64 entity (a message of some 140 MB): wall time and peak
#   memory, alone and through the wrapper (which stores the message and
#   the decrypted output in temporary files);
# - the small bomb, 300 MB of zeros in 1.5 KB: how long the wrapper takes
#   to stop it at the output cap and hand on the original.
# Usage: bench/wrapper.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool=$PWD/$build/mailunwrap
wrapper=$PWD/$build/mailunwrap-or-pass
[ -x "$tool" ] && [ -x "$wrapper" ] || { echo "build first: scripts/build" >&2; exit 1; }
scripts/install-deps --bench

work=$(mktemp -d)
trap 'gpgconf --homedir "$work/gnupg" --kill all 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/home/.gnupg" "$work/gnupg" "$work/tmp"
chmod 700 "$work/gnupg"
cp examples/secring.gpg "$work/home/.gnupg/secring.gpg"
g() { gpg --homedir "$work/gnupg" --batch --quiet --trust-model always "$@"; }
g --import examples/secring.gpg 2>/dev/null
. bench/lib/messages.sh

export HOME=$work/home TMPDIR=$work/tmp MAILUNWRAP=$tool
# No syslog of the machine's is filled by the failed runs.
export MAILUNWRAP_SYSLOG_SOCKET=$work/no-syslog

make_message 1k 1024 g -r user@example.org
printf 'From: a@example.org\r\nSubject: plain\r\n\r\nJust a plain message.\r\n' >"$work/plain.eml"
hyperfine -i --warmup 10 --runs 200 --export-json "$work/small.json" \
  "$tool < $work/1k.eml" "$wrapper --lf --mark < $work/1k.eml" \
  "$tool < $work/plain.eml" "$wrapper --lf --mark < $work/plain.eml" >/dev/null 2>&1
python3 - "$work/small.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))['results']
print('%-34s %9s %9s %9s' % ('small message', 'mean', 'median', 'min'))
for label, x in zip(['1 KB encrypted: mailunwrap', '1 KB encrypted: wrapper --lf --mark',
                     'plain: mailunwrap', 'plain: wrapper --lf --mark'], r):
    print('%-34s %7.2fms %7.2fms %7.2fms' % (label, x['mean'] * 1e3, x['median'] * 1e3, x['min'] * 1e3))
for i, label in ((0, '1 KB encrypted'), (2, 'plain')):
    a, b = r[i], r[i + 1]
    print('%-34s %+7.2fms %+7.2fms %+7.2fms' % ('added by the wrapper, ' + label, (b['mean'] - a['mean']) * 1e3,
                                             (b['median'] - a['median']) * 1e3, (b['min'] - a['min']) * 1e3))
PY

make_message 100m 104857600 g -r user@example.org
for cmd in "$tool" "$wrapper --lf --mark"; do
  /usr/bin/time -f '%e %M' -o "$work/t" $cmd <"$work/100m.eml" >"$work/out"
  printf '100 MB entity, %-22s %6.2f s, peak %8d KiB, output %d bytes\n' "${cmd##*/}:" \
    "$(cut -d' ' -f1 "$work/t")" "$(cut -d' ' -f2 "$work/t")" "$(stat -c %s "$work/out")"
done
rm -f "$work"/100m.*

{ printf 'Content-Type: application/octet-stream\r\n\r\n'; head -c 300000000 /dev/zero; } |
  g --armor --compress-algo bzip2 -r user@example.org -o "$work/bomb.asc" -e
{ printf 'Message-ID: <bomb@example.org>\r\nMIME-Version: 1.0\r\n'
  printf 'Content-Type: multipart/encrypted; protocol="application/pgp-encrypted"; boundary="b"\r\n\r\n'
  printf -- '--b\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n'
  printf -- '--b\r\nContent-Type: application/octet-stream\r\n\r\n'
  cat "$work/bomb.asc"
  printf -- '--b--\r\n'; } >"$work/bomb.eml"
/usr/bin/time -f '%e %M' -o "$work/t" "$wrapper" <"$work/bomb.eml" >"$work/out"
cmp -s "$work/out" "$work/bomb.eml" || { echo "the small bomb was not handed on unchanged" >&2; exit 1; }
printf 'small bomb (%d bytes, 300 MB of zeros): original handed on in %.2f s, peak %d KiB\n' \
  "$(stat -c %s "$work/bomb.eml")" "$(cut -d' ' -f1 "$work/t")" "$(cut -d' ' -f2 "$work/t")"
