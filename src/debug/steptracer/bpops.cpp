// Breakpoint tables and the breakpoint decision.
#include "bpops.h"

#include <stdlib.h>
#include <string.h>

#include "conames.h"
#include "dispatch.h"
#include "helpers.h"
#include "state.h"
#include "sublanguage.h"
#include "threadops.h"

// Keeps the breakpoints in chains hashed by line number and decides at a traced line whether the
// program stops. A breakpoint starts with the file name the user gave. When a module's file is
// first seen it enters loaded_modules, and breakpoints whose names prove to be the same file get
// that module's name, which later matching compares. tracer_any_bps and
// tracer_maybe_break_here_without_mutex are the quick tests, and __tracer_break_here makes the
// full decision with conditions, ignore counts and temporary breakpoints. Hits put a breakpoint on
// a second list, changed_bps, which __tracer_get_changed_bps_lists reports and empties; a used-up
// temporary breakpoint lives on there until then.
#define BPLOG(...) DLOG(kLogBreakpoints, __VA_ARGS__)

static const char *nn(const char *s) {
    return s ? s : "(NULL)";
}

// Overwrites the fields without releasing what they held, so it fits fresh memory or a struct that
// __tracer_clear_bp_ops_data has just emptied. Breakpoint ids start again at 1.
void __tracer_init_bp_ops_data(tBpOpsData *bpd, tCOPathnameTable *co_pathname_table,
                               PyObject *get_checksum_cb, int checksums_enabled) {
    // Keys are four bytes wide, which is why the callers look lines up through an int32_t and not
    // through the int itself. The other table is keyed by file name text.
    CU_InitHashTable(&bpd->userbps, 4);
    bpd->changed_bps = nullptr;
    bpd->next_bp_id = 1;
    CU_InitHashTable(&bpd->loaded_modules, 0);
    bpd->co_pathname_table = co_pathname_table;
    bpd->unique_import_count = 0;
    bpd->resolve_bp_tmpfile[0] = 0;
    // Nulled first so that tr_assign does not meet an indeterminate pointer in the field it is
    // about to replace.
    bpd->get_checksum_cb = nullptr;
    tr_assign(&bpd->get_checksum_cb, get_checksum_cb);
    bpd->checksums_enabled = checksums_enabled;
    bpd->filestring = tr_text("__file__");
    bpd->any_bps_cache = TAPI.PyDict_New();
    // An error from making the text or the dictionary is dropped here, so those fields can be left
    // null without an exception pending.
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
}

// Frees the struct and what it owns but unlinks nothing: the caller must first take the breakpoint
// off both its line's chain and the changed list. Works on a half-built breakpoint too, since
// calloc left the unset pointers null.
static void __tracer_free_bp(tBp *bp) {
    tr_xdecref(bp->cond_code);
    free(bp->user_filename);
    free(bp->user_checksum);
    free(bp->module_filename);
    free(bp->cond);
    free(bp);
}

// Gives the head of the line's chain, or null when the line has no breakpoint. The pointer is good
// until something changes the chain.
static tBp *chain_of(tBpOpsData *bpd, int lineno) {
    int32_t key = lineno;
    CUt_HashEntry *e = tr_find(&bpd->userbps, &key);
    return e ? (tBp *)e->clientData : nullptr;
}

// Debugger code run during a walk (conditions, the checksum callback) may set,
// clear or reset breakpoints, so walks that call it keep (line, id) pairs and
// find each breakpoint again after every such call.
struct tBpRef {
    int32_t lineno;
    int32_t id;
};

// A growing list that begins in its own inline array and moves to the heap when that is full: the
// ninth push allocates 16 slots, the seventeenth 32. Because items may point into the object
// itself, a plain copy of the struct would point at the wrong array.
struct tBpRefs {
    tBpRef inline_items[8];  // a line's chain rarely holds more
    tBpRef *items = inline_items;
    size_t count = 0;
    size_t cap = 8;
    ~tBpRefs() {
        if (items != inline_items) free(items);
    }
    // Returns false when memory runs out, leaving the pairs already stored intact.
    bool push(const tBp *bp) {
        if (count == cap) {
            // A new block and a copy rather than realloc, because the first array is a member and
            // did not come from malloc.
            tBpRef *n = (tBpRef *)malloc(cap * 2 * sizeof(tBpRef));
            if (!n) return false;
            memcpy(n, items, count * sizeof(tBpRef));
            if (items != inline_items) free(items);
            items = n;
            cap *= 2;
        }
        items[count++] = {bp->lineno, bp->id};
        return true;
    }
};

// Owns one reference until the scope ends, which covers the many early returns of
// __tracer_break_here. It does not release an earlier object, so hold is meant to be called once
// per instance.
struct tHeldRef {
    PyObject *o = nullptr;
    ~tHeldRef() { tr_xdecref(o); }
    PyObject *hold(PyObject *p) {
        o = tr_newref(p);
        return o;
    }
};

static tBp *find_bp(tBpOpsData *bpd, const tBpRef &ref) {
    for (tBp *bp = chain_of(bpd, ref.lineno); bp; bp = bp->next_user)
        if (bp->id == ref.id) return bp;
    return nullptr;
}

// Puts the breakpoint at the head of its line's chain, so after adding ids 3 and 5 on one line the
// walk meets 5 first. The table owns it from then on; on a 0 return the caller still does.
static int __tracer_add_userbp(tBpOpsData *bpd, tBp *bp) {
    int32_t key = bp->lineno;
    int is_new = 0;
    CUt_HashEntry *e = tr_create(&bpd->userbps, &key, &is_new);
    if (!e) return 0;
    bp->next_user = (tBp *)e->clientData;
    e->clientData = bp;
    // A code object may have a cached answer that it holds no breakpoints, and with that left in
    // place the new one would go unnoticed.
    ClearAnyBpsInAllCodeObjects(bpd->co_pathname_table);
    return 1;
}

// Unlinks without freeing, so the caller decides whether the struct is freed now or stays on the
// changed list. Does nothing harmful when the breakpoint is no longer in the chain.
static void __tracer_del_userbp(tBpOpsData *bpd, tBp *bp) {
    int32_t key = bp->lineno;
    CUt_HashEntry *e = tr_find(&bpd->userbps, &key);
    if (!e) return;
    // Walks the links rather than the nodes, so removing the head rewrites clientData through the
    // same assignment that serves the middle of the chain.
    tBp **link = (tBp **)&e->clientData;
    while (*link && *link != bp) link = &(*link)->next_user;
    if (*link) *link = bp->next_user;
    bp->next_user = nullptr;
    // An empty chain gives up its table entry, because the quick tests read numEntries == 0 as no
    // breakpoints at all.
    if (!e->clientData) CU_DeleteHashEntry(e);
}

// The changed flag mirrors membership in the list, so a breakpoint hit five times between two
// reports is linked once.
static void __tracer_add_changed_bp(tBpOpsData *bpd, tBp *bp) {
    if (bp->changed) return;
    bp->changed = 1;
    bp->next_changed = bpd->changed_bps;
    bpd->changed_bps = bp;
}

// Has to run before a breakpoint on the list is freed, or changed_bps would keep a pointer to
// freed memory.
static void __tracer_remove_bp_from_changed(tBpOpsData *bpd, tBp *bp) {
    if (!bp->changed) return;
    tBp **link = &bpd->changed_bps;
    while (*link && *link != bp) link = &(*link)->next_changed;
    if (*link) *link = bp->next_changed;
    bp->next_changed = nullptr;
    bp->changed = 0;
}

// Empties the list and frees the breakpoints marked deleted, which have already left their line's
// chain and have no other owner. The rest stay in userbps with the flag reset, so their next hit
// lists them again.
static void __tracer_clear_changed_bps(tBpOpsData *bpd) {
    tBp *bp = bpd->changed_bps;
    bpd->changed_bps = nullptr;
    while (bp) {
        tBp *next = bp->next_changed;
        bp->next_changed = nullptr;
        bp->changed = 0;
        if (bp->deleted) __tracer_free_bp(bp);
        bp = next;
    }
}

// Frees the breakpoints still in the table. Temporary ones that have already fired are not in it;
// they stay on the changed list, so their deletion can still be reported.
void __tracer_clear_all_breaks(tBpOpsData *bpd) {
    CUt_HashSearch search;
    for (CUt_HashEntry *e = CU_FirstHashEntry(&bpd->userbps, &search); e;
         e = CU_NextHashEntry(&search)) {
        tBp *bp = (tBp *)e->clientData;
        while (bp) {
            // Read before the free, since the link is part of the struct being released.
            tBp *next = bp->next_user;
            __tracer_remove_bp_from_changed(bpd, bp);
            __tracer_free_bp(bp);
            bp = next;
        }
        CU_DeleteHashEntry(e);
    }
    ClearAnyBpsInAllCodeObjects(bpd->co_pathname_table);
}

// Empties everything and starts over with the given path table and callback, while the checksum
// setting carries over.
void __tracer_clear_bp_ops_data(tBpOpsData *bpd, tCOPathnameTable *co_pathname_table,
                                PyObject *get_checksum_cb) {
    int checksums = bpd->checksums_enabled;
    // The table's breakpoints go first and the changed list second, so what is left on that list
    // is the fired temporary ones, which the second call frees. Both need the tables that are
    // taken down below.
    __tracer_clear_all_breaks(bpd);
    __tracer_clear_changed_bps(bpd);
    CU_DeallocHashTable(&bpd->loaded_modules);
    CU_DeleteHashTable(&bpd->userbps);
    tr_clear(&bpd->get_checksum_cb);
    tr_clear(&bpd->filestring);
    tr_clear(&bpd->any_bps_cache);
    ClearAnyBpsInAllCodeObjects(co_pathname_table);
    __tracer_init_bp_ops_data(bpd, co_pathname_table, get_checksum_cb, checksums);
}

void __tracer_enable_checksums(tBpOpsData *bpd, int enable) {
    bpd->checksums_enabled = enable;
}

// ---- File resolution --------------------------------------------------------------

static int checksum_matches(tBpOpsData *bpd, const char *file, const char *user_checksum) {
    if (!bpd->checksums_enabled || !user_checksum || !user_checksum[0]) return 0;
    // The callback may clear the breakpoint that owns the checksum text.
    char *want = strdup(user_checksum);
    if (!want) return 0;
    PyObject *cs = call_get_checksum_cb(file);
    int r = 0;
    if (cs) {
        const char *t = tr_text_of(cs);
        r = t && !strcmp(t, want);
        tr_decref(cs);
    } else {
        TAPI.PyErr_Clear();
    }
    free(want);
    return r;
}

// Records that the user's file name stands for the loaded module and returns the stored module
// name. The table owns that string, so it is good until the entry is replaced or removed; callers
// that keep it make a copy.
static const char *store_synonym(tBpOpsData *bpd, const char *user_filename, const char *modfile) {
    // Copied before the entry's old value is freed, which also keeps things right if the caller
    // passes that very value.
    char *copy = strdup(modfile);
    if (!copy) return nullptr;
    int is_new = 0;
    CUt_HashEntry *e = tr_create(&bpd->loaded_modules, user_filename, &is_new);
    if (!e) {
        free(copy);
        return nullptr;
    }
    free(e->clientData);
    e->clientData = copy;
    BPLOG("Found synonym %s\n", copy);
    return copy;
}

// Returns the stored module name if both names denote one file, otherwise null. The samefile test
// comes first because it can settle the matter without running the checksum callback.
static const char *add_to_loaded_modules_if_samefile(tBpOpsData *bpd, const char *user_filename,
                                                     const char *user_checksum,
                                                     const char *modfile) {
    if (samefile(gSelf.file_ops_data, user_filename, modfile))
        return store_synonym(bpd, user_filename, modfile);
    // The callback may clear the breakpoint that owns the user's file name.
    char *user = strdup(user_filename);
    const char *r = user && checksum_matches(bpd, modfile, user_checksum)
                        ? store_synonym(bpd, user, modfile)
                        : nullptr;
    free(user);
    return r;
}

// Maps a file name to the name of the loaded module it denotes, or null if no such module is
// known. The result belongs to the table. Suppose /a/m.py is loaded and /b/m.py is a link to it:
// the first lookup of /b/m.py scans the modules and stores the pair, and the next one hits
// directly. A miss is not stored, so it scans again each time.
const char *__tracer_find_module(tBpOpsData *bpd, const char *user_filename,
                                 const char *user_checksum) {
    // With canonical names the canonical path is itself the key, so no scan for synonyms is needed
    // and nothing is inserted here.
    if (gUseCanonicalPathnames) {
        const char *canon =
            lookup_canonical_pathname(gSelf.file_ops_data, user_filename, user_checksum);
        if (!canon) return nullptr;
        CUt_HashEntry *e = tr_find(&bpd->loaded_modules, canon);
        return e ? (const char *)e->clientData : nullptr;
    }
    BPLOG("Finding module for %s\n", user_filename);
    CUt_HashEntry *e = tr_find(&bpd->loaded_modules, user_filename);
    if (e) return (const char *)e->clientData;
    BPLOG("Nothing found... searching for synonyms\n");
    CUt_HashSearch search;
    // Collect the candidates first: a synonym found is inserted into the table.
    size_t n = bpd->loaded_modules.numEntries, i = 0;
    // At least one slot is requested, because malloc(0) may return null and an empty table would
    // then look like a failed allocation.
    char **cands = (char **)malloc(sizeof(char *) * (n ? n : 1));
    if (!cands) return nullptr;
    for (CUt_HashEntry *it = CU_FirstHashEntry(&bpd->loaded_modules, &search); it && i < n;
         it = CU_NextHashEntry(&search))
        cands[i++] = strdup((const char *)it->clientData);
    const char *found = nullptr;
    // Goes on after a match so that the remaining copies are freed. A candidate whose strdup
    // failed is null and is passed over.
    for (size_t k = 0; k < i; k++) {
        if (!found && cands[k])
            found = add_to_loaded_modules_if_samefile(bpd, user_filename, user_checksum, cands[k]);
        free(cands[k]);
    }
    free(cands);
    if (!found) BPLOG("No synonyms found\n");
    return found;
}

// Registers a module file the first time it is seen and gives the breakpoints still waiting for it
// their module name. For example, a breakpoint set on m.py before its import has a null
// module_filename; once the import brings m.py here the name is filled in and the breakpoint can
// match. A file already known returns early.
void __tracer_resolve_bp_filenames(tBpOpsData *bpd, const char *module_filename) {
    bool canonical = gUseCanonicalPathnames != 0;
    BPLOG(canonical ? "__tracer_resolve_bp_filenames_using_canonical(module_filename = %s)\n"
                    : "__tracer_resolve_bp_filenames(module_filename = %s)\n",
          nn(module_filename));
    if (!module_filename) {
        BPLOG("  returning because module_filename is NULL\n");
        return;
    }
    // The name goes into two buffers of this size, so one that would not fit with its terminator
    // is ignored and its breakpoints stay unresolved.
    if (strlen(module_filename) >= kCOPathBufSize) return;
    char *name = bpd->resolve_bp_tmpfile;
    strcpy(name, module_filename);
    prune_py_c_or_o(name);
    // The null checksum keeps checksum_matches from running the callback here. A known module
    // needs no further work, because its first registration walked the waiting breakpoints.
    if (__tracer_find_module(bpd, name, nullptr)) return;
    // resolve_bp_tmpfile is shared by calls on this table, and the callback below can lead to
    // another such call, so from here on the name is read from the stack.
    char keybuf[kCOPathBufSize];
    strcpy(keybuf, name);
    const char *key = keybuf;
    if (canonical) {
        PyObject *cs = call_get_checksum_cb(keybuf);
        if (!cs) {
            tr_log_and_clear(kLogBreakpoints,
                             "Failure in register_canonical_pathname(); pychecksum == NULL\n");
            return;
        }
        short is_new = 0;
        key = register_canonical_pathname(gSelf.file_ops_data, keybuf, tr_text_of(cs), &is_new);
        tr_decref(cs);
        if (!key) {
            tr_log_and_clear(kLogBreakpoints, "register_canonical_pathname() failed\n");
            return;
        }
    }
    int is_new = 0;
    CUt_HashEntry *e = tr_create(&bpd->loaded_modules, key, &is_new);
    // The entry may exist by now, either because the canonical path was registered under another
    // spelling or because it was added while the callback ran. Whoever created it does the
    // resolving.
    if (!e || !is_new) return;
    // A module maps to itself, so a lookup by its own name and a lookup through a synonym yield
    // the same text, which bp_files_match can compare with strcmp.
    e->clientData = strdup(key);
    if (!e->clientData) {
        CU_DeleteHashEntry(e);
        return;
    }
    // A breakpoint named by the module file itself replaces this very entry's
    // value when it resolves, so the walk compares against the stack copy
    // (the canonical walk below does not use it).
    const char *modfile = keybuf;
    bpd->unique_import_count++;
    // Resolving can run the callback, which may change the table under a search, so the waiting
    // breakpoints are gathered first and resolved in a second pass.
    tBpRefs unresolved;
    CUt_HashSearch search;
    for (CUt_HashEntry *u = CU_FirstHashEntry(&bpd->userbps, &search); u;
         u = CU_NextHashEntry(&search)) {
        for (tBp *bp = (tBp *)u->clientData; bp; bp = bp->next_user) {
            BPLOG("lineno = %d, user_filename = %s, module_filename = %s\n", bp->lineno,
                  bp->user_filename, nn(bp->module_filename));
            if (!bp->module_filename && !unresolved.push(bp)) return;
        }
    }
    for (size_t i = 0; i < unresolved.count; i++) {
        tBp *bp = find_bp(bpd, unresolved.items[i]);
        // The breakpoint may have been cleared, or resolved by a nested call, since it was
        // collected.
        if (!bp || bp->module_filename) continue;
        const char *found;
        if (canonical) {
            // The canonical path is stored whether or not it belongs to the module just added; the
            // comparison with the frame's file happens later, in bp_files_match.
            found = lookup_canonical_pathname(gSelf.file_ops_data, bp->user_filename,
                                              bp->user_checksum);
            BPLOG("  found = %s\n", nn(found));
        } else {
            found = add_to_loaded_modules_if_samefile(bpd, bp->user_filename, bp->user_checksum,
                                                      modfile);
            bp = find_bp(bpd, unresolved.items[i]);  // the checksum callback ran
        }
        // The breakpoint keeps its own copy because the table's string may be replaced. If the
        // copy fails the name stays null and the breakpoint remains unresolved.
        if (found && bp && !bp->module_filename) bp->module_filename = strdup(found);
    }
    BPLOG(canonical ? "Done with __tracer_resolve_bp_filenames_using_canonical()\n"
                    : "Done resolving\n");
}

// Resolves breakpoints against a module's __file__. Anything that is not a module, or has no text
// there, is passed over without raising, since some modules, such as built-in ones, have no file.
void __tracer_xfer_module_bps(tBpOpsData *bpd, PyObject *module) {
    if (!module || !tr_is_module(module)) return;
    const char *mname = TAPI.PyModule_GetName(module);
    if (!mname) TAPI.PyErr_Clear();
    BPLOG("MODNAME %s\n", nn(mname));
    PyObject *dict = TAPI.PyModule_GetDict(module);
    if (!dict) {
        TAPI.PyErr_Clear();
        BPLOG("MDICT IS NULL for %s\n", nn(mname));
        return;
    }
    PyObject *file = TAPI.PyDict_GetItemString(dict, "__file__");
    if (gDPrintfFile) BPLOG("XFER %s\n", dprint_check_pystr(file));
    const char *text = file && tr_is_text(file) ? tr_text_of(file) : nullptr;
    if (text)
        __tracer_resolve_bp_filenames(bpd, text);
    else
        BPLOG("********** NO FILE NAME ****************\n");
}

// The frame's file as breakpoints see it; the program's exception state is kept.
static const char *frame_codefile(tBpOpsData *bpd, PyObject *frame, char *buf) {
    tSavedErr err;
    err.save();
    const char *path = __tracer_get_full_path(bpd->co_pathname_table, frame);
    const char *r = nullptr;
    if (path && strlen(path) < kCOPathBufSize) {
        // Copied before resolving, since the callback that may run there could disturb the string
        // the path table handed out.
        strcpy(buf, path);
        BPLOG("CODE FILE %s\n", buf);
        __tracer_resolve_bp_filenames(bpd, buf);
        r = buf;
    }
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    err.restore();
    return r;
}

// Decides whether the breakpoint is meant for this file. Sub-language files are compared directly
// with the user's name and then by checksum, without loaded_modules. For Python files both sides
// are reduced to a module name first, so an unresolved breakpoint does not match.
static int bp_files_match(tBpOpsData *bpd, tBp *bp, const char *codefile, int in_sub_language) {
    if (in_sub_language) {
        BPLOG("sub_language bp codefile = %s, bp->user_filename = %s\n", codefile,
              bp->user_filename);
        if (!strcmp(codefile, bp->user_filename)) {
            BPLOG("  filename match\n");
            return 1;
        }
        if (checksum_matches(bpd, codefile, bp->user_checksum)) {
            BPLOG("  checksum match\n");
            return 1;
        }
        return 0;
    }
    if (!bp->module_filename) return 0;
    const char *modfile = __tracer_find_module(bpd, codefile, nullptr);
    BPLOG("modfile = %s, bp->module_filename = %s\n", nn(modfile), bp->module_filename);
    if (modfile && !strcmp(modfile, bp->module_filename)) {
        BPLOG("  filename match\n");
        return 1;
    }
    return 0;
}

// With `tests_only`, also whether each breakpoint found has a condition.
static int any_bp_on_line(tBpOpsData *bpd, int lineno, char *codefile, const char **codefile_p,
                          PyObject *frame, int *tests_only) {
    // Checked before the path is worked out, so lines without breakpoints stay cheap. The path
    // then remains in *codefile_p for the caller's further lines.
    if (!chain_of(bpd, lineno)) return 0;
    BPLOG("breakpoints found for line %d\n", lineno);
    if (!*codefile_p) {
        *codefile_p = frame_codefile(bpd, frame, codefile);
        if (!*codefile_p) return -1;
    }
    // Taken again: finding the file may call the checksum callback, which
    // waits for the debug-server mutex and so lets other threads change the chain.
    int found = 0;
    for (tBp *bp = chain_of(bpd, lineno); bp; bp = bp->next_user) {
        if (!bp_files_match(bpd, bp, *codefile_p, 0)) continue;
        found = 1;
        if (!tests_only) break;
        if (!bp->cond) {
            *tests_only = 0;
            break;
        }
    }
    return found;
}

// The quick test before __tracer_break_here: 1 means a full decision is needed, 0 that none is, -1
// an error. tests_only is 1 when the matching breakpoints all have conditions. With one on x > 3
// and one plain breakpoint on the same line it is 0.
int tracer_maybe_break_here_without_mutex(tBpOpsData *bpd, tThreadData *td, PyObject *frame,
                                          int *tests_only) {
    *tests_only = 0;
    // With a sub-language hook the Python line number settles nothing, because the breakpoint may
    // be on the translated line, so the full decision is asked for.
    if (td && td->sub_language_hook) return 1;
    if (bpd->userbps.numEntries == 0) return 0;
    int lineno = get_frame_lineno(FR(frame));
    char codefile[kCOPathBufSize];
    const char *cf = nullptr;
    *tests_only = 1;
    int found = any_bp_on_line(bpd, lineno, codefile, &cf, frame, tests_only);
    // The flag was set to 1 for the walk to knock down, and without a match that value would mean
    // nothing.
    if (found != 1) *tests_only = 0;
    return found;
}

// Evaluates the condition as an expression in the frame's namespaces.  It is
// compiled once per breakpoint with the builtins' compile, and evaluated with
// their eval; a condition that does not compile fails every time.  Both may
// have been replaced by the program, so the breakpoint is found again after
// the compile before its code is kept.
static PyObject *eval_in_frame(tBpOpsData *bpd, const tBpRef &ref, const char *cond,
                               PyObject *globals, PyObject *locals) {
    PyObject *builtins = TAPI.PyEval_GetBuiltins();
    PyObject *compile_fn = builtins ? TAPI.PyDict_GetItemString(builtins, "compile") : nullptr;
    PyObject *eval_fn = builtins ? TAPI.PyDict_GetItemString(builtins, "eval") : nullptr;
    // Without both builtins the text is run directly. Nothing is cached on this path, so it is
    // compiled again at every hit.
    if (!compile_fn || !eval_fn) return TAPI.PyRun_String(cond, XPy_eval_input, globals, locals);
    // The dictionary lookups gave borrowed references, and code run below may replace the builtins
    // while they are in use.
    tr_incref(compile_fn);
    tr_incref(eval_fn);
    tBp *bp = find_bp(bpd, ref);
    // Holds its own reference, because the evaluation may change the condition or clear the
    // breakpoint and so drop cond_code.
    PyObject *code = bp && bp->cond_code ? tr_newref(bp->cond_code) : nullptr;
    if (!code) {
        PyObject *args = TAPI.Py_BuildValue("(sss)", cond, "<breakpoint condition>", "eval");
        code = args ? tr_call(compile_fn, args) : nullptr;
        tr_xdecref(args);
        bp = find_bp(bpd, ref);
        // The compiled code is kept if the breakpoint still exists, has no code yet and still has
        // the same text. Otherwise code for an old condition could be attached to a new one.
        if (code && bp && !bp->cond_code && bp->cond && !strcmp(bp->cond, cond))
            bp->cond_code = tr_newref(code);
    }
    PyObject *res = nullptr;
    if (code) {
        PyObject *args = TAPI.Py_BuildValue("(OOO)", code, globals, locals);
        res = args ? tr_call(eval_fn, args) : nullptr;
        tr_xdecref(args);
        tr_decref(code);
    }
    tr_decref(compile_fn);
    tr_decref(eval_fn);
    return res;
}

// The condition's status: -1 error, 0 false, 1 true, -2 interrupted.  The
// text is copied: the evaluation may change or remove the breakpoint.  It is
// evaluated inside the hold, so an asynchronous exception for the thread
// waits for the program's line; a KeyboardInterrupt or SystemExit it raises
// (SIGINT's handler ran inside it) is taken for that line too, into
// `arrivals`.
static int eval_condition(tBpOpsData *bpd, const tBpRef &ref, PyObject *frame, PyObject *hook,
                          int sub_language, tStopArrivals *arrivals) {
    tBp *bp = find_bp(bpd, ref);
    if (!bp || !bp->cond) return -1;
    char small[256];
    size_t len = strlen(bp->cond);
    // Conditions of up to 255 bytes fit the stack buffer with their terminator; longer ones go to
    // the heap and are freed at the end.
    char *cond = len < sizeof(small) ? small : (char *)malloc(len + 1);
    if (!cond) return -1;
    memcpy(cond, bp->cond, len + 1);
    // The program may be in the middle of handling an exception. It is set aside so that the check
    // after the evaluation sees errors of the condition alone, and it is put back before
    // returning.
    tSavedErr err;
    err.save();
    tStopInterruptHold hold(false);
    // Fast locals are copied into the frame's dictionary first, or the condition would see
    // outdated values or miss variables.
    TAPI.PyFrame_FastToLocals(frame);
    PyObject *res = nullptr;
    if (sub_language) {
        PyObject *c = tr_text(cond);
        if (c) {
            res = TAPI.PyObject_CallMethod(hook, "_Eval", "OO", c, frame);
            tr_decref(c);
        }
    } else {
        PyObject *globals = get_frame_globals(FR(frame));
        PyObject *locals = get_frame_locals(FR(frame));
        if (globals && locals) res = eval_in_frame(bpd, ref, cond, globals, locals);
        tr_xdecref(globals);
        tr_xdecref(locals);
    }
    int status;
    if (!res || TAPI.PyErr_Occurred()) {
        status = take_interruption(arrivals) ? -2 : -1;
    } else {
        int t = TAPI.PyObject_IsTrue(res);
        // Taking the truth value can run the program's own __bool__ or __len__, so it can fail or
        // be interrupted just like the evaluation.
        status = t < 0 ? (take_interruption(arrivals) ? -2 : -1) : t;
    }
    tr_xdecref(res);
    TAPI.PyErr_Clear();
    hold.finish(arrivals);
    err.restore();
    if (cond != small) free(cond);
    return status;
}

// Returns 1 to stop at this line and 0 to go on. The order is: find the file and line, check that
// the line has a chain, list its breakpoints, then test each for file, enabled flag, condition and
// ignore count. It also updates hit counts and retires temporary breakpoints that caused a stop.
int __tracer_break_here(tBpOpsData *bpd, int event_type, tThreadData *td, PyObject *frame) {
    if (!tr_is_frame(frame)) return 0;
    int sub_language = 0;
    int lineno;
    char codefile[kCOPathBufSize];
    const char *cf = nullptr;
    PyObject *translated = nullptr;
    // The hook is held while its methods run: they may reset the tracer.
    PyObject *hook = nullptr;
    tHeldRef held_hook;
    // The hook is tested again after the category call, since that call may run hook code that
    // resets the tracer and removes it.
    if (td && td->sub_language_hook && __tracer_sub_language_get_frame_category(td, frame) == 1 &&
        td->sub_language_hook) {
        hook = held_hook.hold(td->sub_language_hook);
        tSavedErr err;
        err.save();
        PyObject *yes =
            call_held_method(hook, "_StopHere", TAPI.Py_BuildValue("(Oii)", frame, event_type, 1));
        if (!yes) {
            tr_log_and_clear(
                kLogCore, "Exception from _StopHere in __tracer_sub_language_get_frame_category\n");
            err.restore();
            return 0;
        }
        int t = TAPI.PyObject_IsTrue(yes);
        tr_decref(yes);
        // Covers both a false answer and a failed truth test; either way the frame is not one to
        // stop in.
        if (t <= 0) {
            TAPI.PyErr_Clear();
            err.restore();
            return 0;
        }
        translated =
            call_held_method(hook, "_TranslateFrame", TAPI.Py_BuildValue("(Oi)", frame, 0));
        const char *file = nullptr;
        long long line = -1;
        if (translated && tr_is_tuple(translated) && TAPI.PyTuple_Size(translated) >= 2) {
            file = tr_text_of(TAPI.PyTuple_GetItem(translated, 0));
            line = tr_as_long(TAPI.PyTuple_GetItem(translated, 1));
        }
        // A line of -1 is a valid number as well as the error mark, so PyErr_Occurred tells the
        // two apart. The file text belongs to the tuple and is copied below.
        if (!file || (line == -1 && TAPI.PyErr_Occurred())) {
            tr_log_and_clear(
                kLogCore,
                "Exception from _TranslateFrame in __tracer_sub_language_get_frame_category\n");
            tr_xdecref(translated);
            err.restore();
            return 0;
        }
        err.restore();
        sub_language = 1;
        lineno = (int)line;
        if (strlen(file) >= kCOPathBufSize) {
            tr_decref(translated);
            return 0;
        }
        strcpy(codefile, file);
        cf = codefile;
    } else {
        lineno = get_frame_lineno(FR(frame));
    }
    // Used as a cheap test only. The pointer is not walked, because finding the file below may run
    // the callback and change the chain.
    tBp *chain = chain_of(bpd, lineno);
    if (!chain) {
        tr_xdecref(translated);
        return 0;
    }
    BPLOG("Found bp table entry for lineno %d\n", lineno);
    if (!cf) cf = frame_codefile(bpd, frame, codefile);
    int decision = 0;
    bool any_deleted = false;
    tBpRefs chain_refs;
    // What arrives while a condition runs goes to the event's dispatch.
    tStopArrivals own_arrivals;
    // Without an active dispatch the arrivals collect in a local, which is rearmed before
    // returning so that they are not lost.
    tStopArrivals *arrivals =
        td && td->active_dispatch_ctx ? &td->active_dispatch_ctx->arrivals : &own_arrivals;
    if (cf) {
        for (tBp *bp = chain_of(bpd, lineno); bp; bp = bp->next_user)
            if (!chain_refs.push(bp)) {
                // If the list cannot be completed, the null file name skips the decision as a
                // whole, so no breakpoint is counted on a partial list.
                cf = nullptr;
                break;
            }
    }
    if (cf) {
        // Walks the list taken above, so a breakpoint that a condition adds on this line waits
        // until the line is reached again.
        for (size_t i = 0; i < chain_refs.count; i++) {
            tBp *bp = find_bp(bpd, chain_refs.items[i]);
            if (!bp) continue;
            int match = bp_files_match(bpd, bp, cf, sub_language);
            BPLOG("files_match = %d\n", match);
            if (sub_language) bp = find_bp(bpd, chain_refs.items[i]);  // the checksum callback ran
            if (!bp || !match || !bp->enabled) continue;
            // Counted before the condition and the ignore count are looked at, so hits that do not
            // stop the program are included.
            bp->hit_count++;
            __tracer_add_changed_bp(bpd, bp);
            if (bp->cond) {
                int status =
                    eval_condition(bpd, chain_refs.items[i], frame, hook, sub_language, arrivals);
                if (status == -2) {
                    // The interruption reaches the program at this line, as
                    // if no breakpoint were there.
                    decision = 0;
                    break;
                }
                bp = find_bp(bpd, chain_refs.items[i]);  // the condition may have removed it
                if (!bp) continue;
                if (status == -1) {
                    // A condition that cannot be evaluated stops the program. The ignore count is
                    // left alone and a temporary breakpoint stays in place.
                    decision = 1;
                    continue;
                }
                if (status == 0) continue;
            }
            // Only hits that pass the condition use up the count. With ignore_count 2 the first
            // two such hits lower it to 1 and then 0, and the third stops.
            if (bp->ignore_count > 0) {
                bp->ignore_count--;
                __tracer_add_changed_bp(bpd, bp);
                continue;
            }
            decision = 1;
            if (bp->temporary) {
                // Marked now and unlinked after the walk. Being on the changed list keeps the
                // struct alive, so its id can be reported as deleted before it is freed.
                bp->deleted = 1;
                any_deleted = true;
                __tracer_add_changed_bp(bpd, bp);
            }
        }
    }
    if (any_deleted) {
        for (tBp *bp = chain_of(bpd, lineno); bp;) {
            // Saved first because __tracer_del_userbp nulls the link of the breakpoint it removes.
            tBp *next = bp->next_user;
            if (bp->deleted) __tracer_del_userbp(bpd, bp);
            bp = next;
        }
    }
    tr_xdecref(translated);
    if (arrivals == &own_arrivals) rearm_stop_arrivals(&own_arrivals);
    return decision;
}

// Looks through the lines of one code object and answers 1, 0 or -1, ending at the first line with
// a matching breakpoint. The file name is shared over the whole walk through cf.
static int calc_any_bps_lines(tBpOpsData *bpd, PyObject *code, PyObject *frame, char *codefile,
                              const char **cf) {
    if (PYVER >= 311) {
        PyObject *lines = TAPI.PyObject_CallMethod(code, "co_lines", nullptr);
        PyObject *it = lines;  // co_lines() answers an iterator
        if (!it) {
            tr_log_keep(kLogInternalFailures, "calculate_any_bps_using_co_lines failed\n");
            return -1;
        }
        int answer = 0;
        PyObject *item;
        while ((item = TAPI.PyIter_Next(it))) {
            // The items are (start, end, line) tuples, and the line is None for bytecode that
            // belongs to no source line, which is skipped.
            PyObject *l = tr_is_tuple(item) && TAPI.PyTuple_Size(item) >= 3
                              ? TAPI.PyTuple_GetItem(item, 2)
                              : nullptr;
            if (l && l != tr_none()) {
                long long line = tr_as_long(l);
                int r = (line == -1 && TAPI.PyErr_Occurred())
                            ? -1
                            : any_bp_on_line(bpd, (int)line, codefile, cf, frame, nullptr);
                if (r == -1) {
                    tr_decref(item);
                    answer = -1;
                    break;
                }
                if (r == 1) {
                    BPLOG("  bp found on line %d\n", (int)line);
                    tr_decref(item);
                    answer = 1;
                    break;
                }
            }
            tr_decref(item);
        }
        // PyIter_Next returns null both at the end and on an error, so a plain 0 has to be checked
        // against a pending exception.
        if (answer == 0 && TAPI.PyErr_Occurred()) answer = -1;
        tr_decref(it);
        if (answer < 0)
            tr_log_keep(kLogInternalFailures, "calculate_any_bps_using_co_lines failed\n");
        return answer;
    }
    PyObject *lnotab = tr_getattr(code, "co_lnotab");
    PyObject *first = lnotab ? tr_getattr(code, "co_firstlineno") : nullptr;
    long long line = first ? tr_as_long(first) : -1;
    const char *bytes = lnotab ? TAPI.PyBytes_AsString(lnotab) : nullptr;
    Py_ssize_t size = bytes ? TAPI.PyBytes_Size(lnotab) : -1;
    int answer = 0;
    if (!bytes || size < 0 || (line == -1 && TAPI.PyErr_Occurred())) {
        answer = -1;
    } else {
        bool signed_deltas = XPy_Py3AtLeast(8);
        int r = any_bp_on_line(bpd, (int)line, codefile, cf, frame, nullptr);
        for (Py_ssize_t i = 0; r == 0 && i + 1 < size; i += 2) {
            int delta =
                signed_deltas ? (int)(signed char)bytes[i + 1] : (int)(unsigned char)bytes[i + 1];
            line += delta;
            r = any_bp_on_line(bpd, (int)line, codefile, cf, frame, nullptr);
        }
        if (r == 1) BPLOG("  bp found on line %d\n", (int)line);
        answer = r;
    }
    tr_xdecref(first);
    tr_xdecref(lnotab);
    if (answer < 0) tr_log_keep(kLogInternalFailures, "calculate_any_bps_using_co_lnotab failed\n");
    return answer;
}

// Tells whether the frame's code object has a breakpoint on any of its lines: 1, 0, or -1 on
// failure. The answer is cached per code object until breakpoints are added or cleared; failures
// are not cached.
int tracer_any_bps(tBpOpsData *bpd, PyObject *frame) {
    if (bpd->userbps.numEntries == 0) return 0;  // no breakpoint at all: nothing to cache
    PyObject *code = get_frame_code(FR(frame));
    if (!code) {
        tr_log_and_clear(kLogInternalFailures, "tracer_any_bps failed\n");
        return -1;
    }
    if (gDPrintfFile && (get_dprintf_mask() & kLogBreakpoints))
        BPLOG("tracer_any_bps() called for name = %s, lineno = %zd\n",
              dprint_check_pystr(borrow_code_name(code)), (Py_ssize_t)get_code_firstlineno(code));
    PyObject *cached = GetAnyBpsInCodeObject(bpd->co_pathname_table, code);
    if (!cached) {
        tr_decref(code);
        tr_log_and_clear(kLogInternalFailures, "tracer_any_bps failed\n");
        return -1;
    }
    // None stands for not yet computed, which keeps it apart from a cached False.
    if (cached != tr_none()) {
        int r = cached == TAPI.Py_True;
        tr_decref(cached);
        tr_decref(code);
        return r;
    }
    tr_decref(cached);
    BPLOG("  no cached value\n");
    if (gDPrintfFile) do_dprintf_repr(kLogBreakpoints, "calculate_any_bps: co = ", code, "\n");
    char codefile[kCOPathBufSize];
    const char *cf = frame_codefile(bpd, frame, codefile);
    int answer = 0;
    if (!cf) {
        BPLOG("calculate_any_bps failed\n");
        answer = -1;
    } else {
        // Before going through the code's lines, this checks whether any breakpoint belongs to the
        // file at all. Most of the line work is avoided for files without breakpoints.
        const char *modfile = __tracer_find_module(bpd, cf, nullptr);
        bool file_has_bps = false;
        CUt_HashSearch search;
        for (CUt_HashEntry *u = CU_FirstHashEntry(&bpd->userbps, &search); u && !file_has_bps;
             u = CU_NextHashEntry(&search))
            for (tBp *bp = (tBp *)u->clientData; bp; bp = bp->next_user)
                if (modfile && bp->module_filename && !strcmp(bp->module_filename, modfile)) {
                    file_has_bps = true;
                    break;
                }
        if (file_has_bps) {
            tSavedErr err;
            err.save();
            answer = calc_any_bps_lines(bpd, code, frame, codefile, &cf);
            TAPI.PyErr_Clear();
            err.restore();
        }
    }
    // Storing the answer is part of the job: if that fails the call reports -1, even though the
    // answer itself was found.
    if (answer >= 0 && SetAnyBpsInCodeObject(bpd->co_pathname_table, code,
                                             answer ? TAPI.Py_True : TAPI.Py_False) < 0)
        answer = -1;
    tr_decref(code);
    if (answer < 0) {
        tr_log_and_clear(kLogInternalFailures, "tracer_any_bps failed\n");
        return -1;
    }
    BPLOG("  tracer_any_bps() returning %s\n", answer ? "True" : "False");
    return answer;
}

// ---- Operations behind the Python functions ---------------------------------------------

// A condition's UTF-8 text, or null for None and for what is no text. On
// 2.7 a unicode is text too: encoded, its bytes kept in *hold, which the
// caller releases once the text is copied.
static const char *cond_text_of(PyObject *cond, PyObject **hold) {
    *hold = nullptr;
    if (!cond || cond == tr_none()) return nullptr;
    if (!PY3 && tr_is_instance(cond, TAPI.PyUnicode_Type_ptr)) {
        *hold = TAPI.PyUnicode_AsEncodedString(cond, "utf-8", "strict");
        if (!*hold) {
            TAPI.PyErr_Clear();
            return nullptr;
        }
        // The text returned below points into this encoded object, so it stays valid only as long
        // as the caller keeps *hold.
        cond = *hold;
    }
    return tr_text_of(cond);
}

// Creates a breakpoint and returns its id, or -1 with a Python exception set. A file that is not
// loaded yet is no failure: the breakpoint stays unresolved until __tracer_resolve_bp_filenames
// meets its module.
int __tracer_set_break(tBpOpsData *bpd, const char *filename, const char *checksum, int lineno,
                       int enabled, int temporary, PyObject *cond, int ignore_count) {
    // The id is used up even if the call fails later, so ids are not handed out twice until the
    // data is reset.
    int id = bpd->next_bp_id++;
    // Zeroed memory gives null module_filename and cond_code and a hit count of 0, and lets
    // __tracer_free_bp clean up when one of the copies below fails.
    tBp *bp = (tBp *)calloc(1, sizeof(tBp));
    PyObject *hold = nullptr;
    const char *condtext = nullptr;
    if (bp && cond && cond != tr_none()) {
        condtext = cond_text_of(cond, &hold);
        if (!condtext) {
            free(bp);
            bp = nullptr;
        }
    }
    if (bp) {
        bp->id = id;
        bp->user_filename = strdup(filename);
        // A missing checksum is stored as empty text, which checksum_matches treats as no
        // checksum, so later code need not test for null.
        bp->user_checksum = strdup(checksum ? checksum : "");
        bp->lineno = lineno;
        bp->enabled = (int16_t)enabled;
        bp->temporary = (int16_t)temporary;
        bp->cond = condtext ? strdup(condtext) : nullptr;
        bp->ignore_count = ignore_count;
        if (!bp->user_filename || !bp->user_checksum || (condtext && !bp->cond)) {
            __tracer_free_bp(bp);
            bp = nullptr;
        }
    }
    tr_xdecref(hold);
    if (!bp || !__tracer_add_userbp(bpd, bp)) {
        if (bp) __tracer_free_bp(bp);
        TAPI.PyErr_SetString(TAPI.PyExc_MemoryError, "Out of memory");
        return -1;
    }
    BPLOG("FINDING BP FILENAME SYNONYMS\n");
    // The breakpoint is already in the table here, so the callback run by the lookup can clear or
    // resolve it. It is therefore found again by line and id.
    tBpRef ref = {lineno, id};
    const char *modfile = __tracer_find_module(bpd, filename, checksum);
    BPLOG("  modfile = %s\n", nn(modfile));
    if (!modfile) {
        BPLOG("No loaded module for the bp... exiting find_bp_filename_synonyms\n");
        return id;
    }
    bp = find_bp(bpd, ref);  // the checksum callback may have cleared it
    if (!bp || bp->module_filename) return id;
    bp->module_filename = strdup(modfile);
    if (!bp->module_filename) {
        __tracer_del_userbp(bpd, bp);
        __tracer_free_bp(bp);
        TAPI.PyErr_SetString(TAPI.PyExc_MemoryError, "Out of memory");
        return -1;
    }
    BPLOG("bp->module_filename = %s\n", bp->module_filename);
    BPLOG("^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n");
    BPLOG("Added bp %s, %i\n", bp->module_filename, lineno);
    return id;
}

// Runs fn on the line's breakpoints whose user file name equals filename exactly; other spellings
// of the same file do not match. The next link is read beforehand, so fn may free the breakpoint
// it is given but no other one in the chain.
template <typename F>
static void for_file_line(tBpOpsData *bpd, const char *filename, int lineno, F fn) {
    for (tBp *bp = chain_of(bpd, lineno); bp;) {
        tBp *next = bp->next_user;
        if (!strcmp(bp->user_filename, filename)) fn(bp);
        bp = next;
    }
}

void __tracer_clear_breaks(tBpOpsData *bpd, const char *filename, int lineno) {
    for_file_line(bpd, filename, lineno, [&](tBp *bp) {
        // Both lists must let go of the breakpoint before it is freed; removing it from the chain
        // alone would leave changed_bps pointing at it.
        __tracer_del_userbp(bpd, bp);
        __tracer_remove_bp_from_changed(bpd, bp);
        __tracer_free_bp(bp);
    });
    // Cached answers may still say yes for code whose last breakpoint is gone, and would keep
    // costing the full check.
    ClearAnyBpsInAllCodeObjects(bpd->co_pathname_table);
}

// Flips the flag in place. Cached answers need no clearing, since they count disabled breakpoints
// as well, and the flag is read at the hit in __tracer_break_here.
void __tracer_enable_breaks(tBpOpsData *bpd, const char *filename, int lineno, int enabled) {
    for_file_line(bpd, filename, lineno, [&](tBp *bp) { bp->enabled = enabled ? 1 : 0; });
}

void __tracer_ignore_breaks(tBpOpsData *bpd, const char *filename, int lineno, int count) {
    for_file_line(bpd, filename, lineno, [&](tBp *bp) { bp->ignore_count = count; });
}

// Replaces the condition on the matching breakpoints; None makes them unconditional. Returns 0 if
// copying the text failed for one of them.
int __tracer_set_breaks_cond(tBpOpsData *bpd, const char *filename, int lineno, PyObject *cond) {
    PyObject *hold;
    const char *text = cond_text_of(cond, &hold);
    int ok = 1;
    for_file_line(bpd, filename, lineno, [&](tBp *bp) {
        // The compiled code belongs to the old text. Left in place, it would go on being
        // evaluated, since eval_in_frame prefers it to compiling.
        tr_clear(&bp->cond_code);
        free(bp->cond);
        bp->cond = text ? strdup(text) : nullptr;
        if (text && !bp->cond) ok = 0;
    });
    tr_xdecref(hold);
    return ok;
}

// Returns a new reference that the caller must release, with None for an unconditional breakpoint,
// or null if the text could not be made.
static PyObject *cond_obj(tBp *bp) {
    return bp->cond ? tr_text(bp->cond) : tr_newref(tr_none());
}

// Lists the line's breakpoints, newest first, as tuples of id, enabled, temporary, condition,
// ignore count and hit count. An empty list means there are none; null means failure with a
// MemoryError set.
PyObject *__tracer_get_breaks(tBpOpsData *bpd, const char *filename, int lineno) {
    PyObject *list = TAPI.PyList_New(0);
    if (!list) return nullptr;
    bool failed = false;
    for_file_line(bpd, filename, lineno, [&](tBp *bp) {
        // The walk cannot be ended from inside the function it calls, so after a failure the
        // remaining breakpoints are passed over here.
        if (failed) return;
        PyObject *c = cond_obj(bp);
        PyObject *t =
            c ? TAPI.Py_BuildValue("(iiiOii)", bp->id, bp->enabled ? 1 : 0, bp->temporary ? 1 : 0,
                                   c, bp->ignore_count, bp->hit_count)
              : nullptr;
        // The tuple took its own reference to the condition, and the list takes one to the tuple,
        // so both local references are dropped whether or not the append worked.
        tr_xdecref(c);
        if (!t || TAPI.PyList_Append(list, t) < 0) failed = true;
        tr_xdecref(t);
    });
    if (failed) {
        tr_decref(list);
        TAPI.PyErr_SetString(TAPI.PyExc_MemoryError, "Out of memory");
        return nullptr;
    }
    return list;
}

// Like __tracer_get_breaks but over all lines, so the tuples start with the line number. Lines
// come in the table's order, not sorted.
PyObject *__tracer_get_file_breaks(tBpOpsData *bpd, const char *filename) {
    PyObject *list = TAPI.PyList_New(0);
    if (!list) return nullptr;
    CUt_HashSearch search;
    for (CUt_HashEntry *u = CU_FirstHashEntry(&bpd->userbps, &search); u;
         u = CU_NextHashEntry(&search)) {
        for (tBp *bp = (tBp *)u->clientData; bp; bp = bp->next_user) {
            if (strcmp(bp->user_filename, filename)) continue;
            PyObject *c = cond_obj(bp);
            PyObject *t =
                c ? TAPI.Py_BuildValue("(iiiiOii)", bp->lineno, bp->id, bp->enabled ? 1 : 0,
                                       bp->temporary ? 1 : 0, c, bp->ignore_count, bp->hit_count)
                  : nullptr;
            tr_xdecref(c);
            if (!t || TAPI.PyList_Append(list, t) < 0) {
                tr_xdecref(t);
                tr_decref(list);
                TAPI.PyErr_SetString(TAPI.PyExc_MemoryError, "Out of memory");
                return nullptr;
            }
            tr_decref(t);
        }
    }
    return list;
}

// Returns a pair: the ids of deleted breakpoints, and full tuples for those that changed but still
// exist. A temporary breakpoint with id 7 that has stopped the program appears as 7 in the first
// list and not in the second, although its hit count changed too.
PyObject *__tracer_get_changed_bps_lists(tBpOpsData *bpd) {
    PyObject *deleted = TAPI.PyList_New(0);
    PyObject *changed = TAPI.PyList_New(0);
    bool failed = !deleted || !changed;
    for (tBp *bp = bpd->changed_bps; bp && !failed; bp = bp->next_changed) {
        PyObject *item;
        if (bp->deleted) {
            item = tr_int(bp->id);
            if (!item || TAPI.PyList_Append(deleted, item) < 0) failed = true;
        } else {
            PyObject *c = cond_obj(bp);
            item = c ? TAPI.Py_BuildValue("(siiiiOii)", bp->user_filename, bp->lineno, bp->id,
                                          bp->enabled ? 1 : 0, bp->temporary ? 1 : 0, c,
                                          bp->ignore_count, bp->hit_count)
                     : nullptr;
            tr_xdecref(c);
            if (!item || TAPI.PyList_Append(changed, item) < 0) failed = true;
        }
        tr_xdecref(item);
    }
    PyObject *result = failed ? nullptr : TAPI.Py_BuildValue("(OO)", deleted, changed);
    tr_xdecref(deleted);
    tr_xdecref(changed);
    if (!result) {
        TAPI.PyErr_Clear();
        TAPI.PyErr_SetString(TAPI.PyExc_MemoryError, "Out of memory");
        return nullptr;
    }
    // Done once the result exists, because this frees the deleted breakpoints and forgets the
    // changes. After a failure the list is untouched and the next call reports the same changes
    // again.
    __tracer_clear_changed_bps(bpd);
    return result;
}
