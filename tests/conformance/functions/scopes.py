# Name resolution: locals, enclosing functions, globals, builtins (and shadowing
# them), class bodies (not visible from methods), del of globals, global declared in
# nested functions.
x = "global"
def read():
    return x
def shadow():
    x = "local"
    return x
def outer():
    x = "enclosing"
    def inner():
        return x
    return inner()
print(read(), shadow(), outer(), x)
def set_global():
    global x
    x = "changed"
set_global()
print(x)
def nested_global():
    def inner():
        global fresh
        fresh = "made"
    inner()
nested_global()
print(fresh)
def len(v):
    return "shadowed"
print(len([1, 2]))
del len
print(len([1, 2]))
class C:
    attr = 5
    doubled = attr * 2
    def method(self):
        try:
            return attr
        except NameError:
            return "class scope not visible"
print(C.doubled, C().method())
def counter():
    count = 0
    def inc():
        nonlocal count
        count += 1
        return count
    def get():
        return count
    return inc, get
inc, get = counter()
inc(); inc()
print(get())
def level1():
    v = 1
    def level2():
        def level3():
            nonlocal v
            v += 10
            return v
        return level3()
    r = level2()
    return r, v
print(level1())
g_only = 3
def uses_then_local():
    try:
        print(g_only)
    except NameError:
        print("NameError: assigned below, so local")
    g_only = 4
uses_then_local()
def default_bind(a=x):
    return a
x = "later"
print(default_bind())
lam = [lambda: i for i in range(3)]
print([f() for f in lam])
def gen_scope():
    y = 5
    return list(y * j for j in range(3))
print(gen_scope())
