s1 = 'single'
s2 = "double"
s3 = '''triple
with two '' quotes'''
s4 = """another "" one"""
s5 = 'joined' "across" '''kinds'''
s6 = ('joined'
      'over lines'   # a comment between
      "in brackets")
s7 = 'a' \
     'b'
b1 = b'bytes'
b2 = b'\x00\xff\n' rb'\d' br'x' b"y"
r1 = r'raw \n stays'
r2 = r"raw\""
u1 = u'unicode prefix'
e1 = '\n\t\r\a\b\f\v\\\'\"'
e2 = '\x41\101\u00e9\U0001F600'
e3 = 'unknown \q escape'
e4 = 'line \
continues'
n1 = 'caf\u00e9 \u2603 ☃ é'
n2 = b'\o'
empty = '' ""
eb = b''
mixed = 'str'
mixed2 = b'then bytes'
