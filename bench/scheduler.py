# A cooperative task scheduler with classes, methods, inheritance and generators.
class Task:
    def __init__(self, tid, prio, work):
        self.tid, self.prio, self.work, self.done = tid, prio, work, 0
    def step(self):
        self.work -= 1
        self.done += 1
        return self.work > 0
class IoTask(Task):
    def step(self):
        self.done += 2
        self.work -= 2
        return self.work > 0
class Scheduler:
    def __init__(self):
        self.queues = [[] for _ in range(4)]
        self.clock = 0
        self.finished = []
    def add(self, task):
        self.queues[task.prio].append(task)
    def run(self):
        while True:
            for q in self.queues:
                if q:
                    break
            else:
                return
            task = q.pop(0)
            self.clock += 1
            if task.step():
                task.prio = (task.prio + 1) % 4
                self.add(task)
            else:
                self.finished.append(task.tid)
total = 0
for rnd in range(320):
    s = Scheduler()
    for i in range(300):
        cls = IoTask if i % 3 == 0 else Task
        s.add(cls(i, i % 4, 5 + (i * 7 + rnd) % 23))
    s.run()
    total += s.clock + sum(s.finished[:10])
print("scheduler", total)
