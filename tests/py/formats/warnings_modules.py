# warnings with the process-wide filter, and the small modules velin, __future__, io.
import warnings
warnings.warn("x")
warnings.warn("y", FutureWarning)
warnings.warn(message="z", category=Warning)
for args in (("x", ValueError), ("x", 5), (5,)):
    try:
        warnings.warn(*args)
        print('no error')
    except TypeError as e:
        print('TypeError', e)
warnings.simplefilter("error")
try:
    warnings.warn("as error", FutureWarning)
except FutureWarning as e:
    print('raised', type(e).__name__, e)
warnings.simplefilter("ignore")
warnings.warn("silent")
for action in ("default", "module", "once", "bogus"):
    try:
        warnings.simplefilter(action)
        print('accepted', action)
    except ValueError as e:
        print('ValueError', repr(str(e)))
warnings.warn("still silent")
warnings.simplefilter("always")
warnings.warn("loud again")
from velin import const
X = const(3)
print(const(3), X + 1, const('s'))
from __future__ import annotations
import __future__
print(__future__.annotations)
import io
print(io.StringIO is type(io.StringIO()), io.BytesIO(b'ab').read(), callable(io.open))
