# cpython
# The console streams flush (their output is written through at once): flush() and
# print(..., flush=True) to them work.
import sys
print('before', end='')
print(sys.stdout.flush())
sys.stdout.write('written\n')
sys.stdout.flush()
print('to stdout', file=sys.stdout, flush=True)
print('sep', 'end', file=sys.stdout, sep='+', end='!\n', flush=True)
print(sys.stderr.flush())
for stream in [sys.stdout, sys.stderr]:
    print(hasattr(stream, 'flush'), callable(stream.flush))
