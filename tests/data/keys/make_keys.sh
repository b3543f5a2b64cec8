#!/bin/sh
# Regenerates the gpg-made key ring fixtures of this folder (see README).
# Needs gpg 2.2. Run from anywhere; writes into this script's folder.
set -eu
out=$(cd "$(dirname "$0")" && pwd)
GNUPGHOME=$(mktemp -d)
export GNUPGHOME
trap 'gpgconf --kill gpg-agent >/dev/null 2>&1 || true; rm -rf "$GNUPGHOME"' EXIT
echo allow-loopback-pinentry >"$GNUPGHOME/gpg-agent.conf"
g() { gpg --batch --pinentry-mode loopback --passphrase "${PASS:-}" "$@"; }

gen() {  # gen <params>
    printf '%s\n' "$@" >"$GNUPGHOME/params"
    g --gen-key "$GNUPGHOME/params" 2>/dev/null
}
fpr_of() { gpg --batch --with-colons --list-keys "$1" | awk -F: '$1=="fpr"{print $10; exit}'; }
# Long key IDs of every key of a key, primary first, one a line.
ids_of() { gpg --batch --with-colons --list-keys "$1" | awk -F: '$1=="pub"||$1=="sub"{print $5}'; }

gen "Key-Type: RSA" "Key-Length: 2048" "Subkey-Type: RSA" "Subkey-Length: 2048" \
    "Name-Real: Rsa Test" "Name-Email: rsa@example.org" "Expire-Date: 0" "%no-protection" "%commit"
g --export-secret-keys rsa@example.org >"$out/rsa.gpg"
g --export rsa@example.org >"$out/rsa_public.gpg"
g --armor --export-secret-keys rsa@example.org >"$out/rsa_armored.asc"
ids_of rsa@example.org >"$out/rsa.ids"
# The same key again with a second encryption subkey.
g --quick-add-key "$(fpr_of rsa@example.org)" rsa2048 encr never 2>/dev/null
g --export-secret-keys rsa@example.org >"$out/rsa_more.gpg"
ids_of rsa@example.org >"$out/rsa_more.ids"

gen "Key-Type: DSA" "Key-Length: 2048" "Subkey-Type: ELG-E" "Subkey-Length: 2048" \
    "Name-Real: Dsa Test" "Name-Email: dsa@example.org" "Expire-Date: 0" "%no-protection" "%commit"
g --export-secret-keys dsa@example.org >"$out/dsa_elgamal.gpg"
ids_of dsa@example.org >"$out/dsa_elgamal.ids"

PASS=secret gen "Key-Type: RSA" "Key-Length: 2048" "Subkey-Type: RSA" "Subkey-Length: 2048" \
    "Name-Real: Pass Test" "Name-Email: pass@example.org" "Expire-Date: 0" "Passphrase: secret" "%commit"
PASS=secret g --export-secret-keys pass@example.org >"$out/passphrase.gpg"
ids_of pass@example.org >"$out/passphrase.ids"

gen "Key-Type: EDDSA" "Key-Curve: ed25519" "Subkey-Type: ECDH" "Subkey-Curve: cv25519" \
    "Name-Real: Ed Test" "Name-Email: ed@example.org" "Expire-Date: 0" "%no-protection" "%commit"
g --export-secret-keys ed@example.org >"$out/ed25519.gpg"

gen "Key-Type: RSA" "Key-Length: 2048" "Subkey-Type: ECDH" "Subkey-Curve: cv25519" \
    "Name-Real: Cv Test" "Name-Email: cv@example.org" "Expire-Date: 0" "%no-protection" "%commit"
g --export-secret-keys cv@example.org >"$out/rsa_cv25519.gpg"

gen "Key-Type: ECDSA" "Key-Curve: nistp256" "Subkey-Type: ECDH" "Subkey-Curve: brainpoolP256r1" \
    "Name-Real: Ec Test" "Name-Email: ec@example.org" "Expire-Date: 0" "%no-protection" "%commit"
g --export-secret-keys ec@example.org >"$out/ecdsa_ecdh.gpg"
ids_of ec@example.org >"$out/ecdsa_ecdh.ids"

cat "$out/rsa.gpg" "$out/dsa_elgamal.gpg" "$out/ecdsa_ecdh.gpg" >"$out/several.gpg"
: >"$out/empty.gpg"
# Cut inside the primary key's secret key packet.
head -c 300 "$out/rsa.gpg" >"$out/truncated.gpg"
