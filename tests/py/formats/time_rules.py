# time on a board without a real-time clock: calendar conversion through struct_time,
# monotonic clocks, sleeping, and the limits of the supported range.
import time
t = time.localtime(946684800)
print(t)
print(t.tm_wday, t.tm_yday, t[0], len(t), tuple(t)[:3], isinstance(t, tuple))
print(time.localtime(951782400)[:3], time.localtime(1709251199)[:6], time.localtime(4102444799.9)[:6])
print(time.mktime((2020, 13, 1, 0, 0, 0, 0, 0, -1)) == time.mktime((2021, 1, 1, 0, 0, 0, 0, 0, -1)))
print(time.mktime((2000, 3, 0, 24, -1, 61, 0, 0, 0)), time.mktime(time.localtime(1234567890)))
print(time.struct_time((2001, 2, 3, 4, 5, 6, 7, 8, 9)).tm_min)
for f in (lambda: time.localtime(946684799), lambda: time.localtime(), lambda: time.time(), lambda: time.sleep(-1),
          lambda: time.mktime((1999, 1, 1, 0, 0, 0, 0, 0, 0)), lambda: time.mktime((1, 2)),
          lambda: time.struct_time((1, 2)), lambda: time.sleep(5e6), lambda: time.sleep(float('nan'))):
    try:
        f()
        print('no error')
    except Exception as e:
        print(type(e).__name__, e)
a = time.monotonic_ns()
m = time.monotonic()
time.sleep(0.05)
b = time.monotonic_ns()
print(45000000 <= b - a < 2000000000, time.monotonic() >= m)
