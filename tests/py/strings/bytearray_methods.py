# cpython
# The byte-string methods seen by bytearray (the shared method table): results are new
# bytearrays, arguments may be bytes or bytearray, hex/fromhex/decode.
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
BA = bytearray(b'a,b,,c')
rows = [
    lambda: BA.split(b','), lambda: BA.split(bytearray(b',')), lambda: bytearray(b' a  b ').split(),
    lambda: BA.rsplit(b',', 1), lambda: BA.find(b','), lambda: BA.rfind(bytearray(b',')), lambda: BA.index(b'c'),
    lambda: BA.count(b','), lambda: BA.replace(b',', b';'), lambda: BA.replace(b'x', b'y'),
    lambda: BA.replace(b'x', b'y') is BA, lambda: BA.strip(b'a'), lambda: BA.strip(b'') is BA, lambda: BA.lstrip(b'a,'),
    lambda: BA.rstrip(b'c'), lambda: BA.partition(b','), lambda: BA.rpartition(bytearray(b',')), lambda: BA.partition(b'x'),
    lambda: BA.startswith(b'a,'), lambda: BA.endswith((b'x', b'c')), lambda: BA.upper(), lambda: BA.lower(),
    lambda: bytearray(b'AB').isupper(), lambda: bytearray(b'12').isdigit(), lambda: BA.center(10),
    lambda: bytearray(b'-').join([b'a', bytearray(b'b')]), lambda: b'-'.join([bytearray(b'a'), b'b']),
    lambda: bytearray(b'\x01\xab').hex(), lambda: bytearray(b'\x01\xab').hex(':'), lambda: bytearray(b'').fromhex('0a 0b'),
    lambda: bytearray(b'\xc3\xa9').decode(), lambda: bytearray(b'\xff').decode(), lambda: BA.splitlines(),
    lambda: bytearray(b'a\nb').splitlines(True), lambda: BA.split(b''), lambda: BA.find('a'), lambda: BA + b'!',
    lambda: b'x' + BA, lambda: b'a,' in BA, lambda: BA.split(b',')[0] is not BA, lambda: len(BA.replace(b',', b'')),
    lambda: bytes(BA), lambda: str(BA, 'utf-8'), lambda: BA == b'a,b,,c',
]
i = 0
for f in rows:
    show(str(i), f)
    i += 1
r = BA.strip(b'')
r.append(33)
print(BA, r)
