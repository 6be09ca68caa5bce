# cpython
# requires: bytes.fromhex('00')
# Methods reached through the type: fromhex is a class method, the others take self.
print(bytes.fromhex('41 42'), type(bytes.fromhex('')) is bytes)
print(str.upper('ab'), str.join('-', ['a', 'b']), bytes.hex(b'\x01\x02'), str.find('abc', 'c'))
print(str.format('{}|{}', 1, 'x'), str.split('a b'), bytes.decode(b'\xc3\xa9'))
