// Linux layer of the launcher: the executable's path comes from /proc, the
// start-failure alert goes to standard error and there is no system log.
#include "launcher/launcher.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

char *FindPathnameOfExecutable(void) {
    // readlink does not say how long the target is: grow the buffer until the
    // text fits, up to well past the longest path the kernel reports.
    size_t size = 100;
    char *path = nullptr;
    for (;;) {
        path = static_cast<char *>(malloc(size));
        if (!path) return nullptr;
        ssize_t len = readlink("/proc/self/exe", path, size);
        if (len < 0) {
            free(path);
            return nullptr;
        }
        if (static_cast<size_t>(len) < size) {
            path[len] = '\0';
            break;
        }
        free(path);
        if (size >= 65536) return nullptr;
        size *= 2;
    }
    char *resolved = realpath(path, nullptr);
    free(path);
    return resolved;
}

void SimpleMessageBox(const char *title, const char *message) {
    fflush(stdout);
    fprintf(stderr, "%s\n%s\n", title, message);
    fflush(stderr);
}

void SystemLogLine(const char *) {}
