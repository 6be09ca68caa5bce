# cpython
# finally, with, return, break and continue together.
trace = 0
def note(d):
    # Appends a decimal digit to the trace.
    global trace
    trace = trace * 10 + d

def ret_in_try_and_finally():
    try:
        return 1
    finally:
        return 2
assert ret_in_try_and_finally() == 2

def ret_through_finally():
    try:
        return 1
    finally:
        note(7)
assert ret_through_finally() == 1 and trace == 7

def break_in_finally_loop(items):
    n = 0
    for x in items:
        try:
            if x == 2:
                break
        finally:
            n += 1
    return n
assert break_in_finally_loop([1, 2, 3]) == 2
assert break_in_finally_loop([]) == 0

def continue_through_finally(items):
    n = 0
    for x in items:
        try:
            continue
        finally:
            n += 10
    return n
assert continue_through_finally((1, 2, 3)) == 30

def nested(items):
    global trace
    trace = 0
    for x in items:
        try:
            try:
                if x == 1:
                    continue
                if x == 3:
                    return trace
            finally:
                note(x)
        finally:
            note(x + 5)
    return -1
assert nested((0, 1, 2, 3, 4)) == 51627 and trace == 5162738

def while_break():
    i = 0
    while True:
        try:
            i += 1
            if i == 5:
                break
        finally:
            pass
    return i
assert while_break() == 5

def finally_replaces_exception():
    try:
        raise ValueError
    finally:
        return 'swallowed'
assert finally_replaces_exception() == 'swallowed'

def break_replaces_exception():
    for x in [1]:
        try:
            raise ValueError
        finally:
            break
    return 'ok'
assert break_replaces_exception() == 'ok'

def try_else():
    global trace
    trace = 0
    try:
        note(1)
    except ValueError:
        note(2)
    else:
        note(3)
    finally:
        note(4)
    return trace
assert try_else() == 134

def for_else(items):
    for x in items:
        if x == 0:
            break
    else:
        return 'no zero'
    return 'zero'
assert for_else([1, 2]) == 'no zero' and for_else([1, 0]) == 'zero'
