#!/usr/bin/python3
"""Everything the compiler makes passes the loader's bytecode verifier: every .py file
under tests/ and bench/ is compiled with brindle-compile, written and loaded back
(`brindle-compile --check`), which verifies every function of the module. Files that do
not compile (the syntax-error cases) are skipped; not one compiled file may be refused."""
import argparse
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--compiler', required=True)
    args = ap.parse_args()
    files = []
    for top in ('tests', 'bench'):
        for root, dirs, names in os.walk(os.path.join(ROOT, top)):
            dirs.sort()
            files += [os.path.relpath(os.path.join(root, n), ROOT) for n in sorted(names) if n.endswith('.py')]
    ok = skipped = 0
    refused = []
    # A few hundred files per run of the tool.
    for i in range(0, len(files), 200):
        p = subprocess.run([args.compiler, '--check'] + files[i:i + 200], cwd=ROOT, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=300)
        for line in p.stdout.decode('utf-8', 'replace').splitlines():
            if line.startswith('ok '):
                ok += 1
            elif line.startswith('skipped '):
                skipped += 1
            elif line.startswith('refused '):
                refused.append(line)
        if p.returncode not in (0, 1):
            sys.stdout.write('brindle-compile --check failed (%d): %s\n' % (p.returncode, p.stderr.decode()))
            return 1
    print('%d files: %d verified, %d do not compile, %d refused' % (len(files), ok, skipped, len(refused)))
    for line in refused:
        print(line)
    # The corpus is most of the suite: a tool that checks nothing must not pass.
    if refused or ok + skipped != len(files) or ok < 200:
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
