"""Starts a program on a fresh pseudo-terminal (80x24 by default), for the benchmarks that drive it.

The one launcher of the benchmarks in this folder. spawn() returns the program's pid and the
non-blocking master side of its terminal. The program gets TERM=xterm, COLUMNS and LINES, and
`env` on top of the harness's environment.

With a `home`, it runs with HOME (and its working folder) set to it and no XDG_CONFIG_HOME, so no
file of the player's is read, and its error output goes to /dev/null. Without one (None), HOME,
XDG_CONFIG_HOME and the working folder stay the harness's and its error output goes to the
terminal, as when a player starts it (the shared flood benchmarks start their clients that way,
and the layered latency bench keeps their figures).
"""

import fcntl
import os
import struct
import termios


def spawn(binary, arguments, home=None, env=None, rows=24, cols=80):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
    full_env = dict(os.environ)
    if home is not None:
        for name in ("HOME", "XDG_CONFIG_HOME"):
            full_env.pop(name, None)
        full_env["HOME"] = home
    full_env.update(TERM="xterm", COLUMNS=str(cols), LINES=str(rows))
    full_env.update(env or {})
    pid = os.fork()
    if pid == 0:
        try:
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            os.dup2(slave, 0)
            os.dup2(slave, 1)
            if home is not None:
                devnull = os.open(os.devnull, os.O_WRONLY)
                os.dup2(devnull, 2)
                os.chdir(home)
            else:
                os.dup2(slave, 2)
            os.close(master)
            os.close(slave)
            os.execvpe(binary, [binary] + list(arguments), full_env)  # a bare name is looked up in PATH
        finally:
            os._exit(127)
    os.close(slave)
    os.set_blocking(master, False)
    return pid, master
