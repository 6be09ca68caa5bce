# Coroutines driven by hand: await on objects with __await__, async with, async for,
# return values through StopIteration.
class Tick:
    def __init__(self, label):
        self.label = label
    def __await__(self):
        got = yield self.label
        return "resumed " + str(got)
async def worker(n):
    out = []
    for i in range(n):
        out.append(await Tick("t%d" % i))
    return out
co = worker(3)
print(co.send(None))
print(co.send("a"))
print(co.send("b"))
try:
    co.send("c")
except StopIteration as e:
    print("result", e.value)
class Resource:
    async def __aenter__(self):
        await Tick("enter")
        return "res"
    async def __aexit__(self, et, ev, tb):
        await Tick("exit")
        return False
class Countdown:
    def __init__(self, n):
        self.n = n
    def __aiter__(self):
        return self
    async def __anext__(self):
        if self.n == 0:
            raise StopAsyncIteration
        self.n -= 1
        await Tick("step")
        return self.n
async def main():
    log = []
    async with Resource() as r:
        log.append(r)
    async for v in Countdown(3):
        log.append(v)
    return log
def drive(coro):
    yielded = []
    try:
        while True:
            yielded.append(coro.send(None))
    except StopIteration as e:
        return yielded, e.value
print(drive(main()))
async def inner():
    return 7
async def outer():
    return await inner() + await inner()
print(drive(outer()))
