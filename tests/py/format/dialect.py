# The dialect's own formatting rules: its messages, the conversions and field names it
# refuses, one-byte fill characters, byte rules in bytes formats.

def check(f):
    try:
        r = repr(f())
    except UnicodeError as e:
        r = 'UnicodeError: %s' % e
    except KeyError as e:
        r = 'KeyError: %s' % e
    except IndexError as e:
        r = 'IndexError: %s' % e
    except ValueError as e:
        r = 'ValueError: %s' % e
    except TypeError as e:
        r = 'TypeError: %s' % e
    except NotImplementedError as e:
        r = 'NotImplementedError: %s' % e
    except AttributeError as e:
        r = 'AttributeError: %s' % e
    except OverflowError as e:
        r = 'OverflowError: %s' % e
    print(r)


cases = [
    # %
    lambda: '%s' % (1, 2), lambda: '%d %d' % (1, 2, 3), lambda: '%s %s' % ('a',), lambda: '%*d' % (),
    lambda: '%(a)s' % (1,), lambda: '%(a' % {'a': 1}, lambda: '%(b)s' % {'a': 1}, lambda: '%' % (),
    lambda: '%5' % 1, lambda: '%.' % 1, lambda: '%z' % 1, lambda: 'ab%\u00e9' % 1, lambda: b'%\xe9' % 1,
    lambda: '%c' % 1.5, lambda: '%c' % 'ab', lambda: '%c' % '', lambda: '%c' % 0x110000, lambda: '%c' % -1,
    lambda: b'%c' % 321, lambda: b'%c' % b'ab', lambda: b'%s' % 'x', lambda: b'%5s|' % b'\xc3\xa9',
    lambda: '%.1s' % '\u00e9\u00e8', lambda: b'%.1s' % b'\xc3\xa9', lambda: '%(a)s %s' % {'a': 1},
    # format
    lambda: '{}{1}'.format(1, 2), lambda: '{1}{}'.format(1, 2), lambda: '{2}'.format(1), lambda: '{}'.format(),
    lambda: '{a}'.format(), lambda: '{a.b}'.format(a=1), lambda: '{0[0]}'.format([1]), lambda: '{0.real}'.format(1),
    lambda: '{!a}'.format('x'), lambda: '{!}'.format('x'), lambda: '{!rx}'.format('x'), lambda: '}'.format(),
    lambda: '{'.format(), lambda: '{:'.format(1), lambda: '{:=5}'.format('x'), lambda: '{:+}'.format('x'),
    lambda: '{:+c}'.format(65), lambda: '{:z}'.format(5), lambda: '{:q}'.format('x'), lambda: '{:d}'.format(1.5),
    lambda: '{:5.x}'.format('x'), lambda: '{:\u00e9>5}'.format('x'), lambda: '{:c}'.format(0x110000),
    lambda: '{:99999999999}'.format(1), lambda: b'{}-{:>4}'.format(1, b'ab'), lambda: b'{:c}'.format(0xe9),
    lambda: '{0}{a}'.format(1, a='\u00e9'), lambda: '{:.0}|'.format('abc'),
    # a float without a type but with a precision is 'g' (no ".0" is added)
    lambda: '{:.3}'.format(100.0), lambda: '{:.2}'.format(1.0), lambda: '{:8}|'.format(2.0), lambda: '{}'.format(2.0),
]
for f in cases:
    check(f)
