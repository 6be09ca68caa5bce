# sys: version, implementation, platform, limits, path, argv, modules, exit.
import sys
assert sys.version_info == (3, 4, 0)
assert sys.implementation.name == 'brindle'
assert sys.implementation._vlb == 774
assert sys.platform == 'Zephyr'
assert sys.maxsize == 2147483647
assert sys.byteorder == 'little'
assert sys.path == ['', '/', '/lib']
assert sys.argv == ['sys_module.py']
assert sys.modules == {}
try:
    sys.platform = 'x'
except AttributeError:
    pass
else:
    assert False
sys.path = ['/x']
assert sys.path == ['/x']
sys.exit(4)
