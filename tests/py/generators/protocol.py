# cpython
# Generators: iteration, return values carried by StopIteration, send, throw, close,
# yield from, the just-started and already-executing rules, StopIteration conversion.
def count(n):
    i = 0
    while i < n:
        yield i
        i += 1
    return 'done'


print(list(count(4)), sum(count(5)), [x * x for x in count(3)])
g = count(1)
print(next(g))
try:
    next(g)
except StopIteration as e:
    print('StopIteration', e.value, e.args)
try:
    next(g)
except StopIteration as e:
    print('finished', e.args)
print(next(count(0), 'default'))


def five():
    return 5
    yield


try:
    next(five())
except StopIteration as e:
    print('value', e.value)
for _ in five():
    pass
print('loop ended')


def echo():
    got = []
    while True:
        v = yield len(got)
        if v is None:
            return got
        got.append(v)


e = echo()
try:
    e.send(1)
except TypeError as ex:
    print('TypeError', ex)
print(e.send(None), e.send('a'), e.send('b'))
try:
    e.send(None)
except StopIteration as ex:
    print('returned', ex.value)


def catcher():
    while True:
        try:
            yield 'ready'
        except ValueError as ex:
            print('caught', type(ex).__name__, ex.args)


c = catcher()
print(next(c))
print(c.throw(ValueError))
print(c.throw(ValueError, ValueError('x')))
try:
    c.throw(KeyError('k'))
except KeyError as ex:
    print('propagated', ex.args)
print(list(c))


def raises_stop():
    yield 1
    raise StopIteration('inside')


r = raises_stop()
next(r)
try:
    next(r)
except RuntimeError as ex:
    print('RuntimeError', ex)


def selfish():
    yield next(me)


me = selfish()
try:
    next(me)
except ValueError as ex:
    print('ValueError', ex)


def with_finally():
    try:
        yield 1
        yield 2
    finally:
        print('cleanup')


f = with_finally()
print(next(f))
print(f.close(), f.close())
print(list(f))
print(with_finally().close())


def stubborn():
    try:
        yield 1
    except GeneratorExit:
        yield 'ignored'


s = stubborn()
next(s)
try:
    s.close()
except RuntimeError as ex:
    print('RuntimeError', ex)


def converts():
    try:
        yield 1
    except GeneratorExit:
        raise ValueError('from close')


cv = converts()
next(cv)
try:
    cv.close()
except ValueError as ex:
    print('ValueError', ex)


def inner():
    x = yield 'i1'
    print('inner got', x)
    yield 'i2'
    return 'inner result'


def outer():
    r = yield from inner()
    print('outer got', r)
    yield from [10, 11]
    yield from range(2)


o = outer()
print(next(o), o.send('sent'), next(o), next(o), list(o))


def delegating_close():
    try:
        yield from with_finally()
    finally:
        print('outer cleanup')


dc = delegating_close()
next(dc)
dc.close()


def args_checked(a, b=2, *rest, key=None):
    yield (a, b, rest, key)


print(next(args_checked(1)), next(args_checked(1, 3, 4, key='k')))
try:
    args_checked()
except TypeError:
    print('TypeError at the call')


def closure(base):
    def g():
        for i in range(3):
            yield base + i
    return g


print(list(closure(10)()))


class Tree:
    def __init__(self, v, kids=()):
        self.v = v
        self.kids = kids

    def walk(self):
        yield self.v
        for k in self.kids:
            yield from k.walk()


print(list(Tree(1, [Tree(2, [Tree(3)]), Tree(4)]).walk()))
gen_exp = (x + 1 for x in range(3))
print(list(gen_exp), list(gen_exp))
