# The dialect's own rules for str and bytes where they differ from CPython: messages,
# centring by bytes, ASCII-only character classes and case mapping, positional-only
# arguments, clamped search ranges, missing methods, byte counts of text streams.
import io


# Prints a row's result, or the family of the exception it raises and its message.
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
    except OSError as e:
        r = 'OSError: %s' % e
    print(r)


E = 'h\u00e9llo'
cases = [
    # messages
    lambda: 'abc'[5], lambda: 'abc'[-4], lambda: E[5], lambda: 'abc'['x'], lambda: 'x'.split(''),
    lambda: 'x'.rsplit('', 1), lambda: 'a b'.rsplit(None, 1), lambda: ','.join(['a', 1]), lambda: b','.join(['a']),
    lambda: 'ab'.find(1), lambda: b'ab'.find('a'), lambda: 1 in 'abc', lambda: b'a' in 'abc', lambda: 'a' in b'abc',
    lambda: 'ab'.index('x'), lambda: b'ab'.rindex(b'x'), lambda: b''.fromhex('0'), lambda: b''.fromhex('zz'),
    lambda: bytes('a'), lambda: bytes('a', 'utf-8', 'strict', 'x'), lambda: bytes(3, 4), lambda: bytes([256]),
    lambda: bytes(-1), lambda: str(b'\xff', 'utf-8'), lambda: b'\xc3'.decode(), lambda: 'a'.partition(''),
    lambda: b'a'.rpartition(b''), lambda: 'ab'.strip(1), lambda: 'ab'.replace('a', 1),
    # byte-counted centring and ASCII-only classes
    lambda: 'ab'.center(5), lambda: 'a'.center(4), lambda: '\u00e9'.center(4), lambda: '\u00e9'.center(2),
    lambda: '\u00e9'.isalpha(), lambda: '\u00c9'.isupper(), lambda: '\u00e9a'.islower(), lambda: '\u00e9'.upper(),
    lambda: '\u00c9A'.lower(), lambda: '\u00a0'.isspace(), lambda: '\u0663'.isdigit(),
    # search ranges are clamped like slice bounds; an end before the start is an empty range
    lambda: 'hello'.find('', 6), lambda: 'hello'.find('', 99), lambda: 'hello'.startswith('', 5, 1),
    lambda: 'hello'.endswith('', 4, 2), lambda: 'hello'.count('', 10),
    # positional-only arguments, missing methods
    lambda: 'a,b'.split(sep=','), lambda: 'a'.find(sub='a'), lambda: 'ab'.replace('a', 'b', count=1),
    lambda: bytes(x=1), lambda: str(object=1), lambda: 'abc'.title(), lambda: 'abc'.zfill(5),
    lambda: 'abc'.casefold(), lambda: 'a b'.expandtabs(), lambda: b'ab'.encode(), lambda: 'ab'.decode(),
    lambda: 'ab'.hex(), lambda: 'ab'.splitlines(x=1),
    # slices take step 1 only
    lambda: 'abc'[::2], lambda: 'abc'[::-1], lambda: b'abc'[::2], lambda: b'abc'[1:2:0], lambda: E[::1],
    # printed forms
    lambda: repr('\U0001ffff'), lambda: repr('\U0001fffe'), lambda: repr('\uffff'), lambda: repr('\x7f\x80\xa0\xa1'),
]
for f in cases:
    check(f)

# Text streams count bytes: write returns bytes written, tell and seek are byte positions.
s = io.StringIO()
print(s.write('w\u00f6rld'), s.tell())
s.seek(2)
check(lambda: s.read(1))
s.seek(1)
print(repr(s.read(1)), s.tell())
check(lambda: io.StringIO('x').seek(-1))
check(lambda: io.BytesIO(b'x').seek(-1, 0))
print(io.StringIO('x').seek(-5, 2), io.StringIO('abc').seek(-1, 2), io.StringIO('x').seek(-3, 7), io.StringIO('x').seek(4, 9))
t = io.StringIO()
t.write(b'\xff')
check(lambda: t.getvalue())
print(repr(io.StringIO(b'ab').getvalue()), repr(io.BytesIO('ab').getvalue()), repr(io.BytesIO(3).getvalue()))
r = repr(io.StringIO())
print(r.startswith('<io.StringIO 0x'), r.endswith('>'), repr(io.BytesIO()).startswith('<io.BytesIO 0x'))
check(lambda: io.StringIO(1, 2))
