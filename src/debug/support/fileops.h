// Pathname canonicalisation and file identity.  Each source file gets one
// canonical pathname, the first absolute name it was registered under; later
// names map to it by name, by (device, inode) or by a checksum of the
// contents.  Absolute names and status records are cached for the trace path.
#ifndef TARV_DEBUG_FILEOPS_H
#define TARV_DEBUG_FILEOPS_H

#include <stdint.h>
#include <sys/stat.h>

#include "dbgtracerhash.h"
#include "dprintf.h"
#include "xpy_c_api.h"

typedef struct stat tStatStruct;

struct tUniqueFileno {
    uint64_t dev;
    uint64_t ino;
};

struct tFileOpsData {
    CUt_HashTable absname_cache;
    CUt_HashTable lower_absname_cache;
    CUt_HashTable not_found_table;
    CUt_HashTable stat_cache;
    CUt_HashTable unique_fileno_cache;
    CUt_HashTable canonical_by_unique_fileno;
    CUt_HashTable canonical_by_name;
    CUt_HashTable canonical_by_checksum;
    PyObject *os_mod;
    PyObject *checksum_callback;
    tDPData *dp;  // not owned
};

tFileOpsData *create_file_ops_data(tDPData *dp) noexcept;
void destroy_file_ops_data(tFileOpsData *data) noexcept;

const tStatStruct *__tracer_stat(tFileOpsData *data, const char *pathname) noexcept;
int samefile(tFileOpsData *data, const char *user_name, const char *module_name) noexcept;
const char *get_absname(tFileOpsData *data, const char *name) noexcept;
const char *get_absname_forward_slash_names(tFileOpsData *data, const char *name) noexcept;
void prune_py_c_or_o(char *text) noexcept;
const char *get_absname_for_canonical(tFileOpsData *data, const char *pathname,
                                      char **to_free) noexcept;
const char *lookup_canonical_pathname(tFileOpsData *data, const char *pathname,
                                      const char *checksum) noexcept;
const char *register_canonical_pathname(tFileOpsData *data, const char *pathname,
                                        const char *checksum, short *is_new) noexcept;
int set_checksum_callback(tFileOpsData *data, PyObject *callable) noexcept;
PyObject *get_checksum_for_pathname(tFileOpsData *data, PyObject *pathname) noexcept;
PyObject *lookup_canonical_pathname_pystr(tFileOpsData *data, PyObject *pathname,
                                          PyObject *checksum) noexcept;
PyObject *register_canonical_pathname_pystr(tFileOpsData *data, PyObject *pathname,
                                            PyObject *checksum) noexcept;

// Pure helpers, exposed for tests.
// Folds "." and ".." parts of an absolute name `joined` into a new malloc'd
// text; ".." never climbs above "/".  `on_part` sees each part examined.
char *fold_absolute_name(const char *joined,
                         void (*on_part)(void *ctx, int index, const char *part) = nullptr,
                         void *ctx = nullptr) noexcept;
// Clock seconds source of the not-found table (replaceable by tests).
extern long (*gFileOpsNowSeconds)() __attribute__((visibility("hidden")));
// The system's stat (replaceable by tests, to count queries).
extern int (*gFileOpsStat)(const char *, tStatStruct *) __attribute__((visibility("hidden")));

#endif  // TARV_DEBUG_FILEOPS_H
