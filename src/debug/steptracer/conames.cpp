// Code-object pathnames and the per-code-object breakpoint-line cache.
#include "conames.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dispatch.h"
#include "helpers.h"
#include "threadops.h"

int gUseCanonicalPathnames = 0;

static Py_ssize_t s_code_extra_index = -1;  // -1 not asked, -2 unavailable

static const char kFrozenPrefix[] = "<frozen ";
static const char kSpecialPrefix[] = "x-tarvide-python-shell://";

static void FreeExtraCodeData(void *entry) {
    if (entry) XPy_DECREF((PyObject *)entry);
}

// A native copy of what the dispatch's quick call path reads, kept in a
// second extra slot (3.7 and later) so that reading it takes one lookup.
struct tCodeQuick {
    long long flags;  // co_flags, -1 until read
    int registered;   // a pathname is registered
    int any_bps;      // cached breakpoint-line answer, valid for `bp_seq`
    uint64_t bp_seq;
};
static Py_ssize_t s_quick_index = -1;  // -1 not asked, -2 unavailable
// Starts at 1 because a zero-filled record has bp_seq 0: a fresh record then reads as unknown
// instead of as a cached no.
static uint64_t s_bp_seq = 1;          // bumped whenever cached answers go stale

static void FreeQuick(void *q) {
    free(q);
}

// Returns the record owned by the code object, or null when slots are unavailable, memory runs
// out, or there is none and create is 0. Errors are cleared here because callers treat null as
// having no quick copy; they must not free the result.
static tCodeQuick *quick_record(PyObject *code, int create) {
    if (s_quick_index == -1) {
        s_quick_index = -2;
        if (XPy_Py3AtLeast(7)) {
            Py_ssize_t idx = TAPI._PyEval_RequestCodeExtraIndex(FreeQuick);
            if (idx < 0)
                TAPI.PyErr_Clear();
            else
                s_quick_index = idx;
        }
    }
    if (s_quick_index < 0) return nullptr;
    void *extra = nullptr;
    if (TAPI._PyCode_GetExtra(code, s_quick_index, &extra) < 0) {
        TAPI.PyErr_Clear();
        return nullptr;
    }
    if (extra || !create) return (tCodeQuick *)extra;
    tCodeQuick *q = (tCodeQuick *)calloc(1, sizeof(tCodeQuick));
    if (!q) return nullptr;
    q->flags = -1;
    if (TAPI._PyCode_SetExtra(code, s_quick_index, q) < 0) {
        TAPI.PyErr_Clear();
        free(q);
        return nullptr;
    }
    return q;
}

// Settles once where entries live: in an extra slot of the code object, or, with the index at -2,
// in the table's dictionary keyed by address. Running it before each lookup keeps the two stores
// from being mixed.
static void settle_code_extra_index() {
    if (s_code_extra_index != -1) return;
    s_code_extra_index = -2;
    if (!XPy_Py3AtLeast(7)) return;
    Py_ssize_t idx = TAPI._PyEval_RequestCodeExtraIndex(FreeExtraCodeData);
    if (idx < 0) {
        TAPI.PyErr_Clear();
        return;
    }
    s_code_extra_index = idx;
}

void InitCOPathnameTable(tCOPathnameTable *table, tFileOpsData *file_ops_data) {
    table->filename_for_co = nullptr;
    table->collect_count = 0;
    table->file_ops_data = file_ops_data;
    table->codefile[0] = 0;
    table->filestring = tr_text("__file__");
    if (!table->filestring) TAPI.PyErr_Clear();
    table->bp_version = nullptr;
}

// Slots 0 to 3 as documented in the header; slot 4 caches the code's flags
// for the dispatch's quick call path.
enum { kEntrySlots = 5, kFlagsSlot = 4 };

// Returns a new reference. PyList_New leaves the slots null and PyList_SetItem steals a reference,
// so each slot gets its own reference to None.
static PyObject *CreateNewEntry() {
    PyObject *entry = TAPI.PyList_New(kEntrySlots);
    if (!entry) {
        tr_log_keep(kLogInternalFailures, "Failure: CreateNewEntry()\n");
        return nullptr;
    }
    for (int i = 0; i < kEntrySlots; i++) TAPI.PyList_SetItem(entry, i, tr_newref(tr_none()));
    return entry;
}

// Sweeps on every 5000th call and otherwise just counts. The sweep drops entries whose code object
// is held by the table alone; the dictionary store needs this because its own reference would keep
// dead code alive.
static void CollectGarbage(tCOPathnameTable *table) {
    if (++table->collect_count < 5000) return;
    table->collect_count = 0;
    PyObject *dict = table->filename_for_co;
    if (!dict) return;
    for (;;) {
        // A dict may not lose keys during PyDict_Next, so keys are gathered in batches and deleted
        // afterwards. A full batch means more may remain: 250 dead entries take passes of 100, 100
        // and 50, and the short one ends the loop.
        PyObject *gathered[100];
        int n = 0;
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (n < 100 && TAPI.PyDict_Next(dict, &pos, &key, &value)) {
            PyObject *code = (PyObject *)TAPI.PyLong_AsVoidPtr(key);
            // A count of 1 is the reference taken in LookupCodeObjectEntry. The key gets a
            // reference of its own so that it outlives its entry.
            if (code && XPy_REFCNT(code) == 1) gathered[n++] = tr_newref(key);
        }
        for (int i = 0; i < n; i++) {
            PyObject *code = (PyObject *)TAPI.PyLong_AsVoidPtr(gathered[i]);
            if (TAPI.PyDict_DelItem(dict, gathered[i]) < 0) {
                DLOG(kLogFilenames,
                     "FATAL ERROR: UNEXPECTED EXCEPTION in conames, CollectGarbage "
                     "(PyDict_DelItem)\n");
                TAPI.PyErr_Clear();
            } else if (code) {
                // Releases the table's reference and so frees the code object. Nested code objects
                // it held may drop to a count of 1 and are picked up by a later pass or sweep.
                tr_decref(code);
            }
            tr_decref(gathered[i]);
        }
        if (n < 100) break;
    }
}

// The entry of a code object (borrowed), None when there is none, null on failure.
static PyObject *LookupCodeObjectEntry(tCOPathnameTable *table, PyObject *code, int can_create) {
    settle_code_extra_index();
    if (!code) return tr_none();
    // With the slot store the code object owns the entry, so it needs no collecting and goes away
    // with its code.
    if (s_code_extra_index >= 0) {
        void *extra = nullptr;
        if (TAPI._PyCode_GetExtra(code, s_code_extra_index, &extra) < 0) return nullptr;
        if (extra) return (PyObject *)extra;
        if (!can_create) return tr_none();
        PyObject *entry = CreateNewEntry();
        if (!entry) return nullptr;
        if (TAPI._PyCode_SetExtra(code, s_code_extra_index, entry) < 0) {
            tr_decref(entry);
            return nullptr;
        }
        return entry;
    }
    if (table->filename_for_co) {
        CollectGarbage(table);
    } else {
        if (!can_create) return tr_none();
        table->filename_for_co = TAPI.PyDict_New();
        if (!table->filename_for_co) return nullptr;
    }
    PyObject *key = TAPI.PyLong_FromVoidPtr(code);
    if (!key) return nullptr;
    PyObject *entry = TAPI.PyDict_GetItem(table->filename_for_co, key);
    if (!entry) {
        if (!can_create) {
            tr_decref(key);
            return tr_none();
        }
        entry = CreateNewEntry();
        if (!entry || TAPI.PyDict_SetItem(table->filename_for_co, key, entry) < 0) {
            tr_xdecref(entry);
            tr_decref(key);
            return nullptr;
        }
        tr_decref(entry);  // the dict holds it
        tr_incref(code);   // the table keeps the code object alive while it has an entry
    }
    tr_decref(key);
    return entry;
}

// The text belongs to the bytes object in slot 0, so it lasts until a forced registration replaces
// it or the entry goes. Null with an exception pending means the lookup failed; null without one
// means no name is registered, and __tracer_get_full_path tells them apart this way.
const char *LookupCOPathname(tCOPathnameTable *table, PyObject *code) {
    PyObject *entry = LookupCodeObjectEntry(table, code, 0);
    if (!entry) {
        tr_log_keep(kLogInternalFailures, "failure in LookupCOPathname()");
        return nullptr;
    }
    if (entry == tr_none()) {
        DLOG(kLogFilenames, "None entry in CO pathname table\n");
        return nullptr;
    }
    PyObject *path = TAPI.PyList_GetItem(entry, 0);
    if (!path || path == tr_none()) {
        DLOG(kLogFilenames, "None pathname in CO pathname table entry\n");
        return nullptr;
    }
    return TAPI.PyBytes_AsString(path);
}

// Stores the pathname on the code object and then on the code objects in its co_consts,
// recursively, so naming a module's code also names the functions and class bodies compiled inside
// it. Returns 0 when done or when an existing name was kept, -1 on failure. A null code object
// leaves an exception set; the other failures clear theirs.
int RegisterCOPathname(tCOPathnameTable *table, PyObject *code, const char *pathname, int force) {
    if (gDPrintfFile && (get_dprintf_mask() & kLogFilenames))
        do_dprintf(kLogFilenames, "Registering %s as pathname for code object %p (%s)\n", pathname,
                   (void *)code, code ? dprint_check_pystr(borrow_code_name(code)) : "");
    if (!code) {
        TAPI._PyErr_BadInternalCall(__FILE__, __LINE__);
        return -1;
    }
    if (s_code_extra_index < 0 && table->filename_for_co) CollectGarbage(table);
    PyObject *entry = LookupCodeObjectEntry(table, code, 1);
    if (!entry || entry == tr_none()) {
        TAPI.PyErr_Clear();
        return -1;
    }
    PyObject *old = TAPI.PyList_GetItem(entry, 0);
    // Without force the first name stays, and the nested code objects are not visited either.
    if (!force && old && old != tr_none()) return 0;
    PyObject *b = TAPI.PyBytes_FromString(pathname);
    // PyList_SetItem takes over b even when it fails, so b is not released here.
    if (!b || TAPI.PyList_SetItem(entry, 0, b) < 0) {
        TAPI.PyErr_Clear();
        return -1;
    }
    if (tCodeQuick *q = quick_record(code, 1)) q->registered = 1;
    PyObject *consts = tr_getattr(code, "co_consts");
    if (!consts) tr_log_and_clear(kLogFilenames, "Exception in GetCodeConstants\n");
    if (consts && tr_is_tuple(consts)) {
        Py_ssize_t n = TAPI.PyTuple_Size(consts);
        for (Py_ssize_t i = 0; i < n; i++) {
            PyObject *c = TAPI.PyTuple_GetItem(consts, i);
            if (c && tr_is_code(c) && RegisterCOPathname(table, c, pathname, force) < 0) {
                TAPI.PyErr_Clear();
                tr_decref(consts);
                return -1;
            }
        }
    }
    tr_xdecref(consts);
    return 0;
}

// State shared by one walk over a namespace. seen_ids maps the address of each namespace already
// entered to the namespace itself; the other pointers are borrowed from the caller.
struct tRegisterMatching {
    tCOPathnameTable *table;
    const char *pathname;
    PyObject *globals;
    int force;
    PyObject *seen_ids;
};

static PyObject *attr_or_none(PyObject *o, const char *name, const char *failure) {
    PyObject *v = tr_getattr(o, name);
    if (!v) {
        tr_log_and_clear(kLogFilenames, failure);
        v = tr_newref(tr_none());
    }
    return v;
}

// Registers the function's code when its globals are the very dict being walked. A function
// imported from another module has other globals and is skipped, so it does not get this module's
// file name.
static int RegisterMatchingFunction(tRegisterMatching *walk, PyObject *func, int depth) {
    if (!tr_is_function(func)) {
        DLOG(kLogFilenames, "Non-function object passed to RegisterMatchingFunction\n");
        return -1;
    }
    if (gDPrintfFile && (get_dprintf_mask() & kLogFilenames)) {
        PyObject *name = tr_getattr(func, PY3 ? "__name__" : "func_name");
        do_dprintf(kLogFilenames, "RegisterMatchingFunction called on %s; depth = %i\n",
                   dprint_check_pystr(name), depth);
        if (!name) TAPI.PyErr_Clear();
        tr_xdecref(name);
    }
    if (depth > 9) return 0;
    PyObject *code =
        attr_or_none(func, PY3 ? "__code__" : "func_code", "Exception in GetFunctionCode\n");
    int r = 0;
    if (tr_is_code(code)) {
        PyObject *g = attr_or_none(func, PY3 ? "__globals__" : "func_globals",
                                   "Exception in GetFunctionGlobals\n");
        if (g == walk->globals)
            r = RegisterCOPathname(walk->table, code, walk->pathname, walk->force);
        tr_decref(g);
    }
    tr_decref(code);
    return r;
}

// Returns a new reference to the class namespace, or null with the error cleared. The dict pointer
// is preferred because it yields the same object, and so the same address, on each visit, which
// the seen_ids test relies on.
static PyObject *class_dict(PyObject *cls) {
    PyObject **p = TAPI._PyObject_GetDictPtr(cls);
    if (TAPI.PyErr_Occurred()) {
        tr_log_and_clear(kLogFilenames, "Exception raised by _PyObject_GetDictPtr\n");
        return nullptr;
    }
    if (p && *p) return tr_newref(*p);
    // Otherwise the namespace is reached through __dict__ (a fresh proxy on 3.x).
    PyObject *d = tr_getattr(cls, "__dict__");
    if (!d) tr_log_and_clear(kLogFilenames, "Exception raised by _PyObject_GetDictPtr\n");
    return d;
}

static int RegisterMatchingDictValues(tRegisterMatching *walk, PyObject *dict, int depth) {
    DLOG(kLogFilenames,
         "RegisterMatchingDictValues: obj = %p; pathname = %s; globals = %p; depth = %d\n",
         (void *)dict, walk->pathname, (void *)walk->globals, depth);
    // Globals are at depth 0, a class at 1, a class inside it at 2. Functions count one deeper
    // than their namespace, so those in a namespace at depth 8 are registered and those at depth 9
    // are not. The limit also ends cycles through fresh proxies, whose addresses seen_ids cannot
    // recognise.
    if (depth > 9) return 0;
    PyObject *id = TAPI.PyLong_FromVoidPtr(dict);
    if (!id) return -1;
    if (TAPI.PyDict_GetItem(walk->seen_ids, id)) {
        DLOG(kLogFilenames, "  Already seen obj\n");
        tr_decref(id);
        return 0;
    }
    // The value keeps a namespace proxy alive so its address is not reused.
    int r = TAPI.PyDict_SetItem(walk->seen_ids, id, dict);
    tr_decref(id);
    if (r < 0) return -1;
    PyObject *values = tr_is_dict(dict) ? TAPI.PyDict_Values(dict)
                                        : TAPI.PyObject_CallMethod(dict, "values", nullptr);
    if (!values) {
        TAPI.PyErr_Clear();
        return 0;
    }
    PyObject *seq = values;
    Py_ssize_t n = TAPI.PySequence_Length(seq);
    DLOG(kLogFilenames, "  Starting iteration; dict len = %d\n", (int)n);
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject *v = TAPI.PySequence_GetItem(seq, i);
        if (!v) {
            TAPI.PyErr_Clear();
            break;
        }
        int res = 0;
        if (tr_is_function(v)) {
            res = RegisterMatchingFunction(walk, v, depth + 1);
        } else if (tr_is_method(v)) {
            PyObject *f = PY3 ? attr_or_none(v, "__func__", "Exception in GetMethodFunction\n")
                              : attr_or_none(v, "im_func", "Exception in GetMethodFunction\n");
            if (tr_is_function(f)) res = RegisterMatchingFunction(walk, f, depth + 1);
            tr_decref(f);
        } else if (tr_is_class(v)) {
            PyObject *d = class_dict(v);
            if (d && (tr_is_dict(d) || PY3)) {
                DLOG(kLogFilenames, "  Recursing into type/class bound to %s\n", "(class)");
                res = RegisterMatchingDictValues(walk, d, depth + 1);
            }
            tr_xdecref(d);
        }
        // A failed value is logged and passed over; the walk goes on and still returns 0.
        if (res) DLOG(kLogFilenames, "Returning %i from RegisterMatchingDictValues()\n", res);
        tr_decref(v);
    }
    tr_decref(values);
    return 0;
}

int RegisterMatchingCodeValues(tCOPathnameTable *table, const char *pathname, PyObject *globals,
                               int force) {
    DLOG(kLogFilenames, "RegisterMatchingCodeValues: globals = %p\n", (void *)globals);
    if (!tr_is_dict(globals)) return 0;
    tRegisterMatching walk = {table, pathname, globals, force, TAPI.PyDict_New()};
    if (!walk.seen_ids) return -1;
    int r = RegisterMatchingDictValues(&walk, globals, 0);
    tr_decref(walk.seen_ids);
    return r;
}

static bool starts_with(const char *s, const char *prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}
static bool is_frozen_name(const char *s) {
    return starts_with(s, kFrozenPrefix);
}
// The empty string and "<stdin>" match. So does "<frozen os>", so callers that treat frozen names
// differently test is_frozen_name first. The length check comes first because s[n - 1] needs a
// character.
static bool is_pseudo_name(const char *s) {
    size_t n = strlen(s);
    return n == 0 || (s[0] == '<' && s[n - 1] == '>');
}
int __is_special_filename(const char *filename) {
    return filename && starts_with(filename, kSpecialPrefix);
}

// Tells whether two names are equal or differ by one trailing c or o. "a.py" and "a.pyc" share 4
// characters and the extra one is c, so 1; "a.py" and "a.pyx" give 0, as do "a.pyc" and "a.pyo".
// Names under 3 characters give 0 even when equal.
int py_names_equiv(const char *name1, const char *name2) {
    size_t l1 = strlen(name1), l2 = strlen(name2);
    size_t n = l1 < l2 ? l1 : l2;
    if (n < 3) return 0;
    if ((l1 > l2 ? l1 - l2 : l2 - l1) > 1) return 0;
    if (memcmp(name1, name2, n) != 0) return 0;
    if (l1 == l2) return 1;
    char c = (char)tolower((unsigned char)(l1 > l2 ? name1[n] : name2[n]));
    return c == 'c' || c == 'o';
}

static const char *last_component(const char *s) {
    const char *p = s;
    for (const char *q = s; *q; q++)
        if (*q == '/' || *q == '\\') p = q + 1;
    return p;
}

// Decides between a module's __file__ (1) and the code's own file name (0). The order matters:
// names that are not paths are settled before the file system is asked, and the frozen test
// precedes the pseudo test, which would match it too.
static int use_globals_name(const char *globals_file, const char *co_file) {
    if (is_frozen_name(co_file)) return 1;
    if (__is_special_filename(co_file)) return 0;
    if (is_pseudo_name(co_file)) return 0;
    if (py_names_equiv(globals_file, co_file)) return 0;
    // An unreadable co_filename, as when compiled code was moved away from its source, gives way
    // to __file__.
    if (access(co_file, R_OK) != 0) return 1;
    size_t gl = strlen(globals_file);
    if (gl == 0 || gl > 31999) return 0;
    char last = (char)tolower((unsigned char)globals_file[gl - 1]);
    if (last != 'c' && last != 'o') return 0;
    if (!py_names_equiv(last_component(globals_file), last_component(co_file))) return 0;
    char buf[kCOPathBufSize];
    strcpy(buf, globals_file);
    prune_py_c_or_o(buf);
    struct stat a, b;
    if (stat(buf, &a) != 0 || stat(co_file, &b) != 0) return 0;
    // Both files exist with equivalent last components, as with /new/a.pyc and /old/a.py. Equal
    // modification time and size for the pruned __file__ and co_filename count as the same source,
    // and __file__ is then chosen.
    return a.st_mtime == b.st_mtime && a.st_size == b.st_size;
}

// Picks the name and returns it in table->codefile, which the next call on the table overwrites,
// so a caller that needs it longer must copy it. A co_filename of "<string>" with __file__
// "/m/a.py" gives "/m/a.py"; with neither name the result is "<string>".
const char *__tracer_get_relative_path(tCOPathnameTable *table, PyObject *globals,
                                       PyObject *co_filename) {
    const char *cofile =
        co_filename && tr_is_exact(co_filename, tr_text_type()) ? tr_text_of(co_filename) : nullptr;
    DLOG(kLogFilenames, "get_relative_path(globals = %p, co_filename = %s)\n", (void *)globals,
         cofile ? dprint_check_pystr(co_filename) : "(NULL)");
    const char *gfile = nullptr;
    if (globals && tr_is_dict(globals)) {
        PyObject *f = TAPI.PyDict_GetItemString(globals, "__file__");
        if (f && tr_is_exact(f, tr_text_type())) gfile = tr_text_of(f);
    }
    const char *choice;
    if (!cofile)
        choice = gfile ? gfile : "<string>";
    else if (!strcmp(cofile, "<string>") && gfile)
        choice = gfile;
    else if (!gfile)
        choice = cofile;
    else
        choice = use_globals_name(gfile, cofile) ? gfile : cofile;
    // The length has to be limited before the strcpy into the table's buffer. A longer name is
    // replaced, not cut, so it cannot pass for another file.
    if (strlen(choice) > 32000) {
        choice = "<filename too long>";
        DLOG(kLogFilenames, "FAILURE: File name too long: %s\n", choice);
    }
    strcpy(table->codefile, choice);
    prune_py_c_or_o(table->codefile);
    return table->codefile;
}

// Gives 1 for names that stand for themselves and must not be turned into a path, such as
// "<stdin>". Frozen names are excluded first because the pseudo test would accept them.
int always_use_co_filename(const char *co_filename) {
    if (!co_filename) return 0;
    if (is_frozen_name(co_filename)) return 0;
    if (__is_special_filename(co_filename)) return 1;
    if (is_pseudo_name(co_filename)) return 1;
    return 0;
}

// Lasting copies of names answered by value (pseudo and special names).
static const char *lasting_copy(const char *s) {
    // One table serves the whole process and is set up on the first call. Callers get the key held
    // in it, which stays valid after the Python string it came from is released.
    static CUt_HashTable s_names;
    static bool s_ready = false;
    if (!s_ready) {
        CU_InitHashTable(&s_names, 0);
        s_ready = true;
    }
    int is_new = 0;
    CUt_HashEntry *e = tr_create(&s_names, s, &is_new);
    return e ? e->key : nullptr;
}

// The checksum callback runs only on a miss. Its text belongs to cs, so cs is released after the
// registration has used it.
static const char *canonical_or_register(tCOPathnameTable *table, const char *relative) {
    const char *found = lookup_canonical_pathname(table->file_ops_data, relative, nullptr);
    if (found) return found;
    PyObject *cs = call_get_checksum_cb(relative);
    const char *cstext = cs ? tr_text_of(cs) : nullptr;
    short is_new = 0;
    const char *r = register_canonical_pathname(table->file_ops_data, relative, cstext, &is_new);
    tr_xdecref(cs);
    return r;
}

// Finds the full name for a module's code and registers it on the code object, if one is given.
// Null means a pseudo name or that no full name was found; special names are returned without
// being registered.
const char *__resolve_module_full_path(tCOPathnameTable *table, PyObject *globals,
                                       PyObject *co_filename, PyObject *code,
                                       int register_all_in_globals) {
    const char *relative = __tracer_get_relative_path(table, globals, co_filename);
    DLOG(kLogFilenames, "resolving '%s'\n", relative);
    if (is_pseudo_name(relative)) {
        // Code compiled from a string in a namespace with a file is named by that file.
        return nullptr;
    }
    const char *cofile = co_filename ? tr_text_of(co_filename) : nullptr;
    // The comparison matters for "<string>" code in a namespace with a file: relative is then that
    // file, the names differ, and the path is resolved as usual.
    if (always_use_co_filename(cofile) && !strcmp(cofile, relative)) return lasting_copy(cofile);
    // The copy is needed because relative points into table->codefile, which a nested resolve, for
    // instance from the checksum callback, would overwrite.
    char rel[kCOPathBufSize];
    strcpy(rel, relative);
    const char *full = gUseCanonicalPathnames ? canonical_or_register(table, rel)
                                              : get_absname(table->file_ops_data, rel);
    DLOG(kLogFilenames, "fullname = %s\n", full ? full : "(NULL)");
    if (!full) return nullptr;
    // The code at hand is named by force, while the walk over globals below passes 0 and keeps
    // names already given.
    if (code) RegisterCOPathname(table, code, full, 1);
    if (register_all_in_globals) {
        DLOG(kLogFilenames, "RegisterMatchingCodeValues: globals = %p\n", (void *)globals);
        if (globals && tr_is_dict(globals)) RegisterMatchingCodeValues(table, full, globals, 0);
        TAPI.PyErr_Clear();
    }
    return full;
}

const char *__resolve_full_path_for_frame(tCOPathnameTable *table, PyObject *frame,
                                          int register_all_in_globals) {
    DLOG(kLogFilenames, "Entering __resolve_full_path_for_frame()\n");
    PyObject *globals = get_frame_globals(FR(frame));
    PyObject *code = globals ? get_frame_code(FR(frame)) : nullptr;
    PyObject *cofile = code ? get_code_filename(code) : nullptr;
    const char *r = nullptr;
    if (!globals || !code || !cofile) {
        tr_log_and_clear(kLogFilenames, "Failure in __resolve_full_path_for_frame()\n");
    } else {
        r = __resolve_module_full_path(table, globals, cofile, code, register_all_in_globals);
    }
    tr_xdecref(cofile);
    tr_xdecref(code);
    tr_xdecref(globals);
    return r;
}

// Tries the name stored on the code object first, then works one out from the file name and
// globals without storing it. The result is borrowed and must not be freed.
const char *__tracer_get_full_path(tCOPathnameTable *table, PyObject *frame) {
    if (!tr_is_frame(frame)) return "<cframe>";
    // The result is ignored because a successful resolve registers the name by force, and the
    // lookup below reads it back.
    if (gUseCanonicalPathnames) __resolve_full_path_for_frame(table, frame, 0);
    PyObject *code = get_frame_code(FR(frame));
    if (!code) {
        tr_log_and_clear(kLogFilenames, "Failure in __tracer_get_full_path()\n");
        return nullptr;
    }
    const char *found = LookupCOPathname(table, code);
    if (gDPrintfFile && (get_dprintf_mask() & kLogFilenames))
        do_dprintf(kLogFilenames, "LookupCOPathname(%s) => %s\n",
                   dprint_check_pystr(borrow_code_name(code)), found ? found : "(NULL)");
    if (found) {
        // The found text lives in the code object's entry; the frame still holds the code, so it
        // outlasts this release.
        tr_decref(code);
        return found;
    }
    if (TAPI.PyErr_Occurred()) {
        tr_log_and_clear(kLogFilenames, "Failure in __tracer_get_full_path()\n");
        tr_decref(code);
        return nullptr;
    }
    PyObject *cofile = get_code_filename(code);
    const char *cotext = cofile ? tr_text_of(cofile) : nullptr;
    if (!cofile) TAPI.PyErr_Clear();
    const char *result = nullptr;
    PyObject *globals = get_frame_globals(FR(frame));
    if (!globals) TAPI.PyErr_Clear();
    const char *relative = __tracer_get_relative_path(table, globals, cofile);
    tr_xdecref(globals);
    // "<string>" code run in a namespace with a file is named by that file.
    bool from_namespace = cotext && strcmp(relative, cotext) != 0;
    if (always_use_co_filename(cotext) && !from_namespace) {
        result = lasting_copy(cotext);
    } else {
        if (gUseCanonicalPathnames)
            result = lookup_canonical_pathname(table->file_ops_data, relative, nullptr);
        if (!result) result = get_absname(table->file_ops_data, relative);
        if (!result) {
            DLOG(kLogFilenames, "No full name found for relative name %s\n", relative);
            result = lasting_copy(relative);
        }
    }
    tr_xdecref(cofile);
    tr_decref(code);
    return result;
}

// Returns a new reference to the first class in the module's globals whose own namespace holds a
// function with this code, or None. Nested classes and functions wrapped in another object, such
// as a staticmethod, are not looked into.
PyObject *GetContainingClass(PyObject *code, PyObject *module_globals) {
    if (!module_globals || !tr_is_dict(module_globals)) return tr_newref(tr_none());
    Py_ssize_t pos = 0;
    PyObject *key, *cls;
    while (TAPI.PyDict_Next(module_globals, &pos, &key, &cls)) {
        if (!tr_is_class(cls)) continue;
        PyObject *d = class_dict(cls);
        if (!d) continue;
        PyObject *values =
            tr_is_dict(d) ? TAPI.PyDict_Values(d) : TAPI.PyObject_CallMethod(d, "values", nullptr);
        tr_decref(d);
        if (!values) {
            TAPI.PyErr_Clear();
            continue;
        }
        Py_ssize_t n = TAPI.PySequence_Length(values);
        bool found = false;
        for (Py_ssize_t i = 0; i < n && !found; i++) {
            PyObject *v = TAPI.PySequence_GetItem(values, i);
            if (!v) {
                TAPI.PyErr_Clear();
                break;
            }
            if (tr_is_function(v)) {
                PyObject *c = tr_getattr(v, PY3 ? "__code__" : "func_code");
                if (!c) tr_log_and_clear(kLogFilenames, "Exception in GetFunctionCode\n");
                found = c == code;
                tr_xdecref(c);
            }
            tr_decref(v);
        }
        tr_decref(values);
        if (found) return tr_newref(cls);
    }
    return tr_newref(tr_none());
}

PyObject *GetPyClassName(PyObject *cls) {
    if (!tr_is_class(cls)) return tr_newref(tr_none());
    PyObject *n = tr_getattr(cls, "__name__");
    if (!n) {
        tr_log_and_clear(kLogFilenames, "Exception in GetPyClassName\n");
        return tr_newref(tr_none());
    }
    return n;
}

// Returns the cached answer, None when it is unknown or stale, and null when the lookup fails. An
// answer counts while slot 3 is the very object in table->bp_version.
PyObject *GetAnyBpsInCodeObject(tCOPathnameTable *table, PyObject *code) {
    PyObject *entry = LookupCodeObjectEntry(table, code, 0);
    if (!entry) return nullptr;
    if (entry == tr_none()) return tr_newref(tr_none());
    PyObject *answer = TAPI.PyList_GetItem(entry, 2);
    PyObject *version = TAPI.PyList_GetItem(entry, 3);
    if (answer && answer != tr_none() && table->bp_version && version == table->bp_version)
        return tr_newref(answer);
    return tr_newref(tr_none());
}

int SetAnyBpsInCodeObject(tCOPathnameTable *table, PyObject *code, PyObject *answer) {
    PyObject *entry = LookupCodeObjectEntry(table, code, 1);
    // The token is made when the first answer is stored; without one GetAnyBpsInCodeObject would
    // take the answer as stale.
    if (entry && entry != tr_none() && !table->bp_version) table->bp_version = TAPI.PyList_New(0);
    if (!entry || entry == tr_none() || !table->bp_version ||
        TAPI.PyList_SetItem(entry, 2, tr_newref(answer)) < 0 ||
        TAPI.PyList_SetItem(entry, 3, tr_newref(table->bp_version)) < 0) {
        tr_log_and_clear(kLogInternalFailures, "SetAnyBpsInCodeObject failed\n");
        return -1;
    }
    if (tCodeQuick *q = quick_record(code, 1)) {
        q->any_bps = answer == TAPI.Py_True;
        q->bp_seq = s_bp_seq;
    }
    return 0;
}

// Replaces the version token, which makes the cached answers stale without visiting the code
// objects. Entries hold a reference to the token they were stored with, so a new token cannot
// reuse its address and revive an old answer.
int ClearAnyBpsInAllCodeObjects(tCOPathnameTable *table) {
    PyObject *v = TAPI.PyList_New(0);
    if (!v) {
        TAPI.PyErr_Clear();
        printf("Failure: ClearAnyBpsInAllCodeObjects()");
        return -1;
    }
    tr_clear(&table->bp_version);
    table->bp_version = v;
    // The counter is shared by all tables, so quick records go stale for every table at once.
    s_bp_seq++;
    if (table->filename_for_co) {
        Py_ssize_t pos = 0;
        PyObject *key, *entry;
        while (TAPI.PyDict_Next(table->filename_for_co, &pos, &key, &entry))
            TAPI.PyList_SetItem(entry, 2, tr_newref(tr_none()));
    }
    return 0;
}

// Fills info without creating a record or an entry. A -1 in any_bps or flags means unknown, so the
// caller has to find out itself. The return value is -1 when the entry lookup or reading the flags
// raised an error on the slower path.
int GetCodeQuickInfo(tCOPathnameTable *table, PyObject *code, tCodeQuickInfo *info) {
    info->registered = 0;
    info->any_bps = -1;
    info->flags = -1;
    if (tCodeQuick *q = quick_record(code, 0)) {
        // The flags of a code object do not change, so one read is enough; a failed read stays at
        // -1 and is tried again next time.
        if (q->flags == -1) {
            PyObject *flags = tr_getattr(code, "co_flags");
            q->flags = flags ? tr_as_long(flags) : -1;
            tr_xdecref(flags);
            if (TAPI.PyErr_Occurred()) {
                TAPI.PyErr_Clear();
                q->flags = -1;
            }
        }
        info->registered = q->registered;
        // A record stamped 3 when the counter is at 4 gives -1 and not its old answer.
        info->any_bps = q->bp_seq == s_bp_seq ? q->any_bps : -1;
        info->flags = q->flags;
        return 0;
    }
    if (s_quick_index >= 0) return 0;  // nothing known about this code object yet
    // The dispatch asks this before it guards the thread's overflow mark: a
    // RecursionError the dictionary lookup drops must not leave it set.
    tOverflowMark overflow(tr_current_tstate());
    PyObject *entry = LookupCodeObjectEntry(table, code, 0);
    if (!entry) {
        TAPI.PyErr_Clear();
        return -1;
    }
    if (entry == tr_none()) return 0;
    PyObject *path = TAPI.PyList_GetItem(entry, 0);
    info->registered = path && path != tr_none();
    PyObject *answer = TAPI.PyList_GetItem(entry, 2);
    PyObject *version = TAPI.PyList_GetItem(entry, 3);
    if (answer && answer != tr_none() && table->bp_version && version == table->bp_version)
        info->any_bps = answer == TAPI.Py_True;
    PyObject *flags = TAPI.PyList_GetItem(entry, kFlagsSlot);
    if (flags && flags != tr_none()) {
        info->flags = tr_as_long(flags);
    } else {
        flags = tr_getattr(code, "co_flags");
        if (flags) {
            // Converted before PyList_SetItem, which takes over the reference to flags.
            info->flags = tr_as_long(flags);
            TAPI.PyList_SetItem(entry, kFlagsSlot, flags);
        }
    }
    if (TAPI.PyErr_Occurred()) {
        TAPI.PyErr_Clear();
        return -1;
    }
    return 0;
}
