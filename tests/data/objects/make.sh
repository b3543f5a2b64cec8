#!/usr/bin/env bash
# Makes the gpg-made fixtures of this folder (see README). Uses the keys of
# ../gpg/ in a fresh temporary GNUPGHOME; run again only to remake them.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
keys="$here/../gpg"
export GNUPGHOME="$(mktemp -d "${TMPDIR:-/tmp}/mu-objects.XXXXXX")"
chmod 700 "$GNUPGHOME"
trap 'gpgconf --kill all >/dev/null 2>&1 || true; rm -rf "$GNUPGHOME"' EXIT

G=(gpg --batch --quiet --no-tty --pinentry-mode loopback --trust-model always
   --no-emit-version --no-comments --passphrase '')
"${G[@]}" --import "$keys/rsa.sec" "$keys/dsa-elg.sec" "$keys/other.sec" 2>/dev/null

msg="$here/message.txt"
printf 'Content-Type: text/plain\r\n\r\nHello.\r\n' >"$msg"

# Session-key packet runs.
"${G[@]}" --armor --encrypt -r other@example.org -r rsa@example.org -r dsa-elg@example.org \
    <"$msg" >"$here/three-recipients.asc"
"${G[@]}" --armor --encrypt -R other@example.org -r rsa@example.org <"$msg" >"$here/hidden-first.asc"
"${G[@]}" --armor --encrypt --throw-keyids -r rsa@example.org -r dsa-elg@example.org \
    <"$msg" >"$here/throw-keyids.asc"
"${G[@]}" --armor --encrypt --symmetric --passphrase pw -r rsa@example.org \
    <"$msg" >"$here/password-and-key.asc"
"${G[@]}" --armor --encrypt --rfc2440 --disable-mdc --cipher-algo CAST5 -r rsa@example.org \
    <"$msg" >"$here/no-mdc.asc"

# Detached signatures (bare signature packets).
for h in SHA1 SHA256 SHA512; do
    lh="$(echo "$h" | tr 'A-Z' 'a-z')"
    "${G[@]}" --detach-sign --digest-algo "$h" -u rsa@example.org <"$msg" >"$here/sig-rsa-$lh.sig"
done
"${G[@]}" --detach-sign --digest-algo SHA256 -u dsa-elg@example.org <"$msg" >"$here/sig-dsa-sha256.sig"
"${G[@]}" --detach-sign --digest-algo SHA512 -u dsa-elg@example.org <"$msg" >"$here/sig-dsa-sha512.sig"

# An EdDSA signature (algorithm 22, two MPIs) by a fresh Ed25519 key, as
# GnuPG and most current senders sign.
"${G[@]}" --quick-gen-key 'Ed Signer <ed-signer@example.org>' ed25519 sign never
"${G[@]}" --detach-sign --digest-algo SHA256 -u ed-signer@example.org <"$msg" >"$here/sig-ed25519.sig"

# DSA signatures whose bodies are exactly 255 and 256 octets: a notation pads the
# hashed area; try value lengths until the body length fits (the RSA value's
# length varies a little).
body_length() {  # signature file -> body length from its header
    python3 - "$1" <<'PY'
import sys
d = open(sys.argv[1], 'rb').read()
h = d[0]
if h & 0x40:
    l = d[1]
    print(l if l < 192 else ((l - 192) << 8) + d[2] + 192)
else:
    t = h & 3
    print(d[1] if t == 0 else (d[1] << 8 | d[2]) if t == 1 else int.from_bytes(d[1:5], 'big'))
PY
}
for want in 255 256; do
    found=0
    for pad in $(seq 80 120); do
        for try in 1 2 3; do
            value="$(head -c "$pad" /dev/zero | tr '\0' 'x')"
            "${G[@]}" --detach-sign --digest-algo SHA256 -u dsa-elg@example.org \
                --sig-notation "pad@example.org=$value" <"$msg" >"$here/sig-body-$want.sig"
            if [[ "$(body_length "$here/sig-body-$want.sig")" == "$want" ]]; then found=1; break 2; fi
        done
    done
    [[ $found == 1 ]] || { echo "no $want-octet signature made" >&2; exit 1; }
done

# The public keys (their self-signatures and binding signatures).
"${G[@]}" --export rsa@example.org dsa-elg@example.org >"$here/public-keys.pgp"
rm -f "$msg"
echo "fixtures in $here"
