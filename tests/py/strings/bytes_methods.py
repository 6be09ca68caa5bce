# cpython
# bytes: the methods it shares with str (byte positions), hex/fromhex, decode, the
# constructor, indexing, slicing, iteration and operators.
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
K = 'a'
B = 'h\u00e9llo'.encode()  # six bytes

tables = [
    ('find', [
        lambda: B.find(b'l'), lambda: B.rfind(b'l'), lambda: B.find(b'\xa9'), lambda: B.index(b'lo'),
        lambda: B.index(b'x'), lambda: B.find(b'l', -2), lambda: b'abc'.find('a'), lambda: B.count(b''),
        lambda: b'\xc3\xa9'.count(b''), lambda: b'aaaa'.count(b'a', 1, 3),
    ]),
    ('split', [
        lambda: b'a,b,,c'.split(b','), lambda: b' a  b '.split(), lambda: b'a b c'.split(None, 1),
        lambda: b'a,b,c'.rsplit(b',', 1), lambda: b'x'.split(b''), lambda: b'a\nb\r\n'.splitlines(),
        lambda: b'a\nb\r\n'.splitlines(True), lambda: b'a,b'.split(','),
    ]),
    ('join', [
        lambda: b','.join([b'a', b'b']), lambda: b''.join([]), lambda: b','.join([b'a', 'b']),
        lambda: b'-'.join((b'x',)),
    ]),
    ('strip', [
        lambda: b'  ab \n'.strip(), lambda: b'xxabx'.strip(b'x'), lambda: b'xxabx'.lstrip(b'x'),
        lambda: b'xxabx'.rstrip(b'x'), lambda: b'\xc3\xa9a\xc3'.strip(b'\xc3'), lambda: b'ab'.strip('a'),
    ]),
    ('replace', [
        lambda: b'abc'.replace(b'', b'-'), lambda: b'\xc3\xa9'.replace(b'', b'.'), lambda: b'aaa'.replace(b'a', b'b', 1),
        lambda: b'abc'.replace(b'b', b''), lambda: b'abc'.replace('b', 'x'),
    ]),
    ('affix', [
        lambda: b'hello'.startswith(b'he'), lambda: b'hello'.endswith((b'x', b'lo')), lambda: b'hello'.startswith(b'l', 2),
    ]),
    ('partition', [
        lambda: b'a=b'.partition(b'='), lambda: b'a=b=c'.rpartition(b'='), lambda: b'ab'.partition(b'x'),
        lambda: b'ab'.rpartition(b'x'),
    ]),
    ('case', [
        lambda: b'AbC\xc3'.lower(), lambda: b'AbC\xc3'.upper(), lambda: b' '.isspace(), lambda: b'ab'.isalpha(),
        lambda: b'12'.isdigit(), lambda: b'AB'.isupper(), lambda: b'ab'.islower(), lambda: b''.isalpha(),
        lambda: b'ab'.center(6),
    ]),
    ('hex', [
        lambda: b''.hex(), lambda: b'\x01\xab'.hex(), lambda: b'\x01\xab'.hex(':'), lambda: b'\x01'.hex('-'),
        lambda: b'\x00\xff\x10'.hex(' '), lambda: b''.fromhex('01 ab'), lambda: b''.fromhex(''),
        lambda: b''.fromhex(' 0aFf '), lambda: b''.fromhex('0'), lambda: b''.fromhex('0g'),
        lambda: b''.fromhex('a b'), lambda: b''.fromhex('41'),
    ]),
    ('decode', [
        lambda: b'abc'.decode(), lambda: b'\xc3\xa9'.decode('utf-8'), lambda: b'\xc3\xa9'.decode('utf-8', 'strict'),
        lambda: b'\xff'.decode(), lambda: str(b'\xc3\xa9', 'utf-8'), lambda: str(b'ab', 'utf-8', 'strict'),
        lambda: str(b'\xff', 'utf-8'), lambda: len(str(b'\xc3\xa9', 'utf-8')),
    ]),
    ('constructor', [
        lambda: bytes(), lambda: bytes(3), lambda: bytes(0), lambda: bytes([1, 2, 255]), lambda: bytes([1, 256]),
        lambda: bytes([-1]), lambda: bytes((65, 66)), lambda: bytes('abc', 'utf-8'), lambda: bytes('\u00e9', 'utf-8'),
        lambda: bytes('a'), lambda: bytes(b'xy'), lambda: bytes(-1), lambda: bytes(bytes(2)),
        lambda: bytes(iter([7, 8])), lambda: bytes(b'ab', 'utf-8'), lambda: bytes(3, 4),
    ]),
    ('index', [
        lambda: B[0], lambda: B[1], lambda: B[-1], lambda: B[6], lambda: B[-7],
        lambda: b'abc'[K],
    ]),
    ('iterate', [
        lambda: [x for x in b'ab\xff'], lambda: [x for x in b''],
    ]),
    ('operators', [
        lambda: b'ab' + b'cd', lambda: b'' + b'x', lambda: b'x' + b'', lambda: b'ab' * 3, lambda: 3 * b'ab',
        lambda: b'ab' * 0, lambda: b'ab' * -2, lambda: b'a' < b'b', lambda: b'a' < b'ab', lambda: b'ab' <= b'ab',
        lambda: b'b' > b'abc', lambda: b'ab' >= b'ac', lambda: b'ab' == b'ab', lambda: b'ab' != b'ac',
        lambda: b'a' == 'a', lambda: b'b' in b'abc', lambda: b'' in b'abc', lambda: b'x' in b'abc',
        lambda: 98 in b'abc', lambda: b'ab' + 'cd', lambda: b'ab' * 'x', lambda: len(b'\xc3\xa9'),
        lambda: bool(b''), lambda: bool(b'\x00'), lambda: hash(b'ab') == hash(b'ab'),
    ]),
]

for name, rows in tables:
    i = 0
    for f in rows:
        show('%s %d' % (name, i), f)
        i += 1
