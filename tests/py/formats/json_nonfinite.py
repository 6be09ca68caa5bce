# cpython
# Infinities and NaN in JSON text: written as Infinity, -Infinity and NaN, and read back.
import json
for v in (float('inf'), float('-inf')):
    print(json.dumps(v), json.dumps([v, 1.5]), json.dumps({'k': v}))
print(json.dumps(float('nan')), json.dumps([float('nan')]))
print(json.loads('[Infinity, -Infinity, 1, -2, -0.5]'))
x = json.loads('NaN')
print(type(x).__name__, x != x)
print(json.loads(json.dumps({'a': float('inf'), 'b': [float('-inf')]})))
print(json.loads(' { "x" : -Infinity } '))
for bad in ('Inf', '-Infinit', 'nan', 'NAN', '-I', '-', 'Infinityx', '[-Infinity'):
    try:
        json.loads(bad)
        print('accepted', bad)
    except ValueError:
        print('ValueError', bad)
