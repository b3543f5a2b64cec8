#!/usr/bin/env python3
"""Tests of mailunwrap-convert on gpg-made messages.

  run-convert-tests.py --convert contrib/mailunwrap-convert --tool BUILD/mailunwrap
                       --wrapper BUILD/mailunwrap-or-pass --check BUILD/mailunwrap-check GROUP...

Groups:
  maildir    a Maildir tree indexed by a real Dovecot (doveadm) and notmuch
             before the conversion: afterwards Dovecot fetches every message
             without errors and its body search finds the decrypted word,
             notmuch finds it, flags and dates are kept, what is not
             decrypted keeps its name and bytes and is said why in the
             checker's words, exit 0, a second run changes nothing
  mbox       three messages, one whose decrypted text has a "From " line,
             stay three; locked (dot-lock and fcntl) while converted;
             Content-Length dropped; mode and owner kept; --backup; a run
             killed at each step of writing the mailbox back, and a message
             delivered before the next run: all there once
  deliveries dovecot-lda and procmail deliver while the mbox is converted
             (five runs each), and one delivery already waits for the lock
             when the rewrite starts: no message lost or doubled
  setup      what cannot work (no ring, a ring without a usable key, a
             folder that cannot be written, a file that is not an mbox, ...)
             is said once, before the first message, exit 2
  varmail    /var/mail/USER converted by its owner (dotlockfile) and by root
  interrupt  SIGINT, SIGTERM, SIGHUP: the messages in hand finish, the
             summary says what was not reached, notmuch is told; a killed
             run loses nothing and the next run finishes it (notmuch too);
             a half-done pair and a partial write in tmp/; a message renamed
             or removed by a mail reader; a stale dot-lock of a dead process
  imap       a private Dovecot over TLS with a test user: APPEND with the
             same flags and internal date, UID EXPUNGE of the original
             alone (another \\Deleted message stays), an earlier run's
             APPEND found (nothing doubled); a server without UIDPLUS is
             refused; --tunnel; the server's answers as text
  man        the man page renders without warnings and describes every option
Exit status: 0 when every test passed, 1 when one failed, 77 when every
group was skipped.
"""

import argparse
import grp
import imaplib
import mailbox
import os
import pwd
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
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
p.add_argument("--check", required=True)
p.add_argument("groups", nargs="*")
opts = p.parse_args()
groups = opts.groups or ["maildir", "mbox", "deliveries", "setup", "varmail", "interrupt", "imap", "man"]

work = tempfile.mkdtemp(prefix="mu-convert.")
os.chmod(work, 0o755)
tool_dir = os.path.join(work, "tool")
os.mkdir(tool_dir)
for src, name in ((opts.tool, "mailunwrap"), (opts.wrapper, "mailunwrap-or-pass"),
                  (opts.check, "mailunwrap-check"), (opts.convert, "mailunwrap-convert")):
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
users = []  # throwaway users made by the tests, removed with their /var/mail files


def cleanup():
    for proc in processes:
        if proc.poll() is None:
            proc.terminate()
            proc.wait()
    for user in users:
        for name in (user, user + ".lock"):
            if os.path.lexists(os.path.join("/var/mail", name)):
                os.unlink(os.path.join("/var/mail", name))
        run(["userdel", user])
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
PROG_NAME = "mailunwrap-convert"


def entity(words, bulk=0):
    """A text entity; BULK lines of filler, which gpg compresses, make its
    decrypted form larger than the encrypted message."""
    return (b"Content-Type: text/plain; charset=us-ascii\r\n\r\n"
            b"Hello Alice, the secret word is " + SECRET + b" (" + words + b").\r\n"
            b"From here on, the rest is plain.\r\n" + b"All work and no play.\r\n" * bulk)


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


def encrypted(mid, to="alice@example.org", sign=False, extra=b"", bulk=0):
    args = ["--armor", "--encrypt", "-r", to]
    if sign:
        args = ["--sign", "-u", "alice@example.org"] + args
    return envelope(mid.encode(), gpg(*args, data=entity(mid.encode(), bulk)), extra)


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

def maildir_summary(verb):
    """The summary of the Maildir of group_maildir: 4 decrypted, 1 for another key, 1 plain."""
    return ["4 " + verb, "1 left encrypted", "  1 for another key", "0 failed", "1 not encrypted", "0 not reached"]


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
    check("maildir: --dry-run names what would be decrypted and why the rest would not, in the checker's words",
          len(re.findall(r"(?m)^would be decrypted: .*Maildir/", out)) == 4
          and re.search(r"(?m)^left encrypted \(for another key\): .*M5P1.*: not for you: its one named recipient "
                        r"is not a key of this ring$", out)
          and re.search(r"(?m)^not encrypted: .*M4P1.* \(text/plain\)$", out), out)
    quiet = converter("--dry-run", "-q", md)
    check("maildir: -q quiets --dry-run too: the summary alone",
          quiet.stdout.decode().splitlines() == maildir_summary("would be decrypted"), quiet.stdout.decode())

    backup = os.path.join(root, "backup")
    first = converter("-j", "2", "--backup", backup, md)
    after = tree(md)
    summary = first.stdout.decode()
    check("maildir: exit 0 when what stays encrypted is for another key; the summary counts each outcome",
          first.returncode == 0 and summary.splitlines()[-6:] == maildir_summary("decrypted"),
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
    check("maildir: a second run changes nothing", tree(md) == after and second.returncode == 0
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
    # --backup keeps the whole mailbox as it was; a later run's under a new name.
    backup = os.path.join(root, "backup")
    kept = os.path.join(backup, path.lstrip("/"))
    for n, extra in enumerate((b"", b"X-Second: yes\n")):
        with open(path, "wb") as f:
            f.write(original.replace(b"Subject: plain mb-plain\n", b"Subject: plain mb-plain\n" + extra))
        os.chown(path, 65534, 8)
        before = open(path, "rb").read()
        r = converter("--backup", backup, path)
        name = kept + (".1" if n else "")
        check("mbox: --backup keeps the mailbox as it was{}".format(", a second time beside the first" if n else ""),
              r.returncode == 0 and os.path.exists(name) and open(name, "rb").read() == before
              and (os.stat(name).st_uid, os.stat(name).st_gid) == (65534, 8), r.stderr.decode())
    mbox_write_back(root)


def mbox_write_back(root):
    """A run killed at each step of writing the mbox back, a message
    delivered (by procmail) before the next run: the next run puts the
    converted part back, and the delivered message stays after it."""
    if os.geteuid() != 0:
        skip("mbox: a delivery as another user after a stopped write-back needs root")
        return
    cases = {
        "shrinks": [plain("wb-a"), encrypted("wb-b"), plain("wb-c"), encrypted("wb-d")],
        "grows": [plain("wb-a"), encrypted("wb-b", bulk=1500), plain("wb-c"), encrypted("wb-d", bulk=1500)],
    }
    steps = ("grow", "phase-2", "write", "phase-3", "cut", "remove")
    pidfile = os.path.join(root, "converter.pid")
    hook = os.path.join(root, "kill-at")
    with open(hook, "w") as f:
        f.write('#!/bin/sh\n[ "$1" = "$KILL_AT" ] || exit 0\n'
                'while [ ! -s {p} ]; do sleep 0.05; done\nkill -9 "$(cat {p})"\n'.format(p=pidfile))
    os.chmod(hook, 0o755)
    for case, messages in cases.items():
        sub = os.path.join(root, "write-back-" + case)
        os.makedirs(sub)
        os.chown(sub, 65534, 65534)
        path = os.path.join(sub, "inbox")
        mbox_file(path, messages)
        size = os.path.getsize(path)
        converter(path)
        done = open(path, "rb").read()
        grew = len(done) > size
        check("mbox/{}: the converted mailbox is {} than the original".format(case, "larger" if grew else "smaller"),
              grew == (case == "grows"), "{} -> {}".format(size, len(done)))
        agent = Agent("procmail", sub, path)
        for step in steps:
            mbox_file(path, messages)
            if os.path.exists(pidfile):
                os.unlink(pidfile)
            proc = subprocess.Popen([convert, "--no-progress", "--write-back-hook", hook, path],
                                    env=dict(env, KILL_AT=step), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            with open(pidfile + ".new", "w") as f:
                f.write(str(proc.pid))
            os.rename(pidfile + ".new", pidfile)
            proc.communicate(timeout=300)
            killed = proc.returncode == -signal.SIGKILL
            if os.path.exists(path + ".lock"):
                os.unlink(path + ".lock")  # stale: an agent breaks it after its timeout
            delivery = agent.start(plain("wb-new"))
            delivery.wait(timeout=120)
            r = converter(path)
            data = open(path, "rb").read()
            check("mbox/{}: killed before '{}', a delivery, the next run: all there once, the delivery last".format(
                  case, step),
                  killed and delivery.returncode == 0 and r.returncode == 0
                  and data.startswith(done) and mbox_mids(path) == ["wb-a", "wb-b", "wb-c", "wb-d", "wb-new"]
                  and b"\0" not in data
                  and not [n for n in os.listdir(sub) if "mailunwrap-convert" in n or n.endswith(".lock")],
                  "killed {}, delivery {}, run {}: {}; {} {}".format(killed, delivery.returncode, r.returncode,
                                                                    mbox_mids(path), os.listdir(sub),
                                                                    r.stderr.decode()[-300:]))
    # A mailbox changed before the converted part by something else since
    # the kill: the journal stays, nothing is written.
    sub = os.path.join(root, "write-back-shrinks")
    path = os.path.join(sub, "inbox")
    mbox_file(path, cases["shrinks"])
    proc = subprocess.Popen([convert, "--no-progress", "--write-back-hook", hook, path],
                            env=dict(env, KILL_AT="write"), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    with open(pidfile, "w") as f:
        f.write(str(proc.pid))
    proc.communicate(timeout=300)
    os.unlink(path + ".lock")
    with open(path, "r+b") as f:
        f.seek(len(FROM_LINE))
        f.write(b"X")
    changed = open(path, "rb").read()
    r = converter(path)
    check("mbox: a mailbox changed since a write-back was killed is left alone (exit 2), its journal kept",
          r.returncode == 2 and open(path, "rb").read() == changed and "has changed" in r.stderr.decode()
          and os.path.exists(os.path.join(sub, ".inbox.mailunwrap-convert")), r.stderr.decode())


# ------------------------------------------------------------------ set-up

def group_setup():
    """What cannot work is said once, before the first message, with exit 2,
    and nothing is changed."""
    root = os.path.join(work, "setup")
    os.makedirs(root)
    os.chmod(root, 0o755)
    md = os.path.join(root, "Maildir")
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(md, sub))
    for n in range(3):
        with open(os.path.join(md, "cur", "1600000{}.M{}P1.host:2,S".format(n, n)), "wb") as f:
            f.write(encrypted("setup-{}".format(n)))
    box = os.path.join(root, "mbox")
    mbox_file(box, [encrypted("setup-mbox")], uid=0, gid=0, mode=0o644)
    not_mbox = os.path.join(root, "notes.txt")
    with open(not_mbox, "wb") as f:
        f.write(b"Some notes, not mail.\n")
    # Homes: one without a ring, one whose only key is under a passphrase,
    # one of user 65534 with a good ring (for folders it may not write).
    homes = {}
    for name in ("no-ring", "passphrase", "nobody"):
        homes[name] = os.path.join(root, "home-" + name)
        os.makedirs(os.path.join(homes[name], ".gnupg"), mode=0o700)
    gpg("--batch", "--passphrase", "sesame", "--quick-gen-key", "Dan Locked <dan@example.org>", "rsa2048", "default",
        "never")
    with open(os.path.join(homes["passphrase"], ".gnupg", "secring.gpg"), "wb") as f:
        f.write(gpg("--passphrase", "sesame", "--export-secret-keys", "dan@example.org"))
    shutil.copy(os.path.join(home, ".gnupg", "secring.gpg"), os.path.join(homes["nobody"], ".gnupg"))
    chown_tree(homes["nobody"])
    backup_file = os.path.join(root, "backup-file")
    open(backup_file, "w").close()
    as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
    cases = [
        # (what, command prefix, HOME, arguments, what standard error says)
        ("no key ring", [], homes["no-ring"], [md], "the key ring {}/.gnupg/secring.gpg cannot be used: "
         "mailunwrap::FileNotFoundFailure".format(homes["no-ring"])),
        ("a ring whose key is under a passphrase", [], homes["passphrase"], [md],
         "holds no key the filter can decrypt with: key "),
        ("a file that is not an mbox", [], home, [not_mbox], "does not start with a \"From \" line: not an mbox file"),
        ("a path that is not there", [], home, [os.path.join(root, "nothing")], "no such file or folder"),
        ("a folder that holds no Maildir", [], home, [homes["no-ring"]], "no Maildir (a folder with cur/ and new/)"),
        ("a Maildir you may not write in", as_nobody, homes["nobody"], [md], "/cur: you may not write in it"),
        ("an mbox you may not write", as_nobody, homes["nobody"], [box], "mbox: you may not write it"),
        ("--backup on a file", [], home, ["--backup", backup_file, md], "--backup {}: ".format(backup_file)),
        ("-j 0", [], home, ["-j", "0", md], "-j must be at least 1"),
    ]
    before = tree(root)
    for what, prefix, where, args, said in cases:
        r = run(prefix + [convert, "--no-progress"] + args, env=dict(env, HOME=where))
        err = r.stderr.decode()
        check("setup: {}: exit 2, said once: {}".format(what, said),
              r.returncode == 2 and err.count(said) == 1 and err.count(PROG_NAME + ":") == 1
              and not r.stdout and tree(root) == before, "status {}: {}{}".format(r.returncode, r.stdout.decode(), err))
    # A backup folder inside the Maildir being converted works, with a warning.
    inner = os.path.join(md, "originals")
    r = converter("--backup", inner, md)
    check("setup: --backup inside the Maildir: converted, with a warning that Dovecot and notmuch would see it",
          r.returncode == 0 and "--backup {} lies inside {}".format(inner, md) in r.stderr.decode()
          and "3 decrypted" in r.stdout.decode(), r.stdout.decode() + r.stderr.decode())
    again = converter(md)
    check("setup: the backup folder inside the Maildir is not converted by the next run",
          again.returncode == 0 and "0 decrypted" in again.stdout.decode() and "0 left encrypted" in again.stdout.decode(),
          again.stdout.decode())


# ------------------------------------------------------------------ /var/mail

def group_varmail():
    """/var/mail/USER, where Debian lets only root and group mail make files:
    its owner converts it (the dot-lock through dotlockfile, the journal in
    the owner's state folder), and root does for the user (HOME of the user)."""
    if os.geteuid() != 0:
        skip("varmail: a throwaway user and /var/mail need root")
        return
    if not shutil.which("dotlockfile") or not os.path.isdir("/var/mail"):
        check("varmail: dotlockfile (liblockfile-bin) and /var/mail there (scripts/install-deps)", False)
        return
    user = "mucv{}".format(os.getpid() % 100000)
    root = os.path.join(work, "varmail")
    user_home = os.path.join(root, user)
    os.makedirs(os.path.join(user_home, ".gnupg"), mode=0o700)
    os.makedirs(os.path.join(user_home, "tmp"))
    r = run(["useradd", "--no-create-home", "--home-dir", user_home, "--shell", "/usr/sbin/nologin",
             "--user-group", user])
    if r.returncode != 0:
        check("varmail: useradd makes a throwaway user", False, r.stderr.decode())
        return
    users.append(user)
    pw = pwd.getpwnam(user)
    mail_gid = grp.getgrnam("mail").gr_gid
    shutil.copy(os.path.join(home, ".gnupg", "secring.gpg"), os.path.join(user_home, ".gnupg"))
    chown_tree(user_home, pw.pw_uid, pw.pw_gid)
    os.chmod(root, 0o755)
    spool = os.path.join("/var/mail", user)
    messages = [plain("vm-plain"), encrypted("vm-enc"), encrypted("vm-other", to="carol@example.org")]
    user_env = dict(env, HOME=user_home, TMPDIR=os.path.join(user_home, "tmp"), USER=user, LOGNAME=user)
    user_env.pop("XDG_STATE_HOME", None)
    probe = os.path.join(user_home, "tmp", "probe")  # written by the hook, as the converter runs
    hook = "ls -ln {}.lock > {} 2>&1".format(spool, probe)
    for who, prefix in (("its owner", ["setpriv", "--reuid={}".format(pw.pw_uid), "--regid={}".format(pw.pw_gid),
                                       "--init-groups"]),
                        ("root, HOME of the user", [])):
        mbox_file(spool, messages, uid=pw.pw_uid, gid=mail_gid, mode=0o660)
        spool_before = sorted(os.listdir("/var/mail"))
        r = run(prefix + [convert, "--no-progress", "--lock-hook", hook, spool], env=user_env)
        st = os.stat(spool)
        lock = open(probe).read().split() if os.path.exists(probe) else []
        if os.path.exists(probe):
            os.unlink(probe)
        check("varmail: /var/mail/USER converted by {}: exit 0, every message once, the encrypted one "
              "decrypted".format(who),
              r.returncode == 0 and mbox_mids(spool) == ["vm-plain", "vm-enc", "vm-other"]
              and open(spool, "rb").read().count(b"BEGIN PGP MESSAGE") == 1 and SECRET in open(spool, "rb").read(),
              r.stdout.decode() + r.stderr.decode())
        check("varmail: by {}: owner, group and mode kept, the dot-lock taken as the user, nothing left "
              "behind".format(who),
              (st.st_uid, st.st_gid, st.st_mode & 0o7777) == (pw.pw_uid, mail_gid, 0o660)
              and len(lock) > 3 and lock[2] == str(pw.pw_uid if prefix else 0)
              and sorted(os.listdir("/var/mail")) == spool_before
              and not [f for _, _, files in os.walk(user_home) for f in files if f.startswith("mbox-")],
              "{} {} {}".format(oct(st.st_mode), lock, sorted(set(os.listdir("/var/mail")) ^ set(spool_before))))
        files = [(top, f) for top, dirs, fs in os.walk(user_home) for f in fs + dirs]
        check("varmail: by {}: nothing in the user's home belongs to another user".format(who),
              all(os.lstat(os.path.join(t, f)).st_uid == pw.pw_uid for t, f in files), str(files))


# ------------------------------------------------------------------ deliveries

FROM_LINE = b"From bob@example.org Mon Jun  1 10:00:00 2020\n"


def mbox_file(path, messages, uid=65534, gid=65534, mode=0o600):
    with open(path, "wb") as f:
        for m in messages:
            f.write(FROM_LINE + m + b"\n")
    os.chown(path, uid, gid)
    os.chmod(path, mode)


def mbox_mids(path):
    """The Message-IDs of an mbox, in order (Python's mailbox)."""
    box = mailbox.mbox(path, create=False)
    try:
        return [mid_of(box.get_bytes(k)) for k in box.keys()]
    finally:
        box.close()


def fcntl_waiter(path):
    """True when a process waits for an fcntl lock on PATH (/proc/locks)."""
    inode = ":{} ".format(os.stat(path).st_ino)
    with open("/proc/locks") as f:
        return any("->" in line and inode in line for line in f)


class Agent:
    """A delivery agent that appends to the mbox PATH as the user 65534:
    dovecot-lda (fcntl lock, then dot-lock) or procmail (dot-lock, then
    fcntl; with dotlock=False, the fcntl lock alone)."""

    def __init__(self, kind, root, path, dotlock=True):
        self.kind, self.path, self.dotlock = kind, path, dotlock
        self.log = os.path.join(root, kind + ".log")
        open(self.log, "w").close()
        os.chmod(self.log, 0o666)
        self.home = os.path.join(root, "agent-home")
        os.makedirs(self.home, exist_ok=True)
        chown_tree(self.home)
        if kind == "dovecot-lda":
            self.conf = os.path.join(root, "lda.conf")
            with open(self.conf, "w") as f:
                f.write("base_dir = {r}/run\nstate_dir = {r}/state\nlog_path = {log}\nprotocols =\nssl = no\n"
                        "mail_location = mbox:{home}/mail:INBOX={path}\nfirst_valid_uid = 1\n"
                        "mbox_lock_timeout = 5 mins\n".format(r=root, log=self.log, home=self.home, path=path))
            for d in ("run", "state"):
                os.makedirs(os.path.join(root, d), exist_ok=True)
        else:
            self.rc = os.path.join(root, "procmailrc")
            with open(self.rc, "w") as f:
                # LOCKSLEEP: procmail tries a held dot-lock again after 1 s, not 8.
                f.write("LOGFILE={}\nVERBOSE=yes\nLOCKSLEEP=1\n:0{}\n{}\n".format(
                    self.log, ":" if dotlock else "", path))
            os.chmod(self.rc, 0o644)

    def prime(self):
        """Dovecot keeps an index of the mbox it delivers to: one delivery
        before the conversion makes it (procmail keeps none). Its Message-ID."""
        if self.kind == "dovecot-lda":
            self.start(plain("dl-primed")).wait()
            return ["dl-primed"]
        return []

    def start(self, message):
        user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        if self.kind == "dovecot-lda":
            cmd = user + ["/usr/lib/dovecot/dovecot-lda", "-c", self.conf, "-f", "bob@example.org"]
        else:
            cmd = user + ["procmail", "-m", self.rc]
            message = FROM_LINE + message
        proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                env=dict(env, HOME=self.home, USER="nobody"))
        proc.stdin.write(message)
        proc.stdin.close()
        return proc

    def waiting(self, proc):
        """True once PROC waits for the lock the converter holds."""
        if self.kind == "dovecot-lda" or not self.dotlock:
            return fcntl_waiter(self.path)
        with open(self.log) as f:  # procmail says so before each try of the dot-lock
            return 'Locking "{}.lock"'.format(self.path) in f.read()


class LockGate:
    """A --lock-hook that stops the converter once it holds the mbox locks,
    until the test lets it go on."""

    def __init__(self, root):
        self.held, self.go = os.path.join(root, "held"), os.path.join(root, "go")
        for fifo in (self.held, self.go):
            if not os.path.exists(fifo):
                os.mkfifo(fifo)
        self.hook = "echo held > {}; read x < {}".format(self.held, self.go)

    def wait_held(self):
        with open(self.held) as f:
            return f.read().strip() == "held"

    def release(self):
        with open(self.go, "w") as f:
            f.write("go\n")


def group_deliveries():
    if os.geteuid() != 0:
        skip("deliveries: running the agents as another user needs root")
        return
    for tool in ("/usr/lib/dovecot/dovecot-lda", "procmail", "setpriv"):
        if not shutil.which(tool):
            check("deliveries: {} installed (scripts/install-deps)".format(tool), False)
            return
    root = os.path.join(work, "deliveries")
    os.makedirs(root)
    os.chmod(root, 0o755)
    stored = [encrypted("dl-enc-{}".format(n)) if n % 4 else plain("dl-plain-{}".format(n)) for n in range(16)]
    slow = os.path.join(root, "slow-wrapper")
    with open(slow, "w") as f:
        f.write('#!/bin/sh\n[ "$1" = --help ] || sleep 0.1\nexec {} "$@"\n'.format(wrapper))
    os.chmod(slow, 0o755)
    gate = LockGate(root)
    expect_before = [mid_of(m) for m in stored]

    def outcome(path, delivered, procs, status, agent):
        """(messages lost or doubled, what went wrong) after a run."""
        mids = mbox_mids(path)
        want = expect_before + delivered
        lost = [m for m in want if mids.count(m) != 1]
        wrong = []
        if status != 0:
            wrong.append("converter exit {}".format(status))
        for proc in procs:
            if proc.returncode != 0:
                wrong.append("agent exit {}: {}".format(proc.returncode, proc.stderr.read().decode()[:200]))
        box = open(path, "rb").read()
        if box.count(b"-----BEGIN PGP MESSAGE-----") != 0:
            wrong.append("an encrypted message stayed encrypted")
        with open(agent.log) as f:
            errors = [line for line in f if "Error" in line]  # Dovecot reads the rewritten mbox without one
        if errors:
            wrong.append("{} logged: {}".format(agent.kind, errors[0].strip()))
        return lost, wrong + (["extra: " + str(sorted(set(mids) - set(want)))] if set(mids) - set(want) else [])

    # Thirty messages delivered by three agents at once while the mbox is
    # converted, five runs for each agent.
    for kind in ("dovecot-lda", "procmail"):
        lost_runs = []
        for n in range(5):
            sub = os.path.join(root, "{}-{}".format(kind, n))
            os.makedirs(sub)
            os.chown(sub, 65534, 65534)  # the agents make dot-locks there
            path = os.path.join(sub, "inbox")
            mbox_file(path, stored)
            agent = Agent(kind, sub, path)
            primed = agent.prime()
            conv = subprocess.Popen([convert, "--no-progress", "-q", "--wrapper", slow, "--lock-hook", gate.hook,
                                     path], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            gate.wait_held()
            delivered, procs = [], []
            lock = threading.Lock()

            def deliver(worker):
                for i in range(10):
                    mid = "dl-new-{}-{}".format(worker, i)
                    proc = agent.start(plain(mid))
                    proc.wait()
                    with lock:
                        delivered.append(mid)
                        procs.append(proc)
            workers = [threading.Thread(target=deliver, args=(w,)) for w in range(3)]
            for w in workers:
                w.start()
            time.sleep(0.5)
            gate.release()
            out, err = conv.communicate(timeout=300)
            for w in workers:
                w.join()
            lost, wrong = outcome(path, primed + delivered, procs, conv.returncode, agent)
            lost_runs.append(len(lost))
            if wrong:
                check("deliveries/{} run {}: converter and agents succeed".format(kind, n), False,
                      "; ".join(wrong) + " " + err.decode()[-300:])
        check("deliveries/{}: 30 messages delivered during each of 5 conversions, none lost or doubled".format(kind),
              lost_runs == [0] * 5, "lost or doubled per run: {}".format(lost_runs))

    # A delivery already waiting for the lock when the rewrite starts.
    for kind, dotlock in (("dovecot-lda", True), ("procmail", True), ("procmail", False)):
        name = "{}{}".format(kind, "" if dotlock else " (fcntl lock only)")
        sub = os.path.join(root, "waiting-{}-{}".format(kind, dotlock))
        os.makedirs(sub)
        os.chown(sub, 65534, 65534)
        path = os.path.join(sub, "inbox")
        mbox_file(path, stored)
        agent = Agent(kind, sub, path, dotlock)
        primed = agent.prime()
        conv = subprocess.Popen([convert, "--no-progress", "-q", "--lock-hook", gate.hook, path], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        gate.wait_held()
        proc = agent.start(plain("dl-waiting"))
        waited = False
        for _ in range(1200):
            if agent.waiting(proc):
                waited = proc.poll() is None
                break
            time.sleep(0.05)
        gate.release()
        out, err = conv.communicate(timeout=300)
        proc.wait(timeout=300)
        lost, wrong = outcome(path, primed + ["dl-waiting"], [proc], conv.returncode, agent)
        check("deliveries/{}: waits for the converter's lock".format(name), waited)
        check("deliveries/{}: a delivery waiting when the rewrite starts is kept".format(name),
              not lost and not wrong, "lost or doubled: {}; {} {}".format(lost, wrong, err.decode()[-300:]))


# ------------------------------------------------------------------ interrupt

def group_interrupt():
    root = os.path.join(work, "interrupt")
    md = os.path.join(root, "Maildir")
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(md, sub))
    names = {}
    for n in range(16):
        name = "16000000{:02d}.M{}P9.host:2,S".format(n, n)
        data = encrypted("int-{}".format(n)) if n % 4 else plain("int-{}".format(n))
        names[name] = data
        with open(os.path.join(md, "cur", name), "wb") as f:
            f.write(data)
    mids = {mid_of(data) for data in names.values()}
    # notmuch indexes the folder (and tags the encrypted messages so) first.
    nm = dict(env, NOTMUCH_CONFIG=os.path.join(root, "notmuch-config"))
    with open(nm["NOTMUCH_CONFIG"], "w") as f:
        f.write("[database]\npath={}\n[new]\ntags=inbox\n[index]\ndecrypt=false\n".format(md))
    run(["notmuch", "new", "--quiet"], env=nm)
    # A wrapper that takes a ticket (its start number N) and waits until the
    # test opens gate N, so that a run is stopped while it holds exactly the
    # messages the test let it start.
    gates = os.path.join(root, "gates")
    os.mkdir(gates)
    gated = os.path.join(root, "gated-wrapper")
    with open(gated, "w") as f:
        f.write('#!/bin/sh\n[ "$1" = --help ] && exec {w} --help\n'
                'i=1; while ! mkdir {g}/start.$i 2>/dev/null; do i=$((i + 1)); done\n'
                'while [ ! -e {g}/open.$i ]; do sleep 0.05; done\nexec {w} "$@"\n'.format(w=wrapper, g=gates))
    os.chmod(gated, 0o755)

    def started():
        return sum(n.startswith("start.") for n in os.listdir(gates))

    def open_gates(*numbers):
        for n in numbers:
            open(os.path.join(gates, "open.{}".format(n)), "w").close()

    def present():
        found = {}
        for sub in ("cur", "new"):
            for name in os.listdir(os.path.join(md, sub)):
                with open(os.path.join(md, sub, name), "rb") as f:
                    found.setdefault(mid_of(f.read()), []).append(name)
        return found

    def converted():
        return sum(".unwrapped" in n for sub in ("cur", "new") for n in os.listdir(os.path.join(md, sub)))

    def stale_tags():
        """Decrypted messages that notmuch still tags as encrypted."""
        r = run(["notmuch", "search", "--output=messages", "tag:encrypted"], env=nm)
        tagged = {m[len("id:"):].split("@")[0] for m in r.stdout.decode().split()}
        return sorted(m for m, files in present().items() if m in tagged and ".unwrapped" in files[0])

    def start_gated(opened, waiting):
        """A run whose gates OPENED are open, once WAITING wrappers have started."""
        for name in os.listdir(gates):
            if name.startswith("start."):
                os.rmdir(os.path.join(gates, name))
            else:
                os.unlink(os.path.join(gates, name))
        open_gates(*opened)
        proc = subprocess.Popen([convert, "--no-progress", "--wrapper", gated, "-j", "2", md], env=nm,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
        for _ in range(2400):
            if started() >= waiting:
                break
            time.sleep(0.05)
        return proc

    # Stopped as from a terminal (the signal to the whole process group)
    # while two messages are in hand: those two finish, none other starts,
    # notmuch is told, and the summary says what was not reached.
    left = 12
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        before = converted()
        proc = start_gated((), 2)
        os.killpg(proc.pid, sig)
        said = proc.stderr.readline().decode()  # the converter's word that it stops
        open_gates(1, 2)
        try:
            out, err = proc.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
        out, err = out.decode(), said + err.decode()
        left -= 2
        check("interrupt/{}: the two messages in hand finish, no other starts, exit {}".format(sig.name, 128 + sig),
              proc.returncode == 128 + sig and "stopping ({})".format(sig.name) in said
              and started() == 2 and converted() == before + 2,
              "status {}, {} converted before, {} after: {}".format(proc.returncode, before, converted(), err))
        check("interrupt/{}: the summary, with what was not reached".format(sig.name),
              out.splitlines()[-5:] == ["2 decrypted", "0 left encrypted", "0 failed",
                                        "{} not encrypted".format(4 + before), "{} not reached".format(left)]
              and "stopped by {}; run it again to finish".format(sig.name) in err, out + err)
        check("interrupt/{}: notmuch tags no decrypted message as encrypted".format(sig.name), not stale_tags(),
              str(stale_tags()) + out)
    # Killed after two messages, with two more in hand: notmuch is not told,
    # the next run does it.
    before = converted()
    proc = start_gated((1, 2), 4)
    for _ in range(2400):
        if converted() == before + 2:
            break
        time.sleep(0.05)
    os.killpg(proc.pid, signal.SIGKILL)
    proc.communicate()
    open_gates(3, 4)  # the two in hand find their converter gone
    found = present()
    check("interrupt/SIGKILL: a killed run loses no message",
          set(found) == mids and all(len(v) in (1, 2) for v in found.values()) and converted() == 8, str(found))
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
    rerun = run([convert, "--no-progress", md], env=nm)
    done = present()
    out = rerun.stdout.decode()
    check("interrupt: the next run finishes: every message once, every encrypted one decrypted",
          set(done) == mids and all(len(v) == 1 for v in done.values())
          and all((".unwrapped" in v[0]) == (names.get(v[0]) is None) for v in done.values())
          and sum(".unwrapped" in v[0] for v in done.values()) == 12, str(done))
    check("interrupt: the half-done pair is finished, the partial write removed",
          half not in os.listdir(os.path.join(md, "cur")) and not os.listdir(os.path.join(md, "tmp"))
          and re.search(r"(?m)^finished from an earlier run: .*{}$".format(re.escape(half)), out), out)
    earlier = re.search(r"(?m)^notmuch: (\d+) converted messages indexed anew \((\d+) of them converted by an "
                        r"earlier run\)$", out)
    check("interrupt: the next run has notmuch index anew what the killed run converted, and says so",
          earlier and int(earlier.group(2)) >= 1 and not stale_tags(), out + str(stale_tags()))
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
    # A mail reader renames a message (new flags, into cur/) before the run
    # reads it: it is converted under its new name.
    race = os.path.join(root, "race-renamed-before")
    for sub in ("cur", "new", "tmp"):
        os.makedirs(os.path.join(race, sub))
    for n in (1, 2):
        with open(os.path.join(race, "new", "16000002{:02d}.M{}P9.host".format(n, n)), "wb") as f:
            f.write(names["16000000{:02d}.M{}P9.host:2,S".format(n, n)])
    shim = os.path.join(root, "race-renamed-before.sh")
    with open(shim, "w") as f:
        f.write('#!/bin/sh\n[ "$1" = --help ] && exec {w} --help\n[ -e {r}/moved ] || {{ touch {r}/moved; '
                'mv {r}/new/1600000202.M2P9.host {r}/cur/1600000202.M2P9.host:2,S; }}\nexec {w} "$@"\n'.format(
                    w=wrapper, r=race))
    os.chmod(shim, 0o755)
    r = converter("--wrapper", shim, race)
    left = sorted((sub, n) for sub in ("cur", "new") for n in os.listdir(os.path.join(race, sub)))
    check("interrupt: a message renamed by a mail reader before it is read is converted under its new name",
          r.returncode == 0 and len(left) == 2 and left[0][0] == "cur" and left[0][1].endswith(":2,S")
          and left[0][1].startswith("1600000202.M2P9.host.unwrapped,") and left[1][0] == "new"
          and left[1][1].startswith("1600000201.M1P9.host.unwrapped,"), "{} {}".format(left, r.stderr.decode()))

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
          and "would be finished from an earlier run: INBOX UID" in r.stdout.decode(),
          r.stdout.decode() + r.stderr.decode())
    imap.logout()
    backup = os.path.join(root, "backup")
    r = converter("--imap", "127.0.0.1:{}".format(port), "--cafile", cert, "--user", "tester",
                  "--password-file", pwfile, "--folder", "INBOX", "-j", "2", "--backup", backup)
    imap = session()
    after = listing(imap)
    check("imap: exit 0 (one message for another key), summary",
          r.returncode == 0 and r.stdout.decode().splitlines()[-7:] == [
              "2 decrypted", "1 left encrypted", "  1 for another key", "0 failed", "3 not encrypted",
              "0 not reached", "1 finished from an earlier run"],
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
              r.returncode == 0 and "1 left encrypted" in r.stdout.decode(), r.stdout.decode() + r.stderr.decode())
    # What the server and TLS say comes as text, with a hint for IMAPS
    # against a port that speaks plain IMAP.
    with open(pwfile + ".wrong", "w") as f:
        f.write("wrong\n")
    for what, how, said in (
            ("a wrong password", ["--imap", "127.0.0.1:{}".format(port), "--cafile", cert, "--password-file",
                                  pwfile + ".wrong"], "login refused: [AUTHENTICATIONFAILED] Authentication failed."),
            ("IMAPS against the plain port", ["--imap", "127.0.0.1:{}".format(plain_port), "--cafile", cert,
                                              "--password-file", pwfile],
             "speaks IMAP without TLS until STARTTLS: add --starttls")):
        r = converter("--user", "tester", *how)
        check("imap: {}: exit 2, the server's answer as text".format(what),
              r.returncode == 2 and said in r.stderr.decode() and "b'" not in r.stderr.decode(), r.stderr.decode())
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
        {"maildir": group_maildir, "mbox": group_mbox, "deliveries": group_deliveries, "setup": group_setup,
         "varmail": group_varmail,
         "interrupt": group_interrupt, "imap": group_imap, "man": group_man}[g]()
finally:
    cleanup()
print("{passed} passed, {failed} failed, {skipped} skipped".format(**results))
if results["failed"]:
    sys.exit(1)
if not results["passed"] and results["skipped"]:
    sys.exit(77)
