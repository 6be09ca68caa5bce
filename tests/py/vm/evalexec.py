# cpython
# eval, exec and compile with their namespaces.
assert eval('1 + 2') == 3
g = {}
exec('y = 5\ndef h(): return y * 2', g)
assert g['y'] == 5 and g['h']() == 10
code = compile('z = 7', 'snippet', 'exec')
exec(code, g)
assert g['z'] == 7
assert eval(compile('z + 1', 'e', 'eval'), g) == 8
l = {}
exec('w = 3', g, l)
assert l == {'w': 3} and 'w' not in g
x = 10
assert eval('x * 2') == 20
try:
    compile('x', 'f', 'bad')
except ValueError:
    pass
else:
    assert False
try:
    exec('1 +')
except SyntaxError:
    pass
else:
    assert False
try:
    eval('1', 5)
except TypeError:
    pass
else:
    assert False
