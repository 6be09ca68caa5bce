#!/usr/bin/python3
"""Conformance runner: the same Python programs under CPython and under brindle.

Layout (next to this script):
  <feature>/*.py       programs whose output and exit status must be identical under
                       /usr/bin/python3 (CPython 3.11, the oracle) and `brindle --run`;
  differences/*.py     programs that show a deliberate difference of the dialect, each
  differences/*.exp    with its expected brindle output written by hand from the
                       dialect's own rules.
A first line "# exit: N" in a .py gives its expected exit status (default 0).

Modes:
  run.py --brindle PATH     run every program under both interpreters and compare
                            stdout and exit status; print the first differing line of
                            each failing program.
  run.py --python-only      check that every corpus program uses only what the board
                            has (its modules, built-in names and str methods, no
                            syntax it lacks), runs cleanly under CPython (expected exit
                            status, nothing on stderr, some output), and that every
                            difference test is consistent (.exp present and well formed,
                            the program compiles, and CPython's output really differs).
  run.py --brindle PATH --auto
                            as --brindle when `PATH --help` mentions --run, otherwise
                            --python-only with a note that brindle has no direct mode yet.

Programs run with their own directory as the working directory and their bare file
name as the argument, so that both interpreters see the same paths.  Brindle runs as
`brindle --run FILE`; with --brindle-arg options (such as --ram 1M) it runs as
`brindle run OPTION... FILE`.

The last line is "N passed, M failed" (", K skipped" only when a program could not be
run at all; every skip is listed with its reason).
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DIFF_DIR = "differences"
EXIT_RE = re.compile(rb"^#\s*exit:\s*(-?\d+)\s*$")


def find_programs(root, selectors):
    """(feature, path) for every program, sorted; `selectors` filter by substring."""
    progs = []
    for feature in sorted(os.listdir(root)):
        fdir = os.path.join(root, feature)
        if not os.path.isdir(fdir) or feature.startswith((".", "_")):
            continue
        for name in sorted(os.listdir(fdir)):
            if not name.endswith(".py") or name.startswith("_"):
                continue
            rel = feature + "/" + name
            if selectors and not any(s in rel for s in selectors):
                continue
            progs.append((feature, os.path.join(fdir, name)))
    return progs


def run(cmd, path, timeout):
    """Run `cmd` in the program's directory; (exit status, stdout, stderr, note)."""
    try:
        p = subprocess.run(cmd, cwd=os.path.dirname(path), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return p.returncode, p.stdout, p.stderr, None
    except subprocess.TimeoutExpired as e:
        return None, e.stdout or b"", e.stderr or b"", "timed out after %g s" % timeout
    except OSError as e:
        return None, b"", b"", "could not start: %s" % e


def run_brindle(args, path):
    # Direct mode: `brindle --run FILE`, or `brindle run OPTION... FILE` with options.
    if args.brindle_arg:
        cmd = [args.brindle, "run", *args.brindle_arg, os.path.basename(path)]
    else:
        cmd = [args.brindle, "--run", os.path.basename(path)]
    return run(cmd, path, args.timeout)


def run_python(args, path):
    return run([args.python, "-X", "utf8", os.path.basename(path)], path, args.timeout)


def show(b):
    return repr(b.decode("utf-8", "backslashreplace"))


def first_difference(expected, got):
    """A short description of the first line where two outputs differ."""
    if expected.replace(b"\n", b"\r\n") == got:
        return "line endings differ: brindle wrote CRLF"
    if expected.rstrip(b"\n") == got.rstrip(b"\n"):
        return "outputs differ only in the newlines at the end"
    el, gl = expected.split(b"\n"), got.split(b"\n")
    for i in range(max(len(el), len(gl))):
        e = el[i] if i < len(el) else None
        g = gl[i] if i < len(gl) else None
        if e != g:
            if e is None:
                return "line %d: extra output %s" % (i + 1, show(g))
            if g is None:
                return "line %d: output ends; expected %s" % (i + 1, show(e))
            if i == len(el) - 1 and e == b"":
                return "line %d: extra output %s" % (i + 1, show(g))
            if i == len(gl) - 1 and g == b"":
                return "line %d: output ends; expected %s" % (i + 1, show(e))
            return "line %d:\n      expected %s\n      got      %s" % (i + 1, show(e), show(g))
    return "outputs differ"


def expected_exit(path):
    with open(path, "rb") as f:
        first = f.readline().strip()
    m = EXIT_RE.match(first)
    return int(m.group(1)) if m else 0


# What a corpus program may use: the board's modules and built-in names. A program
# that needs anything else belongs in differences/ (or the dialect lacks it).
BOARD_MODULES = {"math", "struct", "json", "collections", "io", "array", "errno", "sys"}
BOARD_BUILTINS = set("""
    abs all any bin callable compile chr delattr dir divmod eval exec getattr setattr globals
    hasattr hash help hex id input isinstance issubclass iter len locals max min next oct open
    ord pow print repr round sorted sum __import__ __build_class__ __name__
    bool bytes bytearray complex dict enumerate filter float frozenset int list map memoryview
    object property range reversed set slice str super tuple type zip classmethod staticmethod
    Ellipsis NotImplemented None True False
    BaseException ArithmeticError AssertionError AttributeError EOFError Exception
    GeneratorExit ImportError IndentationError IndexError KeyboardInterrupt KeyError
    LookupError MemoryError NameError NotImplementedError OSError TimeoutError
    ConnectionError BrokenPipeError OverflowError RuntimeError StopAsyncIteration
    StopIteration SyntaxError SystemExit TypeError UnicodeError ValueError
    ZeroDivisionError Warning FutureWarning""".split())
MISSING_STR_METHODS = set("""
    title capitalize swapcase zfill ljust rjust expandtabs casefold isalnum isnumeric
    isdecimal isidentifier isprintable istitle removeprefix removesuffix translate
    maketrans""".split())


def lint(src, path):
    """Uses of things the dialect lacks, as 'line N: ...' texts (empty when clean)."""
    import ast
    import builtins
    tree = ast.parse(src, path)
    bound = set()
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.ClassDef)):
            bound.add(node.name)
        elif isinstance(node, ast.Name) and isinstance(node.ctx, (ast.Store, ast.Del)):
            bound.add(node.id)
        elif isinstance(node, ast.arg):
            bound.add(node.arg)
        elif isinstance(node, ast.alias):
            bound.add((node.asname or node.name).split(".")[0])
    out = []
    for node in ast.walk(tree):
        line = getattr(node, "lineno", 0)
        if isinstance(node, ast.Import):
            mods = [a.name.split(".")[0] for a in node.names]
        elif isinstance(node, ast.ImportFrom):
            mods = [(node.module or "").split(".")[0]] if node.level == 0 else []
        else:
            mods = []
        for m in mods:
            if m not in BOARD_MODULES:
                out.append("line %d: module %s is not on the board" % (line, m))
        if (isinstance(node, ast.Name) and isinstance(node.ctx, ast.Load)
                and node.id not in bound and hasattr(builtins, node.id)
                and node.id not in BOARD_BUILTINS):
            out.append("line %d: built-in %s does not exist on the board" % (line, node.id))
        if isinstance(node, ast.Call):
            f = node.func
            name = f.id if isinstance(f, ast.Name) else None
            if isinstance(f, ast.Attribute) and f.attr in MISSING_STR_METHODS:
                out.append("line %d: str method %s does not exist on the board" % (line, f.attr))
            if name == "pow" and len(node.args) == 3:
                out.append("line %d: 3-argument pow" % line)
            if name in ("next", "iter") and len(node.args) == 2 and name not in bound:
                out.append("line %d: 2-argument %s" % (line, name))
            if name == "sorted" and len(node.args) > 1:
                out.append("line %d: sorted with a positional key" % line)
        if isinstance(node, ast.Dict) and any(k is None for k in node.keys):
            out.append("line %d: ** in a dict display" % line)
        if isinstance(node, ast.Set) and any(isinstance(e, ast.Starred) for e in node.elts):
            out.append("line %d: * in a set display" % line)
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef, ast.Lambda)) and node.args.posonlyargs:
            out.append("line %d: positional-only parameters" % line)
        if type(node).__name__ in ("Match", "TryStar"):
            out.append("line %d: %s statement" % (line, type(node).__name__))
    # A line that tests the error on purpose says so with a "# lint: ok" comment.
    allowed = {i + 1 for i, text in enumerate(src.decode("utf-8", "replace").splitlines())
               if "# lint: ok" in text}
    out = [t for t in set(out) if int(t.split()[1].rstrip(":")) not in allowed]
    return sorted(out, key=lambda t: int(t.split()[1].rstrip(":")))


class Result:
    def __init__(self, rel, status, detail=""):
        self.rel, self.status, self.detail = rel, status, detail


def check_python_only(args, feature, path):
    rel = feature + "/" + os.path.basename(path)
    if feature == DIFF_DIR:
        exp_path = path[:-3] + ".exp"
        if not os.path.exists(exp_path):
            return Result(rel, "fail", "no expected-output file " + os.path.basename(exp_path))
        with open(exp_path, "rb") as f:
            exp = f.read()
        if not exp or not exp.endswith(b"\n"):
            return Result(rel, "fail", ".exp is empty or lacks its final newline")
        try:
            exp.decode("utf-8")
        except UnicodeDecodeError:
            return Result(rel, "fail", ".exp is not UTF-8")
        with open(path, "rb") as f:
            src = f.read()
        try:
            compile(src, path, "exec")
        except SyntaxError as e:
            return Result(rel, "fail", "does not compile: %s" % e)
        code, out, err, note = run_python(args, path)
        if note:
            return Result(rel, "fail", "CPython: " + note)
        if out == exp and code == expected_exit(path):
            return Result(rel, "fail", "CPython gives the expected output: not a difference")
        return Result(rel, "pass")
    with open(path, "rb") as f:
        problems = lint(f.read(), path)
    if problems:
        return Result(rel, "fail", "uses what the dialect lacks: " + "; ".join(problems[:10]))
    code, out, err, note = run_python(args, path)
    if note:
        return Result(rel, "fail", "CPython: " + note)
    if code != expected_exit(path):
        tail = err.decode("utf-8", "replace").strip().splitlines()[-1:] or [""]
        return Result(rel, "fail", "CPython exit status %d (expected %d): %s"
                      % (code, expected_exit(path), tail[0]))
    if err:
        return Result(rel, "fail", "CPython wrote to stderr: " + show(err[:200]))
    if not out:
        return Result(rel, "fail", "no output under CPython")
    return Result(rel, "pass")


def check_both(args, feature, path):
    rel = feature + "/" + os.path.basename(path)
    if feature == DIFF_DIR:
        exp_path = path[:-3] + ".exp"
        if not os.path.exists(exp_path):
            return Result(rel, "fail", "no expected-output file")
        with open(exp_path, "rb") as f:
            exp = f.read()
        exp_code = expected_exit(path)
    else:
        with open(path, "rb") as f:
            problems = lint(f.read(), path)
        if problems:
            return Result(rel, "fail", "uses what the dialect lacks: " + "; ".join(problems[:10]))
        exp_code, exp, err, note = run_python(args, path)
        if note or exp_code != expected_exit(path):
            return Result(rel, "fail", "reference run under CPython failed: %s"
                          % (note or "exit status %d" % exp_code))
    code, out, err, note = run_brindle(args, path)
    if note and code is None and not out and note.startswith("could not start"):
        return Result(rel, "skip", "brindle " + note)
    if note:
        return Result(rel, "fail", "brindle " + note + "; " + first_difference(exp, out))
    if out != exp:
        d = first_difference(exp, out)
        if code != exp_code:
            d += "\n      (exit status %d, expected %d)" % (code, exp_code)
        return Result(rel, "fail", d)
    if code != exp_code:
        return Result(rel, "fail", "exit status %d, expected %d" % (code, exp_code))
    return Result(rel, "pass")


def has_direct_mode(brindle):
    try:
        p = subprocess.run([brindle, "--help"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return b"--run" in p.stdout


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--brindle", help="the brindle program to test")
    ap.add_argument("--brindle-arg", action="append", default=[],
                    help="option for brindle's direct mode, e.g. --brindle-arg=--ram "
                         "--brindle-arg=1M (repeatable; runs `brindle run OPTION... FILE`)")
    ap.add_argument("--python", default="/usr/bin/python3", help="the reference CPython")
    ap.add_argument("--python-only", action="store_true",
                    help="check the corpus under CPython only")
    ap.add_argument("--auto", action="store_true",
                    help="fall back to --python-only when brindle has no --run")
    ap.add_argument("--root", default=HERE, help="corpus directory")
    ap.add_argument("-j", "--jobs", type=int, default=min(8, os.cpu_count() or 1))
    ap.add_argument("--timeout", type=float, default=20.0, help="seconds per program run")
    ap.add_argument("-v", "--verbose", action="store_true", help="list passing programs too")
    ap.add_argument("select", nargs="*", help="only programs whose feature/name contains one of these")
    args = ap.parse_args()

    python_only = args.python_only
    if not python_only:
        if not args.brindle:
            ap.error("give --brindle PATH or --python-only")
        args.brindle = os.path.abspath(args.brindle)
        if not os.access(args.brindle, os.X_OK):
            ap.error("%s is not an executable program" % args.brindle)
        if not has_direct_mode(args.brindle):
            if not args.auto:
                print("error: %s --help does not mention --run: brindle has no direct mode"
                      % args.brindle)
                return 2
            print("NOTE: %s has no direct mode yet (its --help does not mention --run);"
                  % args.brindle)
            print("NOTE: only checking the corpus against CPython (--python-only).")
            python_only = True
    if not os.access(args.python, os.X_OK):
        print("error: reference Python %s not found" % args.python)
        return 2

    progs = find_programs(args.root, args.select)
    if not progs:
        print("error: no programs selected")
        return 2
    check = check_python_only if python_only else check_both
    mode = "CPython only" if python_only else "CPython vs %s" % args.brindle
    print("conformance: %d programs, %s" % (len(progs), mode))
    with concurrent.futures.ThreadPoolExecutor(max(1, args.jobs)) as pool:
        results = list(pool.map(lambda fp: check(args, *fp), progs))

    passed = failed = skipped = 0
    for r in results:
        if r.status == "pass":
            passed += 1
            if args.verbose:
                print("PASS %s" % r.rel)
        elif r.status == "skip":
            skipped += 1
            print("SKIP %s: %s" % (r.rel, r.detail))
        else:
            failed += 1
            print("FAIL %s: %s" % (r.rel, r.detail))
    if failed or skipped or args.verbose:
        per = {}
        for r in results:
            feat = r.rel.split("/")[0]
            ok, total = per.get(feat, (0, 0))
            per[feat] = (ok + (r.status == "pass"), total + 1)
        print("by feature (passed/total): " + ", ".join("%s %d/%d" % (f, ok, n) for f, (ok, n) in sorted(per.items())))
    summary = "%d passed, %d failed" % (passed, failed)
    if skipped:
        summary += ", %d skipped" % skipped
    print(summary)
    return 0 if failed == 0 and skipped == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
