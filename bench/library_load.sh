#!/usr/bin/env bash
# What loading a library on first use costs one run of the tool: each
# operation of bench/library_load (one process each) beside the same
# operation done by nettle, which is linked:
#
# - OCB as the tool does it (libgcrypt loaded and initialised), and with
#   OpenSSL's libcrypto instead, over one 1 KiB GCM chunk (nettle);
# - brainpoolP256r1 ECDH as the tool does it (libcrypto, which the ring's
#   point check of a brainpool key has loaded already), over that check
#   alone; and with libgcrypt instead (loaded for it), over one P-256 check
#   and shared secret (nettle).
#
# Every program runs in one round robin, so that the load of a shared
# machine falls on all alike; the medians of wall time (spawn to exit) and
# of CPU time (the kernel's user + system time of the child) are given,
# and the instruction count of each run (valgrind's callgrind), which load
# does not change.
# Usage: bench/library_load.sh [build-dir] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
rounds=${2:-200}
program=$PWD/$build/bench/library_load
[ -x "$program" ] || { echo "build first: BUILD_TARGETS=library_load scripts/build" >&2; exit 1; }
scripts/install-deps --bench

python3 - "$program" "$rounds" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

program, rounds = sys.argv[1], int(sys.argv[2])
modes = ["none", "gcm", "ocb", "ocb-libcrypto", "p256", "brainpool-check", "brainpool", "brainpool-gcrypt"]
wall = {m: [] for m in modes}
cpu = {m: [] for m in modes}
for _ in range(rounds):
    for m in modes:
        start = time.perf_counter()
        pid = os.posix_spawn(program, [program, m], os.environ)
        _, status, usage = os.wait4(pid, 0)
        wall[m].append(time.perf_counter() - start)
        cpu[m].append(usage.ru_utime + usage.ru_stime)
        if status != 0:
            sys.exit(f"library_load {m} failed")

instructions = {}
if shutil.which("valgrind"):
    with tempfile.TemporaryDirectory() as d:
        for m in modes:
            out = os.path.join(d, m)
            subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, program, m],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for line in open(out):
                if line.startswith("summary:") or line.startswith("totals:"):
                    instructions[m] = int(line.split()[1])

def ms(v):
    return statistics.median(v) * 1e3

print(f"{rounds} rounds; load average {os.getloadavg()[0]:.2f} at the end")
print(f"{'operation':18} {'wall ms':>8} {'CPU ms':>8} {'instructions':>13}")
for m in modes:
    print(f"{m:18} {ms(wall[m]):8.2f} {ms(cpu[m]):8.2f} {instructions.get(m, 0):13,}")
print()
print(f"{'extra cost':32} {'wall ms':>8} {'CPU ms':>8} {'instructions':>13}")
for m, base in [("ocb", "gcm"), ("ocb-libcrypto", "gcm"), ("brainpool-check", "p256"), ("brainpool", "brainpool-check"),
                ("brainpool", "p256"), ("brainpool-gcrypt", "p256")]:
    extra = instructions.get(m, 0) - instructions.get(base, 0)
    print(f"{m + ' over ' + base:32} {ms(wall[m]) - ms(wall[base]):8.2f} {ms(cpu[m]) - ms(cpu[base]):8.2f} {extra:13,}")
PY
