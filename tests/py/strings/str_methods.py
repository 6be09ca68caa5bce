# cpython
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


E = 'h\u00e9llo'  # five characters, six bytes

tables = [
    ('find', [
        lambda: 'hello'.find('l'), lambda: 'hello'.find('l', 3), lambda: 'hello'.find('l', -2),
        lambda: 'hello'.find('z'), lambda: 'hello'.find(''), lambda: 'hello'.find('', 5),
        lambda: 'hello'.find('lo', 1, 4), lambda: 'hello'.find('h', None, None),
        lambda: 'hello'.find('e', 4, 1), lambda: E.find('l'), lambda: E.find('\u00e9'), lambda: E.find('o', -1),
        lambda: 'abc'.find(1),
    ]),
    ('rfind', [
        lambda: 'hello'.rfind('l'), lambda: 'hello'.rfind('l', 0, 3), lambda: 'hello'.rfind(''),
        lambda: 'hello'.rfind('x'), lambda: E.rfind('l'), lambda: 'aaaa'.rfind('aa'),
    ]),
    ('index', [
        lambda: 'hello'.index('l'), lambda: 'hello'.index('x'), lambda: 'hello'.rindex('l'),
        lambda: 'hello'.rindex('x'), lambda: E.index('lo'),
    ]),
    ('count', [
        lambda: 'abc'.count(''), lambda: E.count(''), lambda: 'aaaa'.count('aa'), lambda: 'abab'.count('ab', 1),
        lambda: 'abab'.count('ab', 0, 3), lambda: 'abc'.count('x'), lambda: E.count('l', 2, 3),
        lambda: 'abc'.count('', 1), lambda: 'abc'.count('', 3, 1),
    ]),
    ('join', [
        lambda: ','.join(['a', 'b', 'c']), lambda: ','.join(()), lambda: ','.join(['x']),
        lambda: ''.join(['a', 'b']), lambda: '-'.join('abc'), lambda: '-'.join(iter(['p', 'q'])),
        lambda: ','.join(['a', 1]), lambda: ','.join([b'a']), lambda: '\u00e9'.join(['a', 'b']),
    ]),
    ('split', [
        lambda: 'a,b,,c'.split(','), lambda: '  a  b  '.split(), lambda: '  a  b  '.split(None, 1),
        lambda: 'a b c'.split(None, 0), lambda: ''.split(), lambda: ''.split(','), lambda: '   '.split(),
        lambda: 'a,b,c'.split(',', 1), lambda: 'a,b,c'.split(',', 0), lambda: 'a,b,c'.split(',', -1),
        lambda: 'x'.split(''), lambda: 'a\tb\nc\x0bd\x0ce\rf'.split(), lambda: 'a<>b<>'.split('<>'),
        lambda: E.split('\u00e9'), lambda: 'abc'.split(1),
    ]),
    ('rsplit', [
        lambda: 'a,b,c'.rsplit(',', 1), lambda: 'a,b,c'.rsplit(','), lambda: 'a,b,c'.rsplit(',', 5),
        lambda: 'a,b,c'.rsplit(',', 0), lambda: ',a,'.rsplit(',', 1), lambda: 'a b c'.rsplit(),
        lambda: 'aaa'.rsplit('aa', 1), lambda: 'x'.rsplit('', 1), lambda: 'a,b'.rsplit(',', 10 ** 6),
    ]),
    ('splitlines', [
        lambda: 'a\nb\r\nc\r'.splitlines(), lambda: 'a\nb\r\nc\r'.splitlines(True),
        lambda: 'a\nb\r\nc\r'.splitlines(keepends=True), lambda: ''.splitlines(), lambda: '\n'.splitlines(),
        lambda: '\n\n'.splitlines(), lambda: 'abc'.splitlines(), lambda: 'a\r\rb'.splitlines(True),
    ]),
    ('startswith', [
        lambda: 'hello'.startswith('he'), lambda: 'hello'.startswith('lo'), lambda: 'hello'.startswith(''),
        lambda: 'hello'.startswith(('x', 'h')), lambda: 'hello'.startswith(('x', 'y')),
        lambda: 'hello'.startswith('ll', 2), lambda: 'hello'.startswith('ll', 2, 3),
        lambda: E.startswith('l', 2), lambda: 'hello'.startswith('hello!'),
        lambda: 'hello'.endswith('lo'), lambda: 'hello'.endswith(('x', 'o')), lambda: 'hello'.endswith('l', 0, 4),
        lambda: 'hello'.endswith('h', 0, 1), lambda: E.endswith('\u00e9', 0, 2), lambda: 'a'.endswith(''),
    ]),
    ('strip', [
        lambda: '  ab  '.strip(), lambda: '  ab  '.lstrip(), lambda: '  ab  '.rstrip(),
        lambda: '\t\n\r\x0b\x0c ab'.strip(), lambda: 'xxabyx'.strip('xy'), lambda: 'xxabyx'.lstrip('xy'),
        lambda: 'xxabyx'.rstrip('xy'), lambda: 'xyz'.strip('xyz'), lambda: ''.strip(), lambda: 'ab'.strip(None),
        lambda: 'ab'.strip(''), lambda: '\u00e9a\u00e9'.strip('\u00e9'), lambda: '\u00e9a\u00e8'.strip('\u00e8'),
        lambda: '\u00e9a\u00e9'.lstrip('\u00e9'), lambda: 'a\u00e9\u00e8'.rstrip('\u00e8\u00e9'),
        lambda: '\u00e9ab'.strip('\u00e8'), lambda: 'ab'.strip(1),
    ]),
    ('replace', [
        lambda: 'abc'.replace('', '-'), lambda: 'aaa'.replace('a', 'b', 2), lambda: 'abc'.replace('x', 'y'),
        lambda: 'abab'.replace('ab', ''), lambda: 'abc'.replace('b', 'XYZ'), lambda: 'abc'.replace('abcd', 'x'),
        lambda: 'abc'.replace('a', 'b', 0), lambda: 'abc'.replace('a', 'b', -1), lambda: ''.replace('', 'x'),
        lambda: 'abc'.replace('', '-', 2), lambda: E.replace('', '.'), lambda: E.replace('l', 'L', 1),
        lambda: 'aaaa'.replace('aa', 'b'), lambda: 'abc'.replace(1, 'x'),
    ]),
    ('partition', [
        lambda: 'a=b=c'.partition('='), lambda: 'a=b=c'.rpartition('='), lambda: 'abc'.partition('x'),
        lambda: 'abc'.rpartition('x'), lambda: 'abc'.partition(''), lambda: 'abc'.partition('abc'),
        lambda: E.partition('\u00e9'),
    ]),
    ('case', [
        lambda: 'Hello World'.lower(), lambda: 'Hello World'.upper(), lambda: 'a1!'.upper(), lambda: ''.lower(),
    ]),
    ('classes', [
        lambda: ' \t\n'.isspace(), lambda: ''.isspace(), lambda: ' a'.isspace(), lambda: 'abC'.isalpha(),
        lambda: 'ab1'.isalpha(), lambda: ''.isalpha(), lambda: '0123'.isdigit(), lambda: '12a'.isdigit(),
        lambda: ''.isdigit(), lambda: 'ABC1'.isupper(), lambda: 'AbC'.isupper(), lambda: '123'.isupper(),
        lambda: 'abc1'.islower(), lambda: 'aBc'.islower(), lambda: ''.islower(), lambda: '1'.islower(),
    ]),
    ('center', [
        lambda: 'ab'.center(6), lambda: 'abc'.center(6), lambda: 'abc'.center(5), lambda: 'abc'.center(2), lambda: 'a'.center(0),
        lambda: ''.center(3), lambda: 'abc'.center(-1),
    ]),
    ('encode', [
        lambda: 'abc'.encode(), lambda: E.encode(), lambda: E.encode('utf-8'), lambda: ''.encode(),
        lambda: E.encode().decode(), lambda: b'ab'.decode('utf-8'), lambda: b'\xff'.decode(),
        lambda: b'\xc3'.decode(), lambda: b'\xed\xa0\x80'.decode(), lambda: b'\xc0\x80'.decode(),
    ]),
]

for name, rows in tables:
    i = 0
    for f in rows:
        show('%s %d' % (name, i), f)
        i += 1
