# Comparisons are not retried with the reflected method of the right operand.
class G:
    def __gt__(self, o):
        return "gt called"
try:
    print(5 < G())
except TypeError:
    print("TypeError")
print(G() > 5)
