# Raising under memory exhaustion: MemoryError is raised and caught every time, other
# exceptions can still be raised and caught while the heap is full, and printing works.
def fill():
    chain = None
    while True:
        chain = [chain, chain, chain]

caught = 0
for i in range(3):
    try:
        fill()
    except MemoryError as e:
        caught += 1
        kind = e.__class__
print(caught, kind)

# Keep the heap full while raising. Everything the loop below stores exists before: a
# new global would need a larger globals table.
results = [False, False, False]
types = (ValueError, KeyError, OSError)
i = e = exc_type = None
hold = None
try:
    while True:
        hold = [hold, hold]
except MemoryError:
    pass
i = 0
for exc_type in types:
    try:
        raise exc_type('while the heap is full')
    except Exception as e:
        results[i] = e.__class__ is exc_type
    i += 1
hold = None
print(results)

# The MemoryError made while the heap was full prints (here without its traceback: its
# entries, like its message, may have been lost for lack of memory).
import traceback
e = None  # the except clauses above unbound it: bind it again while there is room
try:
    while True:
        hold = [hold, hold]
except MemoryError as e:
    hold = None
    traceback.print_exception(e, tb=None)
print('done')
