#!/usr/bin/env bash
# Delivery-chain tests: the wrapper mailunwrap-or-pass and the recipes in
# contrib/ run through the real delivery agents (procmail, maildrop,
# Dovecot's sieve-test, a private Postfix instance), the man pages rendered
# by man, and the Debian package made by dpkg-buildpackage.
#
#   run-delivery-tests.sh --tool BUILD/mailunwrap --wrapper BUILD/mailunwrap-or-pass
#                         [--source DIR] [--deb FILE] GROUP...
#
# Groups: wrapper procmail maildrop sieve postfix large man install deb (large:
# a 100 MB attachment through Postfix, slow; deb needs --deb,
# the package scripts/package made, and is run by scripts/test; postfix
# needs root, as it starts its own Postfix and adds a user for the time of
# the test).
#
# Messages are made with real gpg in a temporary GNUPGHOME: an RSA key
# without passphrase whose secret key ring goes to $HOME/.gnupg/secring.gpg,
# a PGP/MIME encrypted message, a signed-and-encrypted one, a plain one, a
# broken one (encrypted envelope, damaged armor), one whose session key
# block fails its PKCS#1 checks, one that decrypts to 300 KB, and the BZip2
# bomb (1 GiB of zeros in 3 KB). Every agent delivers into a Maildir in a
# temporary home; the delivered file is compared byte for byte: the
# encrypted messages must arrive exactly as mailunwrap wrote them (with
# Unix line ends where the recipe asks for them), the others exactly as
# they came in.
#
# In the agents' homes, "mailunwrap" beside mailunwrap-or-pass is a
# recording shim: it runs the real binary on what the wrapper handed it and
# keeps a copy of the input, the output, the report, the exit status and
# the peak memory, so that each delivery can be checked against what the
# real binary did on exactly those bytes.
#
# mailunwrap-or-pass logs to syslog; here a small listener stands in for the
# syslog daemon (MAILUNWRAP_SYSLOG_SOCKET names its socket), so that the
# tests can read what was logged.
#
# Exit status: 0 when every test passed, 1 when one failed, 77 when every
# group was skipped.
set -uo pipefail

tool=
wrapper_bin=
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
deb=
groups=()
while [ $# -gt 0 ]; do
    case $1 in
        --tool) tool=$2; shift 2 ;;
        --wrapper) wrapper_bin=$2; shift 2 ;;
        --source) source_dir=$2; shift 2 ;;
        --deb) deb=$2; shift 2 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) groups+=("$1"); shift ;;
    esac
done
[ ${#groups[@]} -gt 0 ] || groups=(wrapper procmail maildrop sieve postfix man)
if [ -z "$tool" ] || [ ! -x "$tool" ] || [ -z "$wrapper_bin" ] || [ ! -x "$wrapper_bin" ]; then
    echo "--tool and --wrapper must name the built mailunwrap and mailunwrap-or-pass" >&2
    exit 2
fi
contrib=$source_dir/contrib
build_dir=$(cd "$(dirname "$tool")" && pwd)

passed=0
failed=0
skipped=0
pass() { passed=$((passed + 1)); echo "PASS $*"; }
fail() { failed=$((failed + 1)); echo "FAIL $*"; }
skip() { skipped=$((skipped + 1)); echo "SKIP $*"; }
# verdict STATUS NAME: one test from a status.
verdict() { if [ "$1" -eq 0 ]; then pass "$2"; else fail "$2"; fi; }
# check NAME COMMAND...: one test from a command's status.
check() {
    local name=$1
    shift
    if "$@"; then pass "$name"; else fail "$name"; fi
}

work=$(mktemp -d "${TMPDIR:-/tmp}/mu-delivery.XXXXXXXX")
chmod 755 "$work"
# The agents that run as another user (Dovecot refuses root, Postfix's pipe
# runs as the user of the ring) must be able to reach the programs: the
# build folder may sit below a private directory.
mkdir -p "$work/tool"
cp "$tool" "$work/tool/mailunwrap"
cp "$wrapper_bin" "$work/tool/mailunwrap-or-pass"
chmod 755 "$work/tool" "$work/tool/mailunwrap" "$work/tool/mailunwrap-or-pass"
tool=$work/tool/mailunwrap
wrapper=$work/tool/mailunwrap-or-pass
export GNUPGHOME=$work/gnupg
syslogd_pid=
postfix_pid=
postfix_conf=
postfix_user=
nologin_user=
mounted=
cleanup() {
    if [ -n "$postfix_pid" ]; then
        postfix -c "$postfix_conf" stop >/dev/null 2>&1 || kill "$postfix_pid" 2>/dev/null
        wait "$postfix_pid" 2>/dev/null
    fi
    [ -n "$postfix_user" ] && userdel "$postfix_user" >/dev/null 2>&1
    [ -n "$nologin_user" ] && userdel "$nologin_user" >/dev/null 2>&1
    [ -n "$mounted" ] && umount "$mounted" 2>/dev/null
    if [ -n "$syslogd_pid" ]; then kill "$syslogd_pid" 2>/dev/null; wait "$syslogd_pid" 2>/dev/null; fi
    gpgconf --kill all >/dev/null 2>&1 || true
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

have() { command -v "$1" >/dev/null 2>&1; }

# ------------------------------------------------------------ syslog
# A stand-in for the syslog daemon: every datagram on the socket becomes a
# line of $syslog.
syslog=$work/syslog.log
export MAILUNWRAP_SYSLOG_SOCKET=$work/syslog.sock
cat >"$work/syslogd.py" <<'PY'
import os, socket, sys
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o666)
with open(sys.argv[2], "ab", buffering=0) as log:
    while True:
        log.write(sock.recv(65536).rstrip(b"\0") + b"\n")
PY
: >"$syslog"
python3 "$work/syslogd.py" "$MAILUNWRAP_SYSLOG_SOCKET" "$syslog" </dev/null &
syslogd_pid=$!
for _ in $(seq 200); do [ -S "$MAILUNWRAP_SYSLOG_SOCKET" ] && break; sleep 0.1; done
[ -S "$MAILUNWRAP_SYSLOG_SOCKET" ] || { echo "the syslog stand-in did not start" >&2; exit 1; }
log_mark() { stat -c %s "$syslog"; }
log_since() { tail -c +$(($1 + 1)) "$syslog"; }
# logged MARK TEXT: TEXT was logged after MARK (waits for the listener).
logged() {
    local i
    for i in $(seq 50); do
        grep -qF -- "$2" < <(log_since "$1") && return 0
        sleep 0.1
    done
    return 1
}
# report_logged MARK REPORT-FILE: every line of the report was logged, as
# one entry each, with the tag mailunwrap at facility mail (priority 19:
# mail.err), after the user and the message's Message-ID.
report_logged() {
    local line
    [ -s "$2" ] || return 1
    while IFS= read -r line; do
        logged "$1" "> $line" || return 1
        grep -F -- "> $line" < <(log_since "$1") |
            grep -q '^<19>.* mailunwrap\[[0-9]*\]: user=[^ ]\+ message-id=<[^ ]*@example.org> ' || return 1
    done <"$2"
    return 0
}

# ------------------------------------------------------------ messages
mkdir -m 700 "$GNUPGHOME"
G=(gpg --batch --quiet --no-tty --pinentry-mode loopback --trust-model always)
"${G[@]}" --passphrase '' --gen-key <<'KEY' || { echo "gpg cannot make a key" >&2; exit 1; }
Key-Type: RSA
Key-Length: 2048
Key-Usage: sign
Subkey-Type: RSA
Subkey-Length: 2048
Subkey-Usage: encrypt
Name-Real: Alice Delivery
Name-Email: alice@example.org
Expire-Date: 0
%no-protection
%commit
KEY
"${G[@]}" --export-secret-keys alice@example.org >"$work/secring.gpg"

msgs=$work/msgs
mkdir "$msgs"
secret='the secret word is swordfish'
printf 'Content-Type: text/plain; charset=us-ascii\r\n\r\nHello Alice, %s.\r\n' "$secret" >"$work/entity"
"${G[@]}" --armor --encrypt -r alice@example.org -o "$work/enc.asc" "$work/entity"
"${G[@]}" --armor --sign --encrypt -u alice@example.org -r alice@example.org \
    -o "$work/signenc.asc" "$work/entity"
# 300 KB of text in 3 KB: more to store after decryption than before.
{ printf 'Content-Type: text/plain; charset=us-ascii\r\n\r\n'
  for _ in $(seq 6000); do printf 'Hello Alice, %s, again and again.\r\n' "$secret"; done; } >"$work/entity-large"
"${G[@]}" --armor --encrypt -r alice@example.org -o "$work/large.asc" "$work/entity-large"

envelope() {  # message-id armored-payload-file
    printf '%s\n' \
        'From: Bob <bob@example.org>' \
        'To: Alice <alice@example.org>' \
        'Subject: delivery test' \
        "Message-ID: <$1@example.org>" \
        'MIME-Version: 1.0' \
        'Content-Type: multipart/encrypted; protocol="application/pgp-encrypted";' \
        '	boundary="=-=delivery=-="' \
        '' \
        'This is an OpenPGP/MIME encrypted message (RFC 3156).' \
        '--=-=delivery=-=' \
        'Content-Type: application/pgp-encrypted' \
        'Content-Description: PGP/MIME version identification' \
        '' \
        'Version: 1' \
        '' \
        '--=-=delivery=-=' \
        'Content-Type: application/octet-stream; name="encrypted.asc"' \
        'Content-Disposition: inline; filename="encrypted.asc"' \
        ''
    cat "$2"
    printf '\n--=-=delivery=-=--\n'
}
envelope encrypted "$work/enc.asc" >"$msgs/encrypted"
envelope signed-encrypted "$work/signenc.asc" >"$msgs/signed-encrypted"
envelope large "$work/large.asc" >"$msgs/large"
printf '%s\n' 'From: Bob <bob@example.org>' 'To: Alice <alice@example.org>' \
    'Subject: plain' 'Message-ID: <plain@example.org>' '' \
    'Just a plain message.' 'From the start of a line.' >"$msgs/plain"
# Broken: a real payload whose armored data is damaged in the middle (the
# armor checksum and the packets no longer match).
awk 'NR == 8 { gsub(/[A-Za-z]/, "A") } { print }' "$work/enc.asc" >"$work/broken.asc"
envelope broken "$work/broken.asc" >"$msgs/broken"
# PKCS#1: the session key block of a real message altered in the middle of
# its MPI (armor checksum made anew), so that the RSA decryption gives a
# block that fails the padding checks: what a padding oracle would ask.
python3 - "$source_dir/bench/hostile/make_inputs.py" "$work/enc.asc" "$work/pkcs1.asc" <<'PY'
import importlib.util, sys
spec = importlib.util.spec_from_file_location("make_inputs", sys.argv[1])
hostile = importlib.util.module_from_spec(spec)
spec.loader.exec_module(hostile)
data = bytearray(hostile.dearmor(open(sys.argv[2], "rb").read()))
assert data[0] & 0x3F == 1 or (data[0] >> 2) & 0x0F == 1, "first packet is a session key"
data[len(data) // 8] ^= 0x5A  # inside the 256-octet MPI of the first packet
open(sys.argv[3], "wb").write(hostile.armor(bytes(data)))
PY
envelope pkcs1 "$work/pkcs1.asc" >"$msgs/pkcs1"
cases=(encrypted signed-encrypted plain broken)
# Forged marks: the field the wrapper's --mark adds, written by the sender
# (twice, one folded, in another case); the recipes take it out of every
# message.
forge() {  # file: the message with forged fields after its first line
    awk 'NR == 2 { print "Mailunwrap-Decrypted: yes"; print "MAILUNWRAP-DECRYPTED :"; print "\tyes" } { print }' "$1"
}
forge "$msgs/encrypted" >"$msgs/forged"
forge "$msgs/plain" >"$msgs/forged-plain"

# The BZip2 bomb: 1 GiB of zeros, about 3 KB on the wire (gpg needs some
# 20 s for it, so it is made once, by the first group that runs it).
make_bomb() {
    [ -f "$msgs/bomb" ] && return
    head -c 1073741824 /dev/zero |
        "${G[@]}" --armor --compress-algo bzip2 --encrypt -r alice@example.org -o "$work/bomb.asc"
    envelope bomb "$work/bomb.asc" >"$msgs/bomb"
}
# The small bomb: an attachment of 300 MB of zeros in 1.5 KB, which fits
# the memory limit and would be written as 405 MB of base64: the output cap
# stops it.
make_small_bomb() {
    [ -f "$msgs/small-bomb" ] && return
    { printf 'Content-Type: application/octet-stream\r\nContent-Disposition: attachment; filename="zeros"\r\n\r\n'
      head -c 300000000 /dev/zero; } |
        "${G[@]}" --armor --compress-algo bzip2 --encrypt -r alice@example.org -o "$work/small-bomb.asc"
    envelope small-bomb "$work/small-bomb.asc" >"$msgs/small-bomb"
}
# The wrapper's documented memory limit, which the bomb must not pass.
memory_limit_kib=$((512 * 1024))

newhome() {  # dir: a home with the key ring, a Maildir, and in bin/ the
             # wrapper with the shim beside it
    local h=$1
    mkdir -p "$h/.gnupg" "$h/Maildir/cur" "$h/Maildir/new" "$h/Maildir/tmp" "$h/bin" "$h/rec" "$h/tmp"
    cp "$work/secring.gpg" "$h/.gnupg/secring.gpg"
    cp "$wrapper" "$h/bin/mailunwrap-or-pass"
    cat >"$h/bin/mailunwrap" <<SHIM
#!/bin/sh
# Recording shim around the real mailunwrap.
rec='$h/rec'
cat >"\$rec/input" || exit 99
/usr/bin/time -f %M -o "\$rec/maxrss" '$tool' <"\$rec/input" >"\$rec/output" 2>"\$rec/report"
status=\$?
echo \$status >"\$rec/status"
cat "\$rec/output"
cat "\$rec/report" >&2
exit \$status
SHIM
    chmod 755 "$h/bin/mailunwrap"
}

# A lighter shim for large outputs: keeps only the input, and lets the real
# mailunwrap write straight to the wrapper (the recording shim would store
# the whole output, and hit a file-size limit itself).
light_shim() {  # home
    printf '#!/bin/sh\ncat >"%s/rec/input" || exit 99\nexec "%s" <"%s/rec/input"\n' "$1" "$tool" "$1" >"$1/bin/mailunwrap"
}

delivered() {  # home: the one delivered file, or nothing
    local files=("$1"/Maildir/new/* "$1"/Maildir/cur/*)
    local f n=0 one=
    for f in "${files[@]}"; do [ -f "$f" ] && { n=$((n + 1)); one=$f; }; done
    [ $n -eq 1 ] && echo "$one"
}

# verify_signed FILE: the multipart/signed message in FILE (with LF line
# ends) verifies with gpg once its first part is put back into CR LF, as a
# mail reader does.
verify_signed() {
    python3 - "$1" "$work/vs-part" "$work/vs-sig" <<'PY' || return 1
import re, sys
data = open(sys.argv[1], "rb").read()
b = b"--" + re.search(rb'boundary="([^"]+)"', data).group(1)
start = data.index(b + b"\n") + len(b) + 1
end = data.index(b"\n" + b, start)
assert b"\r" not in data, "line ends are LF"
open(sys.argv[2], "wb").write(data[start:end].replace(b"\n", b"\r\n"))
s = data.index(b"-----BEGIN PGP SIGNATURE-----", end)
e = data.index(b"-----END PGP SIGNATURE-----", s)
open(sys.argv[3], "wb").write(data[s:e] + b"-----END PGP SIGNATURE-----\n")
PY
    "${G[@]}" --verify "$work/vs-sig" "$work/vs-part" 2>/dev/null
}

# check_delivery AGENT CASE HOME LF [MARK]: what HOME's Maildir holds is
# right for CASE; LF=lf when the decrypted message is stored with Unix line
# ends, MARK=mark when the recipe adds the Mailunwrap-Decrypted field.
check_delivery() {
    local agent=$1 case=$2 h=$3 lf=$4 mark_field=${5:-} file
    file=$(delivered "$h")
    if [ -z "$file" ]; then
        fail "$agent/$case: exactly one message delivered"
        return
    fi
    local want=$h/rec/output
    if [ -f "$want" ]; then
        { [ -z "$mark_field" ] || printf 'Mailunwrap-Decrypted: yes\r\n'; cat "$want"; } >"$h/rec/output-want"
        want=$h/rec/output-want
        [ "$lf" = lf ] && sed -i 's/\r$//' "$want"
    fi
    case $case in
        encrypted | signed-encrypted | forged)
            if [ "$(cat "$h/rec/status" 2>/dev/null)" != 0 ]; then
                fail "$agent/$case: mailunwrap exits 0 (status $(cat "$h/rec/status" 2>/dev/null || echo 'not run'); report: $(head -c 300 "$h/rec/report" 2>/dev/null))"
            elif ! cmp -s "$file" "$want"; then
                fail "$agent/$case: delivered exactly what mailunwrap wrote${lf:+, with LF line ends}"
            elif cmp -s "$file" "$msgs/$case" || ! grep -q "$secret" "$file"; then
                fail "$agent/$case: delivered message is the decrypted one"
            elif [ "$case" = signed-encrypted ] && ! grep -qi 'multipart/signed' "$file"; then
                fail "$agent/$case: delivered message is multipart/signed"
            elif [ "$case" = signed-encrypted ] && [ "$lf" = lf ] && ! verify_signed "$file"; then
                fail "$agent/$case: the signature verifies in the message stored with LF"
            else
                pass "$agent/$case: decrypted message delivered${lf:+ with LF line ends}${mark_field:+, marked}"
            fi
            ;;
        forged-plain)
            check "$agent/$case: delivered as the plain message, the forged fields taken out" cmp -s "$file" "$msgs/plain"
            ;;
        *)
            check "$agent/$case: delivered byte for byte unchanged" cmp -s "$file" "$msgs/$case"
            ;;
    esac
}

# A stand-in for mailunwrap that writes half a message and fails, as the
# real one does when the decrypted body turns out broken while it is
# written: the agent must throw that output away.
failing_tool() {  # home
    cat >"$1/bin/mailunwrap" <<'SHIM'
#!/bin/sh
cat >/dev/null
printf 'Content-Type: text/plain\r\n\r\npartial'
echo 'mailunwrap::TransferDecodingFailure: stand-in failure' >&2
exit 1
SHIM
}

# The cases every agent runs, beyond the four messages:
#   tool-fails  mailunwrap writes half a message and fails
#   bomb        the BZip2 bomb: mailunwrap runs out of its memory limit
#   small-bomb  300 MB of zeros in 1.5 KB: stopped by the output cap
#   fsize       3 KB that decrypt to 300 KB, under a file-size limit
#               (RLIMIT_FSIZE) of 100 KiB set on the agent, as a Postfix
#               local(8) sets its mailbox_size_limit
#   forged      encrypted, with forged Mailunwrap-Decrypted fields
#   forged-plain  plain, with forged Mailunwrap-Decrypted fields
#   trouble     the wrapper's own trouble (no temporary folder)
agent_cases=("${cases[@]}" tool-fails bomb small-bomb fsize forged forged-plain trouble)

# Sets h, a new home for <agent>/<case>; msg, the message it gets; tmp, the
# temporary folder the wrapper is given; fsize, the agent's file-size limit
# (ulimit -f); and mark and t0, the syslog position and the start time.
start_case() {  # start_case <agent> <case>
    h=$work/$1-$2
    newhome "$h"
    msg=$msgs/$2
    tmp=$h/tmp
    fsize=unlimited
    case $2 in
        tool-fails) failing_tool "$h"; msg=$msgs/encrypted ;;
        bomb) make_bomb ;;
        small-bomb) make_small_bomb; light_shim "$h" ;;
        fsize) msg=$msgs/large; fsize=100; light_shim "$h" ;;
        trouble) msg=$msgs/encrypted; tmp=$h/absent ;;
    esac
    mark=$(log_mark)
    t0=$(date +%s%N)
}

# The agent must exit 0 (75 for the wrapper's own trouble) and say nothing
# of mailunwrap's report on its standard output or error (which go back to
# the mail server); then the delivery is what the case expects.
finish_case() {  # finish_case <agent> <case> <status> <agent-output> <lf>
    local agent=$1 case=$2 status=$3 out=$4 lf=$5
    if [ "$case" = trouble ]; then
        # Sieve cannot defer: the message is kept undecrypted.
        if [ "$agent" = sieve ]; then
            [ "$status" -eq 0 ] && cmp -s "$(delivered "$h")" "$msg"
            verdict $? "$agent/$case: the wrapper's trouble keeps the original (status $status)"
        else
            [ "$status" -eq 75 ] && [ -z "$(delivered "$h")" ]
            verdict $? "$agent/$case: the wrapper's trouble defers the message (status $status, want 75)"
        fi
        check "$agent/$case: the wrapper's trouble is in syslog" logged "$mark" 'cannot make a temporary file'
        return
    fi
    if [ "$status" -ne 0 ]; then
        fail "$agent/$case: $agent exits 0 (got $status: $(head -c 300 "$out"))"
        return
    fi
    local ms=$((($(date +%s%N) - t0) / 1000000))
    case $case in
        small-bomb)
            [ -n "$(delivered "$h")" ] && cmp -s "$(delivered "$h")" "$msg" &&
                logged "$mark" "message-id=<small-bomb@example.org> mailunwrap-or-pass: the decrypted message is larger than the output cap"
            verdict $? "$agent/$case: the small bomb stops at the output cap, original delivered in $ms ms"
            ;;
        fsize)
            [ -n "$(delivered "$h")" ] && cmp -s "$(delivered "$h")" "$msg" &&
                logged "$mark" "message-id=<large@example.org> mailunwrap-or-pass: the decrypted message is larger than the file-size limit RLIMIT_FSIZE given to the wrapper (102400 bytes)" &&
                [ "$(log_since "$mark" | grep -c 'the decrypted message is larger than')" = 1 ]
            verdict $? "$agent/$case: over an inherited RLIMIT_FSIZE the original is delivered, one syslog line names it"
            ;;
        tool-fails)
            check "$agent/$case: original kept when mailunwrap writes and fails" \
                cmp -s "$(delivered "$h")" "$msgs/encrypted"
            ;;
        bomb)
            local rss
            rss=$(tail -n 1 "$h/rec/maxrss" 2>/dev/null || echo 0)
            [ -n "$(delivered "$h")" ] && cmp -s "$(delivered "$h")" "$msg" && grep -q OutOfMemory "$h/rec/report"
            verdict $? "$agent/$case: the bomb ends in mailunwrap's out-of-memory report, original delivered"
            check "$agent/$case: peak memory ${rss} KiB under the limit of $memory_limit_kib KiB" \
                [ "$rss" -gt 0 ] && [ "$rss" -lt $memory_limit_kib ]
            ;;
        *) check_delivery "$agent" "$case" "$h" "$lf" mark ;;
    esac
    if [ -s "$h/rec/report" ]; then
        check "$agent/$case: mailunwrap's report is in syslog" report_logged "$mark" "$h/rec/report"
    fi
    ! grep -q 'mailunwrap::' "$out"
    verdict $? "$agent/$case: nothing of the report goes back to the mail server"
    check "$agent/$case: nothing left in the temporary folder" [ -z "$(ls -A "$tmp")" ]
}

# ------------------------------------------------------------ groups
group_wrapper() {
    local case h out err status lf
    for case in "${cases[@]}"; do
        for lf in '' lf; do
            h=$work/wrapper-$case${lf:+-lf}
            newhome "$h"
            out=$h/out err=$h/err
            local mark
            mark=$(log_mark)
            HOME=$h TMPDIR=$h/tmp "$h/bin/mailunwrap-or-pass" ${lf:+--lf} <"$msgs/$case" >"$out" 2>"$err"
            status=$?
            if [ $status -ne 0 ]; then
                fail "wrapper/$case: exit 0 (got $status)"
                continue
            fi
            cp "$out" "$h/Maildir/new/1"
            check_delivery "wrapper${lf:+ --lf}" "$case" "$h" "$lf"
            check "wrapper${lf:+ --lf}/$case: nothing on standard error" [ ! -s "$err" ]
            if [ -s "$h/rec/report" ]; then
                check "wrapper${lf:+ --lf}/$case: each line of the report logged" report_logged "$mark" "$h/rec/report"
            fi
            check "wrapper${lf:+ --lf}/$case: no temporary file left" [ -z "$(ls -A "$h/tmp")" ]
        done
    done

    h=$work/wrapper-misc
    newhome "$h"
    run() {  # runs the wrapper with the given environment and arguments
        HOME=$h TMPDIR=$h/tmp "$@" >"$h/out" 2>"$h/err"
        status=$?
    }
    local w=$h/bin/mailunwrap-or-pass mark

    # --lf turns only the decrypted message into LF: an original with CR LF
    # (a plain message, one not for us) is passed on as it came.
    sed 's/$/\r/' "$msgs/plain" >"$work/plain-crlf"
    run "$w" --lf <"$work/plain-crlf"
    [ $status -eq 0 ] && cmp -s "$h/out" "$work/plain-crlf"
    verdict $? "wrapper --lf: the original is passed on with its CR LF"

    # Standard input closed before anything was read.
    mark=$(log_mark)
    rm -f "$h"/rec/*
    run "$w" <&-
    [ $status -eq 75 ] && [ ! -s "$h/out" ] && [ ! -s "$h/err" ] && [ -z "$(ls -A "$h/tmp")" ] && [ ! -e "$h/rec/input" ] &&
        logged "$mark" 'standard input is closed'
    verdict $? "wrapper: closed stdin gives 75, no output, a line in syslog"

    # Standard input that ends at once: nothing to decrypt, the (empty)
    # message is handed back.
    run "$w" </dev/null
    [ $status -eq 0 ] && [ ! -s "$h/out" ]
    verdict $? "wrapper: empty stdin handed back empty, exit 0"

    # Standard output closed: the wrapper cannot hand the message back.
    HOME=$h TMPDIR=$h/tmp "$w" <"$msgs/plain" >&- 2>/dev/null
    check "wrapper: closed stdout gives 75" [ $? -eq 75 ]

    # The reader of standard output goes away after a few bytes (of a
    # message larger than a pipe holds).
    { cat "$msgs/plain"; head -c 1000000 /dev/zero | tr '\0' 'x' | fold -w 70; } >"$work/big"
    HOME=$h TMPDIR=$h/tmp "$w" <"$work/big" 2>/dev/null | head -c 1 >/dev/null
    status=${PIPESTATUS[0]}
    check "wrapper: stdout closed early gives 75" [ $status -eq 75 ]

    # Large input with NUL bytes and no final line end, passed unchanged.
    { cat "$msgs/plain"; head -c 24000000 /dev/urandom | base64 -w 76; printf 'a\0b\0tail'; } >"$work/large"
    run "$w" <"$work/large"
    [ $status -eq 0 ] && cmp -s "$h/out" "$work/large" && [ -z "$(ls -A "$h/tmp")" ]
    verdict $? "wrapper: 32 MB message with NUL bytes passed unchanged"
    rm -f "$work/large"

    # No syslog to be reached: the delivery goes on, and says nothing.
    run env MAILUNWRAP_SYSLOG_SOCKET="$work/absent.sock" "$w" <"$msgs/broken"
    [ $status -eq 0 ] && cmp -s "$h/out" "$msgs/broken" && [ ! -s "$h/err" ]
    verdict $? "wrapper: without a reachable syslog the original is still delivered, nothing on stderr"

    # The options: limits raised or lifted on purpose; a wrong one is the
    # recipe's fault: 75, so that no mail is lost until it is mended.
    run "$w" --memory 2G --cpu none --time 600 --file-size 4G <"$msgs/encrypted"
    [ $status -eq 0 ] && grep -q "$secret" "$h/out"
    verdict $? "wrapper: limits can be raised and lifted"
    local bad
    for bad in '--memory 12X' '--cpu 0' '--time' '--bogus' '--report-fd 2' '--report-fd 9'; do
        mark=$(log_mark)
        # shellcheck disable=SC2086
        run "$w" $bad <"$msgs/encrypted"
        [ $status -eq 75 ] && [ ! -s "$h/out" ] && grep -q "^mailunwrap-or-pass: .*: ${bad##* }\$" "$h/err" &&
            logged "$mark" "user=$(id -un) message-id=- mailunwrap-or-pass: "
        verdict $? "wrapper: $bad gives 75, said on stderr and in syslog"
    done

    # --no-original: the outcome alone, for callers that keep the original
    # themselves; --report-fd says why, in one line.
    local row case want outcome line
    for row in 'encrypted 0 decrypted' 'plain 1 not-decrypted' 'broken 1 failed' 'pkcs1 1 failed'; do
        read -r case want outcome <<<"$row"
        run "$w" --no-original --lf --report-fd 3 <"$msgs/$case" 3>"$h/outcome"
        line=$(cat "$h/outcome")
        if [ "$want" = 0 ]; then grep -q "$secret" "$h/out"; else [ ! -s "$h/out" ]; fi &&
            [ $status -eq "$want" ] && [ "$(wc -l <"$h/outcome")" = 1 ] &&
            [[ $line == "$outcome user=$(id -un) message-id=<$case@example.org> "* ]] &&
            { [ "$outcome" != failed ] || [[ $line == *" mailunwrap::"* ]]; }
        verdict $? "wrapper --no-original/$case: status $status, outcome line: $line"
    done
    run env TMPDIR="$h/absent" "$w" --no-original --report-fd 3 <"$msgs/encrypted" 3>"$h/outcome"
    [ $status -eq 75 ] && [ ! -s "$h/out" ] && grep -q '^trouble user=[^ ]* message-id=- cannot make a temporary file' "$h/outcome"
    verdict $? "wrapper --no-original: own trouble gives 75 and a trouble line ($(cat "$h/outcome"))"

    # A message larger than the file-size limit cannot be stored: 75 (the
    # limit is set below what the mail server accepts).
    run "$w" --file-size 100K <"$work/big"
    check "wrapper: a message over the file-size limit gives 75" [ $status -eq 75 ] && [ ! -s "$h/out" ]

    # A decrypted message larger than a limit (3 KB that decrypt to 300 KB)
    # is the message's doing: the original goes on, exit 0, with one line
    # in syslog naming the limit that was hit; --no-original gives 1 and a
    # too-large outcome. Run on the real mailunwrap (the recording shim
    # would itself hit an inherited file-size limit).
    local limit opts name
    for row in '- --file-size=100K the file-size limit --file-size' \
               '- --output-size=100K the output cap --output-size' \
               '100 - the file-size limit RLIMIT_FSIZE given to the wrapper'; do
        read -r limit opts name <<<"$row"
        [ "$opts" = - ] && opts=
        mark=$(log_mark)
        # shellcheck disable=SC2086
        (if [ "$limit" != - ]; then ulimit -f "$limit"; fi
         HOME=$h TMPDIR=$h/tmp MAILUNWRAP=$tool exec "$w" $opts <"$msgs/large" >"$h/out" 2>"$h/err")
        status=$?
        [ $status -eq 0 ] && cmp -s "$h/out" "$msgs/large" && [ -z "$(ls -A "$h/tmp")" ] &&
            logged "$mark" "message-id=<large@example.org> mailunwrap-or-pass: the decrypted message is larger than $name (102400 bytes); the message goes on undecrypted" &&
            [ "$(log_since "$mark" | grep -c 'the decrypted message is larger than')" = 1 ]
        verdict $? "wrapper: an output over $name gives the original, exit 0, one line naming it (status $status)"
        # shellcheck disable=SC2086
        (if [ "$limit" != - ]; then ulimit -f "$limit"; fi
         HOME=$h TMPDIR=$h/tmp MAILUNWRAP=$tool exec "$w" $opts --no-original --report-fd 3 <"$msgs/large" \
            >"$h/out" 2>"$h/err" 3>"$h/outcome")
        status=$?
        [ $status -eq 1 ] && [ ! -s "$h/out" ] && grep -q "^too-large user=[^ ]* message-id=<large@example.org> .*$name (102400 bytes)" "$h/outcome"
        verdict $? "wrapper --no-original: an output over $name gives 1 and a too-large line ($(cat "$h/outcome"))"
    done
    # Raised or lifted, the cap lets the message through.
    for opts in --output-size=400K '--output-size none'; do
        # shellcheck disable=SC2086
        run env MAILUNWRAP="$tool" "$w" $opts <"$msgs/large"
        [ $status -eq 0 ] && grep -q "$secret" "$h/out"
        verdict $? "wrapper: $opts decrypts the 300 KB message"
    done

    # A full temporary folder (a tmpfs of 64 KB): the message fits, the
    # decrypted output does not: the cap stays below the free space, so the
    # original goes on (a small TMPDIR must not defer mail for ever); a
    # message that does not fit at all is our trouble.
    local full=$work/full
    mkdir "$full"
    if mount -t tmpfs -o size=64k,mode=1777 mu-delivery-full "$full" 2>/dev/null; then
        mounted=$full
        mark=$(log_mark)
        HOME=$h TMPDIR=$full "$w" <"$msgs/large" >"$h/out" 2>"$h/err"
        status=$?
        [ $status -eq 0 ] && cmp -s "$h/out" "$msgs/large" && [ -z "$(ls -A "$full")" ] &&
            logged "$mark" "larger than 15/16 of the free space in $full ("
        verdict $? "wrapper: an output larger than the free space gives the original (status $status)"
        HOME=$h TMPDIR=$full "$w" <"$work/big" >"$h/out" 2>"$h/err"
        status=$?
        [ $status -eq 75 ] && [ ! -s "$h/out" ] && [ -z "$(ls -A "$full")" ]
        verdict $? "wrapper: a full temporary folder for the message gives 75 (status $status)"
        umount "$full" && mounted=
    else
        skip "wrapper: a full temporary folder (cannot mount a tmpfs)"
    fi

    # The default cap: the small bomb (3 KB, 300 MB of zeros, which fits
    # the memory limit) stops at 64 MiB of output; the original goes on.
    make_small_bomb
    mark=$(log_mark)
    run env MAILUNWRAP="$tool" "$w" <"$msgs/small-bomb"
    [ $status -eq 0 ] && cmp -s "$h/out" "$msgs/small-bomb" && [ -z "$(ls -A "$h/tmp")" ] &&
        logged "$mark" "larger than the output cap (the larger of 64 MiB and 8 times the message) (67108864 bytes)"
    verdict $? "wrapper: the small bomb stops at the default output cap, original handed on"

    # --mark: the decrypted message gets one Mailunwrap-Decrypted field;
    # every message handed on loses a forged one (folded, in any case),
    # and nothing else changes: lookalike fields and body lines stay.
    cp "$msgs/forged" "$work/forged-encrypted"
    run env MAILUNWRAP="$tool" "$w" --lf <"$msgs/encrypted"
    { printf 'Mailunwrap-Decrypted: yes\n'; cat "$h/out"; } >"$work/want-marked"
    printf '%s\n' 'X-Mailunwrap-Decrypted: yes' 'Mailunwrap-Decrypted-Not: yes' >"$work/lookalikes"
    { head -n 1 "$msgs/plain"; cat "$work/lookalikes"; tail -n +2 "$msgs/plain"; echo 'Mailunwrap-Decrypted: yes'; } >"$work/plain-lookalikes"
    forge "$work/plain-lookalikes" >"$work/forged-plain"
    forge "$work/plain-crlf" | sed 's/\([^\r]\)$/\1\r/; s/^$/\r/' >"$work/forged-plain-crlf"
    # A name followed by more blanks than the filter holds is still the field.
    awk 'NR == 2 { printf "Mailunwrap-Decrypted%40s: yes\n", "" } { print }' "$work/plain-lookalikes" \
        >"$work/forged-plain-blanks"
    local input want
    for row in "forged-encrypted want-marked" "forged-plain plain-lookalikes" "forged-plain-crlf plain-crlf" \
               "forged-plain-blanks plain-lookalikes" "plain-lookalikes plain-lookalikes"; do
        read -r input want <<<"$row"
        run env MAILUNWRAP="$tool" "$w" --mark --lf <"$work/$input"
        [ $status -eq 0 ] && cmp -s "$h/out" "$work/$want"
        verdict $? "wrapper --mark: $input gives $want"
    done

    # --mark with --lf: a read that ends in the held start of a lookalike
    # field, then a whole read without a CR, all of it handed on (the
    # filter's output is larger than one read).
    cat >"$h/bin/chunks" <<'STUB'
#!/usr/bin/env python3
import sys, time
sys.stdin.buffer.read()
out = sys.stdout.buffer
out.write(b"Subject: chunks\r\nMailunwrap-Decrypted" + b" " * 11)
out.flush()
time.sleep(0.3)
out.write(b"x" + b"y" * 65535 + b"\r\n\r\nbody\r\n")
STUB
    chmod 755 "$h/bin/chunks"
    { printf 'Mailunwrap-Decrypted: yes\nSubject: chunks\nMailunwrap-Decrypted%11sx' ''
      head -c 65535 /dev/zero | tr '\0' y; printf '\n\nbody\n'; } >"$work/want-chunks"
    run env MAILUNWRAP="$h/bin/chunks" "$w" --mark --lf <"$msgs/encrypted"
    [ $status -eq 0 ] && cmp -s "$h/out" "$work/want-chunks"
    verdict $? "wrapper --mark --lf: a held field start before a whole read is handed on byte for byte"

    # Limits are never loosened: an inherited soft limit tighter than the
    # wrapper's stays; a looser one is tightened to the wrapper's.
    printf '#!/bin/sh\ncat >/dev/null\ncat /proc/self/limits >"%s"\nexit 1\n' "$h/limits" >"$h/bin/limits"
    chmod 755 "$h/bin/limits"
    local as cpu
    for row in '- 536870912 60' '--as=300000000:unlimited,--cpu=10:unlimited 300000000 10' \
               '--as=unlimited:unlimited,--cpu=100:unlimited 536870912 60'; do
        read -r limit as cpu <<<"$row"
        [ "$limit" = - ] && limit=--core=0
        run prlimit ${limit//,/ } env MAILUNWRAP="$h/bin/limits" "$w" <"$msgs/plain"
        [ $status -eq 0 ] && grep -qE "^Max address space +$as " "$h/limits" && grep -qE "^Max cpu time +$cpu " "$h/limits"
        verdict $? "wrapper: under prlimit $limit mailunwrap runs with $as bytes, $cpu s: $(grep -E '^Max (address|cpu)' "$h/limits" | tr -s ' ' | tr '\n' ';')"
    done

    # Running out of file descriptors at any step is our trouble (75), never
    # the original handed on instead of the decrypted message.
    # (With the lowest counts the dynamic loader cannot even open the C
    # library, more so when the caller left descriptors open: the wrapper
    # never ran, and those counts are passed over.)
    local nofile bad_nofile= deferred=
    for nofile in 3 4 5 6 7 8 9 10 11 12 13 14; do
        run env MAILUNWRAP="$tool" prlimit --nofile=$nofile "$w" --lf <"$msgs/encrypted"
        grep -q 'error while loading shared libraries' "$h/err" && continue
        if [ $status -eq 0 ] && grep -q "$secret" "$h/out"; then continue; fi
        if [ $status -eq 75 ]; then deferred+=" $nofile"; else bad_nofile+=" $nofile:$status"; fi
    done
    check "wrapper: out of file descriptors gives 75 (at:$deferred) or the decrypted message${bad_nofile:+ (got:$bad_nofile)}" \
        [ -z "$bad_nofile" ] && [ -n "$deferred" ]

    # Controls in a report, C1 in UTF-8 included, are escaped in syslog.
    printf '#!/bin/sh\ncat >/dev/null\nprintf "mailunwrap::MimeFailure: a\\302\\205b\\033c\\n" >&2\nexit 1\n' >"$h/bin/c1"
    chmod 755 "$h/bin/c1"
    mark=$(log_mark)
    run env MAILUNWRAP="$h/bin/c1" "$w" <"$msgs/plain"
    [ $status -eq 0 ] && logged "$mark" 'mailunwrap::MimeFailure: a\xc2\x85b\x1bc'
    verdict $? "wrapper: C0 and C1 controls in a report are escaped in syslog"

    # Without syslog, a terminal on standard error hears of it once.
    script -qec "env HOME=$h TMPDIR=$h/tmp MAILUNWRAP_SYSLOG_SOCKET=$work/absent.sock $w <$msgs/broken >$h/out" "$h/tty" >/dev/null 2>&1
    [ "$(grep -c 'cannot reach syslog' "$h/tty")" = 1 ] && cmp -s "$h/out" "$msgs/broken"
    verdict $? "wrapper: without syslog a terminal is told once: $(grep -m1 syslog "$h/tty" | tr -d '\r')"

    # mailunwrap writes half a message, then fails: the original is handed back.
    failing_tool "$h"
    run "$w" <"$msgs/encrypted"
    [ $status -eq 0 ] && cmp -s "$h/out" "$msgs/encrypted" && [ ! -s "$h/err" ]
    verdict $? "wrapper: output of a failed run is never written"

    # mailunwrap killed by a signal: the original is handed back, with a note.
    printf '#!/bin/sh\ncat >/dev/null\nprintf partial\nkill -KILL $$\n' >"$h/bin/mailunwrap"
    mark=$(log_mark)
    run "$w" <"$msgs/encrypted"
    [ $status -eq 0 ] && cmp -s "$h/out" "$msgs/encrypted" && logged "$mark" 'signal 9'
    verdict $? "wrapper: killed mailunwrap gives the original and a note in syslog"

    # mailunwrap missing: temporary failure, so the agent tries again.
    mark=$(log_mark)
    run env MAILUNWRAP="$h/bin/absent" "$w" <"$msgs/encrypted"
    [ $status -eq 75 ] && [ ! -s "$h/out" ] && logged "$mark" 'cannot run'
    verdict $? "wrapper: missing mailunwrap gives 75"

    # No usable temporary folder.
    run env TMPDIR="$h/absent" "$w" <"$msgs/plain"
    [ $status -eq 75 ] && [ ! -s "$h/out" ]
    verdict $? "wrapper: no temporary folder gives 75"
    # Its trouble comes before the message is read: the message (1 MB, more
    # than a pipe holds) is still read to its end, so that the agent
    # writing it sees the 75, not a broken pipe.
    cat "$work/big" | HOME=$h TMPDIR=$h/absent "$w" >"$h/out" 2>"$h/err"
    local piped=("${PIPESTATUS[@]}")
    check "wrapper: early trouble reads the message to its end (writer ${piped[0]}, wrapper ${piped[1]})" \
        [ "${piped[0]}" -eq 0 ] && [ "${piped[1]}" -eq 75 ]

    # Found next to the wrapper, through a symbolic link to the wrapper.
    mkdir "$h/link"
    ln -s "$w" "$h/link/mailunwrap-or-pass"
    failing_tool "$h"
    run env PATH=/usr/bin:/bin "$h/link/mailunwrap-or-pass" <"$msgs/encrypted"
    [ $status -eq 0 ] && [ -n "$(ls -A "$h/bin")" ] && cmp -s "$h/out" "$msgs/encrypted"
    verdict $? "wrapper: runs the mailunwrap installed beside it"

    # With a command, the message goes to its standard input and its exit
    # status is the wrapper's.
    run "$w" --lf sh -c 'cat >"$0"; exit 3' "$h/handed" <"$msgs/plain"
    [ $status -eq 3 ] && cmp -s "$h/handed" "$msgs/plain" && [ ! -s "$h/out" ]
    verdict $? "wrapper: hands the message to a command and exits with its status"

    group_wrapper_limits
}

# The limits, on the real mailunwrap (no shim in between).
group_wrapper_limits() {
    make_bomb
    local h=$work/wrapper-limits status mark
    mkdir -p "$h/.gnupg" "$h/tmp"
    cp "$work/secring.gpg" "$h/.gnupg/secring.gpg"

    # The bomb under the default limits: out of memory, the original
    # handed on, nothing left behind.
    mark=$(log_mark)
    HOME=$h TMPDIR=$h/tmp MAILUNWRAP=$tool /usr/bin/time -f %M -o "$h/rss" \
        "$wrapper" <"$msgs/bomb" >"$h/out" 2>"$h/err"
    status=$?
    [ $status -eq 0 ] && cmp -s "$h/out" "$msgs/bomb" && [ ! -s "$h/err" ] && [ -z "$(ls -A "$h/tmp")" ] &&
        logged "$mark" '> mailunwrap::OutOfMemory: out of memory'
    verdict $? "wrapper: the bomb gives the original and the out-of-memory report in syslog"
    check "wrapper: peak memory of the bomb $(cat "$h/rss") KiB under $memory_limit_kib KiB" \
        [ "$(cat "$h/rss")" -lt $memory_limit_kib ]

    # The CPU-time and the wall-time limit end a slow run with the original.
    local opt
    for opt in '--cpu 1' '--time 1'; do
        mark=$(log_mark)
        # shellcheck disable=SC2086
        HOME=$h TMPDIR=$h/tmp MAILUNWRAP=$tool "$wrapper" $opt --memory none <"$msgs/bomb" >"$h/out" 2>"$h/err"
        status=$?
        [ $status -eq 0 ] && cmp -s "$h/out" "$msgs/bomb" && [ -z "$(ls -A "$h/tmp")" ] && logged "$mark" 'limit'
        verdict $? "wrapper: $opt stops a slow run, the original is handed on"
    done

    # A signal from the agent during a slow run: passed on to mailunwrap,
    # exit 75 at once, nothing left behind; KILL takes mailunwrap along.
    local sig pid child t0 t1 want
    for sig in TERM HUP INT KILL; do
        HOME=$h TMPDIR=$h/tmp MAILUNWRAP=$tool "$wrapper" --memory none <"$msgs/bomb" >"$h/out" 2>"$h/err" &
        pid=$!
        child=
        for _ in $(seq 100); do
            child=$(pgrep -P "$pid")
            [ -n "$child" ] && break
            sleep 0.05
        done
        sleep 0.5
        t0=$(date +%s%N)
        kill -s "$sig" "$pid"
        wait "$pid" 2>/dev/null
        status=$?
        t1=$(date +%s%N)
        want=75
        [ "$sig" = KILL ] && want=137
        for _ in $(seq 20); do [ "$(ps -o stat= -p "$child" | cut -c1)" = "" ] || [ "$(ps -o stat= -p "$child" | cut -c1)" = Z ] && break; sleep 0.05; done
        # Gone, or a zombie left to init (which may not reap it in a
        # container).
        local gone=yes
        kill -0 "$child" 2>/dev/null && [ "$(ps -o stat= -p "$child" | cut -c1)" != Z ] && gone=no
        [ -n "$child" ] && [ $status -eq $want ] && [ $(((t1 - t0) / 1000000)) -lt 1000 ] &&
            [ $gone = yes ] && [ -z "$(ls -A "$h/tmp")" ] && [ ! -s "$h/out" ]
        verdict $? "wrapper: $sig during a run: status $status within $(((t1 - t0) / 1000000)) ms, mailunwrap ${child:-?} gone: $gone, no file left"
    done
}

group_procmail() {
    if ! have procmail; then fail "procmail: not installed (scripts/install-deps installs it)"; return; fi
    local case h msg tmp mark fsize t0
    for case in "${agent_cases[@]}"; do
        start_case procmail "$case"
        # procmail sets HOME from the password database and passes on only
        # some of its environment: the home, the temporary folder and the
        # test's syslog socket are given as settings of the rcfile.
        (cd "$h" && ulimit -f "$fsize" && procmail -m HOME="$h" TMPDIR="$tmp" MAILUNWRAP_SYSLOG_SOCKET="$MAILUNWRAP_SYSLOG_SOCKET" \
            PATH="$h/bin:/usr/bin:/bin" SHELL=/bin/sh \
            DEFAULT="$h/Maildir/" "$contrib/procmailrc" <"$msg" >"$h/agent-out" 2>&1)
        finish_case procmail "$case" $? "$h/agent-out" lf
    done
    check "procmail: its own log is the user's file" [ -s "$work/procmail-plain/.procmail.log" ]
}

group_maildrop() {
    if ! have maildrop; then fail "maildrop: not installed (scripts/install-deps installs it)"; return; fi
    local case h msg tmp mark fsize t0
    for case in "${agent_cases[@]}"; do
        start_case maildrop "$case"
        # The user's filter file: the settings a home gives, then the recipe.
        printf 'HOME="%s"\nPATH="%s/bin:/usr/bin:/bin"\nTMPDIR="%s"\nDEFAULT="%s/Maildir"\ninclude "%s"\n' \
            "$h" "$h" "$tmp" "$h" "$contrib/maildroprc" >"$h/.mailfilter"
        chmod 600 "$h/.mailfilter"
        (cd "$h" && ulimit -f "$fsize" && HOME=$h TMPDIR=$tmp maildrop "$h/.mailfilter" <"$msg" >"$h/agent-out" 2>&1)
        finish_case maildrop "$case" $? "$h/agent-out" lf
    done
    check "maildrop: its log is the user's file" [ -s "$work/maildrop-plain/.maildrop.log" ]

    # A mail-only user, whose shell in the password database is
    # /usr/sbin/nologin, delivered to by root with maildrop -d: maildrop
    # then takes SHELL from there, and xfilter runs its command through it.
    if [ "$(id -u)" -ne 0 ]; then
        skip "maildrop: a nologin user (needs root to add the user)"
        return
    fi
    nologin_user=munologin$$
    h=$work/maildrop-nologin
    newhome "$h"
    cp "$contrib/maildroprc" "$h/maildroprc"
    printf 'PATH="%s/bin:/usr/bin:/bin"\nTMPDIR="%s/tmp"\nDEFAULT="%s/Maildir"\ninclude "%s/maildroprc"\n' \
        "$h" "$h" "$h" "$h" >"$h/.mailfilter"
    chmod 600 "$h/.mailfilter"
    if ! useradd --system --no-create-home --home-dir "$h" --shell /usr/sbin/nologin --user-group "$nologin_user"; then
        fail "maildrop: useradd $nologin_user"
        nologin_user=
        return
    fi
    chown -R "$nologin_user:" "$h"
    (cd / && maildrop -d "$nologin_user" <"$msgs/encrypted" >"$h/agent-out" 2>&1)
    local status=$?
    if [ $status -eq 0 ]; then
        check_delivery "maildrop (user with the shell /usr/sbin/nologin)" encrypted "$h" lf mark
    else
        fail "maildrop: the nologin user gets the message (status $status: $(head -c 300 "$h/agent-out"))"
    fi
    userdel "$nologin_user" && nologin_user=
}

group_sieve() {
    if ! have sieve-test; then fail "sieve: sieve-test not installed (scripts/install-deps installs dovecot-core and dovecot-sieve)"; return; fi
    local case h msg tmp mark fsize t0 runas=()
    for case in "${agent_cases[@]}"; do
        start_case sieve "$case"
        # The filter folder holds the wrapper. Dovecot gives filters no
        # environment of ours: here the entry sets the test's syslog socket
        # and temporary folder, then runs the wrapper (in bin/, with the
        # recording mailunwrap beside it).
        mkdir "$h/filters"
        printf '#!/bin/sh\nexport MAILUNWRAP_SYSLOG_SOCKET="%s" TMPDIR="%s"\nexec "%s" "$@"\n' \
            "$MAILUNWRAP_SYSLOG_SOCKET" "$tmp" "$h/bin/mailunwrap-or-pass" >"$h/filters/mailunwrap-or-pass"
        chmod 755 "$h/filters/mailunwrap-or-pass"
        cp "$contrib/dovecot/mailunwrap.sieve" "$h/mailunwrap.sieve"
        cp "$msg" "$h/message"
        # The settings of 90-mailunwrap.conf, with the filter folder and the
        # mailbox of this home.
        sed -e "s#^\( *sieve_filter_bin_dir *=\).*#\1 $h/filters#" \
            -e '/sieve_before/d' "$contrib/dovecot/90-mailunwrap.conf" >"$h/dovecot.conf"
        printf 'mail_location = maildir:%s/Maildir\n' "$h" >>"$h/dovecot.conf"
        # Dovecot refuses to deliver as root.
        if [ "$(id -u)" -eq 0 ]; then
            chown -R nobody:nogroup "$h"
            runas=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
        fi
        (cd "$h" && ulimit -f "$fsize" && HOME=$h TMPDIR=$tmp "${runas[@]}" sieve-test -c "$h/dovecot.conf" -e \
            -l "maildir:$h/Maildir" "$h/mailunwrap.sieve" "$h/message") >"$h/agent-out" 2>&1
        finish_case sieve "$case" $? "$h/agent-out" lf
    done
}

# A private Postfix: its own configuration and queue in $work, no network
# listener at all (loopback only, in case), started in the foreground here
# and stopped at the end. The recipe of contrib/postfix, as the README
# gives it, with the test's user, paths and ring; messages handed in with
# sendmail, delivery notifications asked for (NOTIFY=SUCCESS,FAILURE) and
# sent to a mailbox of Postfix's virtual(8), where they are checked.
# postfix_start GROUP [MAIN.CF LINE...]: starts the private Postfix (pf,
# conf: its folder and configuration; ph: the home of the user of the
# ring, postfix_user; pftmp: the wrapper's temporary folder); 1 when it
# cannot.
postfix_start() {
    local group=$1 line
    shift
    if ! have postfix || ! have sendmail; then fail "$group: postfix not installed (scripts/install-deps installs it)"; return 1; fi
    if [ "$(id -u)" -ne 0 ]; then skip "$group: needs root (starts a Postfix, adds a user)"; return 1; fi
    pf=$work/postfix conf=$work/postfix/conf
    rm -rf "$pf" "$work/postfix-home" "$work/postfix-tmp"

    # The user of the ring, with its home (ring, Maildir, .mailfilter).
    postfix_user=mutest$$
    ph=$work/postfix-home
    newhome "$ph"
    printf 'DEFAULT="$HOME/Maildir/"\n' >"$ph/.mailfilter"
    chmod 600 "$ph/.mailfilter"
    if ! useradd --system --no-create-home --home-dir "$ph" --shell /usr/sbin/nologin --user-group "$postfix_user"; then
        fail "$group: useradd $postfix_user"
        postfix_user=
        return 1
    fi
    chown -R "$postfix_user:" "$ph"
    pftmp=$work/postfix-tmp
    mkdir -m 1777 "$pftmp"

    mkdir -p "$conf" "$pf/queue" "$pf/data" "$pf/vmail"
    chown postfix "$pf/data"
    chown nobody:nogroup "$pf/vmail"
    cat >"$conf/main.cf" <<CF
compatibility_level = 3.6
queue_directory = $pf/queue
data_directory = $pf/data
mail_owner = postfix
setgid_group = postdrop
inet_interfaces = loopback-only
inet_protocols = ipv4
myhostname = mx.example.org
mydomain = example.org
myorigin = example.org
mydestination =
default_transport = error:5.7.1 no mail leaves this test
maillog_file = $pf/maillog
maillog_file_prefixes = $pf
delay_warning_time = 0
virtual_mailbox_domains = sender.test
virtual_mailbox_base = $pf/vmail
virtual_mailbox_maps = texthash:$conf/vmailbox
virtual_uid_maps = static:$(id -u nobody)
virtual_gid_maps = static:$(id -g nobody)
import_environment = MAIL_CONFIG MAIL_DEBUG MAIL_LOGTAG TZ LANG=C TMPDIR=$pftmp MAILUNWRAP_SYSLOG_SOCKET=$MAILUNWRAP_SYSLOG_SOCKET
export_environment = TZ MAIL_CONFIG LANG TMPDIR MAILUNWRAP_SYSLOG_SOCKET
CF
    for line in "$@"; do
        sed -i "/^${line%% *} =/d" "$conf/main.cf"
        echo "$line" >>"$conf/main.cf"
    done
    echo 'bob@sender.test bob/' >"$conf/vmailbox"
    cat >"$conf/master.cf" <<'CF'
pickup     unix  n       -       n       60      1       pickup
cleanup    unix  n       -       n       -       0       cleanup
qmgr       unix  n       -       n       300     1       qmgr
rewrite    unix  -       -       n       -       -       trivial-rewrite
bounce     unix  -       -       n       -       0       bounce
defer      unix  -       -       n       -       0       bounce
trace      unix  -       -       n       -       0       bounce
flush      unix  n       -       n       1000?   0       flush
proxymap   unix  -       -       n       -       -       proxymap
showq      unix  n       -       n       -       -       showq
error      unix  -       -       n       -       -       error
retry      unix  -       -       n       -       -       error
virtual    unix  -       n       n       -       -       virtual
local      unix  -       n       n       -       -       local
anvil      unix  -       -       n       -       1       anvil
scache     unix  -       -       n       -       1       scache
postlog    unix-dgram n  -       n       -       1       postlogd
CF
    local subst=(-e "s#/etc/postfix#$conf#g" -e "s#/usr/bin/mailunwrap-or-pass#$ph/bin/mailunwrap-or-pass#g"
                 -e "s#alice#$postfix_user#g")
    sed "${subst[@]}" "$contrib/postfix/master.cf" >>"$conf/master.cf"
    sed "${subst[@]}" "$contrib/postfix/main.cf" >>"$conf/main.cf"
    sed "${subst[@]}" "$contrib/postfix/transport" >"$conf/transport"
    postmap -c "$conf" "hash:$conf/transport"
    if ! postfix -c "$conf" check >"$pf/check.log" 2>&1; then
        fail "$group: configuration checks: $(head -c 500 "$pf/check.log")"
        return 1
    fi
    postfix_conf=$conf
    postfix -c "$conf" start-fg >"$pf/start.log" 2>&1 &
    postfix_pid=$!
    for _ in $(seq 100); do grep -q 'daemon started' "$pf/maillog" 2>/dev/null && break; sleep 0.1; done
    if ! grep -q 'daemon started' "$pf/maillog" 2>/dev/null; then
        fail "$group: postfix starts ($(cat "$pf/start.log" "$pf/maillog" 2>/dev/null | tail -c 500))"
        return 1
    fi
    sent=0
}

postfix_send() {  # the message file [recipient domain]; sets mark
    mark=$(log_mark)
    sendmail -C "$conf" -N success,failure -f bob@sender.test "$postfix_user@${2:-example.org}" <"$1"
    sent=$((sent + 1))
}
postfix_arrived() {  # [SECONDS]: waits (60 s) for the one delivered message
    for _ in $(seq $((${1:-60} * 10))); do [ -n "$(delivered "$ph")" ] && return 0; sleep 0.1; done
    return 1
}

postfix_stop() {  # group
    postfix -c "$conf" stop >/dev/null 2>&1
    wait "$postfix_pid"
    postfix_pid=
    check "$1: stopped, no process of its instance left" [ -z "$(pgrep -f -- "$conf" || true)" ]
    userdel "$postfix_user" && postfix_user=
}

group_postfix() {
    local line missing= f
    # The recipe in the README is the one tested here.
    for f in master.cf main.cf transport; do
        while IFS= read -r line; do
            case $line in '#'* | '') continue ;; esac
            grep -qF -- "$line" "$source_dir/README.md" || missing+=" $f:'$line'"
        done <"$contrib/postfix/$f"
    done
    check "postfix: the README gives the recipe of contrib/postfix${missing:+ (missing:$missing)}" [ -z "$missing" ]
    local pf conf ph pftmp sent
    # Besides the pipe recipe, local(8) for local.test, with procmail as
    # mailbox_command and the mailbox_size_limit (which local(8) sets as
    # the file-size limit of the command) at 100 KiB; message_size_limit
    # may not be larger.
    postfix_start postfix "mydestination = local.test" "alias_maps =" "alias_database =" \
        "mailbox_command = /usr/bin/procmail" "mailbox_size_limit = 102400" "message_size_limit = 102400" || return
    cp "$contrib/procmailrc" "$ph/procmailrc"
    # (procmail passes on only some of the environment local(8) gives it.
    # SHELL is the user's, /usr/sbin/nologin: the recipe sets its own.)
    printf 'PATH=$HOME/bin:/usr/bin:/bin\nDEFAULT=$HOME/Maildir/\nTMPDIR=%s\nMAILUNWRAP_SYSLOG_SOCKET=%s\nINCLUDERC=$HOME/procmailrc\n' \
        "$pftmp" "$MAILUNWRAP_SYSLOG_SOCKET" >"$ph/.procmailrc"
    chown "$postfix_user:" "$ph/procmailrc" "$ph/.procmailrc"

    local h=$ph
    send() { postfix_send "$@"; }
    arrived() { postfix_arrived "$@"; }
    clear_mailbox() { rm -f "$ph"/Maildir/new/* "$ph"/Maildir/cur/* "$ph"/rec/*; }
    local case msg mark tmp=$pftmp t0 ms id
    make_bomb
    make_small_bomb
    cp "$ph/bin/mailunwrap" "$pf/recording-shim"
    for case in "${cases[@]}" pkcs1 bomb small-bomb forged forged-plain; do
        msg=$msgs/$case
        clear_mailbox
        cp "$pf/recording-shim" "$ph/bin/mailunwrap"
        [ "$case" = small-bomb ] && light_shim "$ph"
        t0=$(date +%s%N)
        send "$msg"
        if ! arrived; then
            fail "postfix/$case: delivered (log: $(grep -v 'daemon started' "$pf/maillog" | tail -n 3))"
            continue
        fi
        ms=$((($(date +%s%N) - t0) / 1000000))
        # Postfix adds its header fields (Received:, Return-Path:) in
        # front: the original is what the wrapper was handed (without
        # forged marks).
        case $case in
            encrypted | signed-encrypted | forged) check_delivery postfix "$case" "$ph" lf mark ;;
            *)
                id=$case
                [ "$case" = forged-plain ] && id=plain
                cmp -s "$(delivered "$ph")" "$ph/rec/input" && grep -q "<$id@example.org>" "$ph/rec/input" &&
                    ! grep -qi '^mailunwrap-decrypted' "$ph/rec/input"
                verdict $? "postfix/$case: delivered as Postfix handed it over, undecrypted, in $ms ms"
                ;;
        esac
        if [ "$case" = small-bomb ]; then
            check "postfix/$case: the output cap is named in syslog" \
                logged "$mark" "message-id=<small-bomb@example.org> mailunwrap-or-pass: the decrypted message is larger than the output cap"
        fi
        case $case in
            broken | pkcs1 | bomb)
                [ "$(cat "$ph/rec/status")" = 1 ] && grep -q 'mailunwrap::' "$ph/rec/report"
                verdict $? "postfix/$case: mailunwrap fails with a report ($(head -n 1 "$ph/rec/report"))"
                check "postfix/$case: the report is in syslog" report_logged "$mark" "$ph/rec/report"
                cp "$ph/rec/report" "$pf/report-$case"
                ;;
        esac
    done

    # local(8) with procmail: a message that decrypts to 300 KB under its
    # file-size limit of 100 KiB is delivered as it came, with one syslog
    # line naming the limit; a small one is decrypted; forged marks on a
    # plain one are taken out (by a command procmail runs through SHELL).
    light_shim "$ph"
    for case in large encrypted forged-plain; do
        clear_mailbox
        send "$msgs/$case" local.test
        if ! arrived; then
            fail "postfix local(8)/$case: delivered (log: $(grep -v 'daemon started' "$pf/maillog" | tail -n 3))"
            continue
        fi
        if [ $case = large ]; then
            grep -q "<large@example.org>" "$(delivered "$ph")" && grep -q 'BEGIN PGP MESSAGE' "$(delivered "$ph")" &&
                logged "$mark" "message-id=<large@example.org> mailunwrap-or-pass: the decrypted message is larger than the file-size limit RLIMIT_FSIZE given to the wrapper (102400 bytes)" &&
                [ "$(log_since "$mark" | grep -c 'the decrypted message is larger than')" = 1 ]
            verdict $? "postfix local(8)/large: over mailbox_size_limit the original is delivered, one syslog line names RLIMIT_FSIZE"
        elif [ $case = encrypted ]; then
            grep -q "$secret" "$(delivered "$ph")" && grep -q '^Mailunwrap-Decrypted: yes$' "$(delivered "$ph")"
            verdict $? "postfix local(8)/$case: decrypted by the procmail recipe"
        else
            grep -q "<plain@example.org>" "$(delivered "$ph")" && ! grep -qi '^mailunwrap-decrypted' "$(delivered "$ph")"
            verdict $? "postfix local(8)/$case: forged marks taken out for a user whose shell is nologin"
        fi
    done
    cp "$pf/recording-shim" "$ph/bin/mailunwrap"

    # The wrapper's own trouble (its temporary folder gone): the message
    # stays in the queue, deferred; once the folder is back, the next try
    # delivers it, decrypted. Nothing bounces.
    clear_mailbox
    rmdir "$pftmp"
    local deferred_before
    deferred_before=$(grep -c 'status=deferred' "$pf/maillog")
    send "$msgs/encrypted"
    for _ in $(seq 300); do
        [ "$(grep -c 'status=deferred' "$pf/maillog")" -gt "$deferred_before" ] && break
        sleep 0.1
    done
    [ "$(grep -c 'status=deferred' "$pf/maillog")" -gt "$deferred_before" ] &&
        grep -q "$postfix_user@example.org" < <(postqueue -c "$conf" -p) && [ -z "$(delivered "$ph")" ] &&
        logged "$mark" 'cannot make a temporary file'
    verdict $? "postfix: the wrapper's exit 75 leaves the message deferred in the queue"
    mkdir -m 1777 "$pftmp"
    postqueue -c "$conf" -f
    if arrived; then
        check_delivery "postfix (after a deferral)" encrypted "$ph" lf mark
    else
        fail "postfix: the deferred message is delivered on the next try"
    fi
    check "postfix: nothing left in the temporary folder" [ -z "$(ls -A "$pftmp")" ]

    # Every message was delivered, so bob has one success notice each and no
    # bounce; none holds any text of mailunwrap's reports.
    local notes=$pf/vmail/bob
    for _ in $(seq 300); do
        [ "$(ls "$notes/new" 2>/dev/null | wc -l)" -ge "$sent" ] && break
        sleep 0.1
    done
    local n bounces
    n=$(ls "$notes/new" 2>/dev/null | wc -l)
    bounces=$(grep -l -i 'undelivered\|delivery status notification (failure)' "$notes"/new/* 2>/dev/null | wc -l)
    check "postfix: $n delivery notifications for $sent messages, $bounces bounces" [ "$n" -eq "$sent" ] && [ "$bounces" -eq 0 ]
    local leaked=
    cat "$pf"/report-* | sed 's/^[[:space:]]*//' | grep -v '^$' >"$pf/report-lines"
    grep -rlF -f "$pf/report-lines" "$notes" >/dev/null && leaked=yes
    grep -rl 'mailunwrap::\|block type\|no data in block\|checksum' "$notes" >/dev/null && leaked=yes
    check "postfix: no notification holds report text (NOTIFY=SUCCESS,FAILURE)" [ -z "$leaked" ] && [ "$n" -gt 0 ]
    postfix_stop postfix
}

# A legitimate large message: a 100 MB attachment (random data, base64 in
# the encrypted entity: a message of 140 MB) through the Postfix recipe,
# with Postfix's message_size_limit raised for it and the wrapper's
# defaults. Slow (gpg, and 140 MB through Postfix), so a group of its own.
group_large() {
    local pf conf ph pftmp sent mark
    postfix_start large "message_size_limit = 200000000" "virtual_mailbox_limit = 0" || return
    head -c 100000000 /dev/urandom >"$work/attachment"
    { printf 'Content-Type: multipart/mixed; boundary="b"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n%s\r\n' "$secret"
      printf -- '--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename="data.bin"\r\n'
      printf 'Content-Transfer-Encoding: base64\r\n\r\n'
      base64 -w 76 "$work/attachment" | sed 's/$/\r/'
      printf '\r\n--b--\r\n'; } |
        "${G[@]}" --armor --encrypt -r alice@example.org -o "$work/attachment.asc"
    envelope attachment "$work/attachment.asc" >"$msgs/attachment"
    rm -f "$work/attachment.asc"
    light_shim "$ph"
    local t0 ms size
    size=$(stat -c %s "$msgs/attachment")
    t0=$(date +%s%N)
    postfix_send "$msgs/attachment"
    if postfix_arrived 600; then
        ms=$((($(date +%s%N) - t0) / 1000000))
        python3 - "$(delivered "$ph")" "$work/attachment" <<'PY'
import email, email.policy, sys
msg = email.message_from_binary_file(open(sys.argv[1], "rb"), policy=email.policy.compat32)
assert msg["Mailunwrap-Decrypted"] == "yes", "marked"
parts = [p for p in msg.walk() if p.get_filename() == "data.bin"]
assert len(parts) == 1 and parts[0].get_payload(decode=True) == open(sys.argv[2], "rb").read(), "the attachment"
PY
        verdict $? "large: a $size-byte message with a 100 MB attachment is delivered decrypted, attachment intact, in $ms ms"
    else
        fail "large: the 100 MB attachment is delivered (log: $(grep -v 'daemon started' "$pf/maillog" | tail -n 3))"
    fi
    rm -f "$msgs/attachment" "$work/attachment"
    postfix_stop large
}

group_man() {
    if ! have man; then fail "man: not installed (scripts/install-deps installs man-db)"; return; fi
    local page warnings text kind
    for page in "$source_dir/man/mailunwrap.1" "$source_dir/man/mailunwrap-or-pass.1"; do
        warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
            man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
        check "man: $(basename "$page") renders without warnings${warnings:+: $warnings}" [ -z "$warnings" ]
    done
    text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$source_dir/man/mailunwrap.1" 2>/dev/null | col -b)
    local missing=
    for kind in NAME SYNOPSIS DESCRIPTION FILES 'EXIT STATUS' DIAGNOSTICS EXAMPLES SECURITY 'SEE ALSO'; do
        grep -q "^$kind\$" <<<"$text" || missing+=" $kind"
    done
    check "man: mailunwrap(1) has every section${missing:+ (missing:$missing)}" [ -z "$missing" ]
    # Every failure kind the tool can report is explained.
    missing=
    for kind in $(grep -rhoE '"mailunwrap::[A-Za-z]+|MAILUNWRAP_FAILURE\([A-Za-z]+Failure' "$source_dir/src" |
        sed -E 's/.*(::|\()//; s/"//g' | sort -u); do
        grep -q "mailunwrap::$kind" <<<"$text" || missing+=" $kind"
    done
    check "man: DIAGNOSTICS names every report kind${missing:+ (missing:$missing)}" [ -z "$missing" ]
    # Every option of the wrapper is described in its page.
    text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$source_dir/man/mailunwrap-or-pass.1" 2>/dev/null | col -b)
    missing=
    for kind in $("$wrapper" --help | grep -oE -- '--[a-z-]+' | sort -u); do
        [ "$kind" = --help ] || grep -q -- "$kind" <<<"$text" || missing+=" $kind"
    done
    check "man: mailunwrap-or-pass(1) describes every option${missing:+ (missing:$missing)}" [ -z "$missing" ]
}

# cmake --install into another prefix: the Postfix and Dovecot examples,
# whose agents give filters no PATH, name the wrapper installed there.
group_install() {
    if [ ! -f "$build_dir/cmake_install.cmake" ]; then fail "install: $build_dir is not a CMake build"; return; fi
    local prefix=$work/prefix f missing=
    cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log" 2>&1
    check "install: cmake --install --prefix $prefix ($(tail -n 1 "$work/install.log"))" [ -x "$prefix/bin/mailunwrap-or-pass" ]
    for f in postfix/master.cf mailunwrap.sieve; do
        f=$prefix/share/doc/mailunwrap/examples/$f
        grep -q "$prefix/bin/mailunwrap-or-pass" "$f" && ! grep -q '/usr/bin/mailunwrap-or-pass' "$f" || missing+=" $f"
    done
    check "install: the Postfix and Dovecot examples name $prefix/bin/mailunwrap-or-pass${missing:+ (not in:$missing)}" [ -z "$missing" ]
}

group_deb() {
    if [ -z "$deb" ] || [ ! -f "$deb" ]; then
        fail "deb: --deb must name the package scripts/package made"
        return
    fi
    local root=$work/root info p missing=
    mkdir "$root"
    dpkg -x "$deb" "$root"
    info=$(dpkg-deb -I "$deb")
    # lintian, as Debian runs it, on everything dpkg-buildpackage made
    # (the .changes names the packages and the build information).
    if have lintian; then
        local changes=${deb%.deb}.changes lt
        [ -f "$changes" ] || changes=$deb
        lt=$(lintian --fail-on error,warning "$changes" 2>&1)
        verdict $? "deb: lintian reports no error and no warning: $(grep -v '^running with root' <<<"$lt" | tr '\n' ';')"
    else
        fail "deb: lintian not installed (scripts/install-deps installs it)"
    fi
    local version
    version=$("$root/usr/bin/mailunwrap-or-pass" --version)
    check "deb: the package version is the programs' ($(dpkg-deb -f "$deb" Version) vs $version)" \
        [ "mailunwrap-or-pass $(dpkg-deb -f "$deb" Version)" = "$version" ]
    for p in mailunwrap mailunwrap-or-pass mailunwrap-check mailunwrap-export-key mailunwrap-convert; do
        [ -x "$root/usr/bin/$p" ] && [ -f "$root/usr/share/man/man1/$p.1.gz" ] || missing+=" $p"
    done
    grep -q 'argv=/usr/bin/mailunwrap-or-pass ' "$root/usr/share/doc/mailunwrap/examples/postfix/master.cf" ||
        missing+=" examples/postfix/master.cf naming /usr/bin/mailunwrap-or-pass"
    [ -f "$root/usr/share/doc/mailunwrap/examples/procmailrc" ] || missing+=" examples/procmailrc"
    check "deb: programs in /usr/bin with their man pages, the recipes in /usr/share/doc/mailunwrap/examples${missing:+ (missing:$missing)}" \
        [ -z "$missing" ]

    # The libraries that read hostile data or touch the secret key are
    # shared objects, linked or loaded by name on first use, each a
    # dependency of the package (so that security updates reach them), and
    # no copy of them is inside (seen in the symbol table of the built,
    # unstripped program: the package's is stripped).
    local needed lib file libs=
    for p in "$root"/usr/bin/*; do
        [ "$(head -c 4 "$p")" = $'\x7fELF' ] || continue
        needed=$(readelf -d "$p" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p')
        # A library loaded on first use is named in the program, for dlopen.
        libs+=" $needed $(strings -a "$p" | grep -E '^lib[A-Za-z0-9_+-]+\.so(\.[0-9]+)+$')"
    done
    libs=$(tr ' ' '\n' <<<"$libs" | sort -u)
    missing=
    for lib in libhogweed.so libnettle.so libgmp.so libgcrypt.so libcrypto.so libbz2.so libisal.so; do
        grep -q "^$lib" <<<"$libs" || missing+=" $lib"
    done
    for lib in libbotan libcrypto libssl; do
        ! readelf -d "$root/usr/bin/mailunwrap" | grep -q "NEEDED.*\[$lib" || missing+=" ($lib linked)"
    done
    check "deb: the programs reach the libraries as shared objects${missing:+ (neither linked nor loaded:$missing)}" [ -z "$missing" ]
    missing=
    for lib in $libs; do
        # The package that holds the library here, by its real path or,
        # for a library in /lib, by the name ldconfig gives.
        file=$(ldconfig -p | awk -v l="$lib" '$1 == l && /x86-64/ { print $NF; exit }')
        p=$({ [ -z "$file" ] || dpkg -S "$(readlink -f "$file")" "$file"; } 2>/dev/null | head -n 1 | cut -d: -f1)
        [ -n "$p" ] && grep -qE "^ Depends:.*[ ,]${p//+/\\+}([ ,(]|\$)" <<<"$info" || missing+=" $lib(${p:-not installed})"
    done
    check "deb: Depends names the package of every shared library, linked or loaded on first use${missing:+ (missing:$missing)}" \
        [ -z "$missing" ]
    missing=
    local syms
    syms=$(nm "$tool" 2>/dev/null)
    grep -qE ' T main$' <<<"$syms" || missing+=" (no symbol table in $tool)"
    for sym in BZ2_bzDecompress nettle_md2_digest nettle_rsa_compute_root_tr __gmpn_sec_powm isal_inflate; do
        ! grep -qE " [A-TV-Za-tv-z] $sym\$" <<<"$syms" || missing+=" $sym"
    done
    check "deb: no static copy of libbz2, nettle, hogweed, GMP or ISA-L inside${missing:+ (defined inside:$missing)}" [ -z "$missing" ]
    # Built-Using: present exactly when the C++ runtime is linked
    # statically, naming the source of the libstdc++.a g++ links, at its
    # version.
    local want= got
    if ! readelf -d "$root/usr/bin/mailunwrap" | grep -q 'NEEDED.*libstdc++'; then
        p=$(dpkg-query -S "$(realpath "$(g++ -print-file-name=libstdc++.a)")" | cut -d: -f1)
        want=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "$p")
    fi
    got=$(dpkg-deb -f "$deb" Built-Using)
    check "deb: Built-Using is \"$want\" (is \"$got\")" [ "$got" = "$want" ]
    # hardening-check on the installed programs. Its control-flow check
    # looks for the IBT/SHSTK marking, which the linker sets only when every
    # object has it, and Debian 12's C start-up files (Scrt1.o, crti.o) do
    # not: no program of Debian 12 passes it. So that check is left out,
    # and our code's own -fcf-protection is seen in the built programs
    # instead: their functions begin with ENDBR64.
    if have hardening-check; then
        local hc
        for p in mailunwrap mailunwrap-or-pass mailunwrap-check; do
            hc=$(hardening-check --nocfprotection "$root/usr/bin/$p" 2>&1)
            [ $? -eq 0 ] && [ "$(grep -cE '(Position Independent Executable|Stack protected|Fortify Source functions|Read-only relocations|Immediate binding): yes' <<<"$hc")" -eq 5 ]
            verdict $? "deb: hardening-check passes on /usr/bin/$p: $(sed 1d <<<"$hc" | sed 's/^ *//' | tr '\n' ';')"
        done
        for p in "$tool" "$wrapper"; do
            objdump -d --no-show-raw-insn "$p" | grep -A1 '^[0-9a-f]* <main>:' | grep -q endbr64
            verdict $? "deb: $(basename "$p") is built with control-flow protection (ENDBR64 at main)"
        done
    else
        fail "deb: hardening-check not installed (scripts/install-deps installs devscripts)"
    fi

    local h=$work/deb-home
    newhome "$h"
    HOME=$h "$root/usr/bin/mailunwrap" <"$msgs/encrypted" >"$h/out" 2>"$h/err"
    local status=$?
    [ $status -eq 0 ] && grep -q "$secret" "$h/out"
    verdict $? "deb: installed mailunwrap decrypts the encrypted message (status $status: $(head -c 200 "$h/err"))"
    HOME=$h TMPDIR=$h/tmp "$root/usr/bin/mailunwrap-or-pass" --lf <"$msgs/encrypted" >"$h/out" 2>"$h/err"
    status=$?
    [ $status -eq 0 ] && grep -q "$secret" "$h/out" && ! grep -q $'\r' "$h/out"
    verdict $? "deb: installed wrapper runs the installed mailunwrap"
    # The bundled example, when there is one, behaves as with the built binary.
    if [ -f "$source_dir/examples/message.eml" ]; then
        local eh=$work/example-home want got
        mkdir -p "$eh/.gnupg"
        cp "$source_dir/examples/secring.gpg" "$eh/.gnupg/secring.gpg" 2>/dev/null || : >"$eh/.gnupg/secring.gpg"
        HOME=$eh "$tool" <"$source_dir/examples/message.eml" >"$eh/want" 2>/dev/null
        want=$?
        HOME=$eh "$root/usr/bin/mailunwrap" <"$source_dir/examples/message.eml" >"$eh/got" 2>/dev/null
        got=$?
        [ $got -eq $want ] && { [ $got -ne 0 ] || [ -s "$eh/got" ]; }
        verdict $? "deb: installed mailunwrap on examples/message.eml exits as the built one ($got vs $want)"
    fi
}

for g in "${groups[@]}"; do
    case $g in
        wrapper | procmail | maildrop | sieve | postfix | large | man | install | deb) "group_$g" ;;
        *) echo "unknown group $g" >&2; exit 2 ;;
    esac
done

echo "$passed passed, $failed failed, $skipped skipped"
if [ $failed -gt 0 ]; then exit 1; fi
if [ $passed -eq 0 ] && [ $skipped -gt 0 ]; then exit 77; fi
exit 0
