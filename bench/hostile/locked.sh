#!/usr/bin/env bash
# Secret memory under many private-key operations: the peak resident and
# locked memory of the filter on the 1 MB wildcard message (2,901 hidden
# entries, each tried with every key) against a small message, and whether
# locking still holds at the end of that run for an ordinary user with an
# 8 MiB limit on locked memory (mailunwrap-check's "memory locked" line).
#
#   bench/hostile/locked.sh [BUILD-DIR] [DIR]
#
# BUILD-DIR defaults to build/ (a RelWithDebInfo build with mailunwrap and
# mailunwrap-check); DIR (default /tmp/mu-hostile) holds the inputs of
# make_inputs.py, made when missing. The ordinary user is nobody (needs
# root, runuser and prlimit from util-linux).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../../build}")
dir=${2:-/tmp/mu-hostile}
[ -d "$dir/home-rsa" ] || python3 "$here/make_inputs.py" "$dir"

# peak <home> <input> <command...>: the command's exit status, peak resident
# and peak locked memory (VmHWM, and VmLck sampled every millisecond).
peak() {
    python3 - "$@" <<'PY'
import os, subprocess, sys, time
home, infile, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
env = dict(os.environ, HOME=home)
with open(infile, "rb") as stdin:
    p = subprocess.Popen(cmd, stdin=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    hwm = lck = 0
    while p.poll() is None:
        try:
            for line in open(f"/proc/{p.pid}/status"):
                if line.startswith("VmHWM:"):
                    hwm = max(hwm, int(line.split()[1]))
                elif line.startswith("VmLck:"):
                    lck = max(lck, int(line.split()[1]))
        except (FileNotFoundError, ProcessLookupError, ValueError):
            pass
        time.sleep(0.001)
print(f"exit {p.returncode}, peak RSS {hwm / 1024:.1f} MB, peak locked {lck} KiB")
PY
}

echo "| Input | Ring | Outcome and peaks |"
echo "|---|---|---|"
for run in small:rsa wildcard-1mb:rsa wildcard-1mb:several; do
    in=${run%%:*} ring=${run#*:}
    echo "| $in | $ring | $(peak "$dir/home-$ring" "$dir/$in.eml" "$build/mailunwrap") |"
done

# The same run through mailunwrap-check as nobody, under an 8 MiB limit:
# 5,802 RSA operations against the ring of two RSA keys.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$dir/home-rsa/.gnupg/secring.gpg" "$work/ring.gpg"
cp "$dir/wildcard-1mb.eml" "$build/mailunwrap-check" "$work/"
chmod 755 "$work"
chown nobody "$work/ring.gpg"
chmod 600 "$work/ring.gpg"
echo
echo "As nobody under ulimit -l 8192 KiB, mailunwrap-check on wildcard-1mb with the two RSA keys:"
runuser -u nobody -- prlimit --memlock=8388608 "$work/mailunwrap-check" --ring "$work/ring.gpg" \
    "$work/wildcard-1mb.eml" | grep -E '^(memory|outcome)' || true
