"""The internal drive seen from outside (FAT tools on DIR/flash.bin) and from Python on the
running board (boot.py makes it writable, code.py writes through open() and os)."""
import os
import subprocess
import unittest

from board_process import Board

EXE = os.environ.get("BRINDLE", os.path.join(os.path.dirname(__file__), "..", "..", "build", "i386", "brindle"))
DRIVE = 0x181000
ENV = {**os.environ, "MTOOLS_SKIP_CHECK": "1"}


def mtool(*args, input=None):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=10, env=ENV, input=input)


class Drive(unittest.TestCase):
    def first_boot(self):
        board = Board(EXE)
        board.read_for(0.5)
        board.send(b"\x1dq")
        self.assertEqual(board.wait(), 0)
        return board

    def test_host_tools_agree_on_the_first_boot_contents(self):
        board = self.first_boot()
        try:
            at = f"{os.path.join(board.run_dir, 'flash.bin')}@@{DRIVE}"
            label = mtool("mlabel", "-i", at, "-s", "::")
            self.assertEqual(label.returncode, 0, label.stderr)
            self.assertIn("Volume label is BRINDLE", label.stdout)
            listing = mtool("mdir", "-i", at, "-a", "::")
            self.assertEqual(listing.returncode, 0, listing.stderr)
            for name in (".fseventsd", ".metadata_never_index", ".Trashes", ".Trash-1000", "sd", "settings",
                         "code", "lib"):
                self.assertIn(name, listing.stdout)
            self.assertEqual(mtool("mtype", "-i", at, "::sd/placeholder.txt").stdout,
                             "SD cards mounted at /sd will hide this file from Python.\n")
            self.assertEqual(mtool("mtype", "-i", at, "::settings.toml").stdout, "")
            self.assertIn("no_log", mtool("mdir", "-i", at, "-a", "::.fseventsd").stdout)
        finally:
            board.close()

    def run_program(self, board_dir, files):
        at = f"{os.path.join(board_dir, 'flash.bin')}@@{DRIVE}"
        for name, text in files.items():
            r = mtool("mcopy", "-i", at, "-o", "-", "::" + name, input=text)
            self.assertEqual(r.returncode, 0, r.stderr)
        board = Board(EXE, run_dir=board_dir)
        try:
            out = b""
            for _ in range(60):
                out = board.read_for(0.25)
                if b"Code done running" in out:
                    break
            board.send(b"\x1dq")
            self.assertEqual(board.wait(), 0, board.proc.stderr.read())
        finally:
            board.close()
        return at, out.decode("utf-8", "replace")

    def test_python_writes_the_drive_only_after_remount(self):
        board = self.first_boot()
        try:
            code = ("import os\n"
                    "try:\n"
                    "    with open('/out.txt', 'w') as f:\n"
                    "        f.write('written by code.py\\n')\n"
                    "    print('wrote', os.stat('/out.txt')[6])\n"
                    "except OSError as e:\n"
                    "    print('refused', e.args[0])\n")
            # Without boot.py the drive belongs to the USB side: Python may not write.
            at, out = self.run_program(board.run_dir, {"code.py": code})
            self.assertIn("refused 30", out, out)
            self.assertNotEqual(mtool("mtype", "-i", at, "::out.txt").returncode, 0)
            # boot.py hands the drive to Python.
            boot = "import storage\nstorage.remount('/', readonly=False)\n"
            at, out = self.run_program(board.run_dir, {"boot.py": boot})
            self.assertIn("wrote 19", out)
            self.assertEqual(mtool("mtype", "-i", at, "::out.txt").stdout, "written by code.py\n")
            drive_path = os.path.join(board.run_dir, "drive.img")
            with open(os.path.join(board.run_dir, "flash.bin"), "rb") as f:
                f.seek(DRIVE)
                data = f.read(0x7f000)
            with open(drive_path, "wb") as f:
                f.write(data)
            fsck = subprocess.run(["fsck.fat", "-n", drive_path], capture_output=True, text=True, timeout=10)
            self.assertEqual(fsck.returncode, 0, fsck.stdout + fsck.stderr)
        finally:
            board.close()

    def test_erase_filesystem_formats_the_drive_and_restarts(self):
        board = self.first_boot()
        try:
            at = f"{os.path.join(board.run_dir, 'flash.bin')}@@{DRIVE}"
            r = mtool("mcopy", "-i", at, "-o", "-", "::marker.txt", input="still here\n")
            self.assertEqual(r.returncode, 0, r.stderr)
            r = mtool("mcopy", "-i", at, "-o", "-", "::code.py",
                      input="import storage\nprint('erasing')\nstorage.erase_filesystem()\n")
            self.assertEqual(r.returncode, 0, r.stderr)
            again = Board(EXE, run_dir=board.run_dir)
            try:
                out = b""
                for _ in range(80):
                    out = again.read_for(0.25)
                    # After the reset the fresh drive's code.py runs.
                    if b"Hello World!" in out:
                        break
                again.send(b"\x1dq")
                self.assertEqual(again.wait(), 0)
            finally:
                again.close()
            text = out.decode("utf-8", "replace")
            self.assertIn("erasing", text)
            self.assertIn("Hello World!", text)
            self.assertNotEqual(mtool("mtype", "-i", at, "::marker.txt").returncode, 0)
            self.assertEqual(mtool("mtype", "-i", at, "::code.py").stdout, 'print("Hello World!")\n')
            self.assertIn("Volume label is BRINDLE", mtool("mlabel", "-i", at, "-s", "::").stdout)
        finally:
            board.close()


if __name__ == "__main__":
    unittest.main()
