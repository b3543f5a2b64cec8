#!/usr/bin/env bash
# Measures what hostile input costs the built tool: wall time, peak resident
# memory, exit status and report, one run per input.
#
#   bench/hostile/run.sh [BINARY] [DIR] [INPUT:RING...]
#
# BINARY defaults to build/mailunwrap (use a RelWithDebInfo build, not a
# sanitizer one); DIR (default /tmp/mu-hostile) holds the inputs and is made by
# make_inputs.py when missing; without INPUT:RING pairs every input is run. Needs /usr/bin/time (Debian package "time").
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=$(realpath "${1:-$here/../../build/mailunwrap}")
dir=${2:-/tmp/mu-hostile}
[ -d "$dir/home-rsa" ] || python3 "$here/make_inputs.py" "$dir"

measure() {  # measure <input> <ring home>
    local in=$1 home=$2 t=$dir/time.txt
    set +e
    HOME=$dir/home-$home /usr/bin/time -v -o "$t" "$bin" <"$dir/$in.eml" >"$dir/out.txt" 2>"$dir/err.txt"
    local rc=$?
    set -e
    local wall rss report
    wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$t")
    rss=$(awk '/Maximum resident set size/ {printf "%.0f", $6/1024}' "$t")
    report=$(head -c 100 "$dir/err.txt" | head -1)
    printf '| %s | %s | %s | %s MB | exit %s, %s bytes out%s |\n' "$in" "$home" "$wall" "$rss" "$rc" \
        "$(stat -c %s "$dir/out.txt")" "${report:+, \"$report\"}"
}

runs=("${@:3}")
[ ${#runs[@]} -eq 0 ] && runs=(small:rsa header-100mb:rsa header-100mb-plain:rsa parts-100k-envelope:rsa
    parts-100k-entity:rsa bomb-1gb:rsa bomb-bzip2-1gb:rsa s2k-wildcard:protected50
    s2k-wildcard-10:protected50 wildcard-1mb:several partial-1byte:rsa)
echo "| Input | Ring | Wall | Peak RSS | Outcome |"
echo "|---|---|---|---|---|"
for r in "${runs[@]}"; do measure "${r%%:*}" "${r#*:}"; done
rm -f "$dir/out.txt" "$dir/err.txt" "$dir/time.txt"
