#!/usr/bin/python3
"""Parsing speed: lines per second for a large generated module, the lexer and parser
(dumptree --bench) against /usr/bin/python3 measured in the same run.

Usage: bench_parse.py DUMPTREE [LINES] [RUNS] [NAMES]

CPython is timed twice: compile(src, 'exec') (parse, and compile to bytecode) and
ast.parse (parse only, to an AST), each best of RUNS in-process; the lexer and parser are
timed over RUNS parses of the same file in one dumptree process (tree freed and heap
collected after each). The generated module mixes definitions, control flow, calls,
literals of every kind, comprehensions and constant expressions. With NAMES, the
functions and classes reuse NAMES distinct names (as a real module reuses its
identifiers); by default every definition has a name of its own, so the run-time
interned-string pools grow with the file (their lookup is a linear scan).
"""

import os
import subprocess
import sys
import tempfile
import time


def generate(lines, names=0):
    parts = []
    n = 0
    k = 0
    while n < lines:
        i = k % names if names else k
        block = [
            "def function_%d(a, b=%d, *args, key=None, **kw):" % (i, i),
            "    '''Doc string of function %d.'''" % i,
            "    total = a + b * %d - (a // 3) %% 7" % i,
            "    if total > %d and not key:" % (i * 3),
            "        values = [x * x for x in range(total) if x % 2]",
            "    elif key is None or b in (1, 2, 3):",
            "        values = {'k%d': %d, 'name': \"text %d\"}" % (i, i, i),
            "    else:",
            "        values = None",
            "    for item in args:",
            "        total += item.attribute[0].method(key=item, flag=True)",
            "    while total > 0x%x:" % (i + 10),
            "        total -= 1.5e3",
            "    try:",
            "        result = f'{total} of {a!r:>10}'",
            "    except (ValueError, KeyError) as error:",
            "        raise RuntimeError('failed') from error",
            "    return total, values, 1 << 4, 2 ** 10",
            "",
            "class Class_%d(Base):" % i,
            "    attr = %d" % i,
            "    def method(self, x):",
            "        return self.attr + x if x else lambda y: y - 1",
            "",
        ]
        parts.extend(block)
        n += len(block)
        k += 1
    return "\n".join(parts) + "\n"


def best(fn, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def main():
    if len(sys.argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    dumptree = sys.argv[1]
    lines = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    names = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    src = generate(lines, names)
    nlines = src.count("\n")
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(src)
        path = f.name
    try:
        # Check that the file parses at all first.
        subprocess.run([dumptree, "--bench", "1", path], check=True, capture_output=True)
        out = subprocess.run([dumptree, "--bench", str(runs), path], check=True, capture_output=True,
                             text=True).stdout.split()
        ours_secs = float(out[out.index("seconds") + 1]) / runs
        import ast
        cpy_compile = best(lambda: compile(src, path, "exec"), runs)
        cpy_ast = best(lambda: ast.parse(src, path), runs)
    finally:
        os.unlink(path)
    ours = nlines / ours_secs
    print("generated module: %d lines, %d bytes, %s" % (nlines, len(src),
          "%d distinct definition names" % names if names else "a distinct name per definition"))
    print("lexer+parser (dumptree):   %10.0f lines/s  (%.4f s per parse, mean of %d)" % (ours, ours_secs, runs))
    print("CPython compile(exec):     %10.0f lines/s  (%.4f s, best of %d)  ratio %.2f" %
          (nlines / cpy_compile, cpy_compile, runs, ours / (nlines / cpy_compile)))
    print("CPython ast.parse:         %10.0f lines/s  (%.4f s, best of %d)  ratio %.2f" %
          (nlines / cpy_ast, cpy_ast, runs, ours / (nlines / cpy_ast)))
    print("(%s)" % sys.version.split()[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
