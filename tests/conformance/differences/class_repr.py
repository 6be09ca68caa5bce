# A class prints with its bare name (there is no module prefix).
class A:
    pass
print(A, int, type(A()))
