"""Helpers that start the real `brindle` program and talk to it over a pseudo-terminal."""
import os
import pty
import select
import signal
import subprocess
import tempfile
import termios
import time


class Board:
    """A `brindle` process whose console is this side of a pty (like a terminal)."""

    def __init__(self, exe, *args, run_dir=None):
        self.tmp = None
        if run_dir is None:
            self.tmp = tempfile.TemporaryDirectory(prefix="brindle-e2e-")
            run_dir = os.path.join(self.tmp.name, "board")
        self.run_dir = run_dir
        self.master, slave = pty.openpty()
        # The terminal's settings before the board touches them.
        self.initial_attrs = termios.tcgetattr(slave)
        self.proc = subprocess.Popen([exe, "--dir", run_dir, *args], stdin=slave, stdout=slave,
                                     stderr=subprocess.PIPE, close_fds=True)
        os.close(slave)
        self.output = b""

    def send(self, data):
        os.write(self.master, data)

    def read_for(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return self.output
            r, _, _ = select.select([self.master], [], [], left)
            if r:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:
                    return self.output
                if not chunk:
                    return self.output
                self.output += chunk

    def wait(self, timeout=10):
        return self.proc.wait(timeout=timeout)

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGKILL)
            self.proc.wait()
        os.close(self.master)
        if self.tmp:
            self.tmp.cleanup()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks
