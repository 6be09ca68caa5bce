"""getpass and warnings on the real board over a pty: no echo, backspace, Ctrl-C and
Ctrl-D for getpass; the warnings filter set by boot.py still in force for code.py."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), '..', 'e2e'))
from console_session import Session, make_drive, put_file, without_titles  # noqa: E402

EXE = os.environ.get('BRINDLE', '')


@unittest.skipUnless(EXE, 'BRINDLE names the program to test')
class Console(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix='brindle-formats-')
        self.dir = os.path.join(self.tmp.name, 'board')
        make_drive(EXE, self.dir)

    def tearDown(self):
        self.tmp.cleanup()

    def run_code(self, code, keys=None, boot=None, until=b'Code done running.'):
        put_file(self.dir, 'code.py', code)
        if boot is not None:
            put_file(self.dir, 'boot.py', boot)
        board = Session(EXE, run_dir=self.dir)
        try:
            board.expect(b'code.py output:\r\n', timeout=15)
            start = board.pos
            if keys is not None:
                board.read_for(0.5)
                for k in keys:
                    board.send(k)
                    board.read_for(0.05)
            board.expect(until, timeout=10)
            out = board.output[start:board.pos]
            board.quit()
            return without_titles(out)
        finally:
            board.close()

    def test_getpass_reads_without_echo_and_edits(self):
        out = self.run_code('import getpass\nprint(repr(getpass.getpass()))\n', keys=[b'a', b'b', b'\x08', b'x',
                                                                                     b'\x7f', b'c', b'\n', b'\r'])
        # Only the prompt and the final line break are shown.
        self.assertEqual(out, b"Password: \r\n'ac'\r\n\r\nCode done running.")

    def test_getpass_prompt_and_stream(self):
        code = ('import getpass, io\ns = io.StringIO()\n'
                'v = getpass.getpass("Key? ", s)\nprint(repr(v), repr(s.getvalue()))\n')
        out = self.run_code(code, keys=[b'k', b'\r'])
        # The prompt goes to the stream; the line break to the console.
        self.assertEqual(out, b"\r\n'k' 'Key? '\r\n\r\nCode done running.")

    def test_ctrl_d_first_is_eof_and_later_ignored(self):
        out = self.run_code('import getpass\ntry:\n    getpass.getpass()\nexcept EOFError:\n    print("EOF")\n'
                            'print(repr(getpass.getpass()))\n', keys=[b'\x04', b'a', b'\x04', b'b', b'\r'])
        self.assertEqual(out, b"Password: EOF\r\nPassword: \r\n'ab'\r\n\r\nCode done running.")

    def test_ctrl_c_interrupts(self):
        out = self.run_code('import getpass\ntry:\n    getpass.getpass()\nexcept KeyboardInterrupt:\n'
                            '    print("interrupted")\n', keys=[b'a', b'\x03'])
        self.assertIn(b'interrupted\r\n', out)

    def test_the_filter_set_by_boot_py_holds_for_code_py(self):
        out = self.run_code('import warnings\ntry:\n    warnings.warn("w")\n    print("printed")\n'
                            'except Warning as e:\n    print("raised", e)\n',
                            boot='import warnings\nwarnings.simplefilter("error")\n')
        self.assertIn(b'raised w\r\n', out)


if __name__ == '__main__':
    unittest.main()
