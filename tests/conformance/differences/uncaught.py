# exit: 1
def f(n):
    if n == 0:
        raise ValueError("bad value")
    return f(n - 1)
print("start")
f(1)
