#!/usr/bin/env python3
"""Runs one command and prints "SECONDS MAXRSS_KB EXIT_STATUS OUTPUT_BYTES USER SYSTEM".

  pty_run.py [--pty] [--stdout FILE] [--tail FILE] -- COMMAND ARGS...

--pty       standard input and output are a pseudo-terminal of 80x25 cells
            (TERM=xterm-256color, UTF-8 locale); everything the command draws
            is read from it as a terminal would, so the display really is
            rendered into it
--stdout    without --pty: standard output goes to FILE
--tail      the last 64 KB the terminal received are kept in FILE (to check
            what was drawn)

The time is the wall time from the start of the command to its end; the
peak resident memory and the user and system processor seconds are the
child's own (getrusage of the waited child; the peak counts what this
script's copy held before the exec, so read it with /usr/bin/time).
"""

import fcntl
import os
import pty
import struct
import sys
import termios
import time

ROWS, COLUMNS = 25, 80
TAIL_BYTES = 65536


def spawn_on_pty(command):
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
    environment = dict(os.environ, TERM="xterm-256color", LANG="C.UTF-8", LC_ALL="C.UTF-8")
    environment.pop("COLORTERM", None)
    started = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.close(master)
        os.setsid()
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
        for fd in (0, 1, 2):
            os.dup2(slave, fd)
        if slave > 2:
            os.close(slave)
        os.execvpe(command[0], command, environment)
    os.close(slave)
    return pid, master, started


def drain(master):
    """Reads the terminal's input until the command has closed it."""
    received = 0
    tail = b""
    while True:
        try:
            data = os.read(master, 1 << 16)
        except OSError:  # EIO: the other side is closed
            break
        if not data:
            break
        received += len(data)
        tail = (tail + data)[-TAIL_BYTES:]
    return received, tail


def main(argv):
    use_pty = False
    stdout_path = None
    tail_path = None
    while argv and argv[0] != "--":
        option = argv.pop(0)
        if option == "--pty":
            use_pty = True
        elif option == "--stdout":
            stdout_path = argv.pop(0)
        elif option == "--tail":
            tail_path = argv.pop(0)
        else:
            sys.stderr.write(__doc__)
            return 2
    command = argv[1:]
    if not command:
        sys.stderr.write(__doc__)
        return 2

    received = 0
    if use_pty:
        pid, master, started = spawn_on_pty(command)
        received, tail = drain(master)
        _, status, usage = os.wait4(pid, 0)
        finished = time.perf_counter()
        os.close(master)
        if tail_path:
            with open(tail_path, "wb") as kept:
                kept.write(tail)
    else:
        # posix_spawn starts the command without copying this Python process
        # (a fork of it costs about a millisecond, which a run of a few
        # milliseconds would carry as its own).
        actions = []
        if stdout_path:
            actions.append((os.POSIX_SPAWN_OPEN, 1, stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644))
        started = time.perf_counter()
        pid = os.posix_spawnp(command[0], command, os.environ, file_actions=actions)
        _, status, usage = os.wait4(pid, 0)
        finished = time.perf_counter()
    print("%.6f %d %d %d %.6f %.6f" % (finished - started, usage.ru_maxrss, os.waitstatus_to_exitcode(status), received,
                                       usage.ru_utime, usage.ru_stime))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
