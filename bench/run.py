#!/usr/bin/python3
"""Benchmarks: brindle against CPython (/usr/bin/python3), measured in the same run.

Every benchmark is run alternately on CPython and on each brindle build found (i386
and x86-64), several times; the table shows median wall-clock times, the ratio
brindle/CPython, their geometric mean, the peak resident memory of each process
(from wait4's rusage) and the start-up time of an empty program.  The outputs (check
lines) of all interpreters must match; a mismatch is reported and that benchmark's
ratio is left out of the geometric mean.  See bench/README.md for how to read it.
"""
import argparse
import math
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


LAUNCHER = None   # path of the small fork/exec helper (see _launch.c), when it builds


def build_launcher(tmpdir):
    """Compile _launch.c; returns its path or None (then RSS includes this script's)."""
    exe = os.path.join(tmpdir, "launch")
    for extra in (["-static"], []):
        try:
            r = subprocess.run(["cc", "-O2", *extra, "-o", exe, os.path.join(HERE, "_launch.c")],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except OSError:
            return None
        if r.returncode == 0:
            return exe
    return None


TIMEOUT = 300.0  # seconds before a run is killed (--timeout)


def measure(cmd, cwd):
    """Run `cmd`; (seconds, peak RSS in KiB, exit status, stdout bytes). A run that
    exceeds TIMEOUT is killed with its process group and reports status -9."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        full = [LAUNCHER, *cmd] if LAUNCHER else cmd
        t0 = time.perf_counter()
        p = subprocess.Popen(full, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                             start_new_session=True)
        timer = threading.Timer(TIMEOUT, lambda: os.killpg(p.pid, signal.SIGKILL))
        timer.start()
        _, status, ru = os.wait4(p.pid, 0)
        timer.cancel()
        elapsed = time.perf_counter() - t0
        p.returncode = code = os.waitstatus_to_exitcode(status)
        if code == -signal.SIGKILL:
            try:
                os.killpg(p.pid, signal.SIGKILL)   # the launcher's child, if still there
            except OSError:
                pass
            return elapsed, ru.ru_maxrss, -9, b""
        rss = ru.ru_maxrss
        if LAUNCHER:
            err.seek(0)
            tail = err.read().rsplit(b"launch: ", 1)
            if len(tail) == 2:
                fields = dict(f.split(b"=") for f in tail[1].split())
                rss, code = int(fields[b"maxrss"]), int(fields[b"status"])
        out.seek(0)
        return elapsed, rss, code, out.read()


def has_direct_mode(exe):
    try:
        p = subprocess.run([exe, "--help"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, timeout=20)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return b"--run" in p.stdout


class Interp:
    def __init__(self, name, argv_for, available=True, note=""):
        self.name, self.argv_for, self.available, self.note = name, argv_for, available, note


def brindle_interp(name, exe, args):
    def argv(script):
        # Direct mode with options: brindle run OPTION... FILE
        return [exe, "run", "--ram", str(args.ram), "--pystack", str(args.pystack),
                *args.brindle_arg, script]
    if not exe:
        return Interp(name, argv, False, "no binary")
    if not os.access(exe, os.X_OK):
        return Interp(name, argv, False, "%s not found" % exe)
    if not has_direct_mode(exe):
        return Interp(name, argv, False, "no direct mode (--run) yet")
    return Interp(name, argv, True)


def fmt_time(t):
    return "-" if t is None else "%.3f" % t


def fmt_ratio(r):
    return "-" if r is None else "%.2f" % r


def fmt_mem(kib):
    return "-" if kib is None else "%.1f" % (kib / 1024.0)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--python", default="/usr/bin/python3",
                    help="reference CPython (default: Debian's optimised /usr/bin/python3)")
    ap.add_argument("--brindle-i386", default=os.path.join(ROOT, "build", "i386", "brindle"))
    ap.add_argument("--brindle-x64", default=os.path.join(ROOT, "build", "x64", "brindle"))
    ap.add_argument("--brindle-arg", action="append", default=[],
                    help="extra option for brindle's direct mode, before the file (repeatable), "
                         "e.g. --brindle-arg=--heap --brindle-arg=65536")
    ap.add_argument("--ram", type=int, default=16 * 1024 * 1024,
                    help="outer-heap RAM given to brindle (--ram), default 16 MiB")
    ap.add_argument("--pystack", type=int, default=64 * 1024,
                    help="Python frame stack given to brindle (--pystack), default 64 KiB")
    ap.add_argument("-n", "--repeat", type=int, default=5, help="runs per benchmark and interpreter")
    ap.add_argument("--startup-repeat", type=int, default=20)
    ap.add_argument("--timeout", type=float, default=300.0, help="seconds before a run is killed")
    ap.add_argument("select", nargs="*", help="only these benchmarks (names without .py)")
    args = ap.parse_args()

    names = sorted(f[:-3] for f in os.listdir(HERE)
                   if f.endswith(".py") and f != "run.py" and not f.startswith("_"))
    if args.select:
        names = [n for n in names if n in args.select]
    tmp = tempfile.TemporaryDirectory(prefix="brindle-bench-")
    global LAUNCHER, TIMEOUT
    LAUNCHER = build_launcher(tmp.name)
    TIMEOUT = args.timeout
    cpy = Interp("CPython", lambda s: [args.python, s])
    brindles = [brindle_interp("i386", args.brindle_i386, args),
                brindle_interp("x64", args.brindle_x64, args)]
    live = [cpy] + [b for b in brindles if b.available]

    print("CPython: %s" % args.python)
    for b in brindles:
        print("brindle %-5s %s" % (b.name + ":", "available" if b.available else "unavailable (%s)" % b.note))
    print("%d runs per benchmark, median; times in seconds, memory = peak RSS in MiB" % args.repeat)
    if not LAUNCHER:
        print("note: no C compiler for bench/_launch.c: peak RSS includes this script's own")
    print()

    cols = ["benchmark", "CPython"]
    for b in brindles:
        cols += [b.name, "ratio"]
    cols += ["CPy MiB"] + ["%s MiB" % b.name for b in brindles]
    widths = [12] + [8] * (len(cols) - 1)
    line = lambda cells: "  ".join(str(c).rjust(w) if i else str(c).ljust(w)
                                   for i, (c, w) in enumerate(zip(cells, widths)))
    print(line(cols))
    ratios = {b.name: [] for b in brindles}
    problems = []
    for name in names:
        script = name + ".py"
        times = {i.name: [] for i in live}
        mem = {i.name: 0 for i in live}
        outs = {}
        for _ in range(args.repeat):
            for interp in live:              # alternate the interpreters run by run
                t, rss, code, out = measure(interp.argv_for(script), HERE)
                times[interp.name].append(t)
                mem[interp.name] = max(mem[interp.name], rss)
                if code != 0:
                    problems.append("%s on %s: exit status %d" % (name, interp.name, code))
                outs.setdefault(interp.name, out)
                if out != outs[interp.name]:
                    problems.append("%s on %s: output changed between runs" % (name, interp.name))
        med = {k: statistics.median(v) for k, v in times.items()}
        ref = outs["CPython"]
        row = [name, fmt_time(med["CPython"])]
        for b in brindles:
            if not b.available:
                row += ["-", "-"]
                continue
            if outs[b.name] != ref:
                problems.append("%s on %s: check line differs: %r vs CPython %r"
                                % (name, b.name, outs[b.name][:80], ref[:80]))
                row += [fmt_time(med[b.name]), "diff"]
                continue
            r = med[b.name] / med["CPython"]
            ratios[b.name].append(r)
            row += [fmt_time(med[b.name]), fmt_ratio(r)]
        row += [fmt_mem(mem["CPython"])] + [fmt_mem(mem[b.name]) if b.available else "-" for b in brindles]
        print(line(row))
        sys.stdout.flush()
    geo = [""] * 2
    for b in brindles:
        rs = ratios[b.name]
        g = math.exp(sum(math.log(r) for r in rs) / len(rs)) if rs else None
        geo += ["", fmt_ratio(g)]
    print(line(["geomean"] + geo[1:] + [""] * (1 + len(brindles))))

    # Start-up: an empty program, against `python3 -c pass`.
    empty = os.path.join(tmp.name, "empty.py")
    open(empty, "w").close()
    print()
    st_cpy = statistics.median(measure([args.python, "-c", "pass"], tmp.name)[0]
                               for _ in range(args.startup_repeat))
    print("start-up (empty program, median of %d): CPython -c pass %.1f ms"
          % (args.startup_repeat, st_cpy * 1000))
    for b in brindles:
        if not b.available:
            print("  brindle %-5s unavailable (%s)" % (b.name, b.note))
            continue
        runs = [measure(b.argv_for(empty), tmp.name) for _ in range(args.startup_repeat)]
        bad = [r for r in runs if r[2] != 0 or r[3]]
        if bad:
            problems.append("start-up on %s: exit status %d, output %r" % (b.name, bad[0][2], bad[0][3][:80]))
        st = statistics.median(r[0] for r in runs)
        print("  brindle %-5s %.1f ms (%.1fx faster), peak RSS %.1f MiB"
              % (b.name, st * 1000, st_cpy / st, max(r[1] for r in runs) / 1024.0))
    if problems:
        print()
        print("PROBLEMS:")
        for p in problems:
            print("  " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
