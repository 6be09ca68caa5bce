#!/usr/bin/python3
"""Compile speed of a large generated module: the firmware's compiler (through the disasm
tool, parse + compile per run) against /usr/bin/python3's compile() in the same run, and
the heap the compile needs.

    bench_compile.py DISASM [--functions N] [--runs N] [--heap BYTES]

Prints seconds per compile for both, their ratio, the heap taken by one parse + compile
with collection off (everything allocated and not explicitly freed), and the smallest GC
heap in which the module still parses and compiles (found by bisection: the peak of live
heap, to within 1 KiB).
"""
import os
import subprocess
import sys
import tempfile
import time

TEMPLATE = '''
def func_{i}(a, b=1, *args, key=None, **kw):
    """A doc string that is longer than ten bytes."""
    total = 0
    for k in range(a):
        if k % 3 == 0 and b:
            total += k * b
        elif k > 100:
            break
        else:
            total -= 1
    items = [x * 2 for x in args if x]
    table = {{'n': {i}, 'b': b, 'k': key}}
    try:
        value = table['n'] + len(items)
    except KeyError as e:
        value = -1
    finally:
        total += 1
    def inner(y):
        return y + total + a
    while total > 1000:
        total //= 2
    return inner(value), 1.5, (1, 2, 3), "text {i}"

class Class_{i}(object):
    attr = {i}
    def method(self, x):
        return self.attr + x
'''


def make_module(n):
    return "".join(TEMPLATE.format(i=i) for i in range(n)) + "\nresult = func_0(10)\n"


def run_tool(disasm, path, *args, timeout=600):
    try:
        proc = subprocess.run([disasm, *args, path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return -1, ""
    return proc.returncode, proc.stdout.decode()


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    disasm = argv[1]
    n = 200
    runs = 20
    heap = 2 * 1024 * 1024
    if "--heap" in argv:
        heap = int(argv[argv.index("--heap") + 1])
    if "--functions" in argv:
        n = int(argv[argv.index("--functions") + 1])
    if "--runs" in argv:
        runs = int(argv[argv.index("--runs") + 1])
    src = make_module(n)
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(src)
        path = f.name
    try:
        lines = src.count("\n")
        print("module: %d functions and classes, %d lines, %d bytes" % (2 * n, lines, len(src)))
        rc, out = run_tool(disasm, path, "--repeat", str(runs), "--heap", str(heap))
        if rc != 0:
            print(out)
            return 1
        fig = dict(line.split() for line in out.splitlines() if line)
        ours = float(fig["seconds_per_run"])
        allocated = int(fig["heap_used_per_run"])
        # CPython in the same run: compile() of the same text.
        compile(src, path, "exec")
        t0 = time.perf_counter()
        for _ in range(runs):
            compile(src, path, "exec")
        cpython = (time.perf_counter() - t0) / runs
        print("firmware compiler: %.2f ms per compile (parse + compile)" % (ours * 1e3))
        print("CPython compile(): %.2f ms per compile (%s)" % (cpython * 1e3, sys.executable))
        print("ratio (firmware / CPython): %.2f" % (ours / cpython))
        print("heap taken per parse + compile with collection off: %d bytes" % allocated)
        # The smallest heap that still compiles it.
        lo, hi = 16 * 1024, heap
        while hi - lo > 1024:
            mid = (lo + hi) // 2
            rc, _ = run_tool(disasm, path, "--check", "--heap", str(mid), timeout=120)
            if rc == 0:
                hi = mid
            else:
                lo = mid
        print("smallest heap that compiles it: %d bytes (%.1f KiB)" % (hi, hi / 1024))
    finally:
        os.unlink(path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
