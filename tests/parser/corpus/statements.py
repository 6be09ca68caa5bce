import os
import os.path as osp, sys
from . import sibling
from ..pkg.mod import (name1 as n1,
                       name2,)
from ... import deep
from mod import *

@decorator
@decorator.with_args(1, key=2)
class Thing(Base, metaclass=Meta):
    """Doc string."""
    attr: int = 3

    def method(self, x, y, *, z=None):
        global counter
        counter += 1
        def inner():
            nonlocal x
            x = 2
        return inner

    async def coro(self):
        async with lock as held:
            await held
        async for item in source():
            yield item

try:
    risky()
except (ValueError, TypeError) as err:
    raise RuntimeError("bad") from err
except Exception:
    pass
else:
    ok = True
finally:
    cleanup()

while True:
    if a:
        break
    elif b:
        continue
    else:
        del a, b[0], c.d
for i, (j, k) in enumerate(pairs):
    assert i >= 0, "negative"
else:
    done = 1

with open('f') as fh, open('g') as gh:
    data = [line for line in fh if line.strip()]
    table = {k: v for k, v in zip(a, b)}
    gen = (x * x for x in range(10))
    nested = [[y for y in x] for x in data]

result = yield_value = None
def gen():
    x = yield
    y = yield from other()
    return x, y
if __debug__:
    checks = True
