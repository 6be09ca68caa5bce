# requires: import io; io.StringIO().write('x')
# traceback.print_exception(file=...) writes through the stream; the text equals what
# format_exception returns.
import io
import traceback

def f():
    raise KeyError('in f')

try:
    f()
except KeyError as e:
    exc = e
out = io.StringIO()
print(traceback.print_exception(exc, file=out))
text = out.getvalue()
print(text, end='')
print(text == traceback.format_exception(exc)[0])
out = io.StringIO()
traceback.print_exception(exc, limit=-1, file=out, chain=False)
print(out.getvalue(), end='')
