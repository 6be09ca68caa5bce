# str.format and f-strings: field numbering, keywords, conversions, alignment, fill,
# sign, width, precision, grouping, integer bases.
print("{1}{0}".format("a", "b"), "{}{}".format(1, 2), "{0}{0}".format("x"), "{a}-{b}".format(a=1, b=2))
print("{:>{w}}|".format("x", w=3), "{:{f}^{w}}".format("mid", f="*", w=9), "{{}}".format(), "{{{}}}".format(5))
print("{!r}".format("x"), "{!s}".format("y"), "{!r:>6}".format("q"), "{0!r}{0!s}".format("z"))
print("{:<6}|{:>6}|{:^6}|{:^7}|".format("ab", "ab", "ab", "ab"), "{:*<5}{:->5}{:_^5}".format(1, 2, 3))
print("{:d} {:5d} {:<5d}| {:05d} {:+d} {:+d} {: d} {:=+6d}".format(7, 7, 7, 7, 7, -7, 7, 7))
print("{:x} {:X} {:#x} {:#X} {:o} {:#o} {:b} {:#b} {:08b} {:#010x}".format(255, 255, 255, 255, 8, 8, 5, 5, 5, 255))
print("{:,} {:,} {:_} {:,d} {:_x} {:_b}".format(1234567, -1000, 10**9, 2**40, 0xdeadbeef, 255))
print("{:c}{:c}".format(72, 105), "{:n}".format(123), "{:10,}|".format(1234567), "{:>10,}|".format(-98765))
print("{:.2f} {:8.3f}| {:<8.1f}| {:+.1f} {:08.3f} {:.0f} {:%} {:.1%}".format(3.14159, 2.5, 0.375, 1.5, -3.14159, 2.75, 0.5, 0.125))
print("{:e} {:.2e} {:E} {:g} {:g} {:G} {:.3g} {}".format(1.5, 12345.0, 0.5, 0.0001, 1e-05, 1e-10, 0.5, 2.5))
print("{:s} {:>5s}| {:.2s} {:10.3s}|".format("abc", "ab", "xyz", "hello"))
print("{} {} {}".format(None, True, [1, "a"]), "{:>6}|".format(str(None)), "{:^9}|".format(str((1, 2))))
print("{0:>{1}}|{2:<{1}}|".format("r", 4, "l"), "{:{}}|".format("w", 4), "{:{}.{}f}".format(3.14159, 7, 3))
x, y, name = 5, 2.5, "ann"
print(f"{x} {y} {name} {x + 1} {name.upper()} {x * 2:>4} {y:.2f} {name!r} {name:^7}|")
print(f"{'lit'} {[1, 2][1]} {{braces}} {x:#x} {x:b} {x:03d} {-x:+d}", f"", f"plain")
print(f"{x}" f"{y}" "tail", f"{x!s:>3}|", f"{ {'k': 1}['k'] }", f"{'a' if x > 3 else 'b'}")
d = {"k": "v"}
print(f"{d['k']}", f"{len(d)}", f"{x:>5}|")
for fmt, args, kw in [("{}{1}", (1, 2), {}), ("{1}{}", (1, 2), {}), ("{2}", (1,), {}),
                      ("{", (), {}), ("}", (), {}), ("{:=5}", ("x",), {}), ("{!x}", (1,), {}),
                      ("{:+s}", ("x",), {}), ("{:d}", ("x",), {}), ("{:s}", (1,), {}), ("{a}", (), {}),
                      ("{:x}", (1.5,), {})]:
    try:
        fmt.format(*args, **kw)
        print(repr(fmt), "no error")
    except (ValueError, IndexError, KeyError, TypeError) as e:
        print(repr(fmt), type(e).__name__)
