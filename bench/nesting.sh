#!/usr/bin/env bash
# What deep MIME nesting in a decrypted entity costs, side by side in one
# run: entities of multipart/mixed parts that each hold the next, and of
# message/rfc822 parts that each hold the next, 10,000 and 40,000 levels
# deep, with one level of each as the floor (start, key, decryption).
# gpg encrypts each entity to the test key rsa@example.org.
#
# Linear cost shows as a growth ratio near 4: (time at 40,000 levels - floor)
# / (time at 10,000 levels - floor), the entity being 4 times as large;
# cost growing with the square of the depth would give about 16. Multipart
# content past 100 levels ends the run with a report (exit 1), after at most
# 100 splits, each reading its level's content.
#
# Usage: bench/nesting.sh [BINARY]   (default: build/mailunwrap)
#        LEVELS="5000 10000 20000 40000" bench/nesting.sh   other depths; the
#        ratio compares the first and the last
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(realpath "${1:-build/mailunwrap}")
[ -x "$bin" ] || { echo "build first: scripts/build" >&2; exit 1; }
read -r -a levels <<<"${LEVELS:-10000 40000}"
scripts/install-deps --bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" 1 "${levels[@]}" <<'PY'
import os, sys
sys.path.insert(0, os.path.join("bench", "hostile"))
import make_inputs as mi

def nested(kind, levels):
    if kind == "rfc822":
        return b"Content-Type: message/rfc822\r\n\r\n" * levels + b"Content-Type: text/plain\r\n\r\nhello\r\n"
    opening = b"".join(b"Content-Type: multipart/mixed; boundary=b%d\r\n\r\n--b%d\r\n" % (k, k) for k in range(levels))
    closing = b"".join(b"\r\n--b%d--\r\n" % k for k in reversed(range(levels)))
    return opening + b"Content-Type: text/plain\r\n\r\nhello\r\n" + closing

out = sys.argv[1]
mi.ring(out, "rsa", mi.read("rsa.sec"))
gpg = mi.Gpg()
try:
    for kind in ("multipart", "rfc822"):
        for n in map(int, sys.argv[2:]):
            entity = nested(kind, n)
            mi.write(out, "%s-%d.entity" % (kind, n), entity)
            mi.write(out, "%s-%d.eml" % (kind, n), mi.pgp_mime(gpg.encrypt(entity)))
finally:
    gpg.close()
PY

names=()
for kind in multipart rfc822; do for n in 1 "${levels[@]}"; do names+=("$kind-$n"); done; done
cmds=()
for name in "${names[@]}"; do cmds+=("HOME=$work/home-rsa $bin < $work/$name.eml > /dev/null 2>&1"); done
# Multipart past the limit exits 1, which hyperfine would otherwise stop at.
hyperfine --ignore-failure --warmup 1 --runs "${RUNS:-10}" --export-json "$work/times.json" "${cmds[@]}" \
  >/dev/null 2>"$work/hyperfine.err" || { cat "$work/hyperfine.err" >&2; exit 1; }

for name in "${names[@]}"; do
  set +e
  HOME=$work/home-rsa "$bin" <"$work/$name.eml" >/dev/null 2>"$work/$name.err"
  echo $? >"$work/$name.rc"
  set -e
done
python3 - "$work" "${levels[0]}" "${levels[-1]}" "${names[@]}" <<'PY'
import json, os, sys
work, low, high, names = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
times = json.load(open(os.path.join(work, "times.json")))["results"]
row = {}
print("%-18s %10s %10s %10s %10s  %s" % ("entity", "entity KB", "message KB", "mean ms", "min ms", "outcome"))
for name, t in zip(names, times):
    rc = int(open(os.path.join(work, name + ".rc")).read())
    err = open(os.path.join(work, name + ".err"), errors="replace").read().strip()
    outcome = "signal %d" % (rc - 128) if rc > 128 else "exit %d" % rc
    if err:
        outcome += ", " + err
    row[name] = t
    print("%-18s %10.0f %10.0f %10.1f %10.1f  %s" % (name, os.path.getsize(os.path.join(work, name + ".entity")) / 1024,
          os.path.getsize(os.path.join(work, name + ".eml")) / 1024, t["mean"] * 1e3, t["min"] * 1e3, outcome))
for kind in ("multipart", "rfc822"):
    floor, a, b = row[kind + "-1"], row["%s-%s" % (kind, low)], row["%s-%s" % (kind, high)]
    size = os.path.getsize(os.path.join(work, "%s-%s.entity" % (kind, high))) / \
        os.path.getsize(os.path.join(work, "%s-%s.entity" % (kind, low)))
    growth = lambda s: (b[s] - floor[s]) / max(a[s] - floor[s], 1e-9)
    print("%s: %s to %s levels, entity x%.1f, time above the floor x%.1f (mean), x%.1f (min)"
          % (kind, low, high, size, growth("mean"), growth("min")))
PY
