#!/usr/bin/python3
"""The .vlb round trip: the modules of tests/imports/vlb/ (every .py but main.py) are
compiled with brindle-compile and their sources removed; main.py must then print
main.py.exp, and with the sources instead of the compiled files the same (lines starting
with "file " name the .py files instead)."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(cmd, cwd):
    p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    out = p.stdout.decode('utf-8', 'replace')
    if p.returncode != 0:
        out += '[exit %d]\n' % p.returncode
    return out, p.stderr.decode('utf-8', 'replace')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--brindle', required=True)
    ap.add_argument('--compiler', required=True)
    args = ap.parse_args()
    src = os.path.join(HERE, 'vlb')
    with open(os.path.join(src, 'main.py.exp'), encoding='utf-8') as f:
        expected = f.read()
    ok = True
    with tempfile.TemporaryDirectory() as tmp:
        py_dir = os.path.join(tmp, 'py')
        vlb_dir = os.path.join(tmp, 'vlb')
        shutil.copytree(src, py_dir)
        shutil.copytree(src, vlb_dir)
        for root, _, files in os.walk(vlb_dir):
            for name in files:
                path = os.path.join(root, name)
                rel = os.path.relpath(path, vlb_dir)
                if not name.endswith('.py') or rel == 'main.py':
                    continue
                p = subprocess.run([args.compiler, '--name', rel, path], stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
                if p.returncode != 0:
                    sys.stdout.write('brindle-compile failed for %s:\n%s' % (rel, p.stdout.decode()))
                    return 1
                os.remove(path)
        got, err = run([args.brindle, '--run', 'main.py'], vlb_dir)
        if got != expected:
            ok = False
            sys.stdout.write('compiled modules: output differs\n--- expected\n%s--- got\n%s--- stderr\n%s' %
                             (expected, got, err))
        expected_py = ''.join(line.replace('.vlb', '.py') if line.startswith('file ') else line
                              for line in expected.splitlines(True))
        got, err = run([args.brindle, '--run', 'main.py'], py_dir)
        if got != expected_py:
            ok = False
            sys.stdout.write('source modules: output differs\n--- expected\n%s--- got\n%s--- stderr\n%s' %
                             (expected_py, got, err))
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
