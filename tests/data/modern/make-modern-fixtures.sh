#!/usr/bin/env bash
# Makes the fixtures of tests/data/modern/: keys and mail of today's
# producers (elliptic-curve keys, AEAD encryption, version 6 keys). The
# results are committed; this script only has to run again by hand when
# fixtures are added or lost. Tests never run it.
#
#   tests/data/modern/make-modern-fixtures.sh          make what is missing
#   tests/data/modern/make-modern-fixtures.sh --force  make every message again
#
# Producers: gpg 2.2, rnp 0.16, sq 0.27, and OpenPGP.js 6 through
# openpgpjs/make.mjs when `npm ci` has been run in openpgpjs/ (otherwise the
# committed OpenPGP.js files are kept). Keys that already exist are imported
# and kept, so that key IDs stay the same across runs; delete a *.sec file to
# get a new key. Every run uses fresh temporary homes for gpg, rnp and sq and
# leaves the user's own keys alone.
#
# Every run also writes packets.txt (what gpg sees in each key and message),
# packets-openpgpjs.txt (what OpenPGP.js sees, inside the encryption too;
# only with node_modules) and peers.txt (which of gpg, sq and rnp decrypt
# each message to its entity).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="$here"
force=0
[[ "${1:-}" == "--force" ]] && force=1

tmp="$(mktemp -d "${TMPDIR:-/tmp}/mu-modern.XXXXXX")"
chmod 700 "$tmp"
export GNUPGHOME="$tmp/gnupg"
mkdir -m 700 "$GNUPGHOME" "$tmp/home"
cleanup() {
    for h in "$tmp"/gnupg*; do GNUPGHOME="$h" gpgconf --kill all >/dev/null 2>&1 || true; done
    rm -rf "$tmp"
}
trap cleanup EXIT

# Every key and signature made here is dated 2020-01-01 00:00:00 UTC.
faked='20200101T000000!'
# gpg says on standard error, each time, that it runs with a faked time.
unfake() { grep -v 'running with faked system time' >&2 || true; }
G=(gpg --batch --quiet --no-tty --pinentry-mode loopback --trust-model always
   --no-auto-key-locate --no-emit-version --no-comments)
RNP_HOME="$tmp/rnp"
RNP=(rnp --homedir "$RNP_HOME" --notty)
# sq 0.27 keeps no state for what is done here; HOME points into the
# temporary folder all the same.
SQ=(env HOME="$tmp/home" sq)

log="$tmp/log"
: >"$log"
note() { echo "$*" >>"$log"; }

# ------------------------------------------------------ plaintext entities
# MIME entities as a PGP/MIME sender encrypts them, with CR LF line ends.
crlf() { sed 's/$/\r/'; }
entity() {  # name, text on stdin
    local f="$out/$1"
    if [[ $force == 1 || ! -f "$f" ]]; then crlf >"$f"; else cat >/dev/null; fi
}

entity hello.txt <<'EOF'
Content-Type: text/plain; charset=utf-8

Hello from today's OpenPGP software.
This entity is plain ASCII.
EOF

entity utf8.txt <<'EOF'
Content-Type: text/plain; charset=utf-8
Content-Transfer-Encoding: 8bit

Grüße aus Köln – naïve café, 日本語, Ελληνικά.
EOF

# About 12 KiB: many chunks at the small chunk sizes used below.
{
    printf 'Content-Type: text/plain; charset=utf-8\n\n'
    for i in $(seq -w 1 160); do
        printf 'Line %s of a long entity, cut into many AEAD chunks: 0123456789\n' "$i"
    done
    printf 'End.\n'
} | entity large.txt

# ---------------------------------------------------------------- gpg keys
# gpgkey NAME USER-ID ALGO [SUBKEY-ALGO]: imports NAME.sec when it exists;
# otherwise makes the key without protection and exports it to NAME.sec.
# Without SUBKEY-ALGO, ALGO is given to --quick-gen-key with usage
# "default" (future-default: Ed25519 primary and Cv25519 subkey); with it,
# ALGO makes a signing primary key and SUBKEY-ALGO an encryption subkey
# added by --quick-add-key.
fpr_of() {
    "${G[@]}" --with-colons --list-keys "$1" | awk -F: '$1=="fpr"{print $10; exit}'
}
gpgkey() {
    local name="$1" uid="$2" algo="$3" sub="${4:-}" file="$out/$1.sec"
    if [[ -f "$file" ]]; then
        "${G[@]}" --import "$file"
        return
    fi
    local email="${uid#*<}"
    email="${email%>}"
    if [[ -z "$sub" ]]; then
        "${G[@]}" --faked-system-time "$faked" --passphrase '' \
            --quick-gen-key "$uid" "$algo" default never 2> >(unfake)
    else
        "${G[@]}" --faked-system-time "$faked" --passphrase '' \
            --quick-gen-key "$uid" "$algo" sign never 2> >(unfake)
        "${G[@]}" --faked-system-time "$faked" --passphrase '' \
            --quick-add-key "$(fpr_of "$email")" "$sub" encr never 2> >(unfake)
    fi
    "${G[@]}" --export-secret-keys "$email" >"$file"
    note "$name.sec: made by gpg (--quick-gen-key $algo${sub:+, --quick-add-key $sub encr})"
}

gpgkey gpg-cv25519 'Cv25519 Test <cv25519@example.org>' future-default
gpgkey gpg-nistp256 'P-256 Test <nistp256@example.org>' nistp256 nistp256
gpgkey gpg-nistp384 'P-384 Test <nistp384@example.org>' nistp384 nistp384
gpgkey gpg-nistp521 'P-521 Test <nistp521@example.org>' nistp521 nistp521
gpgkey gpg-brainpoolp256r1 'Brainpool P256 Test <brainpoolp256r1@example.org>' brainpoolP256r1 brainpoolP256r1
gpgkey gpg-brainpoolp384r1 'Brainpool P384 Test <brainpoolp384r1@example.org>' brainpoolP384r1 brainpoolP384r1
gpgkey gpg-brainpoolp512r1 'Brainpool P512 Test <brainpoolp512r1@example.org>' brainpoolP512r1 brainpoolP512r1
# A curve this filter has no table for.
gpgkey gpg-secp256k1 'Secp256k1 Test <secp256k1@example.org>' secp256k1 secp256k1
# The RSA key of the older fixtures, for rnp's messages and the combined ring.
"${G[@]}" --import "$out/../gpg/rsa.sec"

# ------------------------------------------------------------------ sq key
sqkey="$out/sq-cv25519.sec"
if [[ ! -f "$sqkey" ]]; then
    "${SQ[@]}" key generate --cipher-suite cv25519 --creation-time 20200101 \
        --expires never --userid 'Sq Test <sq@example.org>' --export "$tmp/sq.key"
    "${SQ[@]}" dearmor --output "$sqkey" "$tmp/sq.key"
    note "sq-cv25519.sec: made by sq (key generate --cipher-suite cv25519)"
fi
"${SQ[@]}" key extract-cert --binary --output "$tmp/sq.cert" "$sqkey"

# ----------------------------------------------------------- OpenPGP.js 6
ojs="$here/openpgpjs"
if [[ -d "$ojs/node_modules/openpgp" ]]; then
    ojs_force=()
    [[ $force == 1 ]] && ojs_force=(--force)
    (cd "$ojs" && node make.mjs "$out" "${ojs_force[@]}") >>"$log"
else
    note "OpenPGP.js: node_modules missing (npm ci in openpgpjs/), committed files kept"
fi

# ------------------------------------------------------------------- rings
cat "$out/gpg-cv25519.sec" "$out/../gpg/rsa.sec" >"$out/ring-cv25519-rsa.sec"
# Keys the filter cannot use (a curve without a table), then a usable key.
cat "$out/gpg-secp256k1.sec" "$out/gpg-cv25519.sec" >"$out/ring-unusable-first.sec"

# -------------------------------------------------------------- messages
# msg NAME INPUT COMMAND...: runs COMMAND with INPUT on standard input and
# keeps its standard output as msg-NAME.asc.
msg() {
    local name="$1" input="$2"
    shift 2
    local f="$out/msg-$name.asc"
    if [[ $force == 1 || ! -f "$f" ]]; then
        if "$@" <"$out/$input" >"$f.new" 2>"$tmp/err"; then
            mv "$f.new" "$f"
            note "msg-$name.asc: made (from $input: $*)"
        else
            rm -f "$f.new"
            note "msg-$name.asc: refused ($*): $(tr '\n' ' ' <"$tmp/err")"
        fi
    fi
}
GE=("${G[@]}" --faked-system-time "$faked" --armor --encrypt)
msg gpg-cv25519 hello.txt "${GE[@]}" -r cv25519@example.org
msg gpg-nistp256 hello.txt "${GE[@]}" -r nistp256@example.org
msg gpg-nistp384 utf8.txt "${GE[@]}" -r nistp384@example.org
msg gpg-nistp521 hello.txt "${GE[@]}" -r nistp521@example.org
msg gpg-brainpoolp256r1 hello.txt "${GE[@]}" -r brainpoolp256r1@example.org
msg gpg-brainpoolp384r1 utf8.txt "${GE[@]}" -r brainpoolp384r1@example.org
msg gpg-brainpoolp512r1 hello.txt "${GE[@]}" -r brainpoolp512r1@example.org
msg gpg-secp256k1 hello.txt "${GE[@]}" -r secp256k1@example.org
# Two recipients, the key the filter cannot use first (gpg keeps the order
# of the -r options).
msg gpg-secp256k1-cv25519 hello.txt "${GE[@]}" -r secp256k1@example.org -r cv25519@example.org
msg gpg-signed-ed25519 utf8.txt "${G[@]}" --faked-system-time "$faked" --armor \
    --sign --encrypt -u cv25519@example.org -r cv25519@example.org

# rnp reads gpg's keys from a temporary home of its own.
mkdir -m 700 "$RNP_HOME"
"${G[@]}" --export-secret-keys cv25519@example.org rsa@example.org >"$tmp/rnp-import.gpg"
rnpkeys --homedir "$RNP_HOME" --notty --import "$tmp/rnp-import.gpg" >/dev/null 2>"$tmp/err" ||
    { cat "$tmp/err" >&2; exit 1; }
RE=("${RNP[@]}" --encrypt --armor --output -)
msg rnp-ocb-cv25519 hello.txt "${RE[@]}" --aead=ocb -r cv25519@example.org
msg rnp-eax-cv25519 utf8.txt "${RE[@]}" --aead=eax -r cv25519@example.org
msg rnp-ocb-rsa hello.txt "${RE[@]}" --aead=ocb -r rsa@example.org
msg rnp-eax-rsa hello.txt "${RE[@]}" --aead=eax -r rsa@example.org
msg rnp-chunks large.txt "${RE[@]}" --aead=ocb --aead-chunk-bits 2 -z 0 -r cv25519@example.org

msg sq-cv25519 hello.txt "${SQ[@]}" encrypt --recipient-cert "$tmp/sq.cert"


# ------------------------------------------------------------- checks
cd "$out"
# Every secret key packet is stored without protection (sq: "Unencrypted",
# that is S2K usage 0). sq 0.27 reads neither version 6 keys nor the
# secrets of algorithms 25 to 28: make.mjs checks the OpenPGP.js keys.
for f in "$out"/*.sec; do
    [[ $f == */ojs-* ]] && continue
    dump="$("${SQ[@]}" packet dump "$f" 2>/dev/null)"
    secret=$(grep -c '^    Secret Key:' <<<"$dump" || true)
    clear=$(grep -c '^        Unencrypted' <<<"$dump" || true)
    if [[ $secret == 0 || $secret != "$clear" ]]; then
        echo "$(basename "$f"): $clear of $secret secret keys stored without protection" >&2
        exit 1
    fi
done

# The fixtures: message, ring, entity (names relative to this folder).
fixtures=(
    "msg-gpg-cv25519.asc gpg-cv25519.sec hello.txt"
    "msg-gpg-nistp256.asc gpg-nistp256.sec hello.txt"
    "msg-gpg-nistp384.asc gpg-nistp384.sec utf8.txt"
    "msg-gpg-nistp521.asc gpg-nistp521.sec hello.txt"
    "msg-gpg-brainpoolp256r1.asc gpg-brainpoolp256r1.sec hello.txt"
    "msg-gpg-brainpoolp384r1.asc gpg-brainpoolp384r1.sec utf8.txt"
    "msg-gpg-brainpoolp512r1.asc gpg-brainpoolp512r1.sec hello.txt"
    "msg-gpg-secp256k1.asc gpg-secp256k1.sec hello.txt"
    "msg-gpg-signed-ed25519.asc gpg-cv25519.sec utf8.txt"
    "msg-rnp-ocb-cv25519.asc gpg-cv25519.sec hello.txt"
    "msg-rnp-eax-cv25519.asc gpg-cv25519.sec utf8.txt"
    "msg-rnp-ocb-rsa.asc ../gpg/rsa.sec hello.txt"
    "msg-rnp-eax-rsa.asc ../gpg/rsa.sec hello.txt"
    "msg-rnp-chunks.asc gpg-cv25519.sec large.txt"
    "msg-sq-cv25519.asc sq-cv25519.sec hello.txt"
    "msg-ojs-ocb.asc ojs-v6-x25519.sec hello.txt"
    "msg-ojs-eax.asc ojs-v6-x25519.sec utf8.txt"
    "msg-ojs-gcm.asc ojs-v6-x25519.sec hello.txt"
    "msg-ojs-chunks.asc ojs-v6-x25519.sec large.txt"
    "msg-ojs-x448.asc ojs-v6-x448.sec hello.txt"
    "msg-ojs-signed.asc ojs-v6-x25519.sec utf8.txt"
    "msg-ojs-v4-cv25519.asc ojs-v4-cv25519.sec hello.txt"
    "msg-ojs-v4-x25519.asc ojs-v4-x25519.sec hello.txt"
    "msg-gpg-cv25519.asc ring-cv25519-rsa.sec hello.txt"
    "../gpg/msg-plain-ascii.asc ring-cv25519-rsa.sec ../gpg/plain-ascii.txt"
    "msg-rnp-ocb-rsa.asc ring-cv25519-rsa.sec hello.txt"
    "msg-gpg-cv25519.asc ring-unusable-first.sec hello.txt"
    "msg-gpg-secp256k1-cv25519.asc ring-unusable-first.sec hello.txt"
    "msg-gpg-secp256k1.asc ring-unusable-first.sec hello.txt"
)
keys=(gpg-*.sec sq-*.sec ojs-*.sec ring-*.sec)

# ------------------------------------------------------------ packets.txt
# gpg's view, with every version 4 key of this folder imported: gpg 2.2
# decrypts what it can read and lists the packets inside.
export GNUPGHOME="$tmp/gnupg-list"
mkdir -m 700 "$GNUPGHOME"
for f in "$out"/gpg-*.sec "$out"/sq-*.sec "$out"/ojs-v4-*.sec "$out/../gpg/rsa.sec"; do
    "${G[@]}" --import "$f" 2>/dev/null || true
done
{
    echo "# Keys (gpg --show-keys; gpg 2.2 does not read version 6 keys)"
    for k in "${keys[@]}"; do
        echo "$k:"
        "${G[@]}" --with-colons --show-keys "$out/$k" 2>/dev/null |
            awk -F: '$1 ~ /^(sec|ssb)$/ {printf "  %s algo %s %s, key ID %s\n", $1, $4, ($17 != "" ? "curve " $17 : $3 " bits"), $5}
                     $1 == "fpr" {printf "    fingerprint %s\n", $10}' || true
    done
    echo
    echo "# Packets of each message (gpg --list-packets with all version 4 keys"
    echo "# present; DECRYPTION_INFO is <mdc method> <symmetric algorithm ID>"
    echo "# [<AEAD algorithm ID>])"
    echo "# Where gpg does not decrypt, only its reasons and the packets before the"
    echo "# encrypted data are kept: what it reads after them is noise."
    for m in "$out"/msg-*.asc; do
        echo "$(basename "$m"):"
        "${G[@]}" --status-fd 3 --list-packets "$m" 3>&1 2>&1 |
            grep -vE '^\s+(data|hashed|subpkt|unhashed|digest)' |
            grep -E '^(:|\[GNUPG:\] DECRYPTION_INFO|\s|gpg: )' >"$tmp/list" || true
        if grep -q DECRYPTION_INFO "$tmp/list"; then
            sed 's/^/  /' "$tmp/list"
        else
            grep -E '^(gpg: .*(unknown version|radix64|decryption failed|no valid OpenPGP)|:(pubkey enc|encrypted data|aead encrypted) packet|\s(length|mdc_method|unsupported))' \
                "$tmp/list" | uniq | sed 's/^/  /'
            echo "  (gpg 2.2 does not decrypt it: see packets-openpgpjs.txt)"
        fi
    done
} >"$out/packets.txt"

if [[ -d "$ojs/node_modules/openpgp" ]]; then
    pairs=()  # MESSAGE:RING:ENTITY
    for row in "${fixtures[@]}"; do
        read -r m r e <<<"$row"
        [[ $m == ../* ]] || pairs+=("$m:$r:$e")
    done
    (cd "$ojs" && node list.mjs "$out" "${keys[@]}" -- "${pairs[@]}") >"$out/packets-openpgpjs.txt"
fi

# -------------------------------------------------------------- peers.txt
# Which peer decrypts each message to its entity: gpg 2.2 (the ring
# imported into a fresh home), sq 0.27 (--recipient-key, and --signer-cert
# for signed messages), rnp 0.16 (--keyfile, fresh home). "yes" when the
# peer succeeds and its output is the entity octet for octet.
n=0
peer() {  # peer MESSAGE RING ENTITY COMMAND...: yes, or no and the reason
    local m="$1" r="$2" e="$3"
    shift 3
    if "$@" >"$tmp/peer.out" 2>"$tmp/peer.err" && cmp -s "$tmp/peer.out" "$out/$e"; then
        echo yes
    else
        echo "no ($(grep -v -e 'WARNING: sq does not' -e '^$' "$tmp/peer.err" | tail -n 1 | sed "s|^ *||" |
            sed -e "s|${tmp}[^ :]*|TMP|g" -e "s|$out/||g"))"
    fi
}
gpg_peer() {
    n=$((n + 1))
    local home="$tmp/gnupg-peer$n"
    mkdir -m 700 "$home"
    GNUPGHOME="$home" "${G[@]}" --import "$out/$2" 2>/dev/null || true
    GNUPGHOME="$home" "${G[@]}" --decrypt "$out/$1"
}
sq_peer() {
    local signer=()
    [[ $1 == *signed* ]] && signer=(--signer-cert "$out/$2")
    "${SQ[@]}" decrypt --recipient-key "$out/$2" "${signer[@]}" "$out/$1"
}
rnp_peer() {
    n=$((n + 1))
    mkdir -m 700 "$tmp/rnp-peer$n"
    rnp --homedir "$tmp/rnp-peer$n" --notty --keyfile "$out/$2" --decrypt "$out/$1" --output -
}
{
    echo "# Which peer decrypts each message to its entity with the ring"
    echo "# ($(gpg --version | head -n 1), $(sq --version 2>/dev/null | head -n 1), $(rnp --version | head -n 1))"
    echo "# message | ring | gpg | sq | rnp"
    for row in "${fixtures[@]}"; do
        read -r m r e <<<"$row"
        echo "$m | $r | $(peer "$m" "$r" "$e" gpg_peer "$m" "$r") | $(peer "$m" "$r" "$e" sq_peer "$m" "$r") | $(peer "$m" "$r" "$e" rnp_peer "$m" "$r")"
    done
} >"$out/peers.txt"

cat "$log"
