# Classes, bases and keywords, super() and the __class__ cell.
class A:
    x = 1
    def m(self):
        return self.x

class B(A, metaclass=M):
    def m(self, y):
        return super().m() + y
    def n(self):
        return super()
    def c(self):
        return __class__

class C():
    pass
