# The program of the .vlb round trip: its modules are imported from compiled files.
import sys
import m_vlb
import pkg_v.mod
from pkg_v import helper
print(m_vlb.describe())
print(pkg_v.mod.total, helper(5), pkg_v.VERSION)
print(m_vlb.CONSTS)
print([g for g in m_vlb.squares(5)])
try:
    m_vlb.fail()
except ValueError as e:
    import traceback
    traceback.print_exception(e)
print('file', m_vlb.__file__)
print('file', pkg_v.__file__)
print(sorted(k for k in sys.modules))
