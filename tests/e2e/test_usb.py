"""End-to-end checks of the board as a USB device: the computer writes the drive over NBD
(sector by sector, as a file manager saving a file would) and the program restarts after
the quiet time; sector 0 alone changes nothing; a drive Python made its own is read-only
for the computer; the data channel's pty carries bytes both ways."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from console_session import MTOOLS_ENV, Session, make_drive, put_file  # noqa: E402
from nbd_client import NbdClient  # noqa: E402

EXE = os.environ["BRINDLE"]
SECTOR = 512
SECTORS = 1009


def wait_for_socket(board):
    sock = os.path.join(board.run_dir, "usb.sock")
    deadline = time.monotonic() + 10
    while not os.path.exists(sock) and time.monotonic() < deadline:
        board.read_for(0.05)
    return sock


class UsbDrive(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="brindle-usb-")
        self.dir = os.path.join(self.tmp.name, "board")
        make_drive(EXE, self.dir)

    def tearDown(self):
        self.tmp.cleanup()

    def changed_runs(self, client, name, text):
        """Reads the disk, saves `name` into a copy with mtools, and returns the runs of
        sectors that differ as (first sector, data)."""
        disk = client.read(0, SECTORS * SECTOR)
        image = os.path.join(self.tmp.name, "disk.img")
        with open(image, "wb") as f:
            f.write(disk)
        subprocess.run(["mcopy", "-i", f"{image}@@512", "-o", "-", "::" + name], input=text.encode(),
                       timeout=10, check=True, env=MTOOLS_ENV)
        with open(image, "rb") as f:
            new = f.read()
        runs = []
        s = 0
        while s < SECTORS:
            if new[s * SECTOR:(s + 1) * SECTOR] != disk[s * SECTOR:(s + 1) * SECTOR]:
                e = s
                while e + 1 < SECTORS and new[(e + 1) * SECTOR:(e + 2) * SECTOR] != disk[(e + 1) * SECTOR:(e + 2) * SECTOR]:
                    e += 1
                runs.append((s, new[s * SECTOR:(e + 1) * SECTOR]))
                s = e + 1
            else:
                s += 1
        return runs

    def test_saving_code_py_restarts_the_program_after_the_quiet_time(self):
        put_file(self.dir, "code.py", "print('first')\nwhile True:\n    pass\n")
        board = Session(EXE, run_dir=self.dir)
        try:
            board.expect(b"first\r\n", timeout=15)
            client = NbdClient(wait_for_socket(board))
            self.assertFalse(client.read_only)
            runs = self.changed_runs(client, "code.py", "print('second')\n")
            self.assertGreater(len(runs), 1, "a save writes the directory, the FAT and the data")
            # The runs go out 500 ms apart: one reload in all, 750 ms after the last.
            for i, (first, data) in enumerate(runs):
                if i:
                    time.sleep(0.5)
                self.assertEqual(client.write(first * SECTOR, data), 0)
            last = time.monotonic()
            board.expect(b"Code stopped by auto-reload. Reloading soon.\r\n", timeout=5)
            board.expect(b"soft reboot\r\n", timeout=5)
            delay = time.monotonic() - last
            print(f"\nreload after the last write: {delay * 1000:.0f} ms", file=sys.stderr)
            self.assertGreater(delay, 0.70)
            self.assertLess(delay, 1.5)
            out = board.expect(b"second\r\n", timeout=10)
            self.assertNotIn(b"soft reboot", out, "a burst of writes gives one reload")
            client.close()
            self.assertEqual(board.quit(), 0)
        finally:
            board.close()
        # What the computer wrote is on the flash, and the drive is sound.
        image = os.path.join(self.dir, "flash.bin")
        part = os.path.join(self.tmp.name, "part.img")
        with open(image, "rb") as f:
            f.seek(0x181000)
            data = f.read(1008 * SECTOR)
        with open(part, "wb") as f:
            f.write(data)
        fsck = subprocess.run(["fsck.fat", "-n", part], capture_output=True, text=True, timeout=30)
        self.assertEqual(fsck.returncode, 0, fsck.stdout + fsck.stderr)
        code = subprocess.run(["mtype", "-i", part, "::code.py"], capture_output=True, text=True,
                              timeout=10, env=MTOOLS_ENV)
        self.assertEqual(code.stdout, "print('second')\n")

    def test_a_write_of_sector_zero_alone_changes_nothing(self):
        put_file(self.dir, "code.py", "print('looping')\nwhile True:\n    pass\n")
        board = Session(EXE, run_dir=self.dir)
        try:
            board.expect(b"looping\r\n", timeout=15)
            client = NbdClient(wait_for_socket(board))
            mbr = client.read(0, SECTOR)
            self.assertEqual(mbr[510:512], b"\x55\xaa")
            self.assertEqual(client.write(0, b"\xff" * SECTOR), 0)
            self.assertEqual(client.read(0, SECTOR), mbr, "the partition table is the board's own")
            # Empty requests and requests past the end are answered, not served.
            self.assertEqual(client.write(1024, b""), 0)
            self.assertNotEqual(client.write(SECTORS * SECTOR - 100, b"\0" * SECTOR), 0)
            rest = board.rest(1.5)
            self.assertNotIn(b"auto-reload", rest)
            self.assertNotIn(b"soft reboot", rest)
            client.close()
        finally:
            board.close()

    def test_a_drive_python_remounted_writable_is_read_only_for_the_computer(self):
        put_file(self.dir, "boot.py", "import storage\nstorage.remount('/', readonly=False)\n")
        put_file(self.dir, "code.py", "print('mine')\n")
        board = Session(EXE, run_dir=self.dir)
        try:
            board.expect(b"mine\r\n", timeout=15)
            client = NbdClient(wait_for_socket(board))
            self.assertTrue(client.read_only)
            before = client.read(100 * SECTOR, SECTOR)
            self.assertNotEqual(client.write(100 * SECTOR, b"\x00" * SECTOR), 0)
            self.assertEqual(client.read(100 * SECTOR, SECTOR), before)
            client.close()
        finally:
            board.close()


class DataChannel(unittest.TestCase):
    def test_the_data_channel_carries_bytes_both_ways(self):
        tmp = tempfile.TemporaryDirectory(prefix="brindle-usb-")
        run_dir = os.path.join(tmp.name, "board")
        make_drive(EXE, run_dir)
        put_file(run_dir, "boot.py", "import usb_cdc\nusb_cdc.enable(console=True, data=True)\n")
        put_file(run_dir, "code.py", "import usb_cdc\n"
                                     "d = usb_cdc.data\n"
                                     "print('ready', d.connected, d.in_waiting)\n"
                                     "line = d.readline()\n"
                                     "d.write(line.upper())\n"
                                     "d.timeout = 0.2\n"
                                     "print('got', line, d.read(4))\n")
        board = Session(EXE, run_dir=run_dir)
        try:
            board.expect(b"ready True 0\r\n", timeout=15)
            link = os.path.join(run_dir, "data")
            self.assertTrue(os.path.islink(link))
            fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
            try:
                import termios
                import tty
                tty.setraw(fd, termios.TCSANOW)
                os.write(fd, b"hello board\n")
                out = b""
                deadline = time.monotonic() + 10
                while not out.endswith(b"\n") and time.monotonic() < deadline:
                    out += os.read(fd, 100)
                self.assertEqual(out, b"HELLO BOARD\n")
            finally:
                os.close(fd)
            board.expect(b"got b'hello board\\n' b''\r\n", timeout=10)
            self.assertEqual(board.quit(), 0)
        finally:
            board.close()
            tmp.cleanup()


class ConsoleChannel(unittest.TestCase):
    def test_disabling_the_console_channel_in_boot_py_detaches_the_terminal(self):
        tmp = tempfile.TemporaryDirectory(prefix="brindle-usb-")
        run_dir = os.path.join(tmp.name, "board")
        make_drive(EXE, run_dir)
        put_file(run_dir, "boot.py", "import usb_cdc\nusb_cdc.disable()\nprint('in boot')\n")
        put_file(run_dir, "code.py", "print('unseen')\n")
        board = Session(EXE, run_dir=run_dir)
        try:
            seen = board.rest(4.0)
            self.assertNotIn(b"unseen", seen)
            self.assertNotIn(b"Press any key", seen)
            # The program ran all the same: its output went nowhere, boot.py's to the file.
            with open(os.path.join(run_dir, "brindle.log"), "rb") as f:
                self.assertIn(b"USB initialized", f.read())
            self.assertEqual(board.quit(), 0, "the host's escape key still stops the board")
        finally:
            board.close()
        out = subprocess.run(["mtype", "-i", f"{os.path.join(run_dir, 'flash.bin')}@@{0x181000}", "::boot_out.txt"],
                             capture_output=True, timeout=10, env=MTOOLS_ENV)
        self.assertIn(b"in boot", out.stdout)
        tmp.cleanup()


if __name__ == "__main__":
    unittest.main()
