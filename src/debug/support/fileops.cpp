// Pathname canonicalisation and file identity.
#include "fileops.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "dbgcommon.h"

namespace {

// Turns pathnames into absolute names, decides whether two names mean one file, and maps the
// different names of a file to one canonical name. The state is a tFileOpsData: text-keyed caches
// for absolute names and stat results, plus canonical tables keyed by name, by device and inode,
// and by checksum. Registration strips a compiled suffix, makes the name absolute, then lets the
// first name registered for a device and inode stand for later ones; lookup consults the same
// tables without registering anything. The C functions return texts owned by the tables, while the
// _pystr functions at the end wrap them in Python strings and errors.
XPy_C_API_Data &api = global_XPy_C_API_Data;

// A failed stat is trusted for this long, so a name looked up repeatedly does not cost a system
// call each time, yet a file created later is still found.
constexpr long kNotFoundRetrySeconds = 3;

long now_seconds() {
    return static_cast<long>(time(nullptr));
}

int system_stat(const char *path, tStatStruct *st) {
    return stat(path, st);
}

tSingleDPData *filenames_out(tFileOpsData *data) {
    return data->dp ? data->dp->filenames : nullptr;
}

tSingleDPData *failures_out(tFileOpsData *data) {
    return data->dp ? data->dp->internal_failures : nullptr;
}

// Logs the text, then the exception. Callers that clear the pending exception must do so after
// this call, or there is nothing left to log.
void log_failure(tFileOpsData *data, const char *text) {
    tSingleDPData *out = failures_out(data);
    do_dp(out, "%s", text);
    do_dp_logexception(out);
}

// A text as shown in a log line.
const char *shown(const char *text) {
    // With no module-wide log file set, the scan for non-ASCII bytes is skipped and the text goes
    // through unchanged.
    if (!gDPrintfFile) return text;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
        if (*p >= 0x80) return "(non-ascii string)";
    return text;
}

// The suffix must be given in lower case, since only the text's ASCII letters are folded: ".PYC"
// matches ".pyc", but a suffix ".PYC" would match nothing.
bool ends_with_ci(const char *text, size_t len, const char *suffix) {
    size_t n = strlen(suffix);
    if (len < n) return false;
    for (size_t i = 0; i < n; i++) {
        char c = text[len - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

void log_part(void *ctx, int index, const char *part) {
    do_dp(filenames_out(static_cast<tFileOpsData *>(ctx)), "parts[%i] = %s\n", index, shown(part));
}

// Stores `value` (owned text) under `key` in a text-keyed cache, freeing a
// value already there.  False when the entry cannot be made.
bool cache_text(CUt_HashTable *table, const char *key, char *value) {
    int is_new;
    CUt_HashEntry *entry = CU_CreateHashEntry(table, key, &is_new);
    // On false the caller still owns `value` and has to free it; on success the table owns it.
    if (!entry) return false;
    if (!is_new) free(CU_GetHashValue(entry));
    CU_SetHashValue(entry, value);
    return true;
}

// Returns the name that stands for the file: the one first registered under its device and inode,
// or `absname` itself. The result may belong to the table or to the caller, so it must be copied
// before it is stored elsewhere.
const char *register_in_by_unique_fileno(tFileOpsData *data, const char *absname) {
    const tStatStruct *st = __tracer_stat(data, absname);
    // Without a stat result there is no identity to key on, so the name stands for itself and
    // nothing is recorded.
    if (!st) return absname;
    tUniqueFileno key = {static_cast<uint64_t>(st->st_dev), static_cast<uint64_t>(st->st_ino)};
    int is_new;
    CUt_HashEntry *entry = CU_CreateHashEntry(&data->canonical_by_unique_fileno, &key, &is_new);
    if (entry && !is_new) return static_cast<const char *>(CU_GetHashValue(entry));
    char *copy = entry ? strdup(absname) : nullptr;
    if (!copy) {
        // An entry left behind without a value would later be found and read as a null canonical
        // name.
        if (entry) CU_DeleteHashEntry(entry);
        log_failure(data, "Failure: register_canonical_in_by_unique_fileno()\n");
        return absname;
    }
    CU_SetHashValue(entry, copy);
    return absname;
}

// The first name registered for a checksum stays; a later file with the same checksum is logged
// and changes nothing.
void register_in_by_checksum(tFileOpsData *data, const char *absname, const char *checksum) {
    int is_new;
    CUt_HashEntry *entry = CU_CreateHashEntry(&data->canonical_by_checksum, checksum, &is_new);
    if (entry && !is_new) {
        do_dp(filenames_out(data), "Duplicate files for checksum: canonical = '%s'; other = '%s'\n",
              shown(static_cast<const char *>(CU_GetHashValue(entry))), shown(absname));
        return;
    }
    char *copy = entry ? strdup(absname) : nullptr;
    if (!copy) {
        if (entry) CU_DeleteHashEntry(entry);
        log_failure(data, "Failure: register_canonical_in_by_checksum()\n");
        return;
    }
    CU_SetHashValue(entry, copy);
}

// Matches names such as "<string>" that stand for code without a file; "<>" also counts, a lone
// "<" does not.
bool is_pseudo_name(const char *text) {
    size_t len = strlen(text);
    return len >= 2 && text[0] == '<' && text[len - 1] == '>';
}

// Texts of a pathname and an optional checksum object; false with an error set.
bool pathname_texts(PyObject *pathname, PyObject *checksum, const char **path_text,
                    const char **sum_text) {
    *path_text = _pystring_to_c_string(pathname);
    if (!*path_text) {
        api.PyErr_SetString(api.PyExc_TypeError, "pathname must be a string");
        return false;
    }
    *sum_text = nullptr;
    // A missing checksum and None both leave `*sum_text` null, which the lookup and registration
    // functions take as "no checksum".
    if (checksum && checksum != api.Py_None) {
        *sum_text = _pystring_to_c_string(checksum);
        if (!*sum_text) {
            api.PyErr_SetString(api.PyExc_TypeError, "checksum must be a string or None");
            return false;
        }
    }
    return true;
}

}  // namespace

// Clock and stat calls go through these two pointers, so both can be replaced. A replacement for
// stat must return 0 on success; any other value is recorded as "not found".
long (*gFileOpsNowSeconds)() = now_seconds;
int (*gFileOpsStat)(const char *, tStatStruct *) = system_stat;

tFileOpsData *create_file_ops_data(tDPData *dp) noexcept {
    tFileOpsData *data = static_cast<tFileOpsData *>(calloc(1, sizeof(tFileOpsData)));
    if (!data) return nullptr;
    CU_InitHashTable(&data->absname_cache, CU_STRING_KEYS);
    CU_InitHashTable(&data->lower_absname_cache, CU_STRING_KEYS);
    CU_InitHashTable(&data->not_found_table, CU_STRING_KEYS);
    CU_InitHashTable(&data->stat_cache, CU_STRING_KEYS);
    CU_InitHashTable(&data->unique_fileno_cache, CU_STRING_KEYS);
    // The one table keyed by a fixed-size struct rather than by text; keys passed to it must be
    // pointers to a tUniqueFileno.
    CU_InitHashTable(&data->canonical_by_unique_fileno, sizeof(tUniqueFileno));
    CU_InitHashTable(&data->canonical_by_name, CU_STRING_KEYS);
    CU_InitHashTable(&data->canonical_by_checksum, CU_STRING_KEYS);
    // Borrowed, not owned: destroy_file_ops_data() logs through it but does not free it, so it has
    // to outlive this data. It is set before the os lookup because log_failure() reads it.
    data->dp = dp;
    data->os_mod = get_imported_module("os");
    // A missing os module is not fatal: the failure is logged, the exception cleared and `os_mod`
    // stays null.
    if (!data->os_mod) {
        log_failure(data, "Failure to find os module\n");
        api.PyErr_Clear();
    }
    data->checksum_callback = XPy_NewRef(api.Py_None);
    return data;
}

// Texts returned by get_absname() and by the canonical functions live in these tables, as do the
// results of __tracer_stat(), so no such pointer may be used after this call.
void destroy_file_ops_data(tFileOpsData *data) noexcept {
    if (!data) return;
    do_dp(filenames_out(data), "%s", "In destroy_file_ops_data()\n");
    CU_DeallocHashTable(&data->absname_cache);
    CU_DeallocHashTable(&data->lower_absname_cache);
    CU_DeleteHashTable(&data->not_found_table);  // values are times, not memory
    CU_DeallocHashTable(&data->stat_cache);
    CU_DeallocHashTable(&data->unique_fileno_cache);
    CU_DeallocHashTable(&data->canonical_by_unique_fileno);
    CU_DeallocHashTable(&data->canonical_by_name);
    CU_DeallocHashTable(&data->canonical_by_checksum);
    XPy_CLEAR(data->os_mod);
    XPy_CLEAR(data->checksum_callback);
    free(data);
}

// Returns a stat result owned by the cache. A success is kept for the life of the data, so later
// changes to the file are not noticed. Null covers any stat failure and also a failed allocation,
// so it does not prove the file is absent.
const tStatStruct *__tracer_stat(tFileOpsData *data, const char *pathname) noexcept {
    if (CUt_HashEntry *hit = CU_FindHashEntry(&data->stat_cache, pathname))
        return static_cast<const tStatStruct *>(CU_GetHashValue(hit));
    long now = gFileOpsNowSeconds();
    if (CUt_HashEntry *missing = CU_FindHashEntry(&data->not_found_table, pathname)) {
        long when = static_cast<long>(reinterpret_cast<intptr_t>(CU_GetHashValue(missing)));
        // A miss recorded at second 100 is still believed at 102 (difference 2) and tried again at
        // 103. Taking the absolute value means a clock set far back leads to a retry instead of a
        // long wait.
        if (labs(now - when) < kNotFoundRetrySeconds) return nullptr;
        CU_DeleteHashEntry(missing);
    }
    tStatStruct *st = static_cast<tStatStruct *>(malloc(sizeof(tStatStruct)));
    if (!st) return nullptr;
    // This code runs inside the debugged program, whose own errno must not change because of a
    // failed stat here.
    int saved_errno = errno;
    int rc = gFileOpsStat(pathname, st);
    errno = saved_errno;
    int is_new;
    if (rc != 0) {
        free(st);
        // The time itself is stored in the pointer-sized value, so there is nothing to free. If
        // the entry cannot be made, the miss is simply not remembered and the next call runs stat
        // again.
        if (CUt_HashEntry *entry = CU_CreateHashEntry(&data->not_found_table, pathname, &is_new))
            CU_SetHashValue(entry, reinterpret_cast<void *>(static_cast<intptr_t>(now)));
        return nullptr;
    }
    CUt_HashEntry *entry = CU_CreateHashEntry(&data->stat_cache, pathname, &is_new);
    if (!entry) {
        free(st);
        return nullptr;
    }
    CU_SetHashValue(entry, st);
    return st;
}

// Returns 1 for the same file and 0 otherwise, including when either file cannot be examined. The
// name test is one-sided: user "a.py" with module "a.pyc" matches at once, while the reverse has
// to be settled by device and inode.
int samefile(tFileOpsData *data, const char *user_name, const char *module_name) noexcept {
    // Names alone: equal, or the module's name is the user's plus a compiled
    // file's trailing "c" or "o".  The empty name is no file at all.
    size_t ulen = strlen(user_name), mlen = strlen(module_name);
    if (ulen == 0 || mlen == 0) return 0;
    // Equality over `ulen` characters means the module's name is at least that long, so reading
    // `module_name[ulen]` stays within the string or its terminator.
    if (strncmp(user_name, module_name, ulen) == 0 &&
        (mlen == ulen ||
         (mlen == ulen + 1 && (module_name[ulen] == 'c' || module_name[ulen] == 'o'))))
        return 1;
    // Compiled files first: "<name>c" of both, when both exist.
    char *uc = static_cast<char *>(malloc(ulen + 2));
    char *mc = static_cast<char *>(malloc(mlen + 2));
    const tStatStruct *us = nullptr, *ms = nullptr;
    if (uc && mc) {
        memcpy(uc, user_name, ulen);
        // The two bytes copied are the "c" and its terminator, which is why each buffer is two
        // bytes longer than the name.
        memcpy(uc + ulen, "c", 2);
        memcpy(mc, module_name, mlen);
        memcpy(mc + mlen, "c", 2);
        us = __tracer_stat(data, uc);
        ms = us ? __tracer_stat(data, mc) : nullptr;
    }
    free(uc);
    free(mc);
    // Both results must come from the same kind of name. If either compiled file is missing, or a
    // buffer could not be allocated, the pair is replaced by the stats of the names as given.
    if (!us || !ms) {
        us = __tracer_stat(data, user_name);
        ms = __tracer_stat(data, module_name);
    }
    // Inode numbers are unique only within one device, so both fields have to agree.
    return us && ms && us->st_dev == ms->st_dev && us->st_ino == ms->st_ino ? 1 : 0;
}

// Folds ".", ".." and empty parts by text alone, without looking at the disk, so symbolic links
// are not resolved. "/a/b/../c" splits into "", "a", "b", "..", "c"; ".." drops "b" and the result
// is "/a/c". The caller frees the result; null means an allocation failed.
char *fold_absolute_name(const char *joined, void (*on_part)(void *, int, const char *),
                         void *ctx) noexcept {
    // Split a copy in place at every "/"; the parts kept are collected as
    // pointers into it.
    size_t len = strlen(joined);
    char *copy = strdup(joined);
    size_t max_parts = 1;
    // One part more than there are slashes, the most the loop can keep.
    for (const char *p = joined; *p; p++) max_parts += *p == '/';
    char **kept = static_cast<char **>(malloc(max_parts * sizeof(char *)));
    char *result = static_cast<char *>(malloc(len + 2));
    if (!copy || !kept || !result) {
        free(copy);
        free(kept);
        free(result);
        return nullptr;
    }
    size_t nkept = 0;
    char *part = copy;
    for (int index = 0;; index++) {
        char *slash = strchr(part, '/');
        if (slash) *slash = '\0';
        // The callback sees each part as split, including the "." and ".." and empty ones that are
        // dropped afterwards.
        if (on_part) on_part(ctx, index, part);
        bool dot = strcmp(part, ".") == 0, dotdot = strcmp(part, "..") == 0;
        // The first part is kept even when empty: for a name starting with "/" that empty part is
        // what puts the leading slash back when the parts are joined.
        if (index == 0) {
            if (!dot && !dotdot) kept[nkept++] = part;
        } else if (dotdot) {
            // Never past the root's own (empty) first part.
            if (nkept > 0 && !(nkept == 1 && kept[0][0] == '\0')) nkept--;
        } else if (!dot && part[0] != '\0') {
            kept[nkept++] = part;
        }
        if (!slash) break;
        part = slash + 1;
    }
    char *out = result;
    for (size_t i = 0; i < nkept; i++) {
        if (i) *out++ = '/';
        size_t n = strlen(kept[i]);
        memcpy(out, kept[i], n);
        out += n;
    }
    *out = '\0';
    // For "/.." only the empty first part remains and joins to "", so the root is written
    // explicitly.
    if (result[0] == '\0' && joined[0] == '/') strcpy(result, "/");
    free(copy);
    free(kept);
    return result;
}

// Returns a text owned by the cache, or null on failure without setting a Python error. A relative
// name is resolved against the directory current at its first successful lookup and keeps that
// answer after a chdir. Names already starting with "/" are copied as they are, so "/a/../b" is
// not folded.
const char *get_absname(tFileOpsData *data, const char *name) noexcept {
    if (CUt_HashEntry *hit = CU_FindHashEntry(&data->absname_cache, name))
        return static_cast<const char *>(CU_GetHashValue(hit));
    char *result;
    if (name[0] == '/') {
        result = strdup(name);
    } else {
        char cwd[4096];
        if (!getcwd(cwd, sizeof(cwd))) {
            do_dp(filenames_out(data), "getcwd() returned NULL; errno = %i\n", errno);
            return nullptr;
        }
        size_t cwd_len = strlen(cwd), name_len = strlen(name);
        // When the current directory is "/", adding another slash would give "//x.py" instead of
        // "/x.py".
        bool slash = cwd_len > 0 && cwd[cwd_len - 1] == '/';
        char *joined = static_cast<char *>(malloc(cwd_len + name_len + 2));
        if (!joined) return nullptr;
        memcpy(joined, cwd, cwd_len);
        if (!slash) joined[cwd_len++] = '/';
        memcpy(joined + cwd_len, name, name_len + 1);
        do_dp(filenames_out(data), "In __posix_absname: resolving %s in %s\n", shown(name),
              shown(cwd));
        result = fold_absolute_name(joined, filenames_out(data) ? log_part : nullptr, data);
        free(joined);
    }
    // From here the cache owns `result`; if it could not be stored, it is still ours to free.
    if (!result || !cache_text(&data->absname_cache, name, result)) {
        free(result);
        return nullptr;
    }
    do_dp(filenames_out(data), "resolved %s to %s\n", shown(name), shown(result));
    return result;
}

const char *get_absname_forward_slash_names(tFileOpsData *data, const char *name) noexcept {
    return get_absname(data, name);
}

// Shortens the text in place by one letter, so "m.pyc" and "m.pyo" both become "m.py". The buffer
// must be writable.
void prune_py_c_or_o(char *text) noexcept {
    size_t len = strlen(text);
    if (len >= 4 && (ends_with_ci(text, len, ".pyc") || ends_with_ci(text, len, ".pyo")))
        text[len - 1] = '\0';
}

const char *get_absname_for_canonical(tFileOpsData *data, const char *pathname,
                                      char **to_free) noexcept {
    *to_free = nullptr;
    char *copy = strdup(pathname);
    if (!copy) {
        log_failure(data, "Failure: get_absname_for_canonical()\n");
        return nullptr;
    }
    // Stripping before anything is looked up makes a compiled file and its source share one
    // canonical entry.
    prune_py_c_or_o(copy);
    if (copy[0] == '/') {
        *to_free = copy;
        // An absolute name goes back in the caller's hands through `*to_free`, which must be freed
        // after the last use of the returned text. A relative name yields a text owned by the
        // absname cache and leaves `*to_free` null.
        return copy;
    }
    const char *absname = get_absname(data, copy);
    free(copy);
    return absname;
}

// Tries the name, then the file's device and inode, then the checksum, and stops at the first
// match. With "/x/a.py" registered, an unregistered link "/x/b.py" to it yields "/x/a.py". Null
// means either no match or that no absolute name could be made.
const char *lookup_canonical_pathname(tFileOpsData *data, const char *pathname,
                                      const char *checksum) noexcept {
    char *to_free;
    const char *absname = get_absname_for_canonical(data, pathname, &to_free);
    if (!absname) return nullptr;
    const char *result = nullptr;
    if (CUt_HashEntry *byname = CU_FindHashEntry(&data->canonical_by_name, absname)) {
        result = static_cast<const char *>(CU_GetHashValue(byname));
    } else {
        if (const tStatStruct *st = __tracer_stat(data, absname)) {
            tUniqueFileno key = {static_cast<uint64_t>(st->st_dev),
                                 static_cast<uint64_t>(st->st_ino)};
            if (CUt_HashEntry *byid = CU_FindHashEntry(&data->canonical_by_unique_fileno, &key))
                result = static_cast<const char *>(CU_GetHashValue(byid));
        }
        if (!result && checksum && checksum[0]) {
            if (CUt_HashEntry *bysum = CU_FindHashEntry(&data->canonical_by_checksum, checksum))
                result = static_cast<const char *>(CU_GetHashValue(bysum));
        }
    }
    // The result points into one of the tables, not into this buffer, so it outlives the free.
    free(to_free);
    return result;
}

// Returns the canonical name, owned by the by-name table, registering the pathname if needed.
// `*is_new` reports a new name, not a new file: a second name for a known file sets it to 1 and
// still returns the first name. If no absolute name can be made, `*is_new` is left untouched.
const char *register_canonical_pathname(tFileOpsData *data, const char *pathname,
                                        const char *checksum, short *is_new) noexcept {
    char *to_free;
    const char *absname = get_absname_for_canonical(data, pathname, &to_free);
    if (!absname) {
        log_failure(data, "Failure: register_canonical_pathname()\n");
        return nullptr;
    }
    if (is_new) *is_new = 0;
    int created;
    CUt_HashEntry *byname = CU_CreateHashEntry(&data->canonical_by_name, absname, &created);
    if (!byname) {
        log_failure(data, "Failure: register_canonical_pathname()\n");
        free(to_free);
        return nullptr;
    }
    if (created) {
        // Each table frees its own values, so the by-name table needs a separate copy even when
        // the text comes from the file identity table.
        char *copy = strdup(register_in_by_unique_fileno(data, absname));
        if (!copy) {
            CU_DeleteHashEntry(byname);
            log_failure(data, "Failure: register_canonical_pathname()\n");
            free(to_free);
            return nullptr;
        }
        CU_SetHashValue(byname, copy);
        if (is_new) *is_new = 1;
    }
    // Runs for known names too, so a checksum supplied on a later call is still recorded. It does
    // not affect the name returned here.
    if (checksum && checksum[0]) register_in_by_checksum(data, absname, checksum);
    free(to_free);
    return static_cast<const char *>(CU_GetHashValue(byname));
}

int set_checksum_callback(tFileOpsData *data, PyObject *callable) noexcept {
    PyObject *old = data->checksum_callback;
    // The new callback is in place before the old one is released, because dropping the last
    // reference can run Python code that reaches this data again.
    data->checksum_callback = XPy_NewRef(callable ? callable : api.Py_None);
    XPy_XDECREF(old);
    return 0;
}

// Returns a new reference. A callback that raises counts as having no checksum: the exception is
// logged and cleared, and None is returned.
PyObject *get_checksum_for_pathname(tFileOpsData *data, PyObject *pathname) noexcept {
    PyObject *callback = data->checksum_callback;
    if (!callback || callback == api.Py_None) return XPy_RETURN_NONE();
    PyObject *result = api.PyObject_VectorcallDict(callback, &pathname, 1, nullptr);
    if (!result) {
        log_failure(data, "Failure in get_checksum_for_pathname()\n");
        api.PyErr_Clear();
        return XPy_RETURN_NONE();
    }
    return result;
}

PyObject *lookup_canonical_pathname_pystr(tFileOpsData *data, PyObject *pathname,
                                          PyObject *checksum) noexcept {
    const char *path_text, *sum_text;
    if (!pathname_texts(pathname, checksum, &path_text, &sum_text)) return nullptr;
    // A pseudo name is its own canonical name, so the same object is returned and the tables are
    // not consulted.
    if (is_pseudo_name(path_text)) return XPy_NewRef(pathname);
    const char *canonical = lookup_canonical_pathname(data, path_text, sum_text);
    if (canonical) return XPy_NativeStr_FromString(canonical);
    // The C lookup reports "not registered" and failure alike as null; a pending exception tells
    // them apart, so callers should not arrive with one already set.
    if (api.PyErr_Occurred()) {
        log_failure(data, "Failure in get_canonical_pathname_pystr()\n");
        return nullptr;
    }
    return XPy_RETURN_NONE();
}

PyObject *register_canonical_pathname_pystr(tFileOpsData *data, PyObject *pathname,
                                            PyObject *checksum) noexcept {
    const char *path_text, *sum_text;
    if (!pathname_texts(pathname, checksum, &path_text, &sum_text)) return nullptr;
    if (is_pseudo_name(path_text)) return XPy_NativeStr_FromString(path_text);
    const char *canonical = register_canonical_pathname(data, path_text, sum_text, nullptr);
    if (!canonical) {
        // The C function can fail without a Python error, for instance when getcwd() fails, but a
        // null result here must come with an exception set.
        if (!api.PyErr_Occurred())
            api.PyErr_SetString(api.PyExc_RuntimeError, "Unable to register canonical pathname");
        return nullptr;
    }
    tSingleDPData *out = filenames_out(data);
    do_dp(out, "%s", "Registered canonical in register_canonical_pathname_pystr()\n");
    do_dp(out, "  pathname=%s\n", shown(path_text));
    do_dp(out, "  canonical=%s\n", shown(canonical));
    return XPy_NativeStr_FromString(canonical);
}
