# The sys module describes the board's interpreter.
import sys
print(sys.version_info[0:2], sys.implementation.name, sys.maxsize, sys.platform, sys.byteorder)
