/* The least a reader of the descriptor directory pays per listing on Linux:
 * the limit, then open, getdents64 to the end and close of /proc/self/fd,
 * with nothing done per entry. Built as a shared library and called through
 * ctypes by the benchmark, in the process whose descriptors it lists. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static char buf[32768];

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

/* Seconds taken by `reps` listings. */
double fdlist_floor(int reps) {
    double start = now();
    for (int i = 0; i < reps; i++) {
        struct rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        int fd = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        while (syscall(SYS_getdents64, fd, buf, sizeof buf) > 0) {
        }
        close(fd);
    }
    return now() - start;
}
