/* The least any implementation pays for two of the benchmarked calls: C code
 * that makes the same system calls and builds nothing. Built as a shared
 * library by the benchmark and called through ctypes in the measured process.
 *
 * fdlist_floor: the limit, then open, getdents64 to the end and close of
 * /proc/self/fd (Linux).
 * walk_floor: opendir and readdir of a tree, lstat of each directory before
 * descending, as the listing does, without making any path object. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t); /* as the benchmark's timer */
    return t.tv_sec + t.tv_nsec * 1e-9;
}

#if defined(__linux__)
static char buf[32768];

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
#endif

static void walk(const char *dir) {
    DIR *d = opendir(dir);
    if (!d) return;
    struct dirent *e;
    char path[4096];
    while ((e = readdir(d))) {
        if (e->d_name[0] == '.' || e->d_type != DT_DIR) continue;
        struct stat st;
        snprintf(path, sizeof path, "%s/%s", dir, e->d_name);
        if (lstat(path, &st) == 0 && !S_ISLNK(st.st_mode)) walk(path);
    }
    closedir(d);
}

/* Seconds taken by `reps` walks of `root`. */
double walk_floor(const char *root, int reps) {
    double start = now();
    for (int i = 0; i < reps; i++) walk(root);
    return now() - start;
}
