// Exception stops, ignored locations, frame exception information and catch
// information.
#include "exceptops.h"

#include <stdlib.h>
#include <string.h>

#include "conames.h"
#include "helpers.h"
#include "state.h"
#include "stepping.h"
#include "sublanguage.h"
#include "threadops.h"

// Decides which exceptions are shown to the debugger's exception callback, and keeps the data for
// that: ignored locations, catch information by function name, and exception tuples saved by
// frame. dispatch_exception_event handles the exception event, weighing the stop state, the
// exception mode and the type lists, and may save the tuple for the frame.
// dispatch_exception_return handles the frame's exit and reports the saved tuple when the
// exception leaves the bottom frame or the caller is known to print it. Both report through
// do_exception_callback_if_not_filtered, which applies the ignored locations. They share
// gSelf.exc_data, whose to_be_ignored is set at the event and read at the return, so the event has
// to come first.
#define EXCLOG(...) DLOG(kLogExceptions, __VA_ARGS__)

// Null slots are what tr_clear and the on-demand name creation in sym rely on, so this must run
// before any other use. Running it on a filled record would lose the references it holds.
void init_exc_data(tExcData *ed) {
    memset(ed, 0, sizeof(*ed));
}

void reset_exc_data(tExcData *ed) {
    tr_clear(&ed->exc_info_for_frame);
    // A cleared name is made again by sym at its next use, so the record stays usable after a
    // reset.
    tr_clear(&ed->syms.co_name);
    tr_clear(&ed->syms.mod_name);
    tr_clear(&ed->syms.prints);
    tr_clear(&ed->syms.parent);
    ed->to_be_ignored = 0;
}

// ---- Ignored locations --------------------------------------------------------------

static int loc_key(PyObject *loc, int32_t *key) {
    // A position tuple is keyed by the sum of its first two items, so (3, 40) gives 43; a plain
    // line number is its own key.
    if (tr_is_tuple(loc)) {
        if (TAPI.PyTuple_Size(loc) < 2) return -1;
        long long a = tr_as_long(TAPI.PyTuple_GetItem(loc, 0));
        long long b = tr_as_long(TAPI.PyTuple_GetItem(loc, 1));
        // One check covers both conversions, as an error from either is still pending here.
        if (TAPI.PyErr_Occurred()) return -1;
        *key = (int32_t)(uint32_t)((unsigned long long)a +
                                   (unsigned long long)b);  // wraps, never overflows
        return 0;
    }
    long long v = tr_as_long(loc);
    // -1 is also a legal value, so it counts as a failure only with an exception set.
    if (v == -1 && TAPI.PyErr_Occurred()) return -1;
    *key = (int32_t)v;
    return 0;
}

void __tracer_init_exception_filters(CUt_HashTable *table) {
    CU_InitHashTable(table, 4);
}

// Frees the copied name and the reference to the location. It does not follow next_exc, so a
// caller walking a chain must read that link first.
static void free_filter(tExcFilter *f) {
    free(f->module_filename);
    tr_xdecref(f->lineno_or_pos);
    free(f);
}

void __tracer_clear_exception_filters(CUt_HashTable *table) {
    CUt_HashSearch search;
    for (CUt_HashEntry *e = CU_FirstHashEntry(table, &search); e; e = CU_NextHashEntry(&search)) {
        for (tExcFilter *f = (tExcFilter *)e->clientData; f;) {
            tExcFilter *next = f->next_exc;
            free_filter(f);
            f = next;
        }
        // Deleted after its chain, because clientData is the way to reach the filters. The table
        // itself stays initialized and can be filled again.
        CU_DeleteHashEntry(e);
    }
}

// Finds the filter for a location: the key picks a chain, then samefile picks the file within it.
// The result still belongs to the table and is valid until the filter is deleted.
tExcFilter *__tracer_exc_filtered(CUt_HashTable *table, tFileOpsData *fo, const char *filename,
                                  PyObject *loc) {
    int32_t key;
    if (!filename || loc_key(loc, &key) < 0) {
        // A location that cannot be turned into a key counts as not filtered, and its error goes
        // no further.
        TAPI.PyErr_Clear();
        return nullptr;
    }
    CUt_HashEntry *e = tr_find(table, &key);
    for (tExcFilter *f = e ? (tExcFilter *)e->clientData : nullptr; f; f = f->next_exc)
        if (samefile(fo, filename, f->module_filename)) return f;
    return nullptr;
}

// Adding the same place twice gives back the first filter, so a chain holds no second entry for
// it. Null means failure.
tExcFilter *__tracer_add_exc_filter(CUt_HashTable *table, tFileOpsData *fo, const char *filename,
                                    PyObject *loc) {
    tExcFilter *existing = __tracer_exc_filtered(table, fo, filename, loc);
    if (existing) return existing;
    int32_t key;
    // The lookup above clears a conversion error, so the key is worked out again here to leave
    // that error set for the caller.
    if (loc_key(loc, &key) < 0) return nullptr;
    tExcFilter *f = (tExcFilter *)calloc(1, sizeof(tExcFilter));
    int is_new = 0;
    CUt_HashEntry *e = f ? tr_create(table, &key, &is_new) : nullptr;
    if (f) f->module_filename = strdup(filename);
    if (!f || !e || !f->module_filename) {
        if (f) free(f->module_filename);
        free(f);
        TAPI.PyErr_SetString(TAPI.PyExc_MemoryError, "Out of memory");
        return nullptr;
    }
    // The filter owns this reference until free_filter drops it.
    f->lineno_or_pos = tr_newref(loc);
    f->next_exc = (tExcFilter *)e->clientData;
    e->clientData = f;
    return f;
}

// Removes one filter; a missing one is no error. The name must be spelled as it was when the
// filter was added, since text is compared here where the lookup asks samefile.
void __tracer_del_exc_filter(CUt_HashTable *table, const char *filename, PyObject *loc) {
    int32_t key;
    if (loc_key(loc, &key) < 0) {
        TAPI.PyErr_Clear();
        return;
    }
    CUt_HashEntry *e = tr_find(table, &key);
    if (!e) return;
    // link points at the pointer that leads to the current filter, so taking out the head updates
    // clientData with no special case.
    tExcFilter **link = (tExcFilter **)&e->clientData;
    while (*link && strcmp((*link)->module_filename, filename)) link = &(*link)->next_exc;
    if (!*link) return;
    tExcFilter *f = *link;
    *link = f->next_exc;
    free_filter(f);
    // An entry goes with its last filter, so the table holds no empty chains after a removal.
    if (!e->clientData) CU_DeleteHashEntry(e);
}

int __tracer_exc_filtered_hack(const char *filename, int lineno) {
    if (!filename) return 0;
    size_t n = strlen(filename);
    // The length test comes first, or the suffix pointer would start before the string.
    if (n < 12 || strcmp(filename + n - 12, "sre_parse.py")) return 0;
    int maj = TAPI.major_version, min = TAPI.minor_version;
    if (maj == 2 && (min == 6 || min == 7)) return lineno == 139;
    if (maj == 2 && min == 5) return lineno == 137;
    if (maj == 2 && min == 4) return lineno == 131;
    if (maj == 2 && (min == 2 || min == 3)) return lineno == 138;
    if (maj == 2 && (min == 0 || min == 1)) return lineno == 132;
    if (maj == 1 && min == 5) return lineno == 116;
    if (maj == 3 && (min == 0 || min == 1)) return lineno == 134;
    return 0;
}

// ---- Catch information ------------------------------------------------------------------

static PyObject *sym(PyObject **slot, const char *text) {
    // Made at first use and owned by the slot; the caller gets a borrowed reference. A failed
    // creation leaves the slot null, so the next call tries again.
    if (!*slot) *slot = tr_text(text);
    return *slot;
}

// The attribute lookups run the debugger's code, which may replace the catch
// information or reset the tracer: the name, the object and the lists being
// walked are held for the time of the lookup.
static PyObject *get_sym_attr(PyObject *obj, PyObject **slot, const char *text) {
    PyObject *name = sym(slot, text);
    if (!name) return nullptr;
    tr_incref(name);
    PyObject *r = TAPI.PyObject_GetAttr(obj, name);
    tr_decref(name);
    return r;
}

// Turns the debugger's list into a dictionary from function name to the items that name it: items
// a and b for "run" and c for "main" give "run" with [a, b] and "main" with [c]. The old
// dictionary is dropped first, so a missing or empty list, or one of another type, just clears it.
// Returns -1 on failure.
int set_catch_info_list(tExcData *ed, PyObject *list) {
    tr_clear(&ed->catch_info_dict);
    if (!list || !tr_is_list(list) || TAPI.PyList_Size(list) == 0) return 0;
    PyObject *dict = TAPI.PyDict_New();
    if (!dict) return -1;
    Py_ssize_t n = TAPI.PyList_Size(list);
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject *item = TAPI.PyList_GetItem(list, i);
        // The length was read once, while the attribute lookup can run code that shortens the
        // list; the fetch then fails and the build is given up.
        if (!item) {
            tr_decref(dict);
            return -1;
        }
        tr_incref(item);
        PyObject *name = get_sym_attr(item, &ed->syms.co_name, "co_name");
        if (!name) {
            tr_decref(item);
            tr_decref(dict);
            return -1;
        }
        PyObject *lst = TAPI.PyDict_GetItem(dict, name);
        if (!lst) {
            lst = TAPI.PyList_New(0);
            if (!lst || TAPI.PyDict_SetItem(dict, name, lst) < 0) {
                tr_xdecref(lst);
                tr_decref(name);
                tr_decref(item);
                tr_decref(dict);
                return -1;
            }
            // The dictionary now holds the list, so lst stays usable below as a borrowed
            // reference.
            tr_decref(lst);
        }
        tr_decref(name);
        int appended = TAPI.PyList_Append(lst, item);
        tr_decref(item);
        if (appended < 0) {
            tr_decref(dict);
            return -1;
        }
    }
    // Stored only when complete, so a lookup made during the build does not work from half the
    // items.
    ed->catch_info_dict = dict;
    return 0;
}

// Finds the catch information for a frame by function name, then module, then class, and returns
// the first match as a new reference. An item whose mod_name and containing_class are both "*"
// matches each function of its name. Null stands for both no match and failure.
static PyObject *find_catch_info(tExcData *ed, PyObject *frame) {
    EXCLOG("entering find_catch_info\n");
    if (!ed->catch_info_dict || !tr_is_frame(frame)) {
        EXCLOG("  null dict or not frame\n");
        return nullptr;
    }
    PyObject *code = get_frame_code(FR(frame));
    PyObject *coname = code ? borrow_code_name(code) : nullptr;
    PyObject *list = coname ? TAPI.PyDict_GetItem(ed->catch_info_dict, coname) : nullptr;
    tr_xincref(list);
    PyObject *result = nullptr;
    bool failed = false;
    if (!list) {
        EXCLOG("  null info_list; looking for %s\n",
               coname ? dprint_check_pystr(coname) : "(NULL)");
    } else if (!tr_is_list(list)) {
        EXCLOG("  not list\n");
        failed = true;
    } else {
        PyObject *globals = get_frame_globals(FR(frame));
        // Without a usable __name__, modname stays null and only items with the module "*" can
        // match.
        PyObject *modname = globals && tr_is_dict(globals)
                                ? TAPI.PyDict_GetItemString(globals, "__name__")
                                : nullptr;
        tr_xincref(modname);
        Py_ssize_t n = TAPI.PyList_Size(list);
        for (Py_ssize_t i = 0; i < n && !result && !failed; i++) {
            PyObject *item = TAPI.PyList_GetItem(list, i);
            if (!item) {
                failed = true;
                break;
            }
            tr_incref(item);
            PyObject *mod = get_sym_attr(item, &ed->syms.mod_name, "mod_name");
            if (!mod) {
                tr_decref(item);
                failed = true;
                break;
            }
            const char *mt = tr_text_of(mod);
            // A mod_name that is not text is simply no match, unlike a bad class name below, which
            // ends the search.
            bool match =
                mt && (!strcmp(mt, "*") || (modname && string_objects_equal(mod, modname)));
            tr_decref(mod);
            if (!match) {
                tr_decref(item);
                continue;
            }
            EXCLOG("  match1\n");
            PyObject *cls_name = get_sym_attr(item, &ed->syms.containing_class, "containing_class");
            const char *ct = cls_name ? tr_text_of(cls_name) : nullptr;
            // A class name that is missing or not text fails the whole search, so later items are
            // not tried.
            if (!ct) {
                tr_xdecref(cls_name);
                tr_decref(item);
                failed = true;
                break;
            }
            // The containing class is worked out only when the item names one. A function for
            // which no class is found does not match such an item.
            if (strcmp(ct, "*")) {
                PyObject *cls = GetContainingClass(code, globals);
                PyObject *cn = cls && cls != tr_none() ? GetPyClassName(cls) : nullptr;
                match = cn && string_objects_equal(cn, cls_name);
                tr_xdecref(cn);
                tr_xdecref(cls);
            }
            tr_decref(cls_name);
            if (match) {
                EXCLOG("  match2\n");
                result = item;  // the reference taken above
            } else {
                tr_decref(item);
            }
        }
        tr_xdecref(modname);
        tr_xdecref(globals);
    }
    tr_xdecref(list);
    tr_xdecref(code);
    // An error raised on the way also discards a match already found, so the caller never has to
    // deal with an exception from here.
    if (failed || TAPI.PyErr_Occurred()) {
        EXCLOG("  failure\n");
        TAPI.PyErr_Clear();
        tr_clear(&result);
    }
    return result;
}

// Reads both flags as truth values. The outputs are written only when both could be read;
// otherwise the result is -1 and they keep their old values.
static int get_prints_and_parent(tExcData *ed, PyObject *obj, int *prints, int *parent) {
    PyObject *p = get_sym_attr(obj, &ed->syms.prints, "prints");
    // Not looked up after a failed first lookup, since that would run code with an exception
    // already set.
    PyObject *q = p ? get_sym_attr(obj, &ed->syms.parent, "parent") : nullptr;
    int a = p ? TAPI.PyObject_IsTrue(p) : -1;
    int b = q ? TAPI.PyObject_IsTrue(q) : -1;
    tr_xdecref(p);
    tr_xdecref(q);
    if (a < 0 || b < 0) return -1;
    *prints = a;
    *parent = b;
    return 0;
}

// True when the frame's own handler prints the exception. With prints=1 and parent=0 this gives 1;
// with both set it gives 0, and parent_frame_prints_exc answers for the frame instead. Errors
// count as no.
static int frame_prints_exc(tExcData *ed, PyObject *frame) {
    EXCLOG("frame_prints_exc");
    PyObject *info = find_catch_info(ed, frame);
    if (!info) {
        EXCLOG("catch_info == NULL\n");
        return 0;
    }
    int prints = 0, parent = 0;
    int r = get_prints_and_parent(ed, info, &prints, &parent);
    tr_decref(info);
    if (r < 0) {
        EXCLOG("get_prints_and_parent failed\n");
        TAPI.PyErr_Clear();
        return 0;
    }
    EXCLOG("prints=%i, parent=%i\n", prints, parent);
    return prints && !parent;
}

// Asks whether an exception leaving this frame gets printed by whoever called it, which the catch
// information marks with both prints and parent.
static int parent_frame_prints_exc(tExcData *ed, PyObject *frame) {
    // No Python caller is left to catch it, so no catch information is needed for a yes.
    if (is_outermost_frame(FR(frame))) return 1;
    PyObject *info = find_catch_info(ed, frame);
    if (!info) return 0;
    int prints = 0, parent = 0;
    int r = get_prints_and_parent(ed, info, &prints, &parent);
    tr_decref(info);
    if (r < 0) {
        TAPI.PyErr_Clear();
        return 0;
    }
    return prints && parent;
}

// ---- Frame exception information ---------------------------------------------------------

static int count_in_traceback(PyObject *tb, PyObject *frame) {
    int count = 0, entries = 0;
    for (PyObject *t = tb; t && entries < 1001; t = borrow_traceback_next(t), entries++) {
        for (PyObject *f = borrow_traceback_frame(t); f;) {
            if (f == frame) count++;
            PyObject *back = get_frame_back(FR(f));
            if (!back) break;
            tr_decref(back);  // callers stay alive through the frame that links them
            f = back;
        }
    }
    if (TAPI.PyErr_Occurred()) TAPI.PyErr_Clear();
    // A traceback of 1001 entries or more is not followed to its end. The 0 then makes the frame
    // look in use, so its saved information is kept.
    return entries >= 1001 ? 0 : count;
}

// Drops saved tuples whose frame is kept alive by nothing but this dictionary and its own
// traceback. Without it, finished frames and their locals would stay in memory through the keys.
static int gc_exc_info_for_frame(tExcData *ed) {
    PyObject *dict = ed->exc_info_for_frame;
    if (!dict || !tr_is_dict(dict)) return 0;
    PyObject *stale[100];
    int n = 0;
    Py_ssize_t pos = 0;
    PyObject *frame, *info;
    // The dictionary must not change size during PyDict_Next, so stale frames are gathered first
    // and deleted afterwards. A run takes at most 100; the rest wait for the next one.
    while (n < 100 && TAPI.PyDict_Next(dict, &pos, &frame, &info)) {
        // The dictionary's key accounts for one reference, so a count of 1 means no other holder.
        Py_ssize_t refs = XPy_REFCNT(frame);
        bool is_stale = refs == 1;
        if (!is_stale && tr_is_tuple(info) && TAPI.PyTuple_Size(info) > 2) {
            PyObject *tb = TAPI.PyTuple_GetItem(info, 2);
            // With 3 references of which the traceback explains 2, just the key's own is left and
            // the frame is stale.
            if (tb && tr_is_instance(tb, TAPI.PyTraceBack_Type_ptr))
                is_stale = refs - count_in_traceback(tb, frame) <= 1;
        }
        if (is_stale) stale[n++] = tr_newref(frame);
    }
    int r = 0;
    for (int i = 0; i < n; i++) {
        // After a failed deletion the loop carries on, but only to release the references taken
        // above.
        if (r == 0 && TAPI.PyDict_DelItem(dict, stale[i]) < 0) {
            EXCLOG("PyDict_DelItem failed in gc_exc_info_for_frame()\n");
            r = -1;
        }
        tr_decref(stale[i]);
    }
    return r;
}

// Saves the tuple under its frame, replacing an earlier one. The dictionary is made at first use,
// and an existing one is swept before it grows.
static int set_frame_exc_info(tExcData *ed, PyObject *frame, PyObject *tuple) {
    if (gDPrintfFile)
        EXCLOG("entering set_frame_exc_info for frame %s\n", get_dprintf_frame_str1(FR(frame)));
    if (ed->exc_info_for_frame) {
        if (gc_exc_info_for_frame(ed) < 0) EXCLOG("  set_frame_exc_info cleared exception\n");
        // A failed sweep is not a reason to lose the new tuple, so its error is dropped.
        TAPI.PyErr_Clear();
    } else {
        ed->exc_info_for_frame = TAPI.PyDict_New();
        if (!ed->exc_info_for_frame) return -1;
    }
    return TAPI.PyDict_SetItem(ed->exc_info_for_frame, frame, tuple) < 0 ? -1 : 0;
}

// Gives a borrowed reference, or null if nothing was saved. A caller that goes on to run Python
// code has to take its own.
static PyObject *find_frame_exc_info(tExcData *ed, PyObject *frame) {
    if (!ed->exc_info_for_frame || !tr_is_dict(ed->exc_info_for_frame)) return nullptr;
    return TAPI.PyDict_GetItem(ed->exc_info_for_frame, frame);
}

void forget_frame_exc_info(tExcData *ed, PyObject *frame) {
    if (!ed->exc_info_for_frame) return;
    if (gDPrintfFile)
        EXCLOG("entering forget_frame_exc_info for frame %s\n", get_dprintf_frame_str1(FR(frame)));
    // The exception now in flight is set aside, because the lookups and the clearing of errors
    // below would otherwise wipe it out.
    tSavedErr err;
    err.save();
    if (tr_is_dict(ed->exc_info_for_frame)) {
        // Looking first keeps a frame with no saved tuple from raising a KeyError.
        if (TAPI.PyDict_GetItem(ed->exc_info_for_frame, frame) &&
            TAPI.PyDict_DelItem(ed->exc_info_for_frame, frame) < 0)
            TAPI.PyErr_Clear();
        gc_exc_info_for_frame(ed);
        TAPI.PyErr_Clear();
    }
    // Dropping an empty dictionary lets later calls return at the first test.
    if (!tr_is_dict(ed->exc_info_for_frame) || TAPI.PyDict_Size(ed->exc_info_for_frame) == 0)
        tr_clear(&ed->exc_info_for_frame);
    err.restore();
}

// ---- The exception callback --------------------------------------------------------------

static PyObject *find_inner_frame(PyObject *tb) {
    // Gives the frame where the exception was raised, which is the last entry of the traceback.
    // The result is a new reference, with None when there is no traceback or frame.
    if (!tb || tb == tr_none()) return tr_newref(tr_none());
    PyObject *last = tb;
    for (PyObject *t = tb; t; t = borrow_traceback_next(t)) last = t;
    PyObject *f = get_traceback_frame(last);
    if (!f) {
        TAPI.PyErr_Clear();
        return tr_newref(tr_none());
    }
    return f;
}

// Reports the exception unless its place is ignored. 0 means reported or deliberately passed over;
// -1 means a failure, upon which both callers stop treating the event as normal.
static int do_exception_callback_if_not_filtered(tDispatchCtx *ctx, PyObject *frame,
                                                 PyObject *tuple) {
    tThreadData *td = ctx->thread_data;
    if (TAPI.PyTuple_Size(tuple) < 3) return 0;
    PyObject *tb = TAPI.PyTuple_GetItem(tuple, 2);
    // With no traceback yet, the frame itself is taken as the place of the exception.
    PyObject *inner = tb == tr_none() ? tr_newref(frame) : find_inner_frame(tb);
    if (inner == tr_none()) tr_assign(&inner, frame);
    int category = __tracer_sub_language_get_frame_category(td, inner);
    char filebuf[kCOPathBufSize];
    const char *filename = nullptr;
    PyObject *loc = nullptr;
    int result = 0;
    if (category == 0) {
        tr_decref(inner);
        return 0;
    }
    if (category == 1 && td->sub_language_hook) {
        // The hook's methods are Python code and must not run with the program's exception
        // pending. Each way out of this branch puts it back.
        tSavedErr err;
        err.save();
        PyObject *hook = tr_newref(td->sub_language_hook);  // its methods may reset the tracer
        PyObject *yes =
            call_held_method(hook, "_StopHere", TAPI.Py_BuildValue("(Oii)", inner, -1, -1));
        int t = yes ? TAPI.PyObject_IsTrue(yes) : -1;
        tr_xdecref(yes);
        // A refusal and a failure both mean no report; a failure is logged as well.
        if (t <= 0) {
            if (t < 0)
                tr_log_and_clear(
                    kLogCore,
                    "Exception from _StopHere in __tracer_sub_language_get_frame_category\n");
            err.restore();
            tr_decref(hook);
            tr_decref(inner);
            return 0;
        }
        PyObject *tr =
            call_held_method(hook, "_TranslateFrame", TAPI.Py_BuildValue("(Oi)", inner, 1));
        const char *f = tr && tr_is_tuple(tr) && TAPI.PyTuple_Size(tr) >= 2
                            ? tr_text_of(TAPI.PyTuple_GetItem(tr, 0))
                            : nullptr;
        // The text belongs to tr, which is released below, so it is copied while it still exists.
        // The length test leaves room for the terminator.
        if (f && strlen(f) < kCOPathBufSize) {
            strcpy(filebuf, f);
            filename = filebuf;
            loc = tr_newref(TAPI.PyTuple_GetItem(tr, 1));
        } else {
            // loc stays null after an unusable translation, so the code below falls back to the
            // Python file and line.
            tr_log_and_clear(
                kLogCore,
                "Exception from _TranslateFrame in __tracer_sub_language_get_frame_category\n");
        }
        tr_xdecref(tr);
        tr_decref(hook);
        err.restore();
    } else if (!td->stop_when_exited_stop_frame &&
               TAPI.PyErr_GivenExceptionMatches(TAPI.PyTuple_GetItem(tuple, 0),
                                                TAPI.PyExc_StopIteration)) {
        // StopIteration is how ordinary iteration ends, so it is passed over unless
        // stop_when_exited_stop_frame is set.
        tr_decref(inner);
        return 0;
    }
    // Reached without a translated location: the place is then the Python file of the inner frame
    // and a line number. A path that does not fit the buffer leaves filename null.
    if (!loc) {
        const char *path = __tracer_get_full_path(&gSelf.co_pathname_table, inner);
        if (path && strlen(path) < kCOPathBufSize) {
            strcpy(filebuf, path);
            filename = filebuf;
        }
        loc = tb == tr_none() ? tr_int(get_frame_lineno(FR(inner))) : tr_getattr(tb, "tb_lineno");
        if (!loc) {
            tr_decref(inner);
            return -1;
        }
    }
    // With no filename there is nothing to compare, so the exception is reported.
    bool filtered = filename && (__tracer_exc_filtered(&gSelf.exception_filters,
                                                       gSelf.file_ops_data, filename, loc) ||
                                 __tracer_exc_filtered_hack(filename, get_frame_lineno(FR(inner))));
    tr_decref(loc);
    tr_decref(inner);
    if (filtered) return 0;
    tRecursionBump bump(100);  // inside the dispatch's overflow mark
    // Placed after all the tests, so an exception that is passed over does not hold up the other
    // threads.
    hold_other_threads_at_next_line();
    tStopMark stopped;
    PyObject *res = call_held_cb(gSelf.exception_cb, frame, tuple);
    if (!res)
        result = -1;
    else
        tr_decref(res);
    return result;
}

// Spots import-time functions whose exceptions are of no interest. "execusercustomize" counts at
// any depth, while the other two names count only in an outermost frame, so a
// path_hook_for_FileFinder called from Python code is not ignored.
static int ignored_top_level_exception(PyObject *frame) {
    EXCLOG("entering ignored_top_level_exception()\n");
    PyObject *code = get_frame_code(FR(frame));
    const char *name = code ? tr_text_of(borrow_code_name(code)) : nullptr;
    int r = 0;
    if (name) {
        if (!strcmp(name, "execusercustomize")) {
            EXCLOG("  NOT STOPPING - single frame in path_hook_for_FileFinder\n");
            r = 1;
        } else if ((!strcmp(name, "<frozen zipimport>") ||
                    !strcmp(name, "path_hook_for_FileFinder")) &&
                   is_outermost_frame(FR(frame))) {
            EXCLOG(!strcmp(name, "<frozen zipimport>")
                       ? "  NOT STOPPING - single frame with <frozen zipimport>\n"
                       : "  NOT STOPPING - single frame in path_hook_for_FileFinder\n");
            r = 1;
        }
    }
    if (!code) TAPI.PyErr_Clear();
    // name points into the code object, so the reference is kept until the comparisons are over.
    tr_xdecref(code);
    return r;
}

// Tells whether the tuple should be saved for the frame's return. The conditions are those under
// which dispatch_exception_return reports, so the tuple is there when it is wanted.
static int invoke_callback_in_dispatch_exception_return(tDispatchCtx *ctx) {
    if (!tr_is_frame(ctx->frame)) return 0;
    if (ctx->frame == ctx->thread_data->bot_frame && get_frame_iblock(FR(ctx->frame)) == -1)
        return 1;
    if (gSelf.exception_mode == 4 || gSelf.exception_mode == 5)
        return parent_frame_prints_exc(&gSelf.exc_data, ctx->frame);
    return 0;
}

static bool matches(PyObject *type, PyObject *types) {
    // A list that is not set matches nothing.
    return types && TAPI.PyErr_GivenExceptionMatches(type, types);
}

// Handles an exception event, where ctx->arg is the tuple of type, value and traceback. It may
// report now, save the tuple for the frame's return, or do both.
void dispatch_exception_event(tDispatchCtx *ctx) {
    tThreadData *td = ctx->thread_data;
    PyObject *frame = ctx->frame, *tuple = ctx->arg;
    tExcData *ed = &gSelf.exc_data;
    // Worked out anew at each event and left in the shared record, where the return handler reads
    // it.
    ed->to_be_ignored = ignored_top_level_exception(frame);
    PyObject *type = TAPI.PyTuple_GetItem(tuple, 0);
    if (gDPrintfFile) do_dprintf_repr(kLogCore, "exc_type: ", type, "\n");
    bool dispatched = false;
    // A stop that is due here anyway is reported whatever the mode and the lists say, even for an
    // exception marked to be ignored.
    if (__tracer_stop_here_without_mutex(ctx, -1)) {
        dispatched = true;
    } else {
        EXCLOG("entering stop_at_exception_no_filters()\n");
        if (ed->to_be_ignored) return;
        // The order sets the priority: mode 1 reports regardless of type, then the never-stop
        // types win over the rest. In other modes a type on both lists is therefore not reported.
        if (gSelf.exception_mode == 1) {
            dispatched = true;
        } else if (matches(type, gSelf.never_stop_excepts)) {
            EXCLOG("  never stop\n");
        } else if (frame == td->bot_frame && get_frame_iblock(FR(frame)) == 0) {
            EXCLOG("  leaving bottom frame\n");
            // No block is open in the bottom frame to catch the exception, so it is about to leave
            // the debugged code.
            td->exiting_on_exception = 1;
            dispatched = true;
        } else if (matches(type, gSelf.always_stop_excepts)) {
            EXCLOG("  always stop\n");
            dispatched = true;
        } else if ((gSelf.exception_mode == 4 || gSelf.exception_mode == 5) &&
                   frame_prints_exc(ed, frame)) {
            EXCLOG("  frame prints\n");
            dispatched = true;
        }
    }
    if (dispatched) {
        EXCLOG("  dispatched=TRUE\n");
        if (do_exception_callback_if_not_filtered(ctx, frame, tuple) < 0) {
            CORELOG("  failure\n");
            CORELOG("TRACER EXC STOPPED TRACER\n");
            TAPI.PyErr_Clear();
            // A failing callback ends tracing instead of passing its own error on to the program,
            // and nothing is saved for the return.
            ctx->stop_trace = 1;
            return;
        }
    }
    // Done whether or not the exception was reported just now, as the return handler makes its own
    // decision.
    if (!ed->to_be_ignored && invoke_callback_in_dispatch_exception_return(ctx)) {
        if (set_frame_exc_info(ed, frame, tuple) < 0) {
            EXCLOG("  set_frame_exc_info failed\n");
            // Losing the tuple is bearable: the return handler then builds one from the pending
            // exception.
            TAPI.PyErr_Clear();
        }
    }
}

// Handles a frame left by an exception. 0 means carry on, 1 that there is nothing more to trace
// here, and -1 that the callback failed.
int dispatch_exception_return(tDispatchCtx *ctx) {
    tThreadData *td = ctx->thread_data;
    PyObject *frame = ctx->frame;
    tExcData *ed = &gSelf.exc_data;
    if (ed->to_be_ignored) return 1;
    int failed = 0;
    if (tr_is_frame(frame)) {
        bool report = false;
        // The bottom frame is reported in any mode, other frames only in modes 4 and 5 when their
        // caller prints the exception.
        if (frame == td->bot_frame && get_frame_iblock(FR(frame)) == -1) {
            td->exiting_on_exception = 1;
            report = true;
        } else if ((gSelf.exception_mode == 4 || gSelf.exception_mode == 5) &&
                   parent_frame_prints_exc(ed, frame)) {
            report = true;
        }
        if (report && dispatch_ctx_acquire_mutex(ctx)) {
            // Looked up only now: the catch-information lookup above runs the
            // debugger's code, and the wait for the mutex lets other threads run.
            PyObject *stored = find_frame_exc_info(ed, frame);
            // Held because the callback can run code that replaces or drops the saved entry.
            PyObject *tuple = stored ? tr_newref(stored) : nullptr;
            if (!tuple) {
                tSavedErr err;
                err.save();
                // Parts that are not set become None, so with nothing pending the tuple is (None,
                // None, None). It takes its own references and thus outlives the restore that puts
                // the exception back.
                PyObject *t = err.type ? err.type : tr_none();
                PyObject *v = err.value ? err.value : tr_none();
                PyObject *b = err.tb ? err.tb : tr_none();
                tuple = TAPI.Py_BuildValue("(OOO)", t, v, b);
                err.restore();
            }
            if (!tuple || do_exception_callback_if_not_filtered(ctx, frame, tuple) < 0) failed = 1;
            tr_xdecref(tuple);
        }
    }
    if (!failed && frame == td->bot_frame) {
        // The thread has left its bottom frame, so nothing may compare equal to it any more. After
        // a failed report this is skipped and -1 is returned.
        tr_assign(&td->bot_frame, tr_none());
        if (gSelf.autoquit == 1 && !ed->to_be_ignored) {
            CORELOG("QUIT_CB 1\n");
            if (dispatch_ctx_acquire_mutex(ctx)) {
                PyObject *res = call_held_cb(gSelf.quit_cb, nullptr, nullptr);
                // A failing quit callback is only logged; it does not change the result.
                if (res)
                    tr_decref(res);
                else
                    tr_log_and_clear(kLogInternalFailures, "Exception raised by quit callback\n");
            }
        }
        td->debug_thread_policy = -1;
    }
    if (failed) return -1;
    // The callbacks above can turn tracing off. The result is then 1 if the frame has no trace
    // function left, and 0 if it still has one.
    if (!gSelf.tracing) {
        PyObject *t = borrow_frame_trace(FR(frame));
        if (!t) TAPI.PyErr_Clear();
        if (!t) return 1;
    }
    return 0;
}
