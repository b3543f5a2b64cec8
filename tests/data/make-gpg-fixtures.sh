#!/usr/bin/env bash
# Makes the gpg-made test fixtures in tests/data/gpg/ (keys, plaintext
# entities, armored encrypted payloads). The results are committed; this
# script only has to run again when fixtures are added or lost.
#
#   tests/data/make-gpg-fixtures.sh           make what is missing
#   tests/data/make-gpg-fixtures.sh --force   make every message again
#
# Keys that already exist are imported and kept, so that key IDs stay the
# same across runs; delete the *.sec files to get new keys. Every run uses a
# fresh temporary GNUPGHOME and leaves the user's own keys alone.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$here/gpg"
force=0
[[ "${1:-}" == "--force" ]] && force=1
mkdir -p "$out"

export GNUPGHOME="$(mktemp -d "${TMPDIR:-/tmp}/mu-fixtures.XXXXXX")"
chmod 700 "$GNUPGHOME"
cleanup() {
    gpgconf --kill all >/dev/null 2>&1 || true
    rm -rf "$GNUPGHOME"
}
trap cleanup EXIT

G=(gpg --batch --quiet --no-tty --pinentry-mode loopback --trust-model always
   --no-auto-key-locate --no-emit-version --no-comments)
notes="$out/.notes"
: >"$notes"
note() { echo "$*" >>"$notes"; }

# ---------------------------------------------------------------- keys
# key NAME EMAIL REAL-NAME KEY-TYPE SUBKEY-TYPE [PASSPHRASE]: imports
# NAME.sec when it exists; otherwise makes a 2048-bit signing key with a
# 2048-bit encryption subkey, protected by PASSPHRASE when one is given,
# and exports it to NAME.sec.
key() {
    local file="$out/$1.sec" email="$2" real="$3" type="$4" subtype="$5" passphrase="${6:-}"
    local protection='%no-protection' unlock=()
    if [[ -n "$passphrase" ]]; then
        protection="Passphrase: $passphrase"
        unlock=(--passphrase "$passphrase")
    fi
    if [[ -f "$file" ]]; then
        "${G[@]}" "${unlock[@]}" --import "$file"
        return
    fi
    printf '%s\n' "Key-Type: $type" 'Key-Length: 2048' 'Key-Usage: sign' \
        "Subkey-Type: $subtype" 'Subkey-Length: 2048' 'Subkey-Usage: encrypt' \
        "Name-Real: $real" "Name-Email: $email" \
        'Creation-Date: 20200101T000000' 'Expire-Date: 0' "$protection" '%commit' |
        "${G[@]}" --faked-system-time '20200101T000000!' --passphrase '' --gen-key
    "${G[@]}" "${unlock[@]}" --export-secret-keys "$email" >"$file"
}

key rsa rsa@example.org 'Rsa Test' RSA RSA
key dsa-elg dsa-elg@example.org 'Dsa Elg Test' DSA ELG-E
key other other@example.org 'Other Test' RSA RSA
key protected protected@example.org 'Protected Test' RSA RSA secret
"${G[@]}" --export rsa@example.org >"$out/rsa.pub"
"${G[@]}" --export other@example.org >"$out/other.pub"
"${G[@]}" --export protected@example.org >"$out/protected.pub"
cat "$out/rsa.sec" "$out/dsa-elg.sec" >"$out/both.sec"

# ------------------------------------------------------ plaintext entities
# MIME entities as a PGP/MIME sender encrypts them, with CR LF line ends.
crlf() { sed 's/$/\r/'; }
entity() {  # name, text on stdin
    local f="$out/$1"
    if [[ $force == 1 || ! -f "$f" ]]; then crlf >"$f"; else cat >/dev/null; fi
}

entity plain-ascii.txt <<'EOF'
Content-Type: text/plain; charset=us-ascii

Hello from the test suite.
This is plain ASCII text.
EOF

entity utf8.txt <<'EOF'
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: 8bit

Grüße aus Köln – naïve café, 日本語.
EOF

printf 'Content-Type: text/plain\r\n\r\nMostly ASCII text with a few high bytes: caf\xe9, na\xefve, \xa4 sign.\r\nSecond line.\r\n' \
    >"$out/nocharset-8bit.txt.new"
if [[ $force == 1 || ! -f "$out/nocharset-8bit.txt" ]]; then
    mv "$out/nocharset-8bit.txt.new" "$out/nocharset-8bit.txt"
else
    rm "$out/nocharset-8bit.txt.new"
fi

{
    printf 'Content-Type: text/plain; charset=us-ascii\n\nA line of 1000 characters follows.\n'
    for _ in $(seq 100); do printf '0123456789'; done
    printf '\nEnd.\n'
} | entity longline.txt

{
    cat <<'EOF'
Content-Type: multipart/mixed;
 boundary="----=_Part_0_fixture"

This is a multi-part message in MIME format.
------=_Part_0_fixture
Content-Type: text/plain; charset=us-ascii
Content-Transfer-Encoding: 7bit

See the attachment.
------=_Part_0_fixture
Content-Type: application/octet-stream; name="data.bin"
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="data.bin"

EOF
    # 256 bytes 0x00..0xFF, base64 with 76-character lines
    for i in $(seq 0 255); do printf "\\x$(printf %02x "$i")"; done | base64 -w 76
    echo '------=_Part_0_fixture--'
} | entity mixed.txt

{
    printf 'Content-Type: text/plain; charset=us-ascii\nContent-Transfer-Encoding: base64\n\n'
    printf 'This text was sent base64 encoded.\r\nIt is plain ASCII.\r\n' | base64 -w 76
} | entity base64-body.txt

# -------------------------------------------------------- encrypted data
# enc OUTPUT INPUT gpg-options... : encrypt (and whatever the options add)
enc() {
    local name="$1" input="$2"
    shift 2
    local f="$out/$name"
    if [[ $force == 1 || ! -f "$f" ]]; then
        if "${G[@]}" --armor "$@" <"$out/$input" >"$f.new" 2>"$f.err"; then
            mv "$f.new" "$f"
            note "$name: made (from $input; options: $*)"
        else
            rm -f "$f.new"
            note "$name: gpg refused (options: $*): $(tr '\n' ' ' <"$f.err")"
        fi
        rm -f "$f.err"
    fi
}
R=(-r rsa@example.org)

for e in plain-ascii utf8 nocharset-8bit longline mixed base64-body; do
    enc "msg-$e.asc" "$e.txt" --encrypt "${R[@]}"
done
enc msg-elg.asc plain-ascii.txt --encrypt -r dsa-elg@example.org
enc msg-textmode.asc plain-ascii.txt --encrypt --textmode "${R[@]}"

for c in AES AES192 AES256 CAST5 3DES BLOWFISH TWOFISH IDEA; do
    lc="$(echo "$c" | tr 'A-Z' 'a-z')"
    enc "msg-cipher-$lc.asc" plain-ascii.txt --encrypt --cipher-algo "$c" "${R[@]}"
done
for z in none zip zlib bzip2; do
    enc "msg-compress-$z.asc" plain-ascii.txt --encrypt --compress-algo "$z" "${R[@]}"
done
for h in SHA1 SHA256 SHA512; do
    lh="$(echo "$h" | tr 'A-Z' 'a-z')"
    enc "msg-signed-$lh.asc" mixed.txt --sign --encrypt --digest-algo "$h" \
        -u rsa@example.org "${R[@]}"
done
enc msg-signed-two.asc plain-ascii.txt --sign --encrypt --digest-algo SHA256 \
    -u rsa@example.org -u dsa-elg@example.org "${R[@]}"
# Hidden recipient (key ID 0): the ElGamal subkey of dsa-elg, which is not
# the first key of both.sec.
enc msg-hidden.asc plain-ascii.txt --encrypt --throw-keyids -r dsa-elg@example.org
# Several recipients: gpg writes the session-key packets in the order of the
# -r options, so the other key's packet comes first here.
enc msg-multi.asc plain-ascii.txt --encrypt -r other@example.org -r rsa@example.org
enc msg-protected.asc plain-ascii.txt --encrypt -r protected@example.org
# Symmetrically encrypted data without MDC (tag 9): gpg 2.2 still writes it
# when --rfc2440 is given (--disable-mdc alone gives tag 18).
# gpg itself fails it unless --ignore-mdc-error is given.
enc msg-nomdc.asc plain-ascii.txt --encrypt --rfc2440 --disable-mdc --cipher-algo CAST5 "${R[@]}"
# More mail without integrity protection, which the filter refuses: tag 9
# under TripleDES and under AES, what --rfc2440 alone gives, and gpg1's
# --disable-mdc with its own choice of cipher (gpg1 keeps its public keys
# in a folder of its own).
enc msg-nomdc-3des.asc plain-ascii.txt --encrypt --rfc2440 --disable-mdc --cipher-algo 3DES "${R[@]}"
enc msg-nomdc-aes.asc plain-ascii.txt --encrypt --rfc2440 --disable-mdc --cipher-algo AES "${R[@]}"
enc msg-rfc2440.asc plain-ascii.txt --encrypt --rfc2440 "${R[@]}"
if [[ $force == 1 || ! -f "$out/msg-gpg1-nomdc.asc" ]]; then
    gpg1home="$GNUPGHOME/gpg1"
    mkdir -m 700 "$gpg1home"
    G1=(gpg1 --homedir "$gpg1home" --batch --quiet --no-tty --trust-model always --no-emit-version --no-comments)
    "${G1[@]}" --import "$out/rsa.pub" 2>/dev/null
    "${G1[@]}" --armor --encrypt --disable-mdc "${R[@]}" <"$out/plain-ascii.txt" >"$out/msg-gpg1-nomdc.asc" 2>/dev/null
    note "msg-gpg1-nomdc.asc: made by $(gpg1 --version | head -1) (from plain-ascii.txt; options: --encrypt --disable-mdc ${R[*]})"
fi

# --------------------------------------------------------------- notes
{
    echo "# Key IDs (gpg --show-keys)"
    for k in rsa dsa-elg other protected; do
        echo "$k.sec:"
        gpg --batch --no-tty --with-colons --show-keys "$out/$k.sec" 2>/dev/null |
            awk -F: '$1 ~ /^(sec|ssb)$/ {printf "  %s algo %s %s bits, key ID %s\n", $1, $4, $3, $5}'
    done
    echo
    echo "# Packets of each message (gpg --list-packets with all keys present;"
    echo "# DECRYPTION_INFO is <mdc method> <symmetric algorithm ID>)"
    for m in "$out"/msg-*.asc; do
        echo "$(basename "$m"):"
        "${G[@]}" --passphrase secret --ignore-mdc-error --status-fd 3 --list-packets "$m" \
            3>&1 2>/dev/null | grep -vE '^\s+(data|hashed|subpkt|unhashed|digest)' |
            grep -E '^(:|\[GNUPG:\] DECRYPTION_INFO|\s)' | sed 's/^/  /' || true
    done
    echo
    echo "# Last run"
    cat "$notes"
} >"$out/packets.txt"
rm -f "$notes"
echo "fixtures in $out"
