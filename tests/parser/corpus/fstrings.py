name = 'x'
a = f'plain'
b = f'hello {name}!'
c = f"{name!r:>10} and {name!s}"
d = f'{name=}'
e = f'{value:{width}.{precision}}'
g = f'{{literal}} {name}'
h = f'{d["key"]}'
k = f'{a!=b}'
m = f'a{x}' 'b' f'{y}c'
n = f'{1 + 2}'
o = rf'{name}\d'
p = f'''multi
{name}
line'''
q = f'{x[1:2]}'
