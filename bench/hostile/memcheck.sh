#!/usr/bin/env bash
# Runs the built tool under valgrind memcheck on the end-to-end cases: the
# bundled example, a plain message, and gpg-made fixtures wrapped as PGP/MIME
# (successes, a signed re-wrap, the wildcard pass, and reported failures).
# Any memcheck error or leak fails the run.
#
#   bench/hostile/memcheck.sh [BINARY]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
bin=$(realpath "${1:-$root/build/mailunwrap}")
gpgdata=$root/tests/data/gpg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

home() {  # home <name> <ring files...>: a home directory holding their concatenation
    local h=$work/home-$1
    shift
    mkdir -p "$h/.gnupg"
    cat "$@" >"$h/.gnupg/secring.gpg"
    echo "$h"
}

wrap() {  # wrap <armored file>: the PGP/MIME message carrying it
    printf 'Content-Type: multipart/encrypted; protocol="application/pgp-encrypted"; boundary=b\r\n\r\n--b\r\n'
    printf 'Content-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n--b\r\nContent-Type: application/octet-stream\r\n\r\n'
    cat "$1"
    printf '\r\n--b--\r\n'
}

failed=0
check() {  # check <name> <home> <expected exit> <message file>
    local name=$1 h=$2 want=$3 in=$4 rc
    set +e
    HOME=$h valgrind -q --leak-check=full --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible \
        --error-exitcode=99 --log-file="$work/vg.log" "$bin" <"$in" >"$work/out" 2>"$work/err"
    rc=$?
    set -e
    # valgrind 3.19 does not know mlock2 (syscall 325), with which secret
    # pages are locked: its notes about that ("--PID--" lines) are not
    # errors, which it writes as "==PID==" lines.
    if [ "$rc" -ne "$want" ] || grep -q '^==[0-9]*==' "$work/vg.log"; then
        echo "FAIL $name: exit $rc (expected $want)"
        cat "$work/vg.log"
        failed=1
    else
        echo "ok   $name: exit $rc, $(stat -c %s "$work/out") bytes out$( [ -s "$work/err" ] && printf ', report: %s' "$(head -1 "$work/err")")"
    fi
}

example=$(home example "$root/examples/secring.gpg")
rsa=$(home rsa "$gpgdata/rsa.sec")
both=$(home both "$gpgdata/both.sec")
prot=$(home protected "$gpgdata/protected.sec")
missing=$work/home-missing

printf 'From: a@example.org\r\nContent-Type: text/plain\r\n\r\nhello\r\n' >"$work/plain.eml"
check example "$example" 0 "$root/examples/message.eml"
check plain "$rsa" 1 "$work/plain.eml"
check missing-ring "$missing" 1 "$work/plain.eml"
for m in plain-ascii mixed signed-sha256 signed-two compress-bzip2 compress-zip cipher-cast5 textmode longline; do
    wrap "$gpgdata/msg-$m.asc" >"$work/$m.eml"
    check "msg-$m" "$rsa" 0 "$work/$m.eml"
done
for m in elg hidden; do
    wrap "$gpgdata/msg-$m.asc" >"$work/$m.eml"
    check "msg-$m" "$both" 0 "$work/$m.eml"
done
wrap "$gpgdata/msg-nomdc.asc" >"$work/nomdc.eml"
check msg-nomdc-refused "$rsa" 1 "$work/nomdc.eml"
wrap "$gpgdata/msg-protected.asc" >"$work/protected.eml"
check msg-protected "$prot" 1 "$work/protected.eml"
check msg-plain-ascii-other-key "$prot" 1 "$work/plain-ascii.eml"
exit $failed
