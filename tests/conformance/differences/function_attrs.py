# Functions carry no attribute dictionary: storing an attribute on one is refused.
def f():
    return 1
try:
    f.extra = "x"
    print("stored")
except AttributeError:
    print("AttributeError")
print(f.__name__, hasattr(f, "extra"))
