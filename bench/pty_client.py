"""Starts the real client on a fresh 80x24 pseudo-terminal, for the benchmarks that drive it.

spawn() returns the client's pid and the non-blocking master side of its terminal. The client
runs with HOME (and its working folder) set to `home`, TERM=xterm and no XDG_CONFIG_HOME, so no
file of the player's is read; its error output goes to /dev/null.
"""

import fcntl
import os
import struct
import termios


def spawn(binary, arguments, home):
    master, slave = os.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    env = {k: v for k, v in os.environ.items() if k not in ("HOME", "TERM", "XDG_CONFIG_HOME")}
    env.update(HOME=home, TERM="xterm")
    pid = os.fork()
    if pid == 0:
        try:
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            os.dup2(slave, 0)
            os.dup2(slave, 1)
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 2)
            os.close(master)
            os.close(slave)
            os.chdir(home)
            os.execve(binary, [binary] + list(arguments), env)
        finally:
            os._exit(127)
    os.close(slave)
    os.set_blocking(master, False)
    return pid, master
