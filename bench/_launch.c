/* Tiny launcher for bench/run.py: runs argv[1..] and prints the child's peak resident
   memory (KiB) and exit status on stderr's last line. A child forked from the Python
   script itself would report the script's own memory as its peak (the peak survives
   exec), so the fork happens here, in a process of a few pages. */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0) return 2;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    fprintf(stderr, "\nlaunch: maxrss=%ld status=%d\n", ru.ru_maxrss, code);
    return 0;
}
