# cpython
# Slices of str (by characters) and bytes (by bytes), step 1 or None.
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
B = E.encode()
rows = [
    lambda: 'abc'[1:10], lambda: 'abc'[2:1], lambda: 'abc'[:], lambda: 'abc'[::1], lambda: 'abc'[None:None:None],
    lambda: 'abc'[-2:], lambda: 'abc'[:-1], lambda: 'abc'[-100:100], lambda: 'abc'[3:], lambda: 'abc'[5:7],
    lambda: E[1:3], lambda: E[1:2], lambda: E[-4:-2], lambda: E[:1], lambda: E[2:], lambda: E[4:1],
    lambda: '\U0001f600x\u20ac'[1:], lambda: '\U0001f600x\u20ac'[:1], lambda: ''[0:5], lambda: 'abc'[True:],
    lambda: 'abc'[0:2] == 'ab', lambda: 'abc'[1:1], lambda: 'abc'['a':], lambda: 'abc'[:1.5],
    lambda: B[1:3], lambda: B[4:], lambda: B[:-4], lambda: B[5:2], lambda: B[-100:100], lambda: b'abc'[None:None],
    lambda: b'abc'[::1], lambda: b''[1:], lambda: B[2:3],
]
i = 0
for f in rows:
    show(str(i), f)
    i += 1
