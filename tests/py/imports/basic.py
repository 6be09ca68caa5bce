# cpython
# requires: open('m_counter.py').close()
# Imports of modules and packages next to the program: run once, entered in sys.modules,
# dotted names, from-imports, relative imports inside packages, a module that raises.
import sys
import m_counter
import m_counter
print(m_counter.runs, m_counter.__name__)
print('m_counter' in sys.modules, sys.modules['m_counter'] is m_counter)
import pkg_a.sub.leaf
print(pkg_a.__name__, pkg_a.sub.__name__, pkg_a.sub.leaf.__name__)
print([n in sys.modules for n in ('pkg_a', 'pkg_a.sub', 'pkg_a.sub.leaf', 'pkg_a.sub.sibling')])
from pkg_a.sub import leaf
print(leaf is pkg_a.sub.leaf, leaf.sibling_value, pkg_a.sub.parent_value)
print(__import__('pkg_a.sub.leaf') is pkg_a)
print(__import__('pkg_a.sub.leaf', None, None, ('x',)) is leaf)
print(__import__('pkg_a.sub', globals(), None, None, 0) is pkg_a)
for i in range(2):
    try:
        import m_raises
    except ValueError as e:
        print('raised', e, 'm_raises' in sys.modules)
for name in ('m_missing', 'pkg_a.missing', 'pkg_a.sub.leaf.deeper'):
    try:
        __import__(name)
    except ImportError:
        print('ImportError', name)
