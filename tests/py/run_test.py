#!/usr/bin/python3
"""Runs one Python test program in brindle's direct mode and compares what it printed
(stdout, then "[exit N]" when the exit status is not 0) with the expected-output file
next to it (NAME.py.exp; a missing file means: no output, exit status 0). Its stdin is
NAME.py.in when that file exists, else empty. A program whose
first line is "# cpython" is also run under the reference CPython, which must produce the
same expected output, so the oracle is checked too. Lines "# requires: CODE" at the top
name features the program needs beyond the interpreter core: when CODE fails in brindle
the test is skipped (exit status 77)."""
import argparse
import os
import subprocess
import sys


def run(cmd, cwd, stdin=b''):
    p = subprocess.run(cmd, cwd=cwd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    out = p.stdout.decode('utf-8', 'replace')
    if p.returncode != 0:
        out += '[exit %d]\n' % p.returncode
    return out, p.stderr.decode('utf-8', 'replace')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--brindle', required=True)
    ap.add_argument('--cpython', default='/usr/bin/python3')
    ap.add_argument('test')
    args = ap.parse_args()
    path = os.path.abspath(args.test)
    cwd, name = os.path.split(path)
    exp_path = path + '.exp'
    expected = ''
    if os.path.exists(exp_path):
        with open(exp_path, encoding='utf-8') as f:
            expected = f.read()
    stdin = b''
    if os.path.exists(path + '.in'):
        with open(path + '.in', 'rb') as f:
            stdin = f.read()
    with open(path, encoding='utf-8') as f:
        header = [line.strip() for line in f.readlines()[:8]]
    first = header[0] if header else ''
    for line in header:
        if line.startswith('# requires: '):
            code = line[len('# requires: '):]
            p = subprocess.run([args.brindle, 'run', '-c', code], cwd=cwd, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, timeout=60)
            if p.returncode != 0:
                print('skipped: brindle cannot run %r yet' % code)
                return 77
    ok = True
    # "# brindle-args: OPTIONS" gives the direct mode options before the file.
    extra = []
    for line in header:
        if line.startswith('# brindle-args: '):
            extra = line[len('# brindle-args: '):].split()
    got, err = run([args.brindle, 'run'] + extra + [name], cwd, stdin)
    if got != expected:
        ok = False
        sys.stdout.write('brindle output differs for %s\n--- expected\n%s--- got\n%s--- stderr\n%s' %
                         (name, expected, got, err))
    if first == '# cpython':
        got, err = run([args.cpython, name], cwd, stdin)
        if got != expected:
            ok = False
            sys.stdout.write('CPython output differs for %s\n--- expected\n%s--- got\n%s--- stderr\n%s' %
                             (name, expected, got, err))
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
