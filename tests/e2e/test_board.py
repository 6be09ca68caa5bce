"""End-to-end checks of the `brindle` program: options, run directory, console and stop."""
import os
import select
import shutil
import stat
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from board_process import Board, cpu_seconds  # noqa: E402
from console_session import without_titles  # noqa: E402

EXE = os.environ["BRINDLE"]


class Options(unittest.TestCase):
    def test_help_names_every_option(self):
        out = subprocess.run([EXE, "--help"], capture_output=True, text=True, timeout=10)
        self.assertEqual(out.returncode, 0)
        for option in ("--dir", "--console", "--ram", "--uid", "--help", "Ctrl-]"):
            self.assertIn(option, out.stdout)

    def test_bad_options_are_refused_with_a_message(self):
        for args, text in ((["--console", "usb"], "stdio or pty"),
                           (["--ram", "12"], "--ram"),
                           (["--ram", "lots"], "--ram"),
                           (["--bogus"], "Usage"),
                           (["extra"], "unexpected argument")):
            out = subprocess.run([EXE, *args], capture_output=True, text=True, timeout=10)
            self.assertEqual(out.returncode, 2, args)
            self.assertIn(text, out.stderr, args)


class RunDirectoryAndConsole(unittest.TestCase):
    def test_stdio_console_restores_the_terminal_and_quits_on_the_escape_key(self):
        board = Board(EXE)
        try:
            before = board.initial_attrs
            board.read_for(0.5)
            during = termios.tcgetattr(board.master)
            self.assertEqual(during[3] & termios.ICANON, 0, "raw mode while running")
            mode = stat.S_IMODE(os.stat(board.run_dir).st_mode)
            self.assertEqual(mode, 0o700)
            with open(os.path.join(board.run_dir, "brindle.log")) as f:
                log = f.read()
            self.assertIn("Init heap at", log)
            self.assertIn("with size 127920", log)
            with open(os.path.join(board.run_dir, "uid")) as f:
                self.assertRegex(f.read().strip(), r"^[0-9A-F]{16}$")
            board.send(b"\x1dq")
            self.assertEqual(board.wait(), 0)
            after = termios.tcgetattr(board.master)
            self.assertEqual(after[3], before[3], "terminal flags restored")
        finally:
            board.close()

    def test_sigterm_stops_the_board_in_order(self):
        board = Board(EXE)
        try:
            board.read_for(0.3)
            board.proc.terminate()
            self.assertEqual(board.wait(), 0)
            after = termios.tcgetattr(board.master)
            self.assertNotEqual(after[3] & termios.ICANON, 0, "terminal back in cooked mode")
            with open(os.path.join(board.run_dir, "brindle.log")) as f:
                log = f.read()
            self.assertIn("brindle stopped", log)
        finally:
            board.close()

    def test_pty_console_is_linked_in_the_run_directory(self):
        board = Board(EXE, "--console", "pty")
        try:
            link = os.path.join(board.run_dir, "console")
            deadline = time.monotonic() + 5
            while not os.path.islink(link) and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(os.path.islink(link))
            target = os.path.realpath(link)
            self.assertEqual(stat.S_IMODE(os.stat(target).st_mode), 0o600)
            board.proc.terminate()
            self.assertEqual(board.wait(), 0)
            self.assertFalse(os.path.lexists(link), "link removed on exit")
        finally:
            board.close()

    def test_a_terminal_opening_the_pty_gets_the_status_and_prompt_without_a_key(self):
        # A terminal program opening the pty is the computer's terminal opening the USB
        # serial port: the wait loop greets it at once, and again after a reconnection.
        board = Board(EXE, "--console", "pty")
        log_path = os.path.join(board.run_dir, "brindle.log")

        def log_count(text):
            try:
                with open(log_path) as f:
                    return f.read().count(text)
            except FileNotFoundError:
                return 0

        def read_until(fd, marker, timeout=15.0):
            data = b""
            end = time.monotonic() + timeout
            while marker not in data:
                left = end - time.monotonic()
                self.assertGreater(left, 0, f"no {marker!r} on the pty; got {data[-400:]!r}")
                r, _, _ = select.select([fd], [], [], left)
                if r:
                    data += os.read(fd, 4096)
            return data

        prompt = b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
        try:
            link = os.path.join(board.run_dir, "console")
            deadline = time.monotonic() + 5
            while not os.path.islink(link) and time.monotonic() < deadline:
                time.sleep(0.05)
            fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
            try:
                first = read_until(fd, prompt)
                self.assertIn(b"code.py output:\r\n", first)
            finally:
                os.close(fd)
            # Gone: the board notices, and a new terminal is greeted again.
            deadline = time.monotonic() + 5
            while log_count("console disconnected") < 1 and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertEqual(log_count("console disconnected"), 1)
            time.sleep(0.3)
            fd = os.open(link, os.O_RDWR | os.O_NOCTTY)
            try:
                again = without_titles(read_until(fd, prompt))
                self.assertEqual(again, b"\x1b[2K\x1b[0GAuto-reload is on. Simply save files over USB to run "
                                        b"them or enter REPL to disable.\r\n\r\n" + prompt)
                self.assertEqual(log_count("console connected"), 2)
                os.write(fd, b"x")
                read_until(fd, b">>> ")
                os.write(fd, b"print(6 * 7)\r")
                self.assertIn(b"42\r\n>>> ", read_until(fd, b"42\r\n>>> "))
                os.write(fd, b"\x1dq")
                self.assertEqual(board.wait(), 0)
            finally:
                os.close(fd)
        finally:
            board.close()

    def test_reset_key_restarts_the_program(self):
        board = Board(EXE)
        try:
            board.read_for(0.3)
            board.send(b"\x1dr")
            # The board stops in order and starts again; a loaded machine takes a while.
            log = ""
            deadline = time.monotonic() + 15
            while "brindle starting after a reset" not in log and time.monotonic() < deadline:
                board.read_for(0.1)
                with open(os.path.join(board.run_dir, "brindle.log")) as f:
                    log = f.read()
            self.assertIsNone(board.proc.poll(), "the board keeps running after a reset")
            self.assertIn("brindle starting after a reset", log)
            board.send(b"\x1dq")
            self.assertEqual(board.wait(), 0)
        finally:
            board.close()

    def test_first_boot_makes_a_drive_that_fat_tools_read(self):
        board = Board(EXE)
        try:
            board.read_for(0.5)
            board.send(b"\x1dq")
            self.assertEqual(board.wait(), 0)
            image = os.path.join(board.run_dir, "flash.bin")
            self.assertEqual(os.path.getsize(image), 2 * 1024 * 1024)
            self.assertEqual(stat.S_IMODE(os.stat(image).st_mode), 0o600)
            at = f"{image}@@{0x181000}"
            listing = subprocess.run(["mdir", "-i", at, "-a", "::"], capture_output=True, text=True,
                                     timeout=10, env={**os.environ, "MTOOLS_SKIP_CHECK": "1"})
            self.assertEqual(listing.returncode, 0, listing.stderr)
            self.assertIn("BRINDLE", listing.stdout)
            for name in ("code", "lib", "sd", "settings", ".fseventsd"):
                self.assertIn(name, listing.stdout)
            code = subprocess.run(["mtype", "-i", at, "::code.py"], capture_output=True, text=True,
                                  timeout=10, env={**os.environ, "MTOOLS_SKIP_CHECK": "1"})
            self.assertEqual(code.stdout, 'print("Hello World!")\n')
            with open(image, "rb") as f:
                f.seek(0x181000)
                drive = f.read(0x7f000)
            drive_path = os.path.join(board.run_dir, "drive.img")
            with open(drive_path, "wb") as f:
                f.write(drive)
            fsck = subprocess.run(["fsck.fat", "-n", drive_path], capture_output=True, text=True, timeout=10)
            self.assertEqual(fsck.returncode, 0, fsck.stdout + fsck.stderr)
            self.assertIn("972 clusters", fsck.stdout)
            os.unlink(drive_path)
            # A second boot keeps the drive as it is.
            subprocess.run(["mcopy", "-i", at, "-o", "-", "::code.py"], input="x = 1\n", text=True,
                           timeout=10, check=True, env={**os.environ, "MTOOLS_SKIP_CHECK": "1"})
            again = Board(EXE, run_dir=board.run_dir)
            try:
                again.read_for(0.5)
                again.send(b"\x1dq")
                self.assertEqual(again.wait(), 0)
            finally:
                again.close()
            code = subprocess.run(["mtype", "-i", at, "::code.py"], capture_output=True, text=True,
                                  timeout=10, env={**os.environ, "MTOOLS_SKIP_CHECK": "1"})
            self.assertEqual(code.stdout, "x = 1\n")
        finally:
            board.close()

    @unittest.skipUnless(shutil.which("nbdcopy"), "nbdcopy (libnbd-bin) is not installed")
    def test_the_computer_reads_and_writes_the_drive_over_usb(self):
        board = Board(EXE, "--console", "pty")
        try:
            sock = os.path.join(board.run_dir, "usb.sock")
            deadline = time.monotonic() + 5
            while not os.path.exists(sock) and time.monotonic() < deadline:
                time.sleep(0.05)
            deadline = time.monotonic() + 2
            while stat.S_IMODE(os.stat(sock).st_mode) != 0o600 and time.monotonic() < deadline:
                time.sleep(0.01)
            self.assertEqual(stat.S_IMODE(os.stat(sock).st_mode), 0o600, "only the owner may plug in")
            uri = f"nbd+unix:///?socket={sock}"
            if shutil.which("nbdinfo"):
                named = subprocess.run(["nbdinfo", "--size", f"nbd+unix:///BRINDLE?socket={sock}"],
                                       capture_output=True, text=True, timeout=10)
                self.assertEqual(named.stdout.strip(), str(1009 * 512))
                listed = subprocess.run(["nbdinfo", "--list", uri], capture_output=True, text=True, timeout=10)
                self.assertIn("BRINDLE", listed.stdout)
                other = subprocess.run(["nbdinfo", "--size", f"nbd+unix:///OTHER?socket={sock}"],
                                       capture_output=True, text=True, timeout=10)
                self.assertNotEqual(other.returncode, 0, "an unknown export name is refused")
            disk = os.path.join(board.run_dir, "disk.img")
            subprocess.run(["nbdcopy", uri, disk], check=True, timeout=30)
            self.assertEqual(os.path.getsize(disk), 1009 * 512)
            env = {**os.environ, "MTOOLS_SKIP_CHECK": "1"}
            listing = subprocess.run(["mdir", "-i", disk + "@@512", "::"], capture_output=True, text=True,
                                     timeout=10, env=env)
            self.assertIn("BRINDLE", listing.stdout)
            subprocess.run(["mcopy", "-i", disk + "@@512", "-o", "-", "::code.py"], input="print(2)\n",
                           text=True, timeout=10, check=True, env=env)
            subprocess.run(["nbdcopy", disk, uri], check=True, timeout=30)
            board.proc.terminate()
            self.assertEqual(board.wait(), 0)
            image = os.path.join(board.run_dir, "flash.bin")
            code = subprocess.run(["mtype", "-i", f"{image}@@{0x181000}", "::code.py"], capture_output=True,
                                  text=True, timeout=10, env=env)
            self.assertEqual(code.stdout, "print(2)\n", "the host's write reached the flash")
            with open(os.path.join(board.run_dir, "brindle.log")) as f:
                log = f.read()
            self.assertIn("USB host connected (read-write)", log)
        finally:
            board.close()

    def test_an_idle_board_uses_no_cpu(self):
        board = Board(EXE)
        try:
            board.read_for(0.5)
            start = cpu_seconds(board.proc.pid)
            time.sleep(2.0)
            used = cpu_seconds(board.proc.pid) - start
            self.assertLess(used, 0.05, f"{used:.3f} s of CPU in 2 s of idling")
            board.send(b"\x1dq")
            self.assertEqual(board.wait(), 0)
        finally:
            board.close()


if __name__ == "__main__":
    unittest.main()
