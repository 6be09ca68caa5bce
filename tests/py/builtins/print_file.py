# cpython
# requires: import io
# print to a stream object given as file, with flush.
import io
buf = io.StringIO()
print('to', 'buffer', file=buf, sep='+', end='!', flush=True)
print(1, file=buf)
print(repr(buf.getvalue()))
print(file=buf)
print(repr(buf.getvalue()))
try:
    print(1, file=5)
except (TypeError, OSError, AttributeError):
    print('not a stream')
