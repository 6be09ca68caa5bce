"""End-to-end checks of the interactive console over a pty, with exact bytes: the friendly
REPL (banner, results, continuation and auto-indent, paste mode, history, cursor keys,
completion, Ctrl-C/Ctrl-D), the raw REPL and its paste protocol, input() and the console
streams."""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from board_process import cpu_seconds  # noqa: E402
from console_session import PROMPT_LINE, Session, make_drive, put_file, without_titles  # noqa: E402

EXE = os.environ["BRINDLE"]


class ReplCase(unittest.TestCase):
    """Each test gets a board at the friendly REPL's first prompt."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="brindle-repl-")
        cls.dir = os.path.join(cls.tmp.name, "board")
        make_drive(EXE, cls.dir)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.board = Session(EXE, run_dir=self.dir)
        self.board.expect(PROMPT_LINE, timeout=15)
        self.board.send(b" ")
        self.entry = self.board.expect(b">>> ")

    def tearDown(self):
        self.board.quit()
        self.board.close()

    def exchange(self, keys, until=b">>> ", timeout=10):
        """Sends keys and returns what came back up to `until` (titles left out)."""
        self.board.send(keys)
        return without_titles(self.board.expect(until, timeout=timeout))


class FriendlyRepl(ReplCase):
    def test_a_key_gives_the_banner_and_the_prompt(self):
        out = without_titles(self.entry)
        self.assertRegex(out, rb"^\r\nOrrin Brindle \d+\.\d+\.\d+ on [^;\r\n]+; Raspberry Pi Pico with rp2040"
                              rb"\r\n>>> $")
        # The key itself was consumed: nothing more arrives.
        self.assertEqual(self.board.rest(0.3), b"")

    def test_expressions_results_and_underscore(self):
        cases = [
            (b"1 + 2\r", b"1 + 2\r\n3\r\n>>> "),
            (b"None\r", b"None\r\n>>> "),
            (b"'a' * 3\r", b"'a' * 3\r\n'aaa'\r\n>>> "),
            (b"5 * 5\r", b"5 * 5\r\n25\r\n>>> "),
            (b"_ + 1\r", b"_ + 1\r\n26\r\n>>> "),
            (b"None\r", b"None\r\n>>> "),
            (b"_\r", b"_\r\n26\r\n>>> "),  # None did not replace it
            (b"x = 7\r", b"x = 7\r\n>>> "),
            (b"x\r", b"x\r\n7\r\n>>> "),
            (b"\r", b"\r\n>>> "),
            (b"1/0\r", b"1/0\r\nTraceback (most recent call last):\r\n"
                       b'  File "<stdin>", line 1, in <module>\r\nZeroDivisionError: division by zero\r\n>>> '),
        ]
        for keys, expected in cases:
            self.assertEqual(self.exchange(keys), expected, keys)

    def test_continuation_and_auto_indent(self):
        self.assertEqual(self.exchange(b"if 1:\r", b"... "), b"if 1:\r\n... ")
        # Four spaces were inserted after the continuation prompt.
        self.assertEqual(self.board.rest(0.2), b"    ")
        self.assertEqual(self.exchange(b"print('a')\r", b"... "), b"print('a')\r\n... ")
        self.assertEqual(self.board.rest(0.2), b"    ")
        # A blank indented line, then an empty one, ends the block.
        self.assertEqual(self.exchange(b"\r", b"... "), b"\r\n... ")
        self.assertEqual(self.board.rest(0.2), b"    ")
        self.assertEqual(self.exchange(b"\r", b"... "), b"\r\n... ")
        self.assertEqual(self.board.rest(0.2), b"")
        self.assertEqual(self.exchange(b"\r"), b"\r\na\r\n>>> ")
        # Brackets continue without indent; a closed one runs.
        self.assertEqual(self.exchange(b"(1,\r", b"... "), b"(1,\r\n... ")
        self.assertEqual(self.exchange(b"2)\r"), b"2)\r\n(1, 2)\r\n>>> ")
        # Ctrl-C abandons a block.
        self.assertEqual(self.exchange(b"for i in range(3):\r", b"... "), b"for i in range(3):\r\n... ")
        self.assertEqual(self.exchange(b"\x03"), b"    \r\n>>> ")

    def test_pasted_indentation_replaces_the_automatic_level(self):
        self.exchange(b"def f():\r", b"... ")
        self.board.rest(0.2)
        # A paste brings its own four spaces: the first one takes back three of ours.
        out = self.exchange(b"    return 5\r", b"... ")
        self.assertEqual(out, b"\b\b\b\x1b[K   return 5\r\n... ")
        self.assertEqual(self.board.rest(0.2), b"    ")
        self.assertEqual(self.exchange(b"\r", b"... "), b"\r\n... ")
        self.assertEqual(self.board.rest(0.2), b"    ")
        self.assertEqual(self.exchange(b"\r", b"... "), b"\r\n... ")
        self.assertEqual(self.exchange(b"\r"), b"\r\n>>> ")
        self.assertEqual(self.exchange(b"f()\r"), b"f()\r\n5\r\n>>> ")

    def test_paste_mode(self):
        out = self.exchange(b"\x05", b"=== ")
        self.assertEqual(out, b"\r\npaste mode; Ctrl-C to cancel, Ctrl-D to finish\r\n=== ")
        out = self.exchange(b"def g():\r    return 'pasted'\rprint(g())\r", b"=== print(g())\r\n=== ")
        self.assertEqual(out, b"def g():\r\n===     return 'pasted'\r\n=== print(g())\r\n=== ")
        self.assertEqual(self.exchange(b"\x04"), b"\r\npasted\r\n>>> ")
        # Ctrl-C cancels the whole paste.
        self.exchange(b"\x05", b"=== ")
        self.assertEqual(self.exchange(b"print('no')\r\x03"), b"print('no')\r\n=== \r\n>>> ")

    def test_history_and_cursor_keys(self):
        self.exchange(b"10 + 1\r")
        self.exchange(b"20 + 2\r")
        # Up shows the newest line; up again the older one, replacing the text.
        self.assertEqual(self.exchange(b"\x1b[A", b"20 + 2"), b"20 + 2")
        # Back over the six characters shown, then the older line over them.
        self.assertEqual(self.exchange(b"\x1b[A", b"10 + 1"), b"\x1b[6D10 + 1")
        self.assertEqual(self.exchange(b"\r"), b"\r\n11\r\n>>> ")
        # Left twice and insert: the rest of the line is drawn again.
        self.assertEqual(self.exchange(b"print(2)", b"print(2)"), b"print(2)")
        self.assertEqual(self.exchange(b"\x1b[D\x1b[D1", b"1"), b"\b\b1")
        self.assertEqual(self.board.rest(0.2), b"2)\b\b")
        self.assertEqual(self.exchange(b"\r"), b"\r\n12\r\n>>> ")
        # Home, end and backspace.
        self.assertEqual(self.exchange(b"3+4\x1b[H", b"3+4\b\b\b"), b"3+4\b\b\b")
        # End draws over the line to move forward; backspace erases to the end of line.
        self.assertEqual(self.exchange(b"\x1b[F\x7f5\r"), b"3+4\b\x1b[K5\r\n8\r\n>>> ")

    def test_tab_completion(self):
        self.assertEqual(self.exchange(b"imp\t", b"ort "), b"import ")
        self.exchange(b"sys\r")
        self.assertEqual(self.exchange(b"sys.vers\t", b"ion"), b"sys.vers" + b"ion")
        # Two names start with "version": the list, then the prompt and the line again.
        out = self.exchange(b"\t", b">>> sys.version")
        self.assertEqual(out, b"\r\nversion         version_info\r\n>>> sys.version")
        self.assertEqual(self.exchange(b"_info[0]\r"), b"_info[0]\r\n3\r\n>>> ")

    def test_ctrl_c_in_a_busy_loop(self):
        self.exchange(b"while True:\r", b"... ")
        self.exchange(b"pass\r", b"... ")
        self.board.send(b"\r")
        self.board.send(b"\x7f\x7f\x7f\x7f\r")
        time.sleep(0.5)
        out = self.exchange(b"\x03")
        self.assertTrue(out.endswith(b"Traceback (most recent call last):\r\n"
                                     b'  File "<stdin>", line 2, in <module>\r\n'
                                     b"KeyboardInterrupt: \r\n>>> "), out)
        self.assertEqual(self.exchange(b"'alive'\r"), b"'alive'\r\n'alive'\r\n>>> ")

    def test_ctrl_d_soft_reboots_and_runs_code_py_again(self):
        out = self.exchange(b"\x04", PROMPT_LINE)
        self.assertEqual(out, b"\r\nsoft reboot\r\n\r\n\x1b[2K\x1b[0GAuto-reload is on. Simply save files over "
                              b"USB to run them or enter REPL to disable.\r\n\x1b[2K\x1b[0Gcode.py output:\r\n"
                              b"Hello World!\r\n\r\nCode done running.\r\n\r\n" + PROMPT_LINE)

    def test_input_and_the_console_streams(self):
        self.board.send(b"s = input('name? ')\r")
        self.board.expect(b"')\r\nname? ")
        self.assertEqual(self.exchange(b"bob\r"), b"bob\r\n>>> ")
        self.assertEqual(self.exchange(b"s\r"), b"s\r\n'bob'\r\n>>> ")
        self.board.send(b"input()\r")
        time.sleep(0.2)
        self.assertTrue(self.exchange(b"\x04").endswith(b"EOFError: \r\n>>> "))
        self.exchange(b"import sys\r")
        self.assertEqual(self.exchange(b"sys.stdin, sys.stdout, sys.stderr\r"),
                         b"sys.stdin, sys.stdout, sys.stderr\r\n(<io.FileIO 0>, <io.FileIO 1>, <io.FileIO 2>)\r\n>>> ")
        self.assertEqual(self.exchange(b"n = sys.stdout.write('a\\nb\\n')\r"),
                         b"n = sys.stdout.write('a\\nb\\n')\r\na\r\nb\r\n>>> ")
        self.board.send(b"sys.stdin.read(3)\r")
        time.sleep(0.2)
        # The three bytes are read raw (not echoed), CR as LF.
        self.assertEqual(self.exchange(b"xy\r"), b"sys.stdin.read(3)\r\n'xy\\n'\r\n>>> ")
        # Reading only on fd 0 and writing only on fd 1 and 2 (EPERM); no control requests
        # but poll (EINVAL), so close() is refused.
        for keys, errno in ((b"sys.stdin.write('x')\r", b"1"), (b"sys.stdout.read(1)\r", b"1"),
                            (b"sys.stderr.readline()\r", b"1"), (b"sys.stdout.close()\r", b"22")):
            out = self.exchange(keys)
            self.assertIn(b"\r\nOSError: [Errno " + errno + b"] ", out)
            self.assertTrue(out.endswith(b"\r\n>>> "))

    def test_idle_at_the_prompt_uses_no_cpu(self):
        time.sleep(0.5)
        start = cpu_seconds(self.board.proc.pid)
        time.sleep(10)
        used = cpu_seconds(self.board.proc.pid) - start
        print(f"\nidle at '>>> ': {used:.3f} s CPU in 10 s", file=sys.stderr)
        self.assertLess(used, 0.1, "below 1% of one core over 10 s")


class RawRepl(ReplCase):
    def enter_raw(self):
        out = self.exchange(b"\x01", b"raw REPL; CTRL-B to exit\r\n>")
        self.assertTrue(without_titles(out).startswith(b"\r\n"))
        return out

    def test_raw_exchanges(self):
        self.enter_raw()
        cases = [
            (b"print(1)\x04", b"OK1\r\n\x04\x04>"),
            (b"x = 5\x04", b"OK\x04\x04>"),
            (b"print(x * 2)\x04", b"OK10\r\n\x04\x04>"),
            (b"1/0\x04", b"OK\x04Traceback (most recent call last):\r\n"
                         b'  File "<stdin>", line 1, in <module>\r\nZeroDivisionError: division by zero\r\n\x04>'),
            (b"junk\x03print(3)\x04", b"OK3\r\n\x04\x04>"),  # Ctrl-C empties the buffer
            (b"print('\xc3\xa9')\x04", b"OK\xc3\xa9\r\n\x04\x04>"),
        ]
        for keys, expected in cases:
            t0 = time.monotonic()
            self.assertEqual(self.exchange(keys, b"\x04>"), expected, keys)
            if keys == b"print(1)\x04":
                print(f"\nraw REPL round trip: {(time.monotonic() - t0) * 1000:.1f} ms", file=sys.stderr)
        # Ctrl-A in the raw REPL: the banner again.
        self.assertEqual(self.exchange(b"\x01", b">"), b"raw REPL; CTRL-B to exit\r\n>")
        # Ctrl-B: back to the friendly REPL.
        out = self.exchange(b"\x02")
        self.assertRegex(out, rb"^\r\n\r\nOrrin Brindle [^\r\n]+\r\n>>> $")

    def test_empty_block_soft_reboots_into_the_raw_repl(self):
        self.enter_raw()
        out = self.exchange(b"\x04", b"raw REPL; CTRL-B to exit\r\n>")
        self.assertEqual(out, b"OK\r\nsoft reboot\r\nraw REPL; CTRL-B to exit\r\n>")
        self.assertNotIn(b"code.py output", out, "the program does not run in raw flavour")
        # Variables are gone with the old VM instance.
        self.assertIn(b"NameError: name 'x' isn't defined\r\n\x04>", self.exchange(b"print(x)\x04", b"\x04>"))

    def test_raw_paste_refused_command_and_a_10_kb_program(self):
        self.enter_raw()
        self.assertEqual(self.exchange(b"\x05B\x01", b">"), b"R\x00>")
        lines = ["total = 0"] + [f"total += {i}  # line {i:04d} of the pasted program" for i in range(220)]
        lines.append("print('total', total)")
        program = ("\n".join(lines) + "\n").encode()
        self.assertGreater(len(program), 10 * 1024)
        self.board.send(b"\x05A\x01")
        self.assertEqual(self.board.expect(b"R\x01", timeout=5)[-2:], b"R\x01")
        # Window size, then the first grant.
        while len(self.board.output) - self.board.pos < 3:
            self.board.read_some(1.0)
        hdr = self.board.output[self.board.pos:self.board.pos + 3]
        self.board.pos += 3
        window = hdr[0] | (hdr[1] << 8)
        self.assertEqual(window, 128)
        self.assertEqual(hdr[2], 1)
        remain = window + window  # the size itself, plus the grant just read
        sent = 0
        grants = 0
        t0 = time.monotonic()
        while sent < len(program):
            if remain == 0:
                while self.board.pos >= len(self.board.output):
                    self.board.read_some(1.0)
                    self.assertLess(time.monotonic() - t0, 30)
                b = self.board.output[self.board.pos]
                self.board.pos += 1
                self.assertEqual(b, 1, "only flow-control grants while sending")
                remain += window
                grants += 1
                continue
            n = min(remain, len(program) - sent)
            self.board.send(program[sent:sent + n])
            sent += n
            remain -= n
        self.board.send(b"\x04")
        out = self.board.expect(b"\x04>", timeout=20)
        took = time.monotonic() - t0
        # Any further grants, the end-of-data answer, the output, the two markers.
        body = out.lstrip(b"\x01")
        grants += len(out) - len(body)
        self.assertEqual(body, b"\x04total 24090\r\n\x04\x04>")
        self.assertEqual(grants, len(program) // window, "one grant per 128 bytes received")
        print(f"\nraw paste: {len(program)} bytes in {took:.2f} s = {len(program) / took / 1024:.1f} KiB/s",
              file=sys.stderr)
        # The raw REPL goes on.
        self.assertEqual(self.exchange(b"print(total)\x04", b">"), b"OK24090\r\n\x04\x04>")

    def test_ctrl_c_during_a_raw_paste(self):
        self.enter_raw()
        self.board.send(b"\x05A\x01")
        self.board.expect(b"R\x01\x80\x00\x01")
        self.board.send(b"print('never')\n\x03")
        # The end-of-data answer, the first marker, the interrupt, the second marker.
        self.assertEqual(self.board.expect(b"\x04>", timeout=5), b"\x04\x04KeyboardInterrupt: \r\n\x04>")


if __name__ == "__main__":
    unittest.main()
