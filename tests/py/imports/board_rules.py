# requires: open('m_counter.py').close()
# The board's own import rules: file names and package paths as str, packages without an
# initialiser, a file beside a directory of the same name, shadowing of the extensible
# built-in modules only, an empty sys.path, relative imports at the top level, and the
# argument errors of __import__.
import sys
import m_counter
print(m_counter.__file__)
import m_inlib
print(m_inlib.__file__, m_inlib.where)
import pkg_a.sub
print(pkg_a.__file__, pkg_a.__path__, pkg_a.sub.__path__, pkg_a.sub.__file__)
import pkg_noinit
print(pkg_noinit.__path__, hasattr(pkg_noinit, '__file__'))
import pkg_noinit.mod
print(pkg_noinit.mod.name, pkg_noinit.mod.__file__)
import pkg_both
print(pkg_both.which, pkg_both.__file__, hasattr(pkg_both, '__path__'))
import errno
import math
print(hasattr(errno, 'shadowed'), hasattr(math, 'shadowed'), 'errno' in sys.modules, 'math' in sys.modules)
# With sys.path empty only built-in modules are found, even ones loaded before are not.
saved = sys.path
sys.path = []
for name in ('m_counter', 'sys', 'errno'):
    try:
        m = __import__(name)
        print(name, 'found', m.__name__, hasattr(m, 'shadowed'))
    except ImportError as e:
        print(name, e)
sys.path = saved
print(__import__('m_counter') is m_counter)
for call in (lambda: __import__('m_counter', None, None, None, -1),
             lambda: __import__(''),
             lambda: __import__('x', 5, None, None, 1),
             lambda: __import__('m_missing'),
             lambda: __import__('pkg_a.nope'),
             lambda: __import__('', None, None, None, 1),
             lambda: __import__('m_counter', {'__name__': 'top'}, None, None, 1)):
    try:
        call()
    except Exception as e:
        print(e.__class__, e.args)
