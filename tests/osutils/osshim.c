/* An LD_PRELOAD shim for the tests of tarvutils.osextras and tarvbase.fsprobe,
 * steered by environment variables of the test's subprocess:
 *   OSSHIM_NOFILE_SOFT   getrlimit(RLIMIT_NOFILE) reports this soft limit
 *                        ("inf" for RLIM_INFINITY)
 *   OSSHIM_FAIL_OPENDIR  opendir or open of this path fails with EACCES
 *   OSSHIM_FAIL_READDIR  readdir of a stream opened on this path fails with EIO
 *   OSSHIM_SLOW_STAT     stat of this path first sleeps OSSHIM_SLOW_STAT_MS
 *                        milliseconds (default 500)
 * Everything else goes to the next definition. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

/* Default visibility keeps the wrappers in the dynamic symbol table even in a build that hides
   symbols by default; without that the loader could not bind the test process's calls to them. */
#define EXPORT __attribute__((visibility("default")))

/* RTLD_NEXT searches the objects loaded after this one, so a wrapper gets the definition it
   displaced and not itself, which would recurse forever. A missing symbol aborts, since a wrapper
   has nothing to forward to. */
static void *next_fn(const char *name) {
    void *fn = dlsym(RTLD_NEXT, name);
    if (!fn) abort();
    return fn;
}

/* The comparison is of exact text, with no path normalisation: "/tmp/d/" does not match a variable
   set to "/tmp/d". An unset variable or a null path matches nothing. The environment is read on
   each call, so a change made while the process runs takes effect. */
static int is_target(const char *var, const char *path) {
    const char *want = getenv(var);
    return want && path && strcmp(want, path) == 0;
}

/* The interpreter and the modules call the 64-bit names; each name gets its
 * own wrapper around its own next definition. */
#define WRAP_GETRLIMIT(NAME, RLIMIT)                                                            \
    EXPORT int NAME(__rlimit_resource_t resource, struct RLIMIT *rl) {                          \
        static int (*real)(__rlimit_resource_t, struct RLIMIT *);                               \
        if (!real) real = (int (*)(__rlimit_resource_t, struct RLIMIT *))next_fn(#NAME);        \
        int rc = real(resource, rl);                                                            \
        const char *soft = getenv("OSSHIM_NOFILE_SOFT");                                        \
        if (rc == 0 && resource == RLIMIT_NOFILE && soft)                                       \
            rl->rlim_cur = strcmp(soft, "inf") == 0 ? RLIM_INFINITY : strtoull(soft, NULL, 10); \
        return rc;                                                                              \
    }
/* The real call runs first, so rlim_max stays what the system reported and only rlim_cur is
   replaced. With OSSHIM_NOFILE_SOFT=64 the caller sees a soft limit of 64; text without leading
   digits gives 0. */
WRAP_GETRLIMIT(getrlimit, rlimit)
WRAP_GETRLIMIT(getrlimit64, rlimit64)

static DIR *failing_stream;

/* The target test comes before the real call, so a refused path is never opened or created. Each
   expansion keeps its own static pointer, looked up on first use. */
#define WRAP_OPEN(NAME)                                                    \
    EXPORT int NAME(const char *path, int flags, ...) {                    \
        static int (*real)(const char *, int, ...);                        \
        if (!real) real = (int (*)(const char *, int, ...))next_fn(#NAME); \
        mode_t mode = 0;                                                   \
        if (flags & (O_CREAT | O_TMPFILE)) {                               \
            va_list ap;                                                    \
            va_start(ap, flags);                                           \
            mode = (mode_t)va_arg(ap, int);                                \
            va_end(ap);                                                    \
        }                                                                  \
        if (is_target("OSSHIM_FAIL_OPENDIR", path)) {                      \
            errno = EACCES;                                                \
            return -1;                                                     \
        }                                                                  \
        return real(path, flags, mode);                                    \
    }
WRAP_OPEN(open)
WRAP_OPEN(open64)

EXPORT DIR *opendir(const char *name) {
    static DIR *(*real)(const char *);
    if (!real) real = (DIR * (*)(const char *)) next_fn("opendir");
    /* The check shares its variable with the open wrappers, so a directory is refused whether it
       is reached by stream or by descriptor. */
    if (is_target("OSSHIM_FAIL_OPENDIR", name)) {
        errno = EACCES;
        return NULL;
    }
    DIR *d = real(name);
    /* readdir receives only the stream, never the path, so the match has to be made here and
       remembered. One stream is remembered at a time: a later matching opendir replaces it. */
    if (d && is_target("OSSHIM_FAIL_READDIR", name)) failing_stream = d;
    return d;
}

EXPORT int closedir(DIR *d) {
    static int (*real)(DIR *);
    if (!real) real = (int (*)(DIR *))next_fn("closedir");
    /* The C library may reuse a freed stream's address for the next opendir, so a pointer left
       here could make an unrelated directory fail. It is cleared before the real close, while d is
       still valid. */
    if (d == failing_stream) failing_stream = NULL;
    return real(d);
}

/* NULL from readdir means either the end or an error, and only errno tells them apart, so EIO is
   what turns an apparently empty directory into a failure. It strikes from the first read after
   opendir and repeats until closedir. */
#define WRAP_READDIR(NAME, DIRENT)                                     \
    EXPORT struct DIRENT *NAME(DIR *d) {                               \
        static struct DIRENT *(*real)(DIR *);                          \
        if (!real) real = (struct DIRENT * (*)(DIR *)) next_fn(#NAME); \
        if (d == failing_stream) {                                     \
            errno = EIO;                                               \
            return NULL;                                               \
        }                                                              \
        return real(d);                                                \
    }
WRAP_READDIR(readdir, dirent)
WRAP_READDIR(readdir64, dirent64)

static void maybe_sleep(const char *path) {
    if (!is_target("OSSHIM_SLOW_STAT", path)) return;
    const char *ms = getenv("OSSHIM_SLOW_STAT_MS");
    long n = ms ? strtol(ms, NULL, 10) : 500;
    /* tv_nsec must stay below one second, hence the split: 1500 ms becomes 1 s and 500 * 1000000 =
       500000000 ns. */
    struct timespec ts = {n / 1000, (n % 1000) * 1000000L};
    /* nanosleep writes the unslept time back into ts, so a signal does not shorten the total
       delay. Any other error ends the loop. */
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

/* The sleep precedes the real call, so the result describes the file as it is after the delay, and
   errno is the real call's own. */
#define WRAP_STAT(NAME, STAT)                                                   \
    EXPORT int NAME(const char *path, struct STAT *st) {                        \
        static int (*real)(const char *, struct STAT *);                        \
        if (!real) real = (int (*)(const char *, struct STAT *))next_fn(#NAME); \
        maybe_sleep(path);                                                      \
        return real(path, st);                                                  \
    }
WRAP_STAT(stat, stat)
WRAP_STAT(stat64, stat64)
