#!/usr/bin/env bash
# One RSA session-key attempt (bench/rsa_bench: the key's checks and CRT
# form, hogweed's blinded rsa_compute_root_tr with its result check,
# EME-PKCS1-v1_5 decoding) beside `openssl speed` on the same machine in the
# same run. openssl speed signs with one key over and over, so its figure
# leaves out what each of our attempts pays again: setting up the key and
# its blinding.
# Usage: bench/rsa_vs_openssl.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bench=$PWD/$build/bench/rsa_bench
[ -x "$bench" ] || { echo "build first: scripts/build" >&2; exit 1; }
scripts/install-deps --bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bench" --benchmark_filter=BM_RecoverSessionDataRsa --benchmark_min_time=3 \
  --benchmark_format=json >"$work/mu.json" 2>/dev/null
openssl speed -seconds 3 rsa2048 rsa3072 rsa4096 >"$work/openssl.txt" 2>/dev/null

python3 - "$work/mu.json" "$work/openssl.txt" <<'PY'
import json, re, sys
ours = {}
for b in json.load(open(sys.argv[1]))['benchmarks']:
    bits = int(b['name'].split('/')[1])
    scale = {'ms': 1e-3, 'us': 1e-6, 'ns': 1e-9}[b['time_unit']]
    ours[bits] = b['cpu_time'] * scale
theirs = {}
for line in open(sys.argv[2]):
    m = re.match(r'rsa\s+(\d+) bits\s+([0-9.]+)s', line)
    if m:
        theirs[int(m.group(1))] = float(m.group(2))
print('%-8s %22s %22s %8s' % ('key', 'mailunwrap attempt', 'openssl speed sign', 'ratio'))
for bits in sorted(ours):
    o, t = ours[bits], theirs.get(bits)
    print('%-8s %20.3fms %20.3fms %8s' % ('RSA-%d' % bits, o * 1e3, (t or 0) * 1e3,
                                         '%.2f' % (o / t) if t else '-'))
PY
