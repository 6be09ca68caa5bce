# math functions whose results are exact or printed with few digits.
import math
print(math.floor(2.5), math.ceil(2.5), math.floor(-2.5), math.ceil(-2.5), math.trunc(-2.7), math.trunc(2.7))
print(type(math.floor(1.5)).__name__, math.floor(3), math.ceil(-0.5), math.floor(2**40 + 0.5) == 2**40)
print(math.sqrt(16), math.sqrt(2.25), math.fabs(-3.5), math.copysign(2, -0.0), math.copysign(-3, 1), math.fmod(7, 3), math.fmod(-7, 3))
print(math.isnan(float("nan")), math.isinf(float("-inf")), math.isfinite(1.0), math.isfinite(float("inf")), math.isnan(1.0))
print(math.frexp(8.0), math.frexp(0.75), math.ldexp(0.75, 4), math.modf(2.5), math.modf(-1.25))
print("%.4f %.4f %.3f %.3f" % (math.pi, math.e, math.sin(math.pi / 6), math.cos(math.pi / 3)))
print("%.3f %.3f %.3f %.3f" % (math.exp(1), math.log(100, 10), math.log(math.e), math.atan2(1, 1) * 4))
print("%.2f %.2f %.3f %.3f %.3f" % (math.degrees(math.pi), math.radians(180), math.tan(0.5), math.asin(0.5), math.acos(0.5)))
print(math.pow(2, 10), math.pow(2, -1), math.exp(0), math.log(1), math.atan(0), math.sin(0), math.cos(0))
for bad in [lambda: math.sqrt(-1), lambda: math.log(0), lambda: math.log(-1)]:
    try:
        bad()
    except ValueError:
        print("ValueError")
