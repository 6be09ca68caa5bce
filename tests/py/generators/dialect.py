# This dialect's own generator rules, with expected output written from them: pend_throw,
# the printed forms, coroutines awaited through __await__, and no close() when the
# collector frees a suspended generator.
import gc


def gen():
    try:
        yield 1
    except KeyError as e:
        print('got', type(e).__name__, e.args)
        yield 2
    yield 3


g = gen()
print(next(g))
print(g.pend_throw(KeyError('k')))
print(next(g), next(g))

g = gen()
next(g)
g.pend_throw(KeyError('first'))
print(g.pend_throw(None) is not None)
print(next(g))

fresh = gen()
fresh.pend_throw(ValueError('at start'))
try:
    next(fresh)
except ValueError as e:
    print('ValueError', e)


def selfpend():
    yield me.pend_throw(None)


me = selfpend()
try:
    next(me)
except ValueError as e:
    print('ValueError', e)

text = repr(gen())
print(text.startswith("<generator object 'gen' at "), text.endswith('>'))

log = []


def guarded():
    try:
        yield 1
        yield 2
    finally:
        log.append('finally ran')


it = guarded()
next(it)
del it
gc.collect()
print('after collection', log)


async def add(a, b):
    return a + b


async def main():
    x = await add(1, 2)
    y = await add(x, 10)
    return y


coro = main()
text = repr(coro)
print(text.startswith("<coroutine object 'main' at "))
try:
    coro.send(None)
except StopIteration as e:
    print('coroutine result', e.value)
c2 = add(3, 4)
print(c2.__await__() is c2)
c2.close()
