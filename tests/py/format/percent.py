# cpython
# The % operator: every conversion, flags, width and precision (digits and *), %(key), tuples,
# single values and dicts as the right operand, bytes formats, and the errors.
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
    lambda: '%5.2f|%-4d|%x|%#o|%c' % (3.14159, 7, 255, 8, 65),
    lambda: '%s' % (1, 2), lambda: '%(a)s' % {'a': 1}, lambda: '%z' % 1, lambda: '%s and %r' % ('a', 'a'),
    lambda: b'%s' % b'x', lambda: '%5s|%-5s|' % ('ab', 'cd'), lambda: '%.1s' % 'abc', lambda: '%%' % (),
    lambda: '100%' % (), lambda: '%' % (), lambda: '%d' % 5, lambda: '%i' % -5, lambda: '%u' % 5,
    lambda: '%d' % 3.99, lambda: '%d' % -3.99, lambda: '%d' % True, lambda: '%5d' % 42, lambda: '%-5d|' % 42,
    lambda: '%05d' % -42, lambda: '%+d' % 5, lambda: '% d' % 5, lambda: '%+05d' % 5, lambda: '%.3d' % 5,
    lambda: '%x' % 255, lambda: '%X' % 255, lambda: '%#x' % 255, lambda: '%#X' % 255, lambda: '%o' % 8,
    lambda: '%#o' % 0, lambda: '%x' % -255, lambda: '%08.3f' % 3.14159, lambda: '%f' % 1.5, lambda: '%.0f' % 2.7,
    lambda: '%e' % 1234.5, lambda: '%E' % 0.000123, lambda: '%g' % 1234.5, lambda: '%G' % 0.000012345,
    lambda: '%.2e' % 12345.678, lambda: '%10.3f|' % -1.5, lambda: '%-10.3f|' % -1.5, lambda: '%+.1f' % 2.0,
    lambda: '%*d' % (5, 3), lambda: '%-*d|' % (4, 3), lambda: '%.*f' % (2, 1.23456), lambda: '%*.*f' % (8, 2, 3.14159),
    lambda: '%*d' % (-4, 3), lambda: '%c' % 'a', lambda: '%c' % 97, lambda: '%c' % 'ab', lambda: '%c' % 1.5,
    lambda: '%3c|' % 'x', lambda: '%-3c|' % 'x', lambda: '%c' % '\u00e9', lambda: '%c' % 233, lambda: '%c' % 0x20ac,
    lambda: '%c' % 0x110000, lambda: '%r' % 'x', lambda: '%r' % b'x', lambda: '%s' % b'x', lambda: '%s' % None,
    lambda: '%s' % [1, 2], lambda: '%s' % ((1, 2),), lambda: '%s %s' % ('a',), lambda: '%s' % (), lambda: '%d %d' % (1, 2, 3),
    lambda: '%(a)s-%(b)d' % {'a': 'x', 'b': 2}, lambda: '%(a)s' % {}, lambda: '%(a)s' % (1,), lambda: '%(a' % {'a': 1},
    lambda: '%s' % {'a': 1}, lambda: '%(a)5s|' % {'a': 'x'}, lambda: '%.2s' % '\u00e9\u00e8\u00ea',
    lambda: '%5s|' % '\u00e9', lambda: '%-3s|' % '\u00e9', lambda: '%.0s|' % 'abc', lambda: '%5.1s|' % 'abc',
    lambda: '%5' % 1, lambda: '%.' % 1, lambda: '%-' % 1, lambda: '%*' % 1, lambda: '%s %*d' % (1,),
    lambda: '%.*f' % (2,), lambda: '%d' % 'x', lambda: '%f' % 'x', lambda: '%x' % 10 ** 20,
    lambda: '%d' % -10 ** 20, lambda: '%s' % 'x' * 2, lambda: 'a%sb' % '', lambda: '%s%s' % ('\u00e9', 'x'),
    lambda: b'%d-%s' % (5, b'ab'), lambda: b'%5s|' % b'ab', lambda: b'%c' % 65, lambda: b'%c' % b'A', lambda: b'%%' % (),
    lambda: b'%x' % 255, lambda: b'%.1s' % b'ab', lambda: b'%r' % b'a', lambda: b'%z' % 1,
    lambda: '%%s %s' % 'x', lambda: '%()s' % {'': 5}, lambda: '%#5x|' % 255, lambda: '%-#6o|' % 8,
]

i = 0
for f in rows:
    show(str(i), f)
    i += 1
