#!/usr/bin/env bash
# What one run of mailunwrap costs beyond loading its libraries, from one run
# of this script, side by side on the same machine:
#
# - the floor: bench/floor_empty, an empty C program linked exactly as the
#   filter is (the same DT_NEEDED list, checked here, and the same flags);
#   beside it bench/floor_libc, the same program linked with the C library
#   alone, and for each library the filter needs, the empty program linked
#   with the C library and that one library (built here with cc), so that
#   each library's start is its program's time over floor_libc's;
# - bench/floor_rsa: the floor with nettle's hogweed and GMP added, doing one
#   `rsa_compute_root_tr` RSA-3072 operation (and, every 5th round, 21 of
#   them: the difference, over 20, is one operation alone);
# - a plain message (not for the tool: the ring is loaded, the message read,
#   exit 1) with the one-key ring of examples/: its time over the floor's;
# - a 1 KB PGP/MIME message (AES-128, ZLIB) for an RSA-3072 key: its time
#   over the floor plus one RSA-3072 attempt as bench/rsa_bench measures it
#   (the key's checks, hogweed's rsa_compute_root_tr, the padding
#   decoded), and beside `sq decrypt` on the same file and key;
#   The 1 KB message's CPU time is split into where it goes: the process
#   and the C library (floor_libc), each library's start, the RSA operation
#   and our own work (what is left); LD_DEBUG=statistics adds the dynamic
#   loader's own count of its time;
# - the hidden recipient: one entry with key ID 0, 50 RSA-3072 keys, the
#   right one last (HIDDEN_KEYS=n for another count): its time over the
#   floor, per key, and beside `sq decrypt`;
# - the 1 KB message for a gpg-made DSA/ElGamal-2048 key, and for the
#   RSA-3072 key protected (empty passphrase) with a Tiger S2K of coded
#   count 96 (65536 octets, gpg1's default; bench/protect_key): their cost
#   over the RSA message;
# - a 10 MB and a 100 MB message (a base64 attachment of random data):
#   throughput and peak memory.
#
# Every program runs in one round robin (each round runs each of them once,
# in turn), so that the load of a shared machine falls on all alike; the
# runs are timed from spawn to exit (wall) and by the kernel's count of the
# child's user and system time (CPU), as /usr/bin/time reports them. The
# tables give medians; CPU time is the steadier figure on a busy machine.
#
# Usage: bench/floor.sh [build-dir] [baseline-binary]
#   build-dir        default: build (RelWithDebInfo, with the benchmarks);
#                    the crypto base of the build does not matter
#   baseline-binary  another mailunwrap (say, built from an earlier commit),
#                    run beside this one on every message
# ROUNDS=n sets the rounds of the short runs (default 200). FLOOR_WORK=dir
# keeps the keys and messages in dir and reuses them in the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
case $build in /*) ;; *) build=$PWD/$build ;; esac
tool=$build/mailunwrap
empty=$build/bench/floor_empty
libc_only=$build/bench/floor_libc
floor_rsa=$build/bench/floor_rsa
protect_key=$build/bench/protect_key
# bench/rsa_bench (Google Benchmark) is optional: the RSA operation is
# measured with floor_rsa.
rsa_bench=$build/bench/rsa_bench
[ -x "$rsa_bench" ] || rsa_bench=
baseline=${2:+$(realpath "$2")}
for f in "$tool" "$empty" "$libc_only" "$floor_rsa" "$protect_key" ${baseline:+"$baseline"}; do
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
for lib in $(needed "$tool"); do
  case " $(needed "$floor_rsa") " in *" $lib "*) ;; *) echo "floor_rsa does not link $lib as mailunwrap does" >&2; exit 1 ;; esac
done

if [ -n "${FLOOR_WORK:-}" ]; then
  mkdir -p "$FLOOR_WORK"
  work=$(realpath "$FLOOR_WORK")
  trap 'gpgconf --homedir "$work/gnupg" --kill all 2>/dev/null || true' EXIT
else
  work=$(mktemp -d)
  trap 'gpgconf --homedir "$work/gnupg" --kill all 2>/dev/null || true; rm -rf "$work"' EXIT
fi
mkdir -p "$work/gnupg" "$work/plain-home/.gnupg" "$work/home/.gnupg" "$work/hidden-home/.gnupg" \
  "$work/elg-gnupg" "$work/elg-home/.gnupg" "$work/tiger-home/.gnupg" "$work/libs"
chmod 700 "$work/gnupg" "$work/elg-gnupg"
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
# A gpg-made DSA/ElGamal-2048 key and a 1 KB message to it; the RSA-3072
# key protected with a Tiger S2K; a 10 MB message; the RSA-3072 key for
# floor_rsa (from openssl, in hexadecimal).
ge() { gpg --homedir "$work/elg-gnupg" --batch --quiet --trust-model always --pinentry-mode loopback --passphrase '' "$@"; }
if [ ! -s "$work/elg.eml" ]; then
  echo "making a DSA/ElGamal-2048 key and its message..." >&2
  rm -rf "$work/elg-gnupg"/* 2>/dev/null || true
  ge --quick-gen-key "Elg <elg@example.org>" dsa2048 sign never
  ge --quick-add-key "$(ge --list-keys --with-colons elg@example.org | awk -F: '/^fpr/ {print $10; exit}')" elg2048 encr never
  ge --export-secret-keys elg@example.org >"$work/elg-home/.gnupg/secring.gpg"
  make_message elg 1024 ge -r elg@example.org
fi
"$protect_key" 6 96 <"$work/home/.gnupg/secring.gpg" >"$work/tiger-home/.gnupg/secring.gpg"
[ -s "$work/10m.eml" ] || make_message 10m 10485760 g -r "key$keys@example.org"
if [ ! -s "$work/rsa3072.hex" ]; then
  openssl genrsa 3072 2>/dev/null | openssl rsa -text -noout 2>/dev/null | python3 -c '
import re, sys
text, fields = sys.stdin.read(), {}
for name, body in re.findall(r"^(\w+):\s*((?:\n\s+[0-9a-f:]+)+)", text, re.M):
    fields[name] = body.replace(":", "").split()
fields["publicExponent"] = ["%x" % int(re.search(r"publicExponent: (\d+)", text).group(1))]
for name in ["modulus", "publicExponent", "privateExponent", "prime1", "prime2", "exponent1", "exponent2", "coefficient"]:
    print("".join(fields[name]))' >"$work/rsa3072.hex"
fi

# The empty program with each of the filter's libraries alone (the C
# library and the loader aside).
libs=()
for lib in $(needed "$tool"); do
  case $lib in libc.so.*|ld-linux*) continue ;; esac
  cc -O2 -o "$work/libs/$lib" bench/floor_empty.c -Wl,--no-as-needed "-l:$lib"
  libs+=("$lib")
done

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
  "$(program floor-libc 0 1 /dev/null '' "$libc_only")"
  "$(program floor-rsa 0 1 /dev/null '' "$floor_rsa" "$work/rsa3072.hex")"
  "$(program floor-rsa-21 0 5 /dev/null '' "$floor_rsa" "$work/rsa3072.hex" 21)"
  "$(program plain 1 1 "$work/plain.eml" "$work/plain-home" "$tool")"
  "$(program 1k 0 1 "$work/1k.eml" "$work/home" "$tool")"
  "$(program elg 0 1 "$work/elg.eml" "$work/elg-home" "$tool")"
  "$(program tiger 0 1 "$work/1k.eml" "$work/tiger-home" "$tool")"
  "$(program hidden 0 10 "$work/hidden.eml" "$work/hidden-home" "$tool")"
  "$(program sq-1k 0 5 /dev/null '' /usr/bin/sq decrypt --recipient-key "$work/home/.gnupg/secring.gpg" "$work/1k.asc")"
  "$(program sq-hidden 0 10 /dev/null '' /usr/bin/sq decrypt --recipient-key "$work/hidden-home/.gnupg/secring.gpg" "$work/hidden.asc")"
)
if [ -n "$baseline" ]; then
  short+=(
    "$(program baseline:plain 1 1 "$work/plain.eml" "$work/plain-home" "$baseline")"
    "$(program baseline:1k 0 1 "$work/1k.eml" "$work/home" "$baseline")"
    "$(program baseline:elg 0 1 "$work/elg.eml" "$work/elg-home" "$baseline")"
    "$(program baseline:tiger 0 1 "$work/1k.eml" "$work/tiger-home" "$baseline")"
    "$(program baseline:hidden 0 10 "$work/hidden.eml" "$work/hidden-home" "$baseline")"
  )
fi
for lib in "${libs[@]}"; do short+=("$(program "lib:$lib" 0 1 /dev/null '' "$work/libs/$lib")"); done
# One RSA-3072 attempt, measured in the same round robin (every 10th round,
# a fifth of a second of attempts), so that it meets the same load.
rm -f "$work"/rsa-*.json
if [ -n "$rsa_bench" ]; then
  short+=("$(python3 -c 'import json,sys; print(json.dumps({"label": "rsa_bench", "status": 0, "every": 10,
    "stdout": sys.argv[2] + "/rsa-{n}.json",
    "argv": [sys.argv[1], "--benchmark_filter=BM_RecoverSessionDataRsa/3072", "--benchmark_min_time=0.2",
             "--benchmark_format=json"]}))' "$rsa_bench" "$work")")
fi
run "$work/short.json" "$rounds" "${short[@]}"
python3 -c 'import glob, json, sys
runs = [b for f in glob.glob(sys.argv[1] + "/rsa-*.json") for b in json.load(open(f))["benchmarks"]]
json.dump({"benchmarks": runs}, open(sys.argv[1] + "/rsa.json", "w"))' "$work"

# The dynamic loader's own count of its time in the filter (TSC cycles).
for i in $(seq 1 21); do
  HOME=$work/home LD_DEBUG=statistics "$tool" <"$work/1k.eml" 2>&1 >/dev/null |
    sed -n 's/.*total startup time in dynamic loader: *\([0-9]*\).*/\1/p; s/.*time needed for relocation: *\([0-9]*\).*/r\1/p'
done >"$work/ld-statistics"

echo "10 MB and 100 MB messages..." >&2
long=("$(program 10m 0 1 "$work/10m.eml" "$work/home" "$tool")" "$(program 100m 0 1 "$work/100m.eml" "$work/home" "$tool")")
[ -n "$baseline" ] && long+=("$(program baseline:10m 0 1 "$work/10m.eml" "$work/home" "$baseline")"
  "$(program baseline:100m 0 1 "$work/100m.eml" "$work/home" "$baseline")")
run "$work/long.json" 3 "${long[@]}"

python3 - "$work/short.json" "$work/long.json" "$work/rsa.json" "$keys" "$(stat -c %s "$work/100m.eml")" \
  "$(stat -c %s "$work/100m.entity")" "$(stat -c %s "$work/10m.eml")" "$(stat -c %s "$work/10m.entity")" \
  "$work/ld-statistics" "$(needed "$tool")" "$(awk -F': ' '/^cpu MHz/ {print $2; exit}' /proc/cpuinfo)" <<'PY'
import json, statistics, sys
short, long = json.load(open(sys.argv[1])), json.load(open(sys.argv[2]))
rsa_runs = [b for b in json.load(open(sys.argv[3]))['benchmarks'] if b.get('run_type', 'iteration') == 'iteration']
keys, in_size, plain_size = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
sizes = {'10m': (int(sys.argv[7]), int(sys.argv[8])), '100m': (in_size, plain_size)}
ld_lines = open(sys.argv[9]).read().split()
filter_needed = sys.argv[10].split()
ms = lambda s: '%8.2f ms' % (s * 1e3)
# One rsa_compute_root_tr RSA-3072 operation alone: 21 operations less one, over 20.
op = (short['floor-rsa-21']['cpu'] - short['floor-rsa']['cpu']) / 20
op_wall = (short['floor-rsa-21']['wall'] - short['floor-rsa']['wall']) / 20
rsa_attempt = None
if rsa_runs:
    scale = {'ms': 1e-3, 'us': 1e-6, 'ns': 1e-9}[rsa_runs[0]['time_unit']]
    rsa_attempt = statistics.median(b['cpu_time'] for b in rsa_runs) * scale

print('%-24s %5s %11s %11s %10s' % ('program', 'runs', 'wall', 'CPU', 'peak'))
# The peak of a short run is not its own: a child spawned with vfork keeps
# the parent's peak until it outgrows it, so it is shown for the 100 MB runs.
for label, r in short.items():
    if label == 'rsa_bench':
        continue
    print('%-24s %5d %s %s %11s' % (label, r['runs'], ms(r['wall']), ms(r['cpu']), '-'))
for label, r in long.items():
    print('%-24s %5d %s %s %7d KiB' % (label, r['runs'], ms(r['wall']), ms(r['cpu']), r['rss']))
if rsa_attempt is not None:
    print('one RSA-3072 attempt of the filter (bench/rsa_bench, CPU, median of %d runs): %s' %
          (len(rsa_runs), ms(rsa_attempt)))
print('one rsa_compute_root_tr RSA-3072 operation ((floor-rsa-21 - floor-rsa) / 20), wall / CPU: %s / %s' %
      (ms(op_wall).strip(), ms(op).strip()))
print()

floor, libc = short['floor'], short['floor-libc']
k = short['1k']
print('where the CPU time of the 1 KB RSA-3072 message goes (medians; differences of the programs above):')
print('  process, C library and loader (floor-libc)      %s' % ms(libc['cpu']))
lib_sum = 0
for label, r in short.items():
    if label.startswith('lib:'):
        lib_sum += r['cpu'] - libc['cpu']
        print('  %-47s %s' % ('start of ' + label[4:] + ' and what it needs', ms(r['cpu'] - libc['cpu'])))
print('  %-47s %s' % ('libraries loaded by more than one of them', ms(floor['cpu'] - libc['cpu'] - lib_sum)))
print('  %-47s %s  (floor - floor-libc)' % ('= all libraries of the filter', ms(floor['cpu'] - libc['cpu'])))
# The filter's own RSA-3072 attempt (bench/rsa_bench: the key handed to the
# library, its private operation, the block decoded) when it was measured;
# else one rsa_compute_root_tr operation.
if rsa_attempt is not None:
    attempt, attempt_name = rsa_attempt, "the filter's RSA-3072 attempt (rsa_bench)"
else:
    attempt, attempt_name = op, 'one rsa_compute_root_tr RSA-3072 operation'
print('  %-47s %s' % (attempt_name, ms(attempt)))
print('  %-47s %s  (1 KB - floor - the above)' % ('our own work', ms(k['cpu'] - floor['cpu'] - attempt)))
print('  %-47s %s' % ('= the 1 KB message', ms(k['cpu'])))
if not {'libhogweed.so.6', 'libgmp.so.10'} <= set(filter_needed):
    print('  (the filter does not link hogweed and GMP: floor-rsa also loads them, %s)' %
          ms(short['floor-rsa']['cpu'] - floor['cpu'] - op).strip())
total = [int(x) for x in ld_lines if not x.startswith('r')]
reloc = [int(x[1:]) for x in ld_lines if x.startswith('r')]
if total:
    mhz = float(sys.argv[11]) if sys.argv[11] else 0
    cycles = statistics.median(total)
    print('  LD_DEBUG=statistics, the 1 KB run: dynamic loader %d cycles, of them relocation %d (medians of %d)%s' %
          (cycles, statistics.median(reloc) if reloc else 0, len(total),
           ', about %.2f ms at the %.0f MHz of /proc/cpuinfo' % (cycles / mhz / 1e3, mhz) if mhz else ''))
print()

def verdicts(prefix):
    floor, libc, floor_rsa = short['floor'], short['floor-libc'], short['floor-rsa']
    p, k, h = short[prefix + 'plain'], short[prefix + '1k'], short[prefix + 'hidden']
    e, t = short[prefix + 'elg'], short[prefix + 'tiger']
    name = prefix.rstrip(':') or 'mailunwrap'
    print('%s, wall / CPU:' % name)
    print('  plain message / C library alone:   %6.2f / %6.2f  (target at most 3.0)' %
          (p['wall'] / libc['wall'], p['cpu'] / libc['cpu']))
    print('  plain message / floor:             %6.2f / %6.2f' % (p['wall'] / floor['wall'], p['cpu'] / floor['cpu']))
    print('  1 KB - (floor + one RSA-3072 operation, floor-rsa): %s / %s  (target at most 1 ms)' %
          (ms(k['wall'] - floor_rsa['wall']), ms(k['cpu'] - floor_rsa['cpu'])))
    print('  1 KB - (floor + one RSA-3072 operation alone):      %s / %s' %
          (ms(k['wall'] - floor['wall'] - op_wall), ms(k['cpu'] - floor['cpu'] - op)))
    print('  1 KB / sq decrypt:                 %6.2f / %6.2f' % (k['wall'] / short['sq-1k']['wall'],
                                                                 k['cpu'] / short['sq-1k']['cpu']))
    budget = keys * (op + 0.2e-3)
    print('  hidden - floor:                    %s / %s  (%d keys x (RSA-3072 operation + 0.2 ms) = %s)' %
          (ms(h['wall'] - floor['wall']), ms(h['cpu'] - floor['cpu']), keys, ms(budget).strip()))
    print('  hidden - 1 KB, per further key beyond one RSA-3072 operation: %s / %s  (target at most 0.2 ms)' %
          (ms((h['wall'] - k['wall']) / (keys - 1) - op_wall), ms((h['cpu'] - k['cpu']) / (keys - 1) - op)))
    print('  hidden / sq decrypt:               %6.2f / %6.2f' % (h['wall'] / short['sq-hidden']['wall'],
                                                                 h['cpu'] / short['sq-hidden']['cpu']))
    print('  ElGamal-2048 message - 1 KB RSA:   %s / %s' % (ms(e['wall'] - k['wall']), ms(e['cpu'] - k['cpu'])))
    print('  Tiger-protected key - 1 KB RSA:    %s / %s' % (ms(t['wall'] - k['wall']), ms(t['cpu'] - k['cpu'])))
    for size in ('10m', '100m'):
        big = long[prefix + size]
        n, plain = sizes[size]
        print('  %s: %.1f MiB/s wall, %.1f MiB/s CPU, peak %d KiB (input + plaintext + %d KiB)' %
              (size.replace('m', ' MB'), n / big['wall'] / 1048576, n / big['cpu'] / 1048576, big['rss'],
               big['rss'] - (n + plain) // 1024))

verdicts('')
if 'baseline:plain' in short:
    verdicts('baseline:')
PY
