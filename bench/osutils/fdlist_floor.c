/* The least a reader of the descriptor directory pays per listing on Linux:
 * the limit, then open, getdents64 to the end and close of /proc/self/fd,
 * with nothing done per entry. Usage: fdlist_floor OPEN_FDS REPEATS; prints
 * the best time of one listing in seconds. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static char buf[32768];

static long list_once(void) {
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    int fd = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    long total = 0, n;
    while ((n = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0) total += n;
    close(fd);
    return total;
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

int main(int argc, char **argv) {
    int want = argc > 1 ? atoi(argv[1]) : 10;
    int reps = argc > 2 ? atoi(argv[2]) : 1000;
    /* Open descriptors until the listing (without its own one) has `want`. */
    for (;;) {
        int fd = open("/proc/self/fd", O_RDONLY | O_DIRECTORY);
        int count = -3; /* ".", ".." and the reading descriptor */
        long n;
        while ((n = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0)
            for (long pos = 0; pos < n; pos += *(unsigned short *)(buf + pos + 16)) count++;
        close(fd);
        if (count >= want) break;
        if (open("/dev/null", O_RDONLY) < 0) return 1;
    }
    double best = 1e9;
    for (int r = 0; r < 7; r++) {
        double t = now();
        for (int i = 0; i < reps; i++) list_once();
        double d = (now() - t) / reps;
        if (d < best) best = d;
    }
    printf("%.9f\n", best);
    return 0;
}
