# cpython
# str.format: numbering, keywords, conversions, nested formats, the format grammar per argument
# kind, and the errors; f-strings go through the same code.
# str methods, one table per method: each row is called and its result (or the type of
# the exception it raises) printed.
# Prints a row's result, or the family of the exception it raises (the dialect raises the
# base UnicodeError for decoding errors).
def show(label, f):
    try:
        r = repr(f())
    except UnicodeError:
        r = '<UnicodeError>'
    except KeyError:
        r = '<KeyError>'
    except IndexError:
        r = '<IndexError>'
    except ValueError:
        r = '<ValueError>'
    except TypeError:
        r = '<TypeError>'
    except NotImplementedError:
        r = '<NotImplementedError>'
    except OverflowError:
        r = '<OverflowError>'
    print(label, r)
rows = [
    # fields and numbering
    lambda: '{1}{0}'.format('a', 'b'), lambda: '{}{1}'.format(1, 2), lambda: '{1}{}'.format(1, 2),
    lambda: '{}{}'.format(1, 2), lambda: '{0}{0}'.format('x'), lambda: '{}'.format(), lambda: '{2}'.format(1),
    lambda: '{a}{b}'.format(a=1, b='x'), lambda: '{a}'.format(),
    lambda: '{{}}'.format(), lambda: '{{{}}}'.format(5), lambda: '}'.format(),
    lambda: '{'.format(), lambda: 'a}b'.format(), lambda: '{0'.format(1), lambda: '{:'.format(1),
    lambda: '{!r}'.format('x'), lambda: '{!s}'.format('x'), lambda: '{!r:>5}'.format('x'),
    lambda: '{!rx}'.format('x'), lambda: '{!'.format('x'), lambda: '{0!r}{a!s}'.format(b'q', a=[1]),
    # nested formats
    lambda: '{:>{w}}'.format('x', w=3), lambda: '{:{}}'.format('x', 4), lambda: '{:{}.{}f}'.format(3.14159, 8, 2),
    lambda: '{0:{1}}'.format('ab', 5), lambda: '{:{fill}^{w}}'.format('a', fill='*', w=5),
    # integers
    lambda: '{:,}'.format(1234567), lambda: '{:_}'.format(1234567), lambda: '{:#x}'.format(255), lambda: '{:X}'.format(255),
    lambda: '{:#X}'.format(255), lambda: '{:b}'.format(5), lambda: '{:#b}'.format(5), lambda: '{:o}'.format(8),
    lambda: '{:#o}'.format(8), lambda: '{:d}'.format(-5), lambda: '{:n}'.format(42), lambda: '{:c}'.format(65),
    lambda: '{:c}'.format(0xe9), lambda: '{:c}'.format(0x20ac), lambda: '{:3c}|'.format(65), lambda: '{:+d}'.format(5),
    lambda: '{: d}'.format(5), lambda: '{:-d}'.format(5), lambda: '{:5d}|'.format(42), lambda: '{:<5d}|'.format(42),
    lambda: '{:^5d}|'.format(42), lambda: '{:=6d}|'.format(-42), lambda: '{:*=+6d}|'.format(42), lambda: '{:_=#8x}|'.format(255), lambda: '{:06d}'.format(-42), lambda: '{:*>6}'.format(7),
    lambda: '{:x<4}'.format(7), lambda: '{:08,}'.format(1234), lambda: '{:,d}'.format(-1234567), lambda: '{}'.format(True),
    lambda: '{:d}'.format(True), lambda: '{:5}|'.format(True), lambda: '{:s}'.format(5), lambda: '{:z}'.format(5),
    lambda: '{:+c}'.format(65), lambda: '{:x}'.format(-255), lambda: '{:#010x}'.format(255), lambda: '{:,}'.format(10 ** 20),
    # floats
    lambda: '{:%}'.format(0.5), lambda: '{:.1%}'.format(0.25), lambda: '{:f}'.format(1.5), lambda: '{:.2f}'.format(2.675),
    lambda: '{:08.3f}'.format(-3.14159), lambda: '{:e}'.format(1234.5), lambda: '{:.3E}'.format(1234.56),
    lambda: '{:g}'.format(1234567.0), lambda: '{:G}'.format(0.00001234), lambda: '{:.3g}'.format(3.14159),
    lambda: '{:+.2f}'.format(1.0), lambda: '{: .2f}'.format(1.0), lambda: '{:10.2f}|'.format(1.5), lambda: '{:<10.2f}|'.format(1.5),
    lambda: '{:^10.2f}|'.format(1.5), lambda: '{:=+10.2f}|'.format(1.5), lambda: '{:010.2f}'.format(-1.5), lambda: '{}'.format(1.5),
    lambda: '{:.2f}'.format(3), lambda: '{:%}'.format(1), lambda: '{:e}'.format(0), lambda: '{:d}'.format(1.5),
    lambda: '{:x}'.format(1.5), lambda: '{:s}'.format(1.5), lambda: '{:n}'.format(1.5), lambda: '{:F}'.format(2.5),
    # strings and other objects
    lambda: '{:^7}|'.format('ab'), lambda: '{:>5}|'.format('ab'), lambda: '{:<5}|'.format('ab'), lambda: '{:5}|'.format('ab'),
    lambda: '{:.1}'.format('abc'), lambda: '{:5.2}|'.format('abc'), lambda: '{:=5}'.format('x'), lambda: '{:+}'.format('x'),
    lambda: '{:+s}'.format('x'), lambda: '{:d}'.format('x'), lambda: '{:s}'.format('x'), lambda: '{:*^9}'.format('mid'),
    lambda: '{:5}|'.format('\u00e9'), lambda: '{:>3}|'.format('\u00e9\u00e8'), lambda: '{:.1}'.format('\u00e9\u00e8'),
    lambda: '{:^5}|'.format('\u20ac'), lambda: '{!r:^9}|'.format('ab'), lambda: '{:>6}|'.format(None),
    lambda: '{:5}|'.format([1]), lambda: '{:q}'.format('x'), lambda: '{:5.x}'.format('x'), lambda: '{:.}'.format('x'),
    lambda: '{:10!}'.format('x'), lambda: '{:<<5}|'.format('a'), lambda: '{:>>5}|'.format('a'), lambda: '{:^^5}|'.format('a'),
    lambda: '{:0>5}'.format('ab'), lambda: '{:05}'.format('ab'),
]

i = 0
for f in rows:
    show(str(i), f)
    i += 1

# f-strings compile into calls of format.
x = 5
name = 'w\u00f6rld'
items = [1, 2]
print(f'{x}', f'{x!r:>3}|', f'{x * 2 + 1:04d}', f'{name}!', f'{name:>7}|', f'{items}', f'{{x}}', f'{x:{x}}|')
print(f'{"q"}', f'{x=}', f'{3.5:.2f}', f'a{x}b{x}c', f'{"{}".format(x)}')
