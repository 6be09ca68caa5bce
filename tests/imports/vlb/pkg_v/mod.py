total = sum(range(10))
def helper(x):
    return x * total
