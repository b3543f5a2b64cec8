#!/usr/bin/env bash
# mailunwrap-convert on a Maildir of 1,000 messages, side by side in one run
# with the plain shell loop a user would write:
#
#   for f in Maildir/cur/*; do mailunwrap-or-pass --lf <"$f" >"$out"; done
#
# (which rewrites nothing in place; it only runs the wrapper on every file),
# and with the filter's own time per encrypted message (mailunwrap run
# directly on each). The mix: 400 encrypted (a quarter of them signed and
# encrypted), 300 signed (multipart/signed), 300 plain, made with gpg: ten
# distinct encrypted payloads, each under 40 Message-IDs.
#
# Prints messages per second for the loop and for the converter at -j 1 and
# -j 2, and the time per encrypted message of each beside the filter's.
#
# Usage: bench/convert.sh [BUILD]   (default: build; needs mailunwrap and
#        mailunwrap-or-pass built there)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
for p in mailunwrap mailunwrap-or-pass; do
    [ -x "$build/$p" ] || { echo "build first: BUILD_TARGETS=\"mailunwrap mailunwrap-or-pass\" scripts/build" >&2; exit 1; }
done
convert=$PWD/contrib/mailunwrap-convert

work=$(mktemp -d "${TMPDIR:-/tmp}/mu-bench-convert.XXXXXXXX")
trap 'gpgconf --kill all >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
export GNUPGHOME=$work/gnupg HOME=$work/home MAILUNWRAP_SYSLOG_SOCKET=$work/no-syslog
mkdir -m 700 "$GNUPGHOME" "$HOME" "$HOME/.gnupg"
G=(gpg --batch --quiet --no-tty --pinentry-mode loopback --trust-model always)
"${G[@]}" --passphrase '' --gen-key <<'KEY'
Key-Type: RSA
Key-Length: 2048
Key-Usage: sign
Subkey-Type: RSA
Subkey-Length: 2048
Subkey-Usage: encrypt
Name-Real: Alice Bench
Name-Email: alice@example.org
Expire-Date: 0
%no-protection
%commit
KEY
"${G[@]}" --export-secret-keys alice@example.org >"$HOME/.gnupg/secring.gpg"

mkdir -p "$work/payloads"
for i in $(seq 10); do
    { printf 'Content-Type: text/plain; charset=us-ascii\r\n\r\n'
      for _ in $(seq 40); do printf 'Message %d of the benchmark, a line of ordinary text.\r\n' "$i"; done; } >"$work/entity"
    if [ $((i % 4)) -eq 0 ]; then
        "${G[@]}" --armor --sign --encrypt -u alice@example.org -r alice@example.org -o "$work/payloads/$i.asc" "$work/entity"
    else
        "${G[@]}" --armor --encrypt -r alice@example.org -o "$work/payloads/$i.asc" "$work/entity"
    fi
done
"${G[@]}" --armor --detach-sign -u alice@example.org -o "$work/sig.asc" "$work/entity"

python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
cur = os.path.join(work, "Maildir", "cur")
for d in ("cur", "new", "tmp"):
    os.makedirs(os.path.join(work, "Maildir", d))
entity = open(os.path.join(work, "entity"), "rb").read().replace(b"\r\n", b"\n")
sig = open(os.path.join(work, "sig.asc"), "rb").read()
def header(n, kind):
    return ("From: Bob <bob@example.org>\nTo: Alice <alice@example.org>\n"
            "Subject: bench {n}\nMessage-ID: <bench-{n}@example.org>\nMIME-Version: 1.0\n").format(n=n).encode()
for n in range(1000):
    if n < 400:
        payload = open(os.path.join(work, "payloads", "%d.asc" % (n % 10 + 1)), "rb").read()
        body = (b'Content-Type: multipart/encrypted; protocol="application/pgp-encrypted"; boundary="b"\n\n'
                b"--b\nContent-Type: application/pgp-encrypted\n\nVersion: 1\n\n"
                b"--b\nContent-Type: application/octet-stream\n\n" + payload + b"\n--b--\n")
    elif n < 700:
        body = (b'Content-Type: multipart/signed; micalg=pgp-sha256; protocol="application/pgp-signature"; boundary="s"\n\n'
                b"--s\n" + entity + b"\n--s\nContent-Type: application/pgp-signature\n\n" + sig + b"\n--s--\n")
    else:
        body = b"Content-Type: text/plain\n\n" + entity.split(b"\n\n", 1)[1]
    with open(os.path.join(cur, "17000%05d.M%dP1.bench:2,S" % (n, n)), "wb") as f:
        f.write(header(n, None) + body)
PY
cp -a "$work/Maildir" "$work/pristine"
encrypted=400
total=1000

now() { date +%s.%N; }
fresh() { rm -rf "$work/Maildir"; cp -a "$work/pristine" "$work/Maildir"; }

# The plain shell loop, every file through the wrapper.
t0=$(now)
for f in "$work"/Maildir/cur/*; do "$build/mailunwrap-or-pass" --lf <"$f" >"$work/out"; done
t1=$(now)
loop=$(echo "$t1 - $t0" | bc -l)

# The filter alone on each encrypted message.
t0=$(now)
for f in $(ls "$work"/Maildir/cur/* | head -n $encrypted); do "$build/mailunwrap" <"$f" >"$work/out"; done
t1=$(now)
filter=$(echo "$t1 - $t0" | bc -l)

declare -A conv
for j in 1 2; do
    fresh
    t0=$(now)
    python3 "$convert" --no-progress -q --wrapper "$build/mailunwrap-or-pass" -j "$j" "$work/Maildir" >"$work/summary"
    t1=$(now)
    conv[$j]=$(echo "$t1 - $t0" | bc -l)
    grep -q "^$encrypted decrypted" "$work/summary" || { echo "the converter did not decrypt every encrypted message:" >&2; cat "$work/summary" >&2; exit 1; }
done

printf '%d messages (%d encrypted, 300 signed, 300 plain), %s cores\n' $total $encrypted "$(nproc)"
printf '%-40s %8s %10s %22s\n' "" "seconds" "msg/s" "ms per encrypted msg"
row() { printf '%-40s %8.2f %10.1f %22.2f\n' "$1" "$2" "$(echo "$total / $2" | bc -l)" "$(echo "1000 * $2 / $encrypted" | bc -l)"; }
row "shell loop (wrapper on every file)" "$loop"
row "mailunwrap-convert -j 1" "${conv[1]}"
row "mailunwrap-convert -j 2" "${conv[2]}"
printf '%-40s %8.2f %10s %22.2f\n' "mailunwrap alone, encrypted only" "$filter" "-" "$(echo "1000 * $filter / $encrypted" | bc -l)"
