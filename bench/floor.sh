#!/usr/bin/env bash
# What one run of mailunwrap costs beyond loading its libraries, from one run
# of this script, side by side on the same machine:
#
# - the floor: bench/floor_empty, an empty C program linked exactly as the
#   filter is (the same DT_NEEDED list, checked here, and the same flags);
# - a plain message (not for the tool: the ring is loaded, the message read,
#   exit 1) with the one-key ring of examples/: its time over the floor's;
# - a 1 KB PGP/MIME message (AES-128, ZLIB) for an RSA-3072 key: its time
#   over the floor plus one RSA-3072 attempt as bench/rsa_bench measures it
#   (the key's checks, hogweed's rsa_compute_root_tr, the padding
#   decoded), and beside `sq decrypt` on the same file and key;
# - the hidden recipient: one entry with key ID 0, 50 RSA-3072 keys, the
#   right one last (HIDDEN_KEYS=n for another count): its time over the
#   floor, per key, and beside `sq decrypt`;
# - a 100 MB message (a base64 attachment of random data): throughput and
#   peak memory.
#
# Every program runs in one round robin (each round runs each of them once,
# in turn), so that the load of a shared machine falls on all alike; the
# runs are timed from spawn to exit (wall) and by the kernel's count of the
# child's user and system time (CPU), as /usr/bin/time reports them. The
# tables give medians; CPU time is the steadier figure on a busy machine.
#
# Usage: bench/floor.sh [build-dir] [baseline-binary]
#   build-dir        default: build (RelWithDebInfo, with the benchmarks)
#   baseline-binary  another mailunwrap (say, built from an earlier commit),
#                    run beside this one on every message
# ROUNDS=n sets the rounds of the short runs (default 200). FLOOR_WORK=dir
# keeps the keys and messages in dir and reuses them in the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool=$PWD/$build/mailunwrap
empty=$PWD/$build/bench/floor_empty
rsa_bench=$PWD/$build/bench/rsa_bench
baseline=${2:+$(realpath "$2")}
for f in "$tool" "$empty" "$rsa_bench" ${baseline:+"$baseline"}; do
  [ -x "$f" ] || { echo "missing $f: build first (scripts/build)" >&2; exit 1; }
done
scripts/install-deps --bench
rounds=${ROUNDS:-200}
keys=${HIDDEN_KEYS:-50}

needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' '; }
if [ "$(needed "$tool")" != "$(needed "$empty")" ]; then
  echo "floor_empty is not linked as mailunwrap is:" >&2
  echo "  mailunwrap:  $(needed "$tool")" >&2
  echo "  floor_empty: $(needed "$empty")" >&2
  exit 1
fi

if [ -n "${FLOOR_WORK:-}" ]; then
  mkdir -p "$FLOOR_WORK"
  work=$(realpath "$FLOOR_WORK")
  trap 'gpgconf --homedir "$work/gnupg" --kill all 2>/dev/null || true' EXIT
else
  work=$(mktemp -d)
  trap 'gpgconf --homedir "$work/gnupg" --kill all 2>/dev/null || true; rm -rf "$work"' EXIT
fi
mkdir -p "$work/gnupg" "$work/plain-home/.gnupg" "$work/home/.gnupg" "$work/hidden-home/.gnupg"
chmod 700 "$work/gnupg"
cp examples/secring.gpg "$work/plain-home/.gnupg/secring.gpg"
g() { gpg --homedir "$work/gnupg" --batch --quiet --trust-model always --pinentry-mode loopback --passphrase '' "$@"; }

. bench/lib/messages.sh
if [ ! -s "$work/100m.eml" ] || [ "$(cat "$work/keys" 2>/dev/null)" != "$keys" ]; then
  rm -rf "$work/gnupg"/* "$work/gnupg"/.[!.]* 2>/dev/null || true
  echo "making $keys RSA-3072 keys and the messages..." >&2
  for i in $(seq 1 "$keys"); do g --quick-gen-key "Key $i <key$i@example.org>" rsa3072 encr never; done
  for i in $(seq 1 "$keys"); do g --export-secret-keys "key$i@example.org"; done >"$work/hidden-home/.gnupg/secring.gpg"
  g --export-secret-keys "key$keys@example.org" >"$work/home/.gnupg/secring.gpg"

  printf 'From: a@example.org\r\nTo: user@example.org\r\nSubject: plain\r\nMessage-ID: <plain@example.org>\r\n\r\nNot encrypted at all.\r\n' \
    >"$work/plain.eml"
  make_message 1k 1024 g -r "key$keys@example.org"
  make_message hidden 1024 g -R "key$keys@example.org"
  make_message 100m 104857600 g -r "key$keys@example.org"
  echo "$keys" >"$work/keys"
fi

cat >"$work/roundrobin.py" <<'PY'
# roundrobin.py <out.json> <rounds> <programs.json>: runs every program of the
# list once per round (a program with "every": k only in every k-th round),
# in turn, each with its standard input from a file and its output thrown
# away (or kept, for a program with "stdout": a path where {n} stands for
# the round); checks each exit status and records wall time, CPU time and
# peak memory.
import json, os, statistics, sys, time
out, rounds, programs = sys.argv[1], int(sys.argv[2]), json.load(open(sys.argv[3]))
results = {s['label']: {'wall': [], 'cpu': [], 'rss': []} for s in programs}
warmup = 2
for r in range(rounds + warmup):
    for s in programs:
        if r >= warmup and (r - warmup) % s.get('every', 1):
            continue
        env = dict(os.environ, **s.get('env', {}))
        actions = [(os.POSIX_SPAWN_OPEN, 0, s.get('stdin', '/dev/null'), os.O_RDONLY, 0),
                   (os.POSIX_SPAWN_OPEN, 1, s.get('stdout', '/dev/null').replace('{n}', str(r)),
                    os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644),
                   (os.POSIX_SPAWN_OPEN, 2, '/dev/null', os.O_WRONLY, 0)]
        t0 = time.perf_counter()
        pid = os.posix_spawn(s['argv'][0], s['argv'], env, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        wall = time.perf_counter() - t0
        code = os.waitstatus_to_exitcode(status)
        if code != s['status']:
            sys.exit('%s: exit status %d, expected %d' % (s['label'], code, s['status']))
        if r >= warmup:
            res = results[s['label']]
            res['wall'].append(wall)
            res['cpu'].append(usage.ru_utime + usage.ru_stime)
            res['rss'].append(usage.ru_maxrss)
summary = {label: {'runs': len(v['wall']), 'wall': statistics.median(v['wall']),
                   'cpu': statistics.median(v['cpu']), 'rss': max(v['rss'])}
           for label, v in results.items()}
json.dump(summary, open(out, 'w'))
PY

# program <label> <status> <every> <stdin> <HOME> <argv...>: one program of a round robin.
program() {
  python3 -c 'import json,sys; a=sys.argv[1:]
d={"label":a[0],"status":int(a[1]),"every":int(a[2]),"stdin":a[3],"argv":a[5:]}
if a[4]: d["env"]={"HOME":a[4]}
print(json.dumps(d))' "$@"
}
# run <out.json> <rounds> <program lines...>
run() {
  local out=$1 n=$2
  shift 2
  printf '%s\n' "$@" | python3 -c 'import json,sys; json.dump([json.loads(l) for l in sys.stdin], open(sys.argv[1], "w"))' "$work/programs.json"
  python3 "$work/roundrobin.py" "$out" "$n" "$work/programs.json"
}

echo "short runs: $rounds rounds..." >&2
short=(
  "$(program floor 0 1 /dev/null '' "$empty")"
  "$(program plain 1 1 "$work/plain.eml" "$work/plain-home" "$tool")"
  "$(program 1k 0 1 "$work/1k.eml" "$work/home" "$tool")"
  "$(program hidden 0 10 "$work/hidden.eml" "$work/hidden-home" "$tool")"
  "$(program sq-1k 0 5 /dev/null '' /usr/bin/sq decrypt --recipient-key "$work/home/.gnupg/secring.gpg" "$work/1k.asc")"
  "$(program sq-hidden 0 10 /dev/null '' /usr/bin/sq decrypt --recipient-key "$work/hidden-home/.gnupg/secring.gpg" "$work/hidden.asc")"
)
if [ -n "$baseline" ]; then
  short+=(
    "$(program baseline:plain 1 1 "$work/plain.eml" "$work/plain-home" "$baseline")"
    "$(program baseline:1k 0 1 "$work/1k.eml" "$work/home" "$baseline")"
    "$(program baseline:hidden 0 10 "$work/hidden.eml" "$work/hidden-home" "$baseline")"
  )
fi
# One RSA-3072 attempt, measured in the same round robin (every 10th round,
# a fifth of a second of attempts), so that it meets the same load.
rm -f "$work"/rsa-*.json
short+=("$(python3 -c 'import json,sys; print(json.dumps({"label": "rsa_bench", "status": 0, "every": 10,
  "stdout": sys.argv[2] + "/rsa-{n}.json",
  "argv": [sys.argv[1], "--benchmark_filter=BM_RecoverSessionDataRsa/3072", "--benchmark_min_time=0.2",
           "--benchmark_format=json"]}))' "$rsa_bench" "$work")")
run "$work/short.json" "$rounds" "${short[@]}"
python3 -c 'import glob, json, sys
runs = [b for f in glob.glob(sys.argv[1] + "/rsa-*.json") for b in json.load(open(f))["benchmarks"]]
json.dump({"benchmarks": runs}, open(sys.argv[1] + "/rsa.json", "w"))' "$work"

echo "100 MB message..." >&2
long=("$(program 100m 0 1 "$work/100m.eml" "$work/home" "$tool")")
[ -n "$baseline" ] && long+=("$(program baseline:100m 0 1 "$work/100m.eml" "$work/home" "$baseline")")
run "$work/long.json" 3 "${long[@]}"

python3 - "$work/short.json" "$work/long.json" "$work/rsa.json" "$keys" "$(stat -c %s "$work/100m.eml")" \
  "$(stat -c %s "$work/100m.entity")" <<'PY'
import json, statistics, sys
short, long = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
rsa_runs = [b for b in json.load(open(sys.argv[3]))['benchmarks'] if b.get('run_type', 'iteration') == 'iteration']
scale = {'ms': 1e-3, 'us': 1e-6, 'ns': 1e-9}[rsa_runs[0]['time_unit']]
rsa = statistics.median(b['cpu_time'] for b in rsa_runs) * scale
keys, in_size, plain_size = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
ms = lambda s: '%8.2f ms' % (s * 1e3)

print('%-16s %5s %11s %11s %10s' % ('program', 'runs', 'wall', 'CPU', 'peak'))
# The peak of a short run is not its own: a child spawned with vfork keeps
# the parent's peak until it outgrows it, so it is shown for the 100 MB runs.
for label, r in short.items():
    if label == 'rsa_bench':
        continue
    print('%-16s %5d %s %s %11s' % (label, r['runs'], ms(r['wall']), ms(r['cpu']), '-'))
for label, r in long.items():
    print('%-16s %5d %s %s %7d KiB' % (label, r['runs'], ms(r['wall']), ms(r['cpu']), r['rss']))
print('one RSA-3072 attempt (bench/rsa_bench, CPU, median of %d runs): %s' % (len(rsa_runs), ms(rsa)))
print()

def verdicts(prefix):
    floor = short['floor']
    p, k, h = short[prefix + 'plain'], short[prefix + '1k'], short[prefix + 'hidden']
    name = prefix.rstrip(':') or 'mailunwrap'
    print('%s, wall / CPU:' % name)
    print('  plain message / floor:             %6.2f / %6.2f  (target at most 1.3)' %
          (p['wall'] / floor['wall'], p['cpu'] / floor['cpu']))
    print('  1 KB - (floor + one RSA-3072):     %s / %s  (target at most 1 ms)' %
          (ms(k['wall'] - floor['wall'] - rsa), ms(k['cpu'] - floor['cpu'] - rsa)))
    print('  1 KB / sq decrypt:                 %6.2f / %6.2f' % (k['wall'] / short['sq-1k']['wall'],
                                                                 k['cpu'] / short['sq-1k']['cpu']))
    budget = keys * (rsa + 0.2e-3)
    print('  hidden - floor:                    %s / %s  (target at most %d x (RSA-3072 + 0.2 ms) = %s)' %
          (ms(h['wall'] - floor['wall']), ms(h['cpu'] - floor['cpu']), keys, ms(budget).strip()))
    print('  hidden, per key beyond one RSA-3072: %s / %s' %
          (ms((h['wall'] - floor['wall']) / keys - rsa), ms((h['cpu'] - floor['cpu']) / keys - rsa)))
    print('  hidden - 1 KB, per further key beyond one RSA-3072: %s / %s  (target at most 0.2 ms)' %
          (ms((h['wall'] - k['wall']) / (keys - 1) - rsa), ms((h['cpu'] - k['cpu']) / (keys - 1) - rsa)))
    print('  hidden / sq decrypt:               %6.2f / %6.2f' % (h['wall'] / short['sq-hidden']['wall'],
                                                                 h['cpu'] / short['sq-hidden']['cpu']))
    big = long[prefix + '100m']
    print('  100 MB: %.1f MiB/s, peak %d KiB (input + plaintext + %d KiB)' %
          (in_size / big['wall'] / 1048576, big['rss'], big['rss'] - (in_size + plain_size) // 1024))

verdicts('')
if 'baseline:plain' in short:
    verdicts('baseline:')
PY
