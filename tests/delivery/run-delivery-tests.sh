#!/usr/bin/env bash
# Delivery-chain tests: the recipes and the wrapper in contrib/ run through
# the real delivery agents (procmail, maildrop, Dovecot's sieve-test), the
# man pages rendered by man, and the Debian package made by CPack.
#
#   run-delivery-tests.sh --tool BUILD/mailunwrap [--source DIR] [--build DIR] GROUP...
#
# Groups: wrapper procmail maildrop sieve man deb (deb needs --build, the
# configured and built tree holding CPackConfig.cmake).
#
# Messages are made with real gpg in a temporary GNUPGHOME: an RSA key
# without passphrase whose secret key ring goes to $HOME/.gnupg/secring.gpg,
# a PGP/MIME encrypted message, a signed-and-encrypted one, a plain one and a
# broken one (encrypted envelope, damaged armor). Every agent delivers into a
# Maildir in a temporary home; the delivered file is compared byte for byte:
# the encrypted messages must arrive exactly as mailunwrap wrote them, plain
# and broken messages exactly as they came in.
#
# In the agents' PATH, "mailunwrap" is a recording shim: it runs the real
# binary on what the agent handed it and keeps a copy of the input, the
# output, the report and the exit status, so that each delivery can be
# checked against what the real binary did on exactly those bytes.
#
# Exit status: 0 when every test passed, 1 when one failed, 77 when every
# group was skipped (a program that cannot be installed here).
set -uo pipefail

tool=
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=
groups=()
while [ $# -gt 0 ]; do
    case $1 in
        --tool) tool=$2; shift 2 ;;
        --source) source_dir=$2; shift 2 ;;
        --build) build_dir=$2; shift 2 ;;
        -*) echo "unknown option $1" >&2; exit 2 ;;
        *) groups+=("$1"); shift ;;
    esac
done
[ ${#groups[@]} -gt 0 ] || groups=(wrapper procmail maildrop sieve man)
if [ -z "$tool" ] || [ ! -x "$tool" ]; then
    echo "--tool must name the built mailunwrap binary" >&2
    exit 2
fi
tool=$(readlink -f -- "$tool")
contrib=$source_dir/contrib
wrapper=$contrib/mailunwrap-or-pass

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
# The agents that run as another user (Dovecot refuses root) must be able to
# reach the tool: the build folder may sit below a private directory.
mkdir -p "$work/tool"
cp "$tool" "$work/tool/mailunwrap"
chmod 755 "$work/tool" "$work/tool/mailunwrap"
tool=$work/tool/mailunwrap
export GNUPGHOME=$work/gnupg
cleanup() {
    gpgconf --kill all >/dev/null 2>&1 || true
    [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# ------------------------------------------------------------ messages
mkdir -m 700 "$GNUPGHOME"
G=(gpg --batch --quiet --no-tty --pinentry-mode loopback --trust-model always)
"${G[@]}" --passphrase '' --gen-key <<'EOF' || { echo "gpg cannot make a key" >&2; exit 1; }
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
EOF
"${G[@]}" --export-secret-keys alice@example.org >"$work/secring.gpg"

msgs=$work/msgs
mkdir "$msgs"
secret='the secret word is swordfish'
printf 'Content-Type: text/plain; charset=us-ascii\r\n\r\nHello Alice, %s.\r\n' "$secret" >"$work/entity"
"${G[@]}" --armor --encrypt -r alice@example.org -o "$work/enc.asc" "$work/entity"
"${G[@]}" --armor --sign --encrypt -u alice@example.org -r alice@example.org \
    -o "$work/signenc.asc" "$work/entity"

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
printf '%s\n' 'From: Bob <bob@example.org>' 'To: Alice <alice@example.org>' \
    'Subject: plain' 'Message-ID: <plain@example.org>' '' \
    'Just a plain message.' 'From the start of a line.' >"$msgs/plain"
# Broken: a real payload whose armored data is damaged in the middle (the
# armor checksum and the packets no longer match).
awk 'NR == 8 { gsub(/[A-Za-z]/, "A") } { print }' "$work/enc.asc" >"$work/broken.asc"
envelope broken "$work/broken.asc" >"$msgs/broken"
cases=(encrypted signed-encrypted plain broken)

newhome() {  # dir: a home with the key ring, a Maildir and the shim in bin/
    local h=$1
    mkdir -p "$h/.gnupg" "$h/Maildir/cur" "$h/Maildir/new" "$h/Maildir/tmp" "$h/bin" "$h/rec"
    cp "$work/secring.gpg" "$h/.gnupg/secring.gpg"
    cat >"$h/bin/mailunwrap" <<EOF
#!/bin/sh
# Recording shim around the real mailunwrap.
rec='$h/rec'
cat >"\$rec/input" || exit 99
'$tool' <"\$rec/input" >"\$rec/output" 2>"\$rec/report"
status=\$?
echo \$status >"\$rec/status"
cat "\$rec/output"
cat "\$rec/report" >&2
exit \$status
EOF
    chmod 755 "$h/bin/mailunwrap"
}

delivered() {  # home: the one delivered file, or nothing
    local files=("$1"/Maildir/new/* "$1"/Maildir/cur/*)
    local f n=0 one=
    for f in "${files[@]}"; do [ -f "$f" ] && { n=$((n + 1)); one=$f; }; done
    [ $n -eq 1 ] && echo "$one"
}

# check_delivery AGENT CASE HOME: what HOME's Maildir holds is right for CASE.
check_delivery() {
    local agent=$1 case=$2 h=$3 file
    file=$(delivered "$h")
    if [ -z "$file" ]; then
        fail "$agent/$case: exactly one message delivered"
        return
    fi
    # Dovecot stores messages with LF line ends (mail_save_crlf = no);
    # procmail and maildrop store what the filter wrote.
    local want=$h/rec/output
    if [ "$agent" = sieve ] && [ -f "$want" ]; then
        sed 's/\r$//' "$want" >"$h/rec/output-lf"
        want=$h/rec/output-lf
    fi
    case $case in
        encrypted | signed-encrypted)
            if [ "$(cat "$h/rec/status" 2>/dev/null)" != 0 ]; then
                fail "$agent/$case: mailunwrap exits 0 (status $(cat "$h/rec/status" 2>/dev/null || echo 'not run'); report: $(head -c 300 "$h/rec/report" 2>/dev/null))"
            elif ! cmp -s "$file" "$want"; then
                fail "$agent/$case: delivered exactly what mailunwrap wrote"
            elif cmp -s "$file" "$msgs/$case" || ! grep -q "$secret" "$file"; then
                fail "$agent/$case: delivered message is the decrypted one"
            elif [ "$case" = signed-encrypted ] && ! grep -qi 'multipart/signed' "$file"; then
                fail "$agent/$case: delivered message is multipart/signed"
            else
                pass "$agent/$case: decrypted message delivered"
            fi
            ;;
        *)
            if cmp -s "$file" "$msgs/$case"; then
                pass "$agent/$case: delivered byte for byte unchanged"
            else
                fail "$agent/$case: delivered byte for byte unchanged"
            fi
            ;;
    esac
}

# A stand-in for mailunwrap that writes half a message and fails, as the
# real one does when the decrypted body turns out broken while it is
# written: the agent must throw that output away.
failing_tool() {  # home
    cat >"$1/bin/mailunwrap" <<'EOF'
#!/bin/sh
cat >/dev/null
printf 'Content-Type: text/plain\r\n\r\npartial'
echo 'mailunwrap::TransferDecodingFailure: stand-in failure' >&2
exit 1
EOF
}

have() { command -v "$1" >/dev/null 2>&1; }

# Sets h, a new home for <agent>/<case>, and msg, the message it gets; in
# the case tool-fails the home's mailunwrap writes and then fails.
start_case() {  # start_case <agent> <case>
    h=$work/$1-$2
    newhome "$h"
    msg=$msgs/$2
    if [ "$2" = tool-fails ]; then failing_tool "$h"; msg=$msgs/encrypted; fi
}

# The agent must exit 0; then the original message is kept when the tool
# failed, and otherwise the delivery is what the case expects.
finish_case() {  # finish_case <agent> <case> <home> <program> <status> [log]
    local agent=$1 case=$2 home=$3 program=$4 status=$5 log=${6:-}
    if [ "$status" -ne 0 ]; then
        fail "$agent/$case: $program exits 0 (got $status${log:+: $(head -c 300 "$log")})"
        return
    fi
    if [ "$case" = tool-fails ]; then
        check "$agent/$case: original kept when mailunwrap writes and fails" \
            cmp -s "$(delivered "$home")" "$msgs/encrypted"
    else
        check_delivery "$agent" "$case" "$home"
    fi
}

# ------------------------------------------------------------ groups
group_wrapper() {
    local case h out err status
    for case in "${cases[@]}"; do
        h=$work/wrapper-$case
        newhome "$h"
        mkdir "$h/tmp"
        out=$h/out err=$h/err
        HOME=$h TMPDIR=$h/tmp MAILUNWRAP=$h/bin/mailunwrap "$wrapper" <"$msgs/$case" >"$out" 2>"$err"
        status=$?
        if [ $status -ne 0 ]; then
            fail "wrapper/$case: exit 0 (got $status: $(head -c 300 "$err"))"
            continue
        fi
        cp "$out" "$h/Maildir/new/1"
        check_delivery wrapper "$case" "$h"
        check "wrapper/$case: mailunwrap's report passed through" cmp -s "$err" "$h/rec/report"
        check "wrapper/$case: no temporary file left" [ -z "$(ls -A "$h/tmp")" ]
    done

    h=$work/wrapper-misc
    newhome "$h"
    mkdir "$h/tmp"
    run() {  # runs the wrapper with stdin from $in, sets status, out, err
        HOME=$h TMPDIR=$h/tmp "$@" >"$h/out" 2>"$h/err"
        status=$?
    }

    # Standard input closed before anything was read.
    run env MAILUNWRAP="$h/bin/mailunwrap" "$wrapper" <&-
    [ $status -eq 75 ] && [ ! -s "$h/out" ] && [ -z "$(ls -A "$h/tmp")" ] && [ ! -e "$h/rec/input" ]
    verdict $? "wrapper: closed stdin gives 75 and no output"

    # Standard input that ends early (empty): nothing to decrypt, the
    # (empty) message is handed back.
    run env MAILUNWRAP="$h/bin/mailunwrap" "$wrapper" </dev/null
    [ $status -eq 0 ] && [ ! -s "$h/out" ]
    verdict $? "wrapper: empty stdin handed back empty, exit 0"

    # Standard output closed: the wrapper cannot hand the message back.
    HOME=$h TMPDIR=$h/tmp MAILUNWRAP=$h/bin/mailunwrap "$wrapper" <"$msgs/plain" >&- 2>/dev/null
    status=$?
    check "wrapper: closed stdout gives 75" [ $status -eq 75 ]

    # The reader of standard output goes away after a few bytes (of a
    # message larger than a pipe holds).
    { cat "$msgs/plain"; head -c 1000000 /dev/zero | tr '\0' 'x' | fold -w 70; } >"$work/big"
    HOME=$h TMPDIR=$h/tmp MAILUNWRAP=$h/bin/mailunwrap "$wrapper" <"$work/big" 2>/dev/null | head -c 1 >/dev/null
    status=${PIPESTATUS[0]}
    check "wrapper: stdout closed early gives 75" [ $status -eq 75 ]

    # Large input with NUL bytes and no final line end, passed unchanged.
    { cat "$msgs/plain"; head -c 24000000 /dev/urandom | base64 -w 76; printf 'a\0b\0tail'; } >"$work/large"
    run env MAILUNWRAP="$h/bin/mailunwrap" "$wrapper" <"$work/large"
    [ $status -eq 0 ] && cmp -s "$h/out" "$work/large" && [ -z "$(ls -A "$h/tmp")" ]
    verdict $? "wrapper: 32 MB message with NUL bytes passed unchanged"
    rm -f "$work/large"

    # mailunwrap writes half a message, then fails: the original is handed back.
    failing_tool "$h"
    run env MAILUNWRAP="$h/bin/mailunwrap" "$wrapper" <"$msgs/encrypted"
    [ $status -eq 0 ] && cmp -s "$h/out" "$msgs/encrypted" && grep -q 'stand-in failure' "$h/err"
    verdict $? "wrapper: output of a failed run is never written"

    # mailunwrap killed by a signal: the original is handed back, with a note.
    printf '#!/bin/sh\ncat >/dev/null\nprintf partial\nkill -KILL $$\n' >"$h/bin/mailunwrap"
    run env MAILUNWRAP="$h/bin/mailunwrap" "$wrapper" <"$msgs/encrypted"
    [ $status -eq 0 ] && cmp -s "$h/out" "$msgs/encrypted" && grep -q 'status 137' "$h/err"
    verdict $? "wrapper: killed mailunwrap gives the original and a note"

    # mailunwrap missing: temporary failure, so the agent tries again.
    run env MAILUNWRAP="$h/bin/absent" "$wrapper" <"$msgs/encrypted"
    [ $status -eq 75 ] && [ ! -s "$h/out" ]
    verdict $? "wrapper: missing mailunwrap gives 75"

    # No usable temporary folder.
    HOME=$h TMPDIR=$h/absent MAILUNWRAP=$h/bin/mailunwrap "$wrapper" <"$msgs/plain" >"$h/out" 2>"$h/err"
    status=$?
    [ $status -eq 75 ] && [ ! -s "$h/out" ]
    verdict $? "wrapper: no temporary folder gives 75"

    # Found next to the wrapper, through a symbolic link to the wrapper.
    mkdir "$h/inst" "$h/link"
    cp "$wrapper" "$h/inst/mailunwrap-or-pass"
    failing_tool "$h"
    cp "$h/bin/mailunwrap" "$h/inst/mailunwrap"
    ln -s "$h/inst/mailunwrap-or-pass" "$h/link/mailunwrap-or-pass"
    run env PATH=/usr/bin:/bin "$h/link/mailunwrap-or-pass" <"$msgs/plain"
    [ $status -eq 0 ] && grep -q 'stand-in failure' "$h/err"
    verdict $? "wrapper: runs the mailunwrap installed beside it"
}

group_procmail() {
    if ! have procmail; then skip "procmail: not installed (Debian package procmail)"; return; fi
    local case h msg
    for case in "${cases[@]}" tool-fails; do
        start_case procmail "$case"
        procmail -m HOME="$h" PATH="$h/bin:/usr/bin:/bin" SHELL=/bin/sh \
            DEFAULT="$h/Maildir/" LOGFILE="$h/log" "$contrib/procmailrc" <"$msg"
        finish_case procmail "$case" "$h" procmail $?
    done
}

group_maildrop() {
    if ! have maildrop; then skip "maildrop: not installed (Debian package maildrop)"; return; fi
    local case h msg
    for case in "${cases[@]}" tool-fails; do
        start_case maildrop "$case"
        # The user's filter file: the settings a home gives, then the recipe.
        printf 'HOME="%s"\nPATH="%s/bin:/usr/bin:/bin"\nDEFAULT="%s/Maildir"\ninclude "%s"\n' \
            "$h" "$h" "$h" "$contrib/maildroprc" >"$h/.mailfilter"
        chmod 600 "$h/.mailfilter"
        HOME=$h maildrop "$h/.mailfilter" <"$msg" >"$h/log" 2>&1
        finish_case maildrop "$case" "$h" maildrop $? "$h/log"
    done
}

group_sieve() {
    if ! have sieve-test; then skip "sieve: sieve-test not installed (Debian packages dovecot-core, dovecot-sieve)"; return; fi
    local case h msg runas=()
    for case in "${cases[@]}" tool-fails; do
        start_case sieve "$case"
        # The filter folder holds the wrapper, and mailunwrap beside it.
        mkdir "$h/filters"
        cp "$wrapper" "$h/filters/mailunwrap-or-pass"
        cp "$h/bin/mailunwrap" "$h/filters/mailunwrap"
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
        (cd "$h" && HOME=$h "${runas[@]}" sieve-test -c "$h/dovecot.conf" -e \
            -l "maildir:$h/Maildir" "$h/mailunwrap.sieve" "$h/message") >"$h/log" 2>&1
        finish_case sieve "$case" "$h" sieve-test $? "$h/log"
    done
}

group_man() {
    if ! have man; then skip "man: not installed (Debian package man-db)"; return; fi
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
}

group_deb() {
    if [ -z "$build_dir" ] || [ ! -f "$build_dir/CPackConfig.cmake" ]; then
        fail "deb: --build must name a configured build tree with CPackConfig.cmake"
        return
    fi
    if ! have dpkg-deb || ! have cpack; then skip "deb: dpkg-deb or cpack missing"; return; fi
    local pkg=$work/pkg root=$work/root deb
    mkdir "$pkg" "$root"
    if ! (cd "$pkg" && cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$pkg") >"$pkg/log" 2>&1; then
        fail "deb: cpack -G DEB succeeds: $(tail -c 600 "$pkg/log")"
        return
    fi
    deb=$(ls "$pkg"/mailunwrap_*.deb 2>/dev/null | head -n 1)
    check "deb: package mailunwrap_*.deb made" [ -n "$deb" ]
    [ -n "$deb" ] || return
    local depends
    depends=$(dpkg-deb -f "$deb" Depends)
    local missing=
    for d in libc6 libisal2 libssl3; do grep -q "$d" <<<"$depends" || missing+=" $d"; done
    check "deb: Depends names the runtime libraries${missing:+ (missing:$missing; got: $depends)}" [ -z "$missing" ]
    dpkg -x "$deb" "$root"
    [ -x "$root/usr/bin/mailunwrap" ] && [ -x "$root/usr/bin/mailunwrap-or-pass" ] &&
        ls "$root"/usr/share/man/man1/mailunwrap.1* "$root"/usr/share/man/man1/mailunwrap-or-pass.1* >/dev/null 2>&1
    verdict $? "deb: installs the tool, the wrapper and both man pages"

    local h=$work/deb-home
    newhome "$h"
    HOME=$h "$root/usr/bin/mailunwrap" <"$msgs/encrypted" >"$h/out" 2>"$h/err"
    local status=$?
    [ $status -eq 0 ] && grep -q "$secret" "$h/out"
    verdict $? "deb: installed mailunwrap decrypts the encrypted message (status $status: $(head -c 200 "$h/err"))"
    HOME=$h "$root/usr/bin/mailunwrap-or-pass" <"$msgs/plain" >"$h/out" 2>"$h/err"
    status=$?
    [ $status -eq 0 ] && cmp -s "$h/out" "$msgs/plain"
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
        wrapper | procmail | maildrop | sieve | man | deb) "group_$g" ;;
        *) echo "unknown group $g" >&2; exit 2 ;;
    esac
done

echo "$passed passed, $failed failed, $skipped skipped"
if [ $failed -gt 0 ]; then exit 1; fi
if [ $passed -eq 0 ] && [ $skipped -gt 0 ]; then exit 77; fi
exit 0
