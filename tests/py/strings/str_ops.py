# cpython
# str: indexing by characters, iteration, operators, comparisons, repr and the constructor.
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
E = 'h\u00e9llo'
X = 'x'

tables = [
    ('index', [
        lambda: E[0], lambda: E[1], lambda: E[-1], lambda: E[-4], lambda: E[4], lambda: E[5], lambda: E[-6],
        lambda: 'abc'[5], lambda: 'abc'[X], lambda: 'abc'[True], lambda: len(E[1]), lambda: len(E),
        lambda: len(''), lambda: len('\U0001f600a'), lambda: '\U0001f600a'[0], lambda: '\U0001f600a'[1],
        lambda: '\u20ac'[0] == '\u20ac',
    ]),
    ('iterate', [
        lambda: [c for c in E], lambda: [c for c in ''], lambda: [len(c) for c in 'a\u00e9\u20ac\U0001f600'],
    ]),
    ('operators', [
        lambda: 'ab' + 'cd', lambda: '' + 'x', lambda: 'x' + '', lambda: 'ab' * 3, lambda: 3 * 'ab',
        lambda: 'ab' * 0, lambda: 'ab' * -1, lambda: E * 2, lambda: 'a' < 'b', lambda: 'a' < 'ab',
        lambda: 'b' > 'abc', lambda: 'ab' <= 'ab', lambda: 'ab' >= 'b', lambda: '\u00e9' > 'z',
        lambda: 'ab' == 'ab', lambda: 'ab' != 'ab', lambda: 'a' == b'a', lambda: 'b' in 'abc',
        lambda: '' in 'abc', lambda: 'x' in 'abc', lambda: '\u00e9l' in E, lambda: 1 in 'abc',
        lambda: b'a' in 'abc', lambda: 'ab' + 1, lambda: 'ab' + b'c', lambda: 'ab' * 'c', lambda: 'a' < 1,
        lambda: bool(''), lambda: bool('a'), lambda: hash('ab') == hash('a' + 'b'), lambda: not '',
    ]),
    ('repr', [
        lambda: repr('abc'), lambda: repr("it's"), lambda: repr('say "hi"'), lambda: repr('both \' and "'),
        lambda: repr('\x00\x01\x1f\x7f'), lambda: repr('\n\r\t\\'), lambda: repr('\u00e9'), lambda: repr('\u00a0'),
        lambda: repr('\u00ad'), lambda: repr('\u2028\u2029'), lambda: repr('\u200b'), lambda: repr('\u20ac'),
        lambda: repr(b'\xff'), lambda: repr(b"it's"), lambda: repr(b'\x00\n\\'), lambda: str(b'ab'),
        lambda: repr(b''), lambda: repr(''), lambda: str('abc'), lambda: repr(['a', b'b']),
    ]),
    ('constructor', [
        lambda: str(), lambda: str(12), lambda: str(-1.5), lambda: str(None), lambda: str(True), lambda: str('x'),
        lambda: str([1, 'a']), lambda: str((1,)), lambda: str(b'\xc3\xa9', 'utf-8'), lambda: str(b'', 'utf-8'),
        lambda: str(b'\xff', 'utf-8'), lambda: str(b'\xed\xa0\x80', 'utf-8'), lambda: str(b'\xf4\x90\x80\x80', 'utf-8'),
        lambda: str(b'\xe0\x80\x80', 'utf-8'), lambda: str(b'abc', 'utf-8', 'ignore'),
    ]),
]

for name, rows in tables:
    i = 0
    for f in rows:
        show('%s %d' % (name, i), f)
        i += 1
