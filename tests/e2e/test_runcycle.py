"""End-to-end checks of the run cycle over the console: first boot, boot.py and
/boot_out.txt, the program-name tables, the next-code record, reloads, safe mode, the
terminal title and idling."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from board_process import cpu_seconds  # noqa: E402
from console_session import (MTOOLS_ENV, PROMPT_LINE, Session, delete_file, file_info, get_file,  # noqa: E402
                             make_drive, put_file, without_titles)

EXE = os.environ["BRINDLE"]
STATUS = (b"\r\n\x1b[2K\x1b[0GAuto-reload is on. Simply save files over USB to run them or enter REPL "
          b"to disable.\r\n")
DONE = b"\r\nCode done running.\r\n"
WAIT = b"\r\n" + PROMPT_LINE
BANNER = re.compile(rb"^Orrin Brindle \d+\.\d+\.\d+ on [^;]+; Raspberry Pi Pico with rp2040\r\n"
                    rb"Board ID:raspberrypi_rpi_pico_w_zephyr\r\nUID:[0-9A-F]{64}\r\n")


def ran(name, output):
    return b"\x1b[2K\x1b[0G" + name.encode() + b" output:\r\n" + output


class Drive:
    """A run directory whose drive was made by a first boot; files can be changed while
    the board is off."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="brindle-run-")
        self.dir = os.path.join(self.tmp.name, "board")
        make_drive(EXE, self.dir)

    def boot(self, *args):
        return Session(EXE, *args, run_dir=self.dir)

    def close(self):
        self.tmp.cleanup()


class FirstBoot(unittest.TestCase):
    def test_first_boot_makes_the_drive_runs_code_py_and_waits(self):
        board = Session(EXE)
        try:
            start = time.monotonic()
            board.expect(b"code.py output:\r\n", timeout=15)
            to_output = time.monotonic() - start
            out = board.expect(PROMPT_LINE)
            self.assertEqual(without_titles(board.output),
                             STATUS + ran("code.py", b"Hello World!\r\n") + DONE + WAIT)
            # The 1 s safe-mode window and, on a first boot, 1 s before boot_out.txt is made.
            self.assertGreater(to_output, 1.9)
            self.assertLess(to_output, 5.0)
            print(f"\nfirst boot: launch to 'code.py output:' {to_output:.2f} s", file=sys.stderr)
            self.assertNotIn(b"soft reboot", out)
            self.assertEqual(board.quit(), 0)
            boot_out = get_file(board.run_dir, "boot_out.txt")
            self.assertRegex(boot_out, BANNER)
            self.assertEqual(len(BANNER.match(boot_out).group(0)), len(boot_out), "nothing else without boot.py")
            # The UID line is the board's id (DIR/uid) padded to 32 bytes.
            with open(os.path.join(board.run_dir, "uid")) as f:
                uid = f.read().strip()
            self.assertIn(b"UID:" + uid.encode() + b"0" * 48 + b"\r\n", boot_out)
        finally:
            board.close()


class BootPy(unittest.TestCase):
    def setUp(self):
        self.drive = Drive()

    def tearDown(self):
        self.drive.close()

    def test_boot_py_output_goes_to_boot_out_txt_only_and_is_rewritten_only_when_changed(self):
        put_file(self.drive.dir, "boot.py", "print('boot says hi')\n")
        board = self.drive.boot()
        try:
            board.expect(PROMPT_LINE, timeout=15)
            self.assertNotIn(b"boot says hi", board.output, "boot.py runs before the console starts")
            board.quit()
        finally:
            board.close()
        boot_out = get_file(self.drive.dir, "boot_out.txt")
        head = BANNER.match(boot_out)
        self.assertIsNotNone(head, boot_out)
        self.assertEqual(boot_out[head.end():], b"boot.py output:\r\nboot says hi\r\n")
        info = file_info(self.drive.dir, "boot_out.txt")

        # Same output: the file is left alone and no second is spent before rewriting it.
        time.sleep(2.1)  # FAT times have 2 s steps
        board = self.drive.boot()
        try:
            start = time.monotonic()
            board.expect(b"code.py output:", timeout=15)
            unchanged = time.monotonic() - start
            board.quit()
        finally:
            board.close()
        self.assertEqual(file_info(self.drive.dir, "boot_out.txt"), info)
        self.assertLess(unchanged, 1.8, "no wait before an unchanged boot_out.txt")
        print(f"\nboot with unchanged boot_out.txt: launch to 'code.py output:' {unchanged:.2f} s",
              file=sys.stderr)

    def test_captured_output_is_limited_to_512_bytes(self):
        cases = [(200, False), (600, True), (5000, True)]
        for size, truncated in cases:
            put_file(self.drive.dir, "boot.py", f"print('x' * {size})\n")
            board = self.drive.boot()
            try:
                board.expect(PROMPT_LINE, timeout=15)
                board.quit()
            finally:
                board.close()
            boot_out = get_file(self.drive.dir, "boot_out.txt")
            if truncated:
                self.assertEqual(len(boot_out), 512, size)
                self.assertTrue(boot_out.endswith(b"x[truncated due to length]\n"), boot_out[-40:])
            else:
                self.assertTrue(boot_out.endswith(b"boot.py output:\r\n" + b"x" * size + b"\r\n"))

    def test_boot_txt_runs_when_there_is_no_boot_py(self):
        put_file(self.drive.dir, "boot.txt", "print('from boot.txt')\n")
        board = self.drive.boot()
        try:
            board.expect(PROMPT_LINE, timeout=15)
            board.quit()
        finally:
            board.close()
        self.assertTrue(get_file(self.drive.dir, "boot_out.txt").endswith(b"boot.txt output:\r\nfrom boot.txt\r\n"))


class ProgramNames(unittest.TestCase):
    def setUp(self):
        self.drive = Drive()

    def tearDown(self):
        self.drive.close()

    def run_board(self):
        board = self.drive.boot()
        try:
            board.expect(PROMPT_LINE, timeout=15)
            board.quit()
            return without_titles(board.output)
        finally:
            board.close()

    def test_name_tables_in_order(self):
        names = ["code.txt", "code.py", "main.py", "main.txt", "code.py.txt", "main.py.py"]
        # (files present, the one that runs); names with two extensions get a warning
        # after their output.
        cases = [
            (["code.txt", "code.py"], "code.txt"),
            (["code.py", "main.py"], "code.py"),
            (["main.py", "main.txt"], "main.py"),
            (["main.txt"], "main.txt"),
            (["code.py.txt", "main.py.py"], "code.py.txt"),
            (["main.py.py"], "main.py.py"),
            ([], None),
        ]
        for present, runs in cases:
            for name in names:
                delete_file(self.drive.dir, name)
            for name in present:
                put_file(self.drive.dir, name, f"print('I am {name}')\n")
            out = self.run_board()
            if runs is None:
                self.assertEqual(out, STATUS + DONE + WAIT, "no program: nothing runs")
                continue
            body = f"I am {runs}\r\n".encode()
            if runs.count(".") == 2:
                body += b"WARNING: Your code filename has two extensions\r\n"
            self.assertEqual(out, STATUS + ran(runs, body) + DONE + WAIT, present)


class NextCodeFile(unittest.TestCase):
    def setUp(self):
        self.drive = Drive()

    def tearDown(self):
        self.drive.close()

    def test_next_code_file_options(self):
        put_file(self.drive.dir, "other.py", "print('other ran')\n")
        put_file(self.drive.dir, "bad.py", "print('bad ran')\nraise ValueError('bad')\n")
        cases = [
            # (arguments, what the following runs print, in order, with the keys between)
            ("'other.py'", ["code", "other", "code"]),
            ("'other.py', sticky_on_success=True", ["code", "other", "other"]),
            ("'bad.py', sticky_on_success=True", ["code", "bad", "code"]),
            ("'bad.py', sticky_on_error=True", ["code", "bad", "bad"]),
        ]
        for args, runs in cases:
            put_file(self.drive.dir, "code.py",
                     "import supervisor\n"
                     "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
                     f"    supervisor.set_next_code_file({args})\n"
                     "print('code ran')\n")
            board = self.drive.boot()
            try:
                for i, who in enumerate(runs):
                    board.expect(f"{who} ran\r\n".encode(), timeout=15)
                    board.expect(PROMPT_LINE)
                    if i + 1 < len(runs):
                        board.send(b"\x04")  # Ctrl-D: reload
                        board.expect(b"soft reboot\r\n")
                board.quit()
            finally:
                board.close()

    def test_reload_on_success_and_on_error_restart_at_once(self):
        # The options apply to the runs of the chosen file.
        put_file(self.drive.dir, "other.py", "print('other ran')\n")
        put_file(self.drive.dir, "code.py",
                 "import supervisor\n"
                 "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
                 "    supervisor.set_next_code_file('other.py', reload_on_success=True)\n"
                 "print('code ran')\n")
        board = self.drive.boot()
        try:
            board.expect(b"code ran\r\n", timeout=15)
            board.expect(PROMPT_LINE)
            board.send(b"\x04")
            board.expect(b"other ran\r\n")
            out = board.expect(b"code ran\r\n")
            self.assertEqual(without_titles(out), DONE + b"soft reboot\r\n" + STATUS + ran("code.py", b"code ran\r\n"),
                             "no prompt: the next run starts at once, and the record is gone")
            board.expect(PROMPT_LINE)
            board.quit()
        finally:
            board.close()

        put_file(self.drive.dir, "bad.py", "print('bad ran')\nraise ValueError('bad')\n")
        put_file(self.drive.dir, "code.py",
                 "import supervisor\n"
                 "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
                 "    supervisor.set_next_code_file('bad.py', reload_on_error=True)\n"
                 "print('code ran')\n")
        board = self.drive.boot()
        try:
            board.expect(b"code ran\r\n", timeout=15)
            board.expect(PROMPT_LINE)
            board.send(b"\x04")
            out = board.expect(b"bad ran\r\n")
            out = board.expect(b"code ran\r\n")
            self.assertIn(b"ValueError: bad\r\n", out)
            self.assertNotIn(PROMPT_LINE, out, "an error restarts at once")
            board.expect(PROMPT_LINE)
            board.quit()
        finally:
            board.close()

    def test_missing_files_and_clearing(self):
        put_file(self.drive.dir, "code.py",
                 "import supervisor\n"
                 "try:\n"
                 "    supervisor.set_next_code_file('nope.py')\n"
                 "except ValueError as e:\n"
                 "    print('refused:', e)\n"
                 "try:\n"
                 "    supervisor.set_next_code_file(3)\n"
                 "except TypeError as e:\n"
                 "    print('refused:', e)\n"
                 "try:\n"
                 "    supervisor.set_next_code_file('code.py', working_directory='/nodir')\n"
                 "except ValueError as e:\n"
                 "    print('refused:', e)\n"
                 "print(supervisor.set_next_code_file('code.py', sticky_on_success=True))\n"
                 "print(supervisor.set_next_code_file(None))\n")
        board = self.drive.boot()
        try:
            out = board.expect(PROMPT_LINE, timeout=15)
            self.assertIn(b"refused: File not found\r\n"
                          b"refused: filename must be of type str or None, not int\r\n"
                          b"refused: Invalid working_directory\r\n"
                          b"None\r\nNone\r\n", out)
            board.quit()
        finally:
            board.close()


class Reloads(unittest.TestCase):
    def setUp(self):
        self.drive = Drive()

    def tearDown(self):
        self.drive.close()

    def test_supervisor_reload_restarts_the_program_at_once(self):
        put_file(self.drive.dir, "code.py",
                 "import supervisor\n"
                 "t = supervisor.ticks_ms()\n"
                 "print('reason', supervisor.runtime.run_reason, t)\n"
                 "if supervisor.runtime.run_reason == supervisor.RunReason.STARTUP:\n"
                 "    supervisor.reload()\n"
                 "    while True:\n"
                 "        pass\n")
        board = self.drive.boot()
        try:
            board.expect(b"reason supervisor.RunReason.STARTUP ", timeout=15)
            t0 = int(board.expect(b"\r\n").strip())
            out = board.expect(b"reason supervisor.RunReason.SUPERVISOR_RELOAD ")
            t1 = int(board.expect(b"\r\n").strip())
            # The loop after reload() never ran a second time: the run stopped at once.
            self.assertEqual(without_titles(out),
                             DONE + b"soft reboot\r\n" + STATUS + ran("code.py", b"") +
                             b"reason supervisor.RunReason.SUPERVISOR_RELOAD ")
            took = t1 - t0
            print(f"\nsupervisor.reload() to the new run's first output: {took} ms (board ticks)", file=sys.stderr)
            self.assertLess(took, 1000)
            board.expect(PROMPT_LINE)
            # Ctrl-D at the prompt reloads with the REPL reason.
            board.send(b"\x04")
            board.expect(b"soft reboot\r\n")
            board.expect(b"reason supervisor.RunReason.REPL_RELOAD ")
            board.quit()
        finally:
            board.close()

    def test_ctrl_c_stops_a_busy_program(self):
        put_file(self.drive.dir, "code.py", "print('busy')\nwhile True:\n    pass\n")
        board = self.drive.boot()
        try:
            board.expect(b"busy\r\n", timeout=15)
            time.sleep(0.2)
            board.send(b"\x03")
            out = board.expect(PROMPT_LINE)
            self.assertEqual(without_titles(out),
                             b"Traceback (most recent call last):\r\n"
                             b'  File "code.py", line 3, in <module>\r\n'
                             b"KeyboardInterrupt: \r\n" + DONE + WAIT)
            board.quit()
        finally:
            board.close()

    def test_sys_exit_goes_straight_to_the_repl_and_keeps_the_traceback(self):
        put_file(self.drive.dir, "code.py", "import sys\nprint('bye')\nsys.exit(3)\n")
        board = self.drive.boot()
        try:
            board.expect(b"bye\r\n", timeout=15)
            out = board.expect(b">>> ")
            self.assertNotIn(PROMPT_LINE, out)
            self.assertTrue(without_titles(out).startswith(DONE + b"\r\nOrrin Brindle "))
            board.send(b"import supervisor\r")
            board.expect(b">>> ")
            board.send(b"supervisor.get_previous_traceback()\r")
            out = board.expect(b">>> ")
            self.assertIn(b"SystemExit: 3", out)
            board.quit()
        finally:
            board.close()

    def test_previous_traceback_kept_until_a_program_ends_normally(self):
        put_file(self.drive.dir, "code.py",
                 "import supervisor\n"
                 "tb = supervisor.get_previous_traceback()\n"
                 "print('previous:', repr(tb))\n"
                 "if tb is None:\n"
                 "    raise ValueError('first')\n"
                 "if 'first' in tb:\n"
                 "    raise ValueError('quoting ' + tb)\n")
        board = self.drive.boot()
        try:
            board.expect(b"previous: None\r\n", timeout=15)
            board.expect(PROMPT_LINE)
            board.send(b"\x04")
            out = board.expect(PROMPT_LINE)
            self.assertIn(b"previous: 'Traceback (most recent call last):\\n  File \"code.py\", line 5, "
                          b"in <module>\\nValueError: first\\n'\r\n", out)
            # The run quoted the previous text in its own exception: the new text holds it.
            board.send(b"\x04")
            out = board.expect(PROMPT_LINE)
            self.assertIn(b"previous: 'Traceback", out)
            self.assertIn(b"ValueError: quoting Traceback", out)
            board.quit()
        finally:
            board.close()

    def test_status_bar_title(self):
        put_file(self.drive.dir, "code.py", "print('x')\nraise ValueError('v')\n")
        board = self.drive.boot()
        try:
            board.expect(PROMPT_LINE, timeout=15)
            titles = re.findall(rb"\x1b\]0;([^\x1b]*)\x1b\\", board.output)
            snake = "\U0001f40d".encode()
            self.assertIn(snake + b"Wi-Fi: off | code.py | 1.0.0", titles)
            # After an error: line@file exception.
            self.assertEqual(titles[-1], snake + b"Wi-Fi: off | 2@code.py ValueError | 1.0.0")
            board.send(b"x")
            board.expect(b">>> ")
            titles = re.findall(rb"\x1b\]0;([^\x1b]*)\x1b\\", board.output)
            self.assertEqual(titles[-1], snake + b"Wi-Fi: off | REPL | 1.0.0")
            # Switching the console title off clears it first.
            board.send(b"import supervisor; supervisor.status_bar.console = False\r")
            out = board.expect(b">>> ")
            self.assertIn(b"\x1b]0;\x1b\\", out)
            self.assertEqual(re.findall(rb"\x1b\]0;[^\x1b]+\x1b\\", out), [])
            board.send(b"supervisor.status_bar.console, supervisor.status_bar.display\r")
            self.assertIn(b"(False, True)\r\n", board.expect(b">>> "))
            board.quit()
        finally:
            board.close()

    def test_idle_at_the_press_any_key_prompt_uses_no_cpu(self):
        board = self.drive.boot()
        try:
            board.expect(PROMPT_LINE, timeout=15)
            time.sleep(0.5)
            start = cpu_seconds(board.proc.pid)
            time.sleep(10)
            used = cpu_seconds(board.proc.pid) - start
            print(f"\nidle at 'Press any key': {used:.3f} s CPU in 10 s", file=sys.stderr)
            self.assertLess(used, 0.1, "below 1% of one core over 10 s")
            board.quit()
        finally:
            board.close()


class SafeMode(unittest.TestCase):
    def setUp(self):
        self.drive = Drive()

    def tearDown(self):
        self.drive.close()

    def test_boot_button_held_at_start_up(self):
        put_file(self.drive.dir, "boot.py", "print('boot ran')\n")
        board = self.drive.boot("--hold-boot-button")
        try:
            out = board.expect(PROMPT_LINE, timeout=15)
            self.assertEqual(without_titles(out),
                             b"\r\n\x1b[2K\x1b[0GAuto-reload is off.\r\n"
                             b"Running in safe mode! Not running saved code.\r\n"
                             b"\r\nYou are in safe mode because:\r\n"
                             b"You pressed the boot button at start up.\r\n"
                             b"\r\nPress reset to exit safe mode.\r\n" + WAIT)
            # The REPL still works; the program did not run.
            board.send(b"\r")
            board.expect(b">>> ")
            board.send(b"print(6 * 7)\r")
            self.assertIn(b"42\r\n", board.expect(b">>> "))
            board.quit()
        finally:
            board.close()
        self.assertNotIn(b"boot ran", get_file(self.drive.dir, "boot_out.txt") or b"")

    def test_a_drive_that_cannot_be_mounted(self):
        # A blank drive area: with the button held the board may not format it.
        image = os.path.join(self.drive.dir, "flash.bin")
        with open(image, "r+b") as f:
            f.seek(0x181000)
            f.write(b"\xff" * 0x7f000)
        board = self.drive.boot("--hold-boot-button")
        try:
            out = board.expect(PROMPT_LINE, timeout=15)
            self.assertIn(b"Running in safe mode! Not running saved code.\r\n"
                          b"\r\nYou are in safe mode because:\r\n"
                          b"Brindle could not find or create its internal drive.\r\n"
                          b"\r\nPress reset to exit safe mode.\r\n", out)
            board.quit()
        finally:
            board.close()


@unittest.skipUnless(shutil.which("nbdcopy"), "nbdcopy (libnbd-bin) is not installed")
class AutoReloadOverUsb(unittest.TestCase):
    """Saving a file from the computer (the USB drive, served over NBD) reloads the program
    once the writes have been quiet for 750 ms; writes from Python never do."""

    def setUp(self):
        self.drive = Drive()

    def tearDown(self):
        self.drive.close()

    def save_over_usb(self, board, name, text):
        sock = os.path.join(board.run_dir, "usb.sock")
        deadline = time.monotonic() + 5
        while not os.path.exists(sock) and time.monotonic() < deadline:
            time.sleep(0.05)
        uri = f"nbd+unix:///?socket={sock}"
        disk = os.path.join(board.run_dir, "disk.img")
        subprocess.run(["nbdcopy", uri, disk], check=True, timeout=30)
        subprocess.run(["mcopy", "-i", disk + "@@512", "-o", "-", "::" + name], input=text.encode(),
                       timeout=10, check=True, env=MTOOLS_ENV)
        t = time.monotonic()
        subprocess.run(["nbdcopy", disk, uri], check=True, timeout=30)
        os.unlink(disk)
        return t

    def test_a_save_while_waiting_reloads_after_the_quiet_time(self):
        put_file(self.drive.dir, "code.py", "import supervisor\nprint('v1', supervisor.runtime.run_reason)\n")
        board = self.drive.boot()
        try:
            board.expect(PROMPT_LINE, timeout=15)
            # nbdcopy's last write may come well before it exits (flush, hang-up), so the
            # quiet time is checked from the start of the writes; test_usb measures it from
            # the last write exactly.
            writes_began = self.save_over_usb(board, "code.py",
                                              "import supervisor\nprint('v2', supervisor.runtime.run_reason)\n")
            out = board.expect(b"v2 supervisor.RunReason.AUTO_RELOAD\r\n", timeout=10)
            self.assertGreater(time.monotonic() - writes_began, 0.7, "not before 750 ms without writes")
            self.assertEqual(without_titles(out), b"soft reboot\r\n" + STATUS +
                             ran("code.py", b"v2 supervisor.RunReason.AUTO_RELOAD\r\n"))
            board.expect(PROMPT_LINE)
            board.quit()
        finally:
            board.close()

    def test_a_save_stops_a_running_program(self):
        put_file(self.drive.dir, "code.py", "print('running')\nn = 0\nwhile True:\n    n += 1\n")
        board = self.drive.boot()
        try:
            board.expect(b"running\r\n", timeout=15)
            self.save_over_usb(board, "code.py", "print('saved version')\n")
            out = board.expect(b"saved version\r\n", timeout=10)
            self.assertEqual(without_titles(out),
                             b"\r\nCode stopped by auto-reload. Reloading soon.\r\nsoft reboot\r\n" + STATUS +
                             ran("code.py", b"saved version\r\n"))
            board.quit()
        finally:
            board.close()

    def test_writes_from_python_never_reload(self):
        # boot.py gives the drive to Python (the computer may then only read it).
        put_file(self.drive.dir, "boot.py", "import storage\nstorage.remount('/', False)\n")
        put_file(self.drive.dir, "code.py",
                 "import supervisor\n"
                 "with open('/note.txt', 'w') as f:\n"
                 "    f.write('from python')\n"
                 "print('wrote', supervisor.runtime.autoreload)\n")
        board = self.drive.boot()
        try:
            board.expect(b"wrote True\r\n", timeout=15)
            board.expect(PROMPT_LINE)
            self.assertEqual(board.rest(1.5), b"", "a file written by the program does not reload it")
            board.quit()
        finally:
            board.close()
        self.assertEqual(get_file(self.drive.dir, "note.txt"), b"from python")

    def test_no_reload_in_the_repl_or_when_switched_off(self):
        board = self.drive.boot()
        try:
            board.expect(PROMPT_LINE, timeout=15)
            board.send(b"\r")
            board.expect(b">>> ")
            self.save_over_usb(board, "other.py", "print(1)\n")
            self.assertEqual(board.rest(1.5), b"", "saving while the REPL runs does nothing")
            board.send(b"import supervisor; supervisor.runtime.autoreload = False\r")
            board.expect(b">>> ")
            board.send(b"supervisor.runtime.autoreload\r")
            self.assertIn(b"\r\nFalse\r\n", board.expect(b">>> "))
            # Back to the program (Ctrl-D): with auto-reload off a save does not restart it.
            board.send(b"\x04")
            board.expect(PROMPT_LINE)
            self.save_over_usb(board, "other.py", "print(2)\n")
            self.assertNotIn(b"soft reboot", board.rest(1.5))
            board.quit()
        finally:
            board.close()

if __name__ == "__main__":
    unittest.main()
