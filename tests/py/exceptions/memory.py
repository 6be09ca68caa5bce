# Raising under memory exhaustion: MemoryError is raised and caught every time, and other
# exceptions can still be raised and caught while the heap is full.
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

# An uncaught MemoryError ends the program with its traceback.
hold = None
while True:
    hold = [hold, hold]
