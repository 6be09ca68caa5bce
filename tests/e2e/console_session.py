"""A board on a pty with helpers to wait for console text and to prepare its drive."""
import os
import re
import select
import subprocess
import time

from board_process import Board

DRIVE_OFFSET = 0x181000
MTOOLS_ENV = {**os.environ, "MTOOLS_SKIP_CHECK": "1"}
# The terminal title (OSC 0 ... ST): checked on its own, left out of other comparisons.
TITLE = re.compile(rb"\x1b\]0;[^\x1b]*\x1b\\")
PROMPT_LINE = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"


def without_titles(data):
    return TITLE.sub(b"", data)


class Session(Board):
    """Board plus a read position: expect() consumes console output up to a marker."""

    def __init__(self, exe, *args, run_dir=None):
        super().__init__(exe, *args, run_dir=run_dir)
        self.pos = 0

    def expect(self, marker, timeout=10.0):
        """Waits for marker (bytes) after the read position; returns the text up to and
        including it (titles kept) and moves the position past it."""
        end = time.monotonic() + timeout
        while True:
            i = self.output.find(marker, self.pos)
            if i >= 0:
                chunk = self.output[self.pos:i + len(marker)]
                self.pos = i + len(marker)
                return chunk
            left = end - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                raise AssertionError(f"no {marker!r} within {timeout} s; after the read position: "
                                     f"{self.output[self.pos:][-600:]!r}")
            self.read_some(left)

    def read_some(self, timeout):
        """Reads what is there, waiting at most `timeout` for the first byte."""
        r, _, _ = select.select([self.master], [], [], timeout)
        if r:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            self.output += chunk

    def rest(self, seconds=0.3):
        """Everything that arrives within `seconds`, from the read position."""
        self.read_for(seconds)
        chunk = self.output[self.pos:]
        self.pos = len(self.output)
        return chunk

    def quit(self):
        if self.proc.poll() is None:
            self.send(b"\x1dq")
            return self.wait()
        return self.proc.returncode


def image_path(run_dir):
    return os.path.join(run_dir, "flash.bin")


def make_drive(exe, run_dir):
    """Boots the board once so that it makes its drive, then stops it."""
    board = Board(exe, run_dir=run_dir)
    try:
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and b"Press any key" not in board.output:
            board.read_for(0.1)
        board.send(b"\x1dq")
        board.wait()
    finally:
        board.proc.poll() is None and board.proc.kill()
        os.close(board.master)


def put_file(run_dir, name, text):
    data = text.encode() if isinstance(text, str) else text
    subprocess.run(["mcopy", "-i", f"{image_path(run_dir)}@@{DRIVE_OFFSET}", "-o", "-", "::" + name],
                   input=data, timeout=10, check=True, env=MTOOLS_ENV)


def delete_file(run_dir, name):
    subprocess.run(["mdel", "-i", f"{image_path(run_dir)}@@{DRIVE_OFFSET}", "::" + name],
                   timeout=10, env=MTOOLS_ENV, capture_output=True)


def get_file(run_dir, name):
    out = subprocess.run(["mtype", "-i", f"{image_path(run_dir)}@@{DRIVE_OFFSET}", "::" + name],
                         capture_output=True, timeout=10, env=MTOOLS_ENV)
    if out.returncode != 0:
        return None
    return out.stdout


def file_info(run_dir, name):
    """The directory line of a file (size and time), or None."""
    out = subprocess.run(["mdir", "-i", f"{image_path(run_dir)}@@{DRIVE_OFFSET}", "::" + name],
                         capture_output=True, text=True, timeout=10, env=MTOOLS_ENV)
    return out.stdout if out.returncode == 0 else None
