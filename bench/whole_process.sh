#!/usr/bin/env bash
# Whole-process cost of mailunwrap, side by side with `sq decrypt` on the
# same payload and key, in one run:
#
# - a 1 KB, a 1 MB and a 100 MB PGP/MIME message (AES-128, ZLIB, RSA-2048
#   recipient: the bundled example key): mean wall time (hyperfine),
#   throughput and peak memory (/usr/bin/time -v) against the budget of
#   input size + plaintext size + 16 MiB; the ratio of the fastest runs
#   too, which the load of a shared machine disturbs least;
# - the hidden recipient: one entry with key ID 0 and a ring of 50 RSA-3072
#   keys, the right one last, so that the wildcard pass tries every key
#   (HIDDEN_KEYS=n for another count);
# - what loading OpenSSL's shared libcrypto costs each start: an empty C
#   program linked with it against one without, and one that also sets up
#   a library context with the default provider, as the tool does before
#   its first RSA attempt.
# Usage: bench/whole_process.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool=$PWD/$build/mailunwrap
[ -x "$tool" ] || { echo "build first: scripts/build" >&2; exit 1; }
scripts/install-deps --bench

work=$(mktemp -d)
trap 'gpgconf --homedir "$work/gnupg" --kill all 2>/dev/null || true
      gpgconf --homedir "$work/hidden-gnupg" --kill all 2>/dev/null || true
      rm -rf "$work"' EXIT
mkdir -p "$work/home/.gnupg" "$work/gnupg" "$work/hidden-home/.gnupg" "$work/hidden-gnupg"
chmod 700 "$work/gnupg" "$work/hidden-gnupg"
cp examples/secring.gpg "$work/home/.gnupg/secring.gpg"
g() { gpg --homedir "$work/gnupg" --batch --quiet --trust-model always "$@"; }
g --import examples/secring.gpg 2>/dev/null

# hfstat <hyperfine.json> <mean|min>
hfstat() { python3 -c "import json,sys;print(json.load(open(sys.argv[1]))['results'][0][sys.argv[2]])" "$1" "$2"; }

. bench/lib/messages.sh

# compare <name> <home> <ring> <runs>: one table row
compare() {
  local name=$1 home=$2 ring=$3 runs=$4
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/mu.json" \
    "HOME=$home $tool < $work/$name.eml > /dev/null" >/dev/null
  hyperfine --warmup 1 --runs "$runs" --export-json "$work/sq.json" \
    "sq decrypt --recipient-key $ring $work/$name.asc > /dev/null" >/dev/null
  HOME=$home /usr/bin/time -v "$tool" <"$work/$name.eml" >"$work/out" 2>"$work/time"
  local peak in_size plain budget
  peak=$(awk -F': ' '/Maximum resident/ {print $2}' "$work/time")
  in_size=$(stat -c %s "$work/$name.eml"); plain=$(stat -c %s "$work/$name.entity")
  budget=$(( (in_size + plain) / 1024 + 16384 ))
  python3 -c "
mu, sq = $(hfstat "$work/mu.json" mean), $(hfstat "$work/sq.json" mean)
mumin, sqmin = $(hfstat "$work/mu.json" min), $(hfstat "$work/sq.json" min)
print('%-8s %10.2fms %10.2fms %8.2f %9.2f %10.1f %12s %12s' % ('$name', mu*1e3, sq*1e3, mu/sq, mumin/sqmin,
      $in_size/mu/1048576, '$peak', '$budget'))"
}

printf '%-8s %12s %12s %8s %9s %10s %12s %12s\n' message mailunwrap sq ratio min-ratio MiB/s peak-KiB budget-KiB
for spec in 1k:1024 1m:1048576 100m:104857600; do
  name=${spec%%:*} size=${spec##*:}
  make_message "$name" "$size" g -r user@example.org
  runs=20; [ "$name" = 100m ] && runs=3
  compare "$name" "$work/home" "$work/home/.gnupg/secring.gpg" "$runs"
done

# Hidden recipient: the ring holds the keys in the order they were made,
# and the message is for the last one.
keys=${HIDDEN_KEYS:-50}
gh() { gpg --homedir "$work/hidden-gnupg" --batch --quiet --trust-model always \
         --pinentry-mode loopback --passphrase '' "$@"; }
for i in $(seq 1 "$keys"); do gh --quick-gen-key "Key $i <key$i@example.org>" rsa3072 encr never; done
for i in $(seq 1 "$keys"); do gh --export-secret-keys "key$i@example.org"; done >"$work/hidden-home/.gnupg/secring.gpg"
make_message hidden 1024 gh -R "key$keys@example.org"
compare hidden "$work/hidden-home" "$work/hidden-home/.gnupg/secring.gpg" 10
echo "(hidden: one entry with key ID 0, $keys RSA-3072 keys, the right one last)"

# Start-up cost of the shared libcrypto.
cat >"$work/empty.c" <<'C'
int main(void) { return 0; }
C
cat >"$work/linked.c" <<'C'
#include <openssl/crypto.h>
/* Refers to libcrypto without calling it, so the loader maps and binds it. */
int main(int argc, char **argv) { (void)argv; return argc > 99 ? (int)OPENSSL_version_major() : 0; }
C
cat >"$work/context.c" <<'C'
#include <openssl/crypto.h>
#include <openssl/provider.h>
int main(void) {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, NULL);
    OSSL_LIB_CTX *ctx = OSSL_LIB_CTX_new();
    OSSL_PROVIDER *p = OSSL_PROVIDER_load(ctx, "default");
    OSSL_PROVIDER_unload(p);
    OSSL_LIB_CTX_free(ctx);
    return p == NULL;
}
C
cc -O2 -o "$work/empty" "$work/empty.c"
cc -O2 -o "$work/linked" "$work/linked.c" -Wl,--no-as-needed -lcrypto
cc -O2 -o "$work/context" "$work/context.c" -lcrypto
hyperfine -N --warmup 20 --runs 300 --export-json "$work/start.json" \
  "$work/empty" "$work/linked" "$work/context" >/dev/null
python3 - "$work/start.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))['results']
print('%-30s %9s %9s %9s %9s' % ('start-up', 'mean', 'added', 'min', 'added'))
for label, x in zip(['empty program', '+ libcrypto loaded', '+ context, default provider'], r):
    print('%-30s %7.3fms %+7.3fms %7.3fms %+7.3fms' % (label, x['mean'] * 1e3, (x['mean'] - r[0]['mean']) * 1e3,
                                                   x['min'] * 1e3, (x['min'] - r[0]['min']) * 1e3))
PY
