#!/usr/bin/python3
"""Golden disassembly tests of the compiler.

Each cases/NAME.py is compiled by the disasm tool (with --hex); its listing (or its
compile error) must equal cases/NAME.exp byte for byte.

    run_golden.py DISASM [--update] [NAME ...]

--update rewrites the .exp files from the current output (inspect the diff before
committing it).
"""
import difflib
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.path.join(HERE, "cases")


def listing(disasm, name):
    proc = subprocess.run([disasm, "--hex", name + ".py"], cwd=CASES, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)
    if proc.returncode not in (0, 1):
        raise RuntimeError("%s: disasm exited with %d\n%s" % (name, proc.returncode, proc.stderr.decode()))
    return proc.stdout.decode()


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    disasm = argv[1]
    update = "--update" in argv[2:]
    names = [a for a in argv[2:] if a != "--update"]
    if not names:
        names = sorted(f[:-3] for f in os.listdir(CASES) if f.endswith(".py"))
    failed = 0
    for name in names:
        got = listing(disasm, name)
        exp_path = os.path.join(CASES, name + ".exp")
        if update:
            with open(exp_path, "w") as f:
                f.write(got)
            print("updated", name)
            continue
        try:
            with open(exp_path) as f:
                want = f.read()
        except FileNotFoundError:
            print("%s: no %s.exp (run with --update)" % (name, name))
            failed += 1
            continue
        if got != want:
            failed += 1
            print("%s: listing differs" % name)
            sys.stdout.writelines(difflib.unified_diff(want.splitlines(True), got.splitlines(True),
                                                       name + ".exp", name + " (now)"))
        else:
            print("%s: ok" % name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
