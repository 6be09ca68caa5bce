# In a dict display each value is evaluated before its key.
def k(x):
    print("key", x)
    return x
def v(x):
    print("value", x)
    return x
d = {k(1): v("a"), k(2): v("b")}
print(len(d))
