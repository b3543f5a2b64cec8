#!/usr/bin/env python3
"""Runs mutt as a person at a terminal would, in a pseudo-terminal of its
own, to send one message: mutt signs and encrypts only when it is used
interactively (its batch mode does no cryptography). The To and Subject
prompts are confirmed as given on the command line, then the compose menu
sends. Usage: mutt_send.py MUTT-ARGUMENTS...; exit status 0 once mutt has
exited 0, 1 otherwise (after at most 60 seconds). What the terminal showed
goes to standard error when it fails."""
import os
import pty
import select
import signal
import sys
import time

pid, fd = pty.fork()
if pid == 0:
    os.environ['TERM'] = 'vt100'
    os.execvp('mutt', ['mutt'] + sys.argv[1:])

steps = [(b'To: ', b'\r'), (b'Subject: ', b'\r'), (b'y:Send', b'y')]
screen = b''
answered = 0
status = None
deadline = time.time() + 60
while time.time() < deadline:
    ready, _, _ = select.select([fd], [], [], 0.2)
    if ready:
        try:
            screen += os.read(fd, 65536)
        except OSError:
            pass
    if steps and steps[0][0] in screen[answered:]:
        time.sleep(0.2)
        os.write(fd, steps[0][1])
        answered = len(screen)
        steps.pop(0)
    done, st = os.waitpid(pid, os.WNOHANG)
    if done:
        status = st
        break
if status is None:
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
if status is not None and os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0:
    sys.exit(0)
sys.stderr.write(screen.decode('latin-1'))
sys.exit(1)
