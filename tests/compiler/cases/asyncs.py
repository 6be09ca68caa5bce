# Asynchronous functions, await, async for and async with.
async def f(x):
    y = await x
    async for i in y:
        g(i)
    else:
        h()
    async with x as z:
        await z
    return y
