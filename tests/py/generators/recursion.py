# cpython
# Generator frames live on the heap: endless delegation ends in RuntimeError when the
# native stack runs low, and the program goes on afterwards.
def rec():
    yield from rec()


def drive():
    yield next(drive())


for make in [rec, drive]:
    try:
        next(make())
    except RuntimeError as e:
        print(make.__name__, isinstance(e, RuntimeError))


def deep(n):
    if n:
        yield from deep(n - 1)
    else:
        yield 'bottom'


print(list(deep(20)), sum(1 for _ in deep(5)))
