#!/usr/bin/env python3
"""Tests of mailunwrap-convert on gpg-made messages.

  run-convert-tests.py --convert contrib/mailunwrap-convert --tool BUILD/mailunwrap
                       --wrapper BUILD/mailunwrap-or-pass GROUP...

Groups:
  maildir    a Maildir tree indexed by a real Dovecot (doveadm) and notmuch
             before the conversion: afterwards Dovecot fetches every message
             without errors and its body search finds the decrypted word,
             notmuch finds it, flags and dates are kept, what is not
             decrypted keeps its name and bytes, a second run changes nothing
  mbox       three messages, one whose decrypted text has a "From " line,
             stay three; locked (dot-lock and fcntl) while converted;
             Content-Length dropped; mode and owner kept
  interrupt  a run killed midway loses nothing and the next run finishes
             it; a half-done pair (both names) and a partial write in tmp/
             are finished by the next run; a stale dot-lock of a dead
             process is taken over
  imap       a private Dovecot over TLS with a test user: APPEND with the
             same flags and internal date, UID EXPUNGE of the original
             alone (another \\Deleted message stays), an earlier run's
             APPEND found (nothing doubled); a server without UIDPLUS is
             refused; --tunnel
  man        the man page renders without warnings and describes every option
Exit status: 0 when every test passed, 1 when one failed, 77 when every
group was skipped.
"""

import argparse
import email.utils
import fcntl
import imaplib
import mailbox
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time

results = {"passed": 0, "failed": 0, "skipped": 0}


def check(name, ok, detail=""):
    if ok:
        results["passed"] += 1
        print("PASS " + name)
    else:
        results["failed"] += 1
        print("FAIL " + name + (": " + detail if detail else ""))


def skip(name):
    results["skipped"] += 1
    print("SKIP " + name)


def run(cmd, **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    return subprocess.run(cmd, **kw)


# ------------------------------------------------------------------ setup

p = argparse.ArgumentParser()
p.add_argument("--convert", required=True)
p.add_argument("--tool", required=True)
p.add_argument("--wrapper", required=True)
p.add_argument("groups", nargs="*")
opts = p.parse_args()
groups = opts.groups or ["maildir", "mbox", "interrupt", "imap", "man"]

work = tempfile.mkdtemp(prefix="mu-convert.")
os.chmod(work, 0o755)
tool_dir = os.path.join(work, "tool")
os.mkdir(tool_dir)
for src, name in ((opts.tool, "mailunwrap"), (opts.wrapper, "mailunwrap-or-pass"),
                  (opts.convert, "mailunwrap-convert")):
    shutil.copy(src, os.path.join(tool_dir, name))
    os.chmod(os.path.join(tool_dir, name), 0o755)
convert = os.path.join(tool_dir, "mailunwrap-convert")
wrapper = os.path.join(tool_dir, "mailunwrap-or-pass")

home = os.path.join(work, "home")
os.makedirs(os.path.join(home, ".gnupg"), mode=0o700)
env = dict(os.environ, HOME=home, GNUPGHOME=os.path.join(work, "gnupg"),
           TMPDIR=os.path.join(work, "tmp"),
           # No syslog daemon listens there: the wrapper's entries are lost.
           MAILUNWRAP_SYSLOG_SOCKET=os.path.join(work, "no-syslog"),
           NOTMUCH_CONFIG=os.path.join(work, "notmuch-config"))
env.pop("MAILUNWRAP_IMAP_PASSWORD", None)
os.mkdir(env["TMPDIR"])
os.mkdir(env["GNUPGHOME"], 0o700)
G = ["gpg", "--batch", "--quiet", "--no-tty", "--pinentry-mode", "loopback", "--trust-model", "always"]
processes = []


def cleanup():
    for proc in processes:
        if proc.poll() is None:
            proc.terminate()
            proc.wait()
    run(["gpgconf", "--kill", "all"], env=env)
    if not os.environ.get("KEEP"):
        shutil.rmtree(work, ignore_errors=True)


def gpg(*args, data=None):
    r = run(G + list(args), input=data, env=env)
    if r.returncode != 0:
        sys.exit("gpg {} failed: {}".format(args[0], r.stderr.decode()))
    return r.stdout


for name, mail in (("Alice Convert", "alice@example.org"), ("Carol Other", "carol@example.org")):
    gpg("--passphrase", "", "--gen-key", data="""Key-Type: RSA
Key-Length: 2048
Key-Usage: sign
Subkey-Type: RSA
Subkey-Length: 2048
Subkey-Usage: encrypt
Name-Real: {}
Name-Email: {}
Expire-Date: 0
%no-protection
%commit
""".format(name, mail).encode())
with open(os.path.join(home, ".gnupg", "secring.gpg"), "wb") as f:
    f.write(gpg("--export-secret-keys", "alice@example.org"))

SECRET = b"swordfish"


def entity(words):
    return (b"Content-Type: text/plain; charset=us-ascii\r\n\r\n"
            b"Hello Alice, the secret word is " + SECRET + b" (" + words + b").\r\n"
            b"From here on, the rest is plain.\r\n")


def envelope(mid, payload, extra=b""):
    return (b"From: Bob <bob@example.org>\n"
            b"To: Alice <alice@example.org>\n"
            b"Subject: convert test " + mid + b"\n"
            b"Date: Mon, 01 Jun 2020 10:00:00 +0000\n"
            b"Message-ID: <" + mid + b"@example.org>\n" + extra +
            b"MIME-Version: 1.0\n"
            b"Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\";\n"
            b"\tboundary=\"=-=convert=-=\"\n"
            b"\n"
            b"This is an OpenPGP/MIME encrypted message (RFC 3156).\n"
            b"--=-=convert=-=\n"
            b"Content-Type: application/pgp-encrypted\n\nVersion: 1\n\n"
            b"--=-=convert=-=\n"
            b"Content-Type: application/octet-stream; name=\"encrypted.asc\"\n\n"
            + payload + b"\n--=-=convert=-=--\n")


def encrypted(mid, to="alice@example.org", sign=False, extra=b""):
    args = ["--armor", "--encrypt", "-r", to]
    if sign:
        args = ["--sign", "-u", "alice@example.org"] + args
    return envelope(mid.encode(), gpg(*args, data=entity(mid.encode())), extra)


def plain(mid, extra=b""):
    return (b"From: Bob <bob@example.org>\nTo: Alice <alice@example.org>\n"
            b"Subject: plain " + mid.encode() + b"\nMessage-ID: <" + mid.encode() + b"@example.org>\n"
            + extra + b"\nJust a plain message.\n>From an escaped line.\n")


def crlf(data):
    return data.replace(b"\n", b"\r\n")


def mid_of(data):
    m = re.search(rb"(?im)^Message-ID:\s*<([^>@]*)@example.org>", data)
    return m.group(1).decode() if m else None


def converter(*args, timeout=600):
    return run([convert, "--no-progress"] + list(args), env=env, timeout=timeout)


def tree(path):
    """Every file below PATH: relative name -> (bytes, mtime_ns), Dovecot's own files left out."""
    out = {}
    for top, dirs, files in os.walk(path):
        for name in files:
            if name.startswith("dovecot") or name.startswith(".notmuch"):
                continue
            full = os.path.join(top, name)
            with open(full, "rb") as f:
                out[os.path.relpath(full, path)] = (f.read(), os.stat(full).st_mtime_ns)
        dirs[:] = [d for d in dirs if d != ".notmuch"]
    return out


def by_mid(files):
    """Message-ID -> [(relative name, bytes, mtime)] of a tree()."""
    out = {}
    for name, (data, mtime) in files.items():
        out.setdefault(mid_of(data), []).append((name, data, mtime))
    return out


def flags_of(name):
    return name.partition(":")[2]


# ------------------------------------------------------------------ Dovecot

def dovecot_conf(root, extra=""):
    """A private Dovecot: its own folders, a test user 'tester' (uid nobody)."""
    conf = os.path.join(root, "dovecot.conf")
    for d in ("run", "state", "mailhome"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    with open(os.path.join(root, "passwd"), "w") as f:
        f.write("tester:{{PLAIN}}sesame:65534:65534::{}::\n".format(os.path.join(root, "mailhome")))
    with open(conf, "w") as f:
        f.write("""base_dir = {root}/run
state_dir = {root}/state
log_path = {root}/dovecot.log
protocols = imap
listen = 127.0.0.1
ssl = no
auth_mechanisms = plain
disable_plaintext_auth = no
passdb {{
  driver = passwd-file
  args = {root}/passwd
}}
userdb {{
  driver = passwd-file
  args = {root}/passwd
}}
mail_location = maildir:~/Maildir
first_valid_uid = 1
mail_fsync = always
{extra}
""".format(root=root, extra=extra))
    os.chmod(os.path.join(root, "mailhome"), 0o755)
    return conf


def start_dovecot(conf, port=None):
    """Dovecot in the foreground (stopped at the end); waits for its auth socket or PORT."""
    proc = subprocess.Popen(["dovecot", "-F", "-c", conf], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    processes.append(proc)
    socket_path = os.path.join(os.path.dirname(conf), "run", "auth-userdb")
    for _ in range(100):
        if port is None and os.path.exists(socket_path):
            return
        if port is not None:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                pass
        time.sleep(0.1)


def doveadm(conf, *args):
    return run(["doveadm", "-c", conf] + list(args), env=env)


def chown_tree(path, uid=65534, gid=65534):
    for top, dirs, files in os.walk(path):
        os.chown(top, uid, gid)
        for name in files:
            os.chown(os.path.join(top, name), uid, gid)


def dovecot_view(conf, folder="INBOX"):
    """Message-ID -> (flags without \\Recent, received date) as Dovecot sees them; stderr."""
    r = doveadm(conf, "fetch", "-u", "tester", "hdr.message-id flags date.received",
                "mailbox", folder, "all")
    view = {}
    for record in r.stdout.decode().split("\f"):
        mid = re.search(r"<([^>@]*)@example.org>", record)
        flags = re.search(r"(?m)^flags: ?(.*)$", record)
        date = re.search(r"(?m)^date.received: ?(.*)$", record)
        if mid and flags and date:
            view[mid.group(1)] = (" ".join(sorted(x for x in flags.group(1).split() if x != "\\Recent")),
                                  date.group(1))
    return view, r.returncode, r.stderr.decode()


# ------------------------------------------------------------------ maildir

def group_maildir():
    if not shutil.which("doveadm") or not shutil.which("notmuch"):
        check("maildir: doveadm and notmuch installed (scripts/install-deps)", False)
        return
    root = os.path.join(work, "maildir")
    conf = dovecot_conf(root)
    md = os.path.join(root, "mailhome", "Maildir")
    archive = os.path.join(md, ".Archive")
    for d in (md, archive):
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(d, sub))
    # Names as Dovecot, procmail and maildrop give them, with flags; old dates.
    stored = [
        (md, "cur", "1591005601.M1P1.host,S={S},W={W}:2,S", encrypted("md-enc")),
        (md, "cur", "1591005602.M2P1.host,S={S},W={W}:2,FS", encrypted("md-signenc", sign=True)),
        (md, "new", "1591005603.12345_1.host", crlf(encrypted("md-new-crlf"))),
        (md, "cur", "1591005604.M4P1.host:2,RS", plain("md-plain")),
        (md, "cur", "1591005605.M5P1.host:2,S", encrypted("md-other", to="carol@example.org")),
        (archive, "cur", "1591005606.M6P1.host,S={S}:2,S", encrypted("md-archived")),
    ]
    for n, (d, sub, name, data) in enumerate(stored):
        name = name.format(S=len(data), W=len(data) + data.count(b"\n") - data.count(b"\r\n"))
        path = os.path.join(d, sub, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (1591005600 + 1000 * n, 1591005600 + 1000 * n))
    chown_tree(os.path.join(root, "mailhome"))
    start_dovecot(conf)
    with open(env["NOTMUCH_CONFIG"], "w") as f:
        # notmuch indexes what gpg cannot decrypt for it (its own decryption off).
        f.write("[database]\npath={}\n[new]\ntags=inbox\n[index]\ndecrypt=false\n".format(md))
    run(["notmuch", "new", "--quiet"], env=env)
    # Dovecot indexes and caches every message before the conversion.
    before = {}
    for folder in ("INBOX", "Archive"):
        view, status, err = dovecot_view(conf, folder)
        before.update(view)
        doveadm(conf, "fetch", "-u", "tester", "text", "mailbox", folder, "all")
    files_before = tree(md)

    dry = converter("--dry-run", md)
    check("maildir: --dry-run changes nothing", tree(md) == files_before)
    out = dry.stdout.decode()
    check("maildir: --dry-run names what would be decrypted and why the rest would not",
          "would decrypt " in out and re.search(r"left encrypted .*M5P1.*: not-decrypted", out)
          and re.search(r"not touched .*M4P1.*: not multipart/encrypted \(text/plain\)", out), out)

    backup = os.path.join(root, "backup")
    first = converter("-j", "2", "--backup", backup, md)
    after = tree(md)
    summary = first.stdout.decode()
    check("maildir: exit 1 when a message stays encrypted, summary counts each outcome",
          first.returncode == 1 and "4 decrypted" in summary and "1 left encrypted" in summary
          and "0 failed" in summary and "1 not encrypted" in summary,
          "status {}: {}{}".format(first.returncode, summary, first.stderr.decode()))
    check("maildir: nothing decrypted on the terminal", SECRET not in first.stdout + first.stderr)

    old, new = by_mid(files_before), by_mid(after)
    for mid in ("md-enc", "md-signenc", "md-new-crlf", "md-archived"):
        ((oname, odata, omtime),) = old[mid]
        got = new.get(mid, [])
        if len(got) != 1:
            check("maildir/{}: one file after the conversion".format(mid), False, str([g[0] for g in got]))
            continue
        name, data, mtime = got[0]
        base = os.path.basename(name)
        size = re.search(r",S=(\d+)", base)
        vsize = re.search(r",W=(\d+)", base)
        check("maildir/{}: decrypted, under a new name from the old one, same folder and flags, same mtime".format(mid),
              SECRET in data and base.startswith(os.path.basename(oname).split(",")[0].split(":")[0] + ".unwrapped,")
              and os.path.dirname(name) == os.path.dirname(oname) and flags_of(name) == flags_of(oname)
              and mtime == omtime, "{} -> {}".format(oname, name))
        check("maildir/{}: S= and W= are the file size and the CR LF size".format(mid),
              size and vsize and int(size.group(1)) == len(data)
              and int(vsize.group(1)) == len(data) + data.count(b"\n") - data.count(b"\r\n"), base)
        check("maildir/{}: the line ends of the original are kept".format(mid),
              (b"\r\n" in data) == (b"\r\n" in odata))
    for mid in ("md-plain", "md-other"):
        check("maildir/{}: not decrypted: same name, same bytes, same mtime".format(mid),
              new.get(mid) == old[mid], str(new.get(mid)))
    kept = {mid: files for mid, files in by_mid(tree(backup)).items()}
    check("maildir: --backup keeps every replaced original, bytes and path",
          {m: [(os.path.basename(n), d) for n, d, _ in f] for m, f in kept.items()}
          == {m: [(os.path.basename(n), d) for n, d, _ in old[m]]
              for m in ("md-enc", "md-signenc", "md-new-crlf", "md-archived")}, str(kept.keys()))
    st = os.stat(os.path.join(md, new["md-enc"][0][0]))
    check("maildir: the owner of the original is kept", (st.st_uid, st.st_gid) == (65534, 65534))
    check("maildir: nothing left in tmp/", not os.listdir(os.path.join(md, "tmp")))

    # Dovecot: new names are an expunge and a new message; nothing else to run.
    after_view = {}
    for folder in ("INBOX", "Archive"):
        r = doveadm(conf, "fetch", "-u", "tester", "text", "mailbox", folder, "all")
        check("dovecot/{}: every message fetched without an error".format(folder),
              r.returncode == 0 and not r.stderr, r.stderr.decode()[:500])
        view, status, err = dovecot_view(conf, folder)
        after_view.update(view)
        r = doveadm(conf, "-f", "flow", "search", "-u", "tester", "mailbox", folder, "body", "swordfish")
        check("dovecot/{}: its body search finds the decrypted word".format(folder),
              r.returncode == 0 and r.stdout.strip(), r.stderr.decode()[:300])
    check("dovecot: flags and received dates are those before the conversion",
          after_view == before and set(before) == {m for m in old if m},
          "{} vs {}".format(after_view, before))
    with open(os.path.join(root, "dovecot.log"), "a+") as f:
        f.seek(0)
        log = f.read()
    check("dovecot: its log has no error", "Error" not in log and "Panic" not in log, log[-500:])

    r = run(["notmuch", "search", "--output=messages", SECRET.decode()], env=env)
    found = set(r.stdout.decode().split())
    check("notmuch: finds the decrypted word in every decrypted message",
          found == {"id:md-enc@example.org", "id:md-signenc@example.org",
                    "id:md-new-crlf@example.org", "id:md-archived@example.org"}, str(found))
    # A renamed file of a known Message-ID keeps its old index entry (notmuch
    # tags what it indexed as encrypted) until it is indexed anew.
    r = run(["notmuch", "search", "--output=messages", "tag:encrypted"], env=env)
    check("notmuch: the decrypted messages are indexed anew (only md-other is still encrypted)",
          r.stdout.decode().split() == ["id:md-other@example.org"], r.stdout.decode())

    second = converter(md)
    check("maildir: a second run changes nothing", tree(md) == after and second.returncode == 1
          and "0 decrypted" in second.stdout.decode(), second.stdout.decode())


# ------------------------------------------------------------------ mbox

def group_mbox():
    root = os.path.join(work, "mbox")
    os.mkdir(root)
    os.chmod(root, 0o1777)
    path = os.path.join(root, "alice")
    msgs = [plain("mb-plain"), encrypted("mb-enc", extra=b"Content-Length: 4\nStatus: RO\n"),
            encrypted("mb-signenc", sign=True)]
    with open(path, "wb") as f:
        for m in msgs:
            f.write(b"From bob@example.org Mon Jun  1 10:00:00 2020\n" + m + b"\n")
    os.chown(path, 65534, 8)
    os.chmod(path, 0o660)
    original = open(path, "rb").read()
    # While the converter holds the mbox, a probe records which locks are held.
    probe = os.path.join(root, "probe")
    hook = ("python3 -c 'import fcntl,os,sys\n"
            "f=open(sys.argv[1],\"rb+\")\n"
            "try: fcntl.lockf(f, fcntl.LOCK_EX|fcntl.LOCK_NB); r=\"unlocked\"\n"
            "except OSError: r=\"fcntl\"\n"
            "open(sys.argv[2],\"w\").write(r+(\" dotlock\" if os.path.exists(sys.argv[1]+\".lock\") else \"\"))' "
            "{} {}".format(path, probe))
    r = converter("--dry-run", path)
    check("mbox: --dry-run changes nothing and takes no dot-lock",
          open(path, "rb").read() == original and sorted(os.listdir(root)) == ["alice"]
          and "2 would be decrypted" in r.stdout.decode(), r.stdout.decode() + str(os.listdir(root)))
    r = converter("--lock-hook", hook, path)
    data = open(path, "rb").read()
    box = mailbox.mbox(path)
    messages = [box.get_bytes(k) for k in box.keys()]
    check("mbox: exit 0, every encrypted message decrypted", r.returncode == 0,
          r.stdout.decode() + r.stderr.decode())
    check("mbox: three messages stay three (Python's mailbox)",
          [mid_of(m) for m in messages] == ["mb-plain", "mb-enc", "mb-signenc"], str([mid_of(m) for m in messages]))
    formail = run(["formail", "-s", "sh", "-c", "cat >/dev/null; echo one"], input=data)
    check("mbox: three messages stay three (formail)", formail.stdout.split() == [b"one"] * 3)
    check("mbox: the decrypted \"From \" line is escaped (mboxrd)",
          all(SECRET in m and b"\n>From here on" in m and b"\nFrom here" not in m for m in messages[1:]))
    check("mbox: the plain message is byte for byte unchanged",
          data.startswith(b"From bob@example.org Mon Jun  1 10:00:00 2020\n" + msgs[0] + b"\n"))
    check("mbox: Content-Length dropped, Status kept, LF line ends",
          b"Content-Length" not in messages[1] and b"\nStatus: RO\n" in messages[1] and b"\r" not in data)
    st = os.stat(path)
    check("mbox: mode and owner kept", (st.st_mode & 0o7777, st.st_uid, st.st_gid) == (0o660, 65534, 8))
    check("mbox: locked with a dot-lock and fcntl while converted",
          os.path.exists(probe) and open(probe).read() == "fcntl dotlock",
          open(probe).read() if os.path.exists(probe) else "hook not run")
    check("mbox: no lock or temporary file left", sorted(os.listdir(root)) == ["alice", "probe"],
          str(os.listdir(root)))
    again = converter(path)
    check("mbox: a second run changes nothing", open(path, "rb").read() == data and again.returncode == 0)
    # mboxo: only "From " is escaped; a held dot-lock makes it wait.
    with open(path, "wb") as f:
        f.write(original)
    lock = path + ".lock"
    open(lock, "w").write("{}\n".format(os.getpid()))
    r = converter("--mbox-format", "mboxo", "--lock-timeout", "2", path)
    check("mbox: a dot-lock held by a live process is respected",
          open(path, "rb").read() == original and r.returncode == 1 and os.path.exists(lock),
          r.stderr.decode())
    os.unlink(lock)
    r = converter("--mbox-format", "mboxo", "--mark", path)
    box = mailbox.mbox(path)
    check("mbox: --mbox-format mboxo escapes \"From \" once",
          len(box) == 3 and b"\n>From here on" in box.get_bytes(1) and r.returncode == 0)
    check("mbox: --mark marks the decrypted messages only, as at delivery",
          [b"\nMailunwrap-Decrypted: yes\n" in b"\n" + box.get_bytes(k) for k in box.keys()] == [False, True, True],
          str([box.get_bytes(k)[:300] for k in box.keys()]))


# ------------------------------------------------------------------ interrupt

def group_interrupt():
    root = os.path.join(work, "interrupt")
    md = os.path.join(root, "Maildir")
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(md, sub))
    names = {}
    for n in range(12):
        name = "16000000{:02d}.M{}P9.host:2,S".format(n, n)
        data = encrypted("int-{}".format(n)) if n % 4 else plain("int-{}".format(n))
        names[name] = data
        with open(os.path.join(md, "cur", name), "wb") as f:
            f.write(data)
    mids = {mid_of(data) for data in names.values()}
    # A wrapper that takes its time, so that the run can be stopped midway.
    slow = os.path.join(root, "slow-wrapper")
    with open(slow, "w") as f:
        f.write("#!/bin/sh\nsleep 1\nexec {} \"$@\"\n".format(wrapper))
    os.chmod(slow, 0o755)

    def present():
        found = {}
        for sub in ("cur", "new"):
            for name in os.listdir(os.path.join(md, sub)):
                with open(os.path.join(md, sub, name), "rb") as f:
                    found.setdefault(mid_of(f.read()), []).append(name)
        return found

    def converted():
        return sum(1 for v in present().values() for n in v if ".unwrapped" in n)

    # Stopped as by Ctrl-C (INT to the whole process group), then killed.
    for sig in (signal.SIGINT, signal.SIGKILL):
        start = converted()
        proc = subprocess.Popen([convert, "--no-progress", "--wrapper", slow, "-j", "2", md], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
        for _ in range(600):  # stopped once a message is converted
            if converted() > start:
                break
            time.sleep(0.05)
        os.killpg(proc.pid, sig)
        try:
            err = proc.communicate(timeout=10)[1].decode()
        except subprocess.TimeoutExpired:
            proc.kill()
            err = "still running 10 s after the signal"
        found = present()
        check("interrupt/{}: a stopped run loses no message and leaves no file twice".format(sig.name),
              set(found) == mids and all(len(v) == 1 or (len(v) == 2 and sig == signal.SIGKILL)
                                         for v in found.values()), str(found))
        if sig == signal.SIGINT:
            check("interrupt/SIGINT: the run stops at once, exit 1, starts no further message",
                  proc.returncode == 1 and "stopped; run it again" in err and converted() <= start + 2,
                  "status {}, {} converted before, {} after: {}".format(proc.returncode, start, converted(), err))
    check("interrupt: the runs were stopped midway", 0 < converted() < 9, str(present()))
    # A half-done pair as a run killed between the new name and the removal
    # of the old one leaves it, and a partial write in tmp/.
    cur = os.listdir(os.path.join(md, "cur"))
    pending = [n for n in sorted(cur) if n in names and b"multipart/encrypted" in names[n]
               and not any(c.startswith(n.split(":")[0] + ".unwrapped") for c in cur)]
    half = pending[0]
    r = run([wrapper, "--no-original", "--lf"], input=names[half], env=env)
    unique = half.split(":")[0]
    with open(os.path.join(md, "cur", "{}.unwrapped,S={},W={}:2,S".format(
            unique, len(r.stdout), len(r.stdout) + r.stdout.count(b"\n"))), "wb") as f:
        f.write(r.stdout)
    with open(os.path.join(md, "tmp", pending[1].split(":")[0] + ".unwrapped,S=3:2,S"), "wb") as f:
        f.write(b"par")
    rerun = converter(md)
    done = present()
    check("interrupt: the next run finishes: every message once, every encrypted one decrypted",
          set(done) == mids and all(len(v) == 1 for v in done.values())
          and all((".unwrapped" in v[0]) == (names.get(v[0]) is None) for v in done.values())
          and sum(".unwrapped" in v[0] for v in done.values()) == 9, str(done))
    check("interrupt: the half-done pair is finished, the partial write removed",
          half not in os.listdir(os.path.join(md, "cur")) and not os.listdir(os.path.join(md, "tmp"))
          and "half-done from an earlier run, finished" in rerun.stdout.decode(), rerun.stdout.decode())
    # A mail reader renames (new flags) or removes the original while it is
    # decrypted: the copy takes the new flags, or goes too.
    for case, action in (("renamed", 'mv "$1" "$2"'), ("removed", 'rm "$1"')):
        race = os.path.join(root, "race-" + case)
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(race, sub))
        name = os.path.join(race, "new", "1600000100.M1P9.host")
        with open(name, "wb") as f:
            f.write(names["1600000001.M1P9.host:2,S"])
        shim = os.path.join(root, "race-" + case + ".sh")
        with open(shim, "w") as f:
            f.write('#!/bin/sh\n[ "$1" = --help ] && exec {w} --help\n'
                    'set -- {} {}\n{}\nexec {w} --no-original --lf\n'.format(
                        name, os.path.join(race, "cur", "1600000100.M1P9.host:2,RS"), action, w=wrapper))
        os.chmod(shim, 0o755)
        r = converter("--wrapper", shim, race)
        left = [(sub, n) for sub in ("cur", "new") for n in os.listdir(os.path.join(race, sub))]
        if case == "renamed":
            ok = len(left) == 1 and left[0][0] == "cur" and left[0][1].startswith("1600000100.M1P9.host.unwrapped,S=") \
                and left[0][1].endswith(":2,RS") and r.returncode == 0
        else:
            ok = not left and r.returncode == 1 and "removed by another program" in r.stderr.decode()
        check("interrupt: original {} by a mail reader while decrypted".format(case), ok,
              "{} {} {}".format(left, r.returncode, r.stderr.decode()))

    # An mbox whose converter was killed: its dot-lock and temporary file stay.
    box = os.path.join(root, "mbox")
    data = b"".join(b"From bob@example.org Mon Jun  1 10:00:00 2020\n" + m + b"\n"
                    for m in (encrypted("int-mbox"), plain("int-mbox-plain")))
    with open(box, "wb") as f:
        f.write(data)
    dead = subprocess.Popen(["true"])
    dead.wait()
    with open(box + ".lock", "w") as f:
        f.write("{}\n".format(dead.pid))
    old = time.time() - 60
    os.utime(box + ".lock", (old, old))
    with open(os.path.join(root, ".mbox.mailunwrap-convert"), "wb") as f:
        f.write(data[:100])
    r = converter("--lock-timeout", "20", box)
    result = mailbox.mbox(box)
    check("interrupt: an mbox run takes over the dot-lock of a dead process and ignores the partial file",
          r.returncode == 0 and [mid_of(result.get_bytes(k)) for k in result.keys()] == ["int-mbox", "int-mbox-plain"]
          and SECRET in result.get_bytes(0) and not [n for n in os.listdir(root) if n.startswith((".mbox", "mbox."))],
          r.stderr.decode() + str(os.listdir(root)))


# ------------------------------------------------------------------ imap

def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def group_imap():
    if not shutil.which("dovecot") or not os.path.exists("/usr/lib/dovecot/imap"):
        check("imap: dovecot installed (scripts/install-deps)", False)
        return
    if os.geteuid() != 0:
        skip("imap: a private Dovecot listener needs root")
        return
    root = os.path.join(work, "imap")
    os.makedirs(root)
    cert, key = os.path.join(root, "cert.pem"), os.path.join(root, "key.pem")
    r = run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
             "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", key, "-out", cert])
    if r.returncode != 0:
        check("imap: openssl makes a certificate", False, r.stderr.decode())
        return
    port, plain_port = free_port(), free_port()
    conf = dovecot_conf(root, """ssl = yes
ssl_cert = <{cert}
ssl_key = <{key}
service imap-login {{
  inet_listener imap {{
    port = {plain_port}
  }}
  inet_listener imaps {{
    port = {port}
    ssl = yes
  }}
}}
""".format(cert=cert, key=key, port=port, plain_port=plain_port))
    os.makedirs(os.path.join(root, "mailhome", "Maildir"))
    chown_tree(os.path.join(root, "mailhome"))
    start_dovecot(conf, port)
    context = ssl.create_default_context(cafile=cert)

    def session():
        imap = imaplib.IMAP4_SSL("127.0.0.1", port, ssl_context=context)
        imap.login("tester", "sesame")
        imap.select("INBOX")
        return imap

    def listing(imap):
        """UID -> (Message-ID, flags without \\Recent, internal date, message)."""
        imap.select("INBOX")
        typ, data = imap.uid("FETCH", "1:*", "(FLAGS INTERNALDATE BODY.PEEK[])")
        out = {}
        for item in data:
            if not isinstance(item, tuple):
                continue
            meta = item[0].decode()
            uid = int(re.search(r"UID (\d+)", meta).group(1))
            flags = sorted(x for x in re.search(r"FLAGS \(([^)]*)\)", meta).group(1).split() if x != "\\Recent")
            date = re.search(r'INTERNALDATE "([^"]*)"', meta).group(1)
            out[uid] = (mid_of(item[1]), flags, date, item[1])
        return out

    imap = session()
    stored = [(encrypted("im-enc"), "(\\Seen)", "01-Jun-2020 10:00:00 +0000"),
              (encrypted("im-signenc", sign=True), "(\\Seen \\Flagged)", "02-Jun-2020 11:00:00 +0200"),
              (encrypted("im-other", to="carol@example.org"), "()", "03-Jun-2020 12:00:00 +0000"),
              (plain("im-plain"), "(\\Answered)", "04-Jun-2020 13:00:00 +0000"),
              (plain("im-deleted"), "(\\Deleted \\Seen)", "05-Jun-2020 14:00:00 +0000"),
              (encrypted("im-halfdone"), "(\\Seen)", "06-Jun-2020 15:00:00 +0000")]
    for data, flags, date in stored:
        imap.append("INBOX", flags, '"{}"'.format(date), crlf(data))
    before = listing(imap)
    # The decrypted copy of im-halfdone as a run stopped after its APPEND leaves it,
    # with the keyword that ties it to its original.
    half = [v for v in before.values() if v[0] == "im-halfdone"][0]
    copy = run([wrapper, "--no-original"], input=half[3], env=env).stdout
    imap.append("INBOX", "(\\Seen $MailunwrapCopy)", '"{}"'.format(half[2]), copy)
    before = listing(imap)
    imap.logout()

    pwfile = os.path.join(root, "password")
    with open(pwfile, "w") as f:
        f.write("sesame\n")
    os.chmod(pwfile, 0o600)
    r = converter("--dry-run", "--imap", "127.0.0.1:{}".format(port), "--cafile", cert, "--user", "tester",
                  "--password-file", pwfile, "--folder", "INBOX")
    imap = session()
    check("imap: --dry-run changes nothing (not even \\Seen) and says what it would do",
          listing(imap) == before and "2 would be decrypted" in r.stdout.decode()
          and "would remove INBOX UID" in r.stdout.decode(), r.stdout.decode() + r.stderr.decode())
    imap.logout()
    backup = os.path.join(root, "backup")
    r = converter("--imap", "127.0.0.1:{}".format(port), "--cafile", cert, "--user", "tester",
                  "--password-file", pwfile, "--folder", "INBOX", "-j", "2", "--backup", backup)
    imap = session()
    after = listing(imap)
    check("imap: exit 1 (one message for another key), summary",
          r.returncode == 1 and "2 decrypted" in r.stdout.decode() and "1 left encrypted" in r.stdout.decode()
          and "1 half-done from an earlier run, finished" in r.stdout.decode(),
          "status {}: {} {}".format(r.returncode, r.stdout.decode(), r.stderr.decode()))
    mids = [v[0] for v in after.values()]
    check("imap: every message once, nothing doubled",
          sorted(mids) == sorted(["im-enc", "im-signenc", "im-other", "im-plain", "im-deleted", "im-halfdone"]),
          str(mids))
    old = {v[0]: (uid, v) for uid, v in before.items()}
    for uid, (mid, flags, date, data) in after.items():
        ouid, (omid, oflags, odate, odata) = old[mid]
        if mid in ("im-enc", "im-signenc", "im-halfdone"):
            check("imap/{}: decrypted, same flags and internal date".format(mid),
                  SECRET in data and b"multipart/encrypted" not in data.split(b"\r\n\r\n")[0]
                  and flags == [f for f in oflags if f != "$MailunwrapCopy"] and date == odate,
                  "{} {} vs {} {}".format(flags, date, oflags, odate))
        else:
            check("imap/{}: untouched (same UID, flags and bytes)".format(mid),
                  (uid, flags, data) == (ouid, oflags, odata), "{} {}".format(uid, flags))
    saved = {}
    for top, _, files in os.walk(backup):
        for name in files:
            saved[name] = open(os.path.join(top, name), "rb").read()
    check("imap: --backup keeps every removed original",
          sorted(mid_of(d) for d in saved.values()) == ["im-enc", "im-halfdone", "im-signenc"]
          and all(d == before[int(n.split("-")[1].split(".")[0])][3] for n, d in saved.items()), str(sorted(saved)))
    typ, data = imap.uid("SEARCH", "BODY", "swordfish")
    check("imap: the server's search finds the decrypted word", typ == "OK" and len(data[0].split()) == 3)
    imap.logout()
    env["MAILUNWRAP_IMAP_PASSWORD"] = "sesame"
    r = converter("--imap", "127.0.0.1:{}".format(port), "--cafile", cert, "--user", "tester")
    del env["MAILUNWRAP_IMAP_PASSWORD"]
    imap = session()
    check("imap: a second run (all folders, the password from the environment) changes nothing", listing(imap) == after and "0 decrypted" in r.stdout.decode(),
          r.stdout.decode() + r.stderr.decode())
    check("imap: no message keeps the copy keyword", all("$MailunwrapCopy" not in v[1] for v in after.values()),
          str([v[1] for v in after.values()]))
    # A plain message with the Message-ID and internal date of the encrypted im-other,
    # but without the keyword, is no copy of it: the original stays.
    other = [(u, v) for u, v in after.items() if v[0] == "im-other"][0]
    imap.append("INBOX", "(\\Seen)", '"{}"'.format(other[1][2]), crlf(plain("im-other")))
    imap.logout()
    r = converter("--imap", "127.0.0.1:{}".format(port), "--cafile", cert, "--user", "tester",
                  "--password-file", pwfile, "--folder", "INBOX")
    imap = session()
    now = listing(imap)
    check("imap: a plain message with an original's Message-ID and date but no keyword is not its copy",
          now.get(other[0]) == other[1],
          r.stdout.decode() + r.stderr.decode())
    lookalike = [u for u, v in now.items() if v[0] == "im-other" and u != other[0]]
    imap.uid("STORE", ",".join(map(str, lookalike)), "+FLAGS.SILENT", "(\\Deleted)")
    imap.uid("EXPUNGE", ",".join(map(str, lookalike)))
    imap.logout()
    for how in ("--starttls", "--insecure-plain"):
        r = converter("--dry-run", how, "--cafile", cert, "--imap", "127.0.0.1:{}".format(plain_port),
                      "--user", "tester", "--password-file", pwfile, "--folder", "INBOX")
        check("imap: {} logs in and reads the folder".format(how),
              r.returncode == 1 and "1 left encrypted" in r.stdout.decode(), r.stdout.decode() + r.stderr.decode())
    r = converter("--imap", "127.0.0.1:{}".format(port), "--user", "tester", "--password-file", pwfile)
    check("imap: a certificate that does not verify is refused (exit 2)",
          r.returncode == 2 and "CERTIFICATE_VERIFY_FAILED" in r.stderr.decode(), r.stderr.decode())
    # Through a tunnel: Dovecot's imap on standard input and output, once
    # with its capabilities and once without UIDPLUS.
    tunnel = "doveadm -c {} exec imap -u tester".format(conf)
    imap = session()
    imap.append("INBOX", "(\\Seen)", '"07-Jun-2020 10:00:00 +0000"', crlf(encrypted("im-tunnel")))
    imap.logout()
    r = converter("--tunnel", tunnel + " -o 'imap_capability=IMAP4rev1 LITERAL+'", "--folder", "INBOX")
    check("imap: a server without UIDPLUS is refused (exit 2), nothing changed",
          r.returncode == 2 and "UIDPLUS" in r.stderr.decode(), r.stderr.decode())
    r = converter("--tunnel", tunnel, "--folder", "INBOX")
    imap = session()
    tunnelled = [v for v in listing(imap).values() if v[0] == "im-tunnel"]
    imap.logout()
    check("imap: --tunnel decrypts through doveadm exec imap",
          len(tunnelled) == 1 and SECRET in tunnelled[0][3] and tunnelled[0][2] == "07-Jun-2020 10:00:00 +0000",
          r.stdout.decode() + r.stderr.decode())


# ------------------------------------------------------------------ man

def group_man():
    page = os.path.join(os.path.dirname(os.path.abspath(opts.convert)), "..", "man", "mailunwrap-convert.1")
    if not shutil.which("man"):
        check("man: installed (scripts/install-deps installs man-db)", False)
        return
    r = run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page],
            env=dict(env, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80"))
    check("man: mailunwrap-convert(1) renders without warnings", not r.stderr, r.stderr.decode())
    text = run(["sh", "-c", 'man -l "$1" | col -b', "sh", page],
               env=dict(env, LC_ALL="C.UTF-8", MANWIDTH="200")).stdout.decode()
    options = set(re.findall(r"(?<![\w-])--[a-z][a-z-]+", converter("--help").stdout.decode()))
    missing = sorted(o for o in options if o not in text and o != "--help")
    check("man: mailunwrap-convert(1) describes every option of --help", options and not missing, str(missing))


try:
    for g in groups:
        {"maildir": group_maildir, "mbox": group_mbox, "interrupt": group_interrupt, "imap": group_imap,
         "man": group_man}[g]()
finally:
    cleanup()
print("{passed} passed, {failed} failed, {skipped} skipped".format(**results))
if results["failed"]:
    sys.exit(1)
if not results["passed"] and results["skipped"]:
    sys.exit(77)
