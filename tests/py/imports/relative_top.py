# requires: open('m_counter.py').close()
# A relative import in the program itself (module __main__) has nothing to be relative to.
from . import m_counter
