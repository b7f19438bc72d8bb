// Code object -> full pathname table and the per-code-object breakpoint-line
// cache.  Every stop, breakpoint test and exception filter asks these for the
// name of the file a running frame belongs to.
#ifndef TARV_DEBUG_CONAMES_H
#define TARV_DEBUG_CONAMES_H

#include "fileops.h"
#include "records.h"
#include "xpy_c_api.h"

void InitCOPathnameTable(tCOPathnameTable *table, tFileOpsData *file_ops_data);
const char *LookupCOPathname(tCOPathnameTable *table, PyObject *code);
int RegisterCOPathname(tCOPathnameTable *table, PyObject *code, const char *pathname, int force);
int RegisterMatchingCodeValues(tCOPathnameTable *table, const char *pathname, PyObject *globals,
                               int force);
const char *__tracer_get_relative_path(tCOPathnameTable *table, PyObject *globals,
                                       PyObject *co_filename);
const char *__tracer_get_full_path(tCOPathnameTable *table, PyObject *frame);
const char *__resolve_full_path_for_frame(tCOPathnameTable *table, PyObject *frame,
                                          int register_all_in_globals);
const char *__resolve_module_full_path(tCOPathnameTable *table, PyObject *globals,
                                       PyObject *co_filename, PyObject *code,
                                       int register_all_in_globals);
int always_use_co_filename(const char *co_filename);
int __is_special_filename(const char *filename);
int py_names_equiv(const char *name1, const char *name2);
PyObject *GetContainingClass(PyObject *code, PyObject *module_globals);
PyObject *GetPyClassName(PyObject *cls);
PyObject *GetAnyBpsInCodeObject(tCOPathnameTable *table, PyObject *code);
int SetAnyBpsInCodeObject(tCOPathnameTable *table, PyObject *code, PyObject *answer);
int ClearAnyBpsInAllCodeObjects(tCOPathnameTable *table);

// What the dispatch's quick call path needs of a code object, in one lookup.
struct tCodeQuickInfo {
    int registered;   // a pathname is registered for it
    int any_bps;      // cached breakpoint-line answer: 1, 0, or -1 when not current
    long long flags;  // co_flags, -1 when unknown
};
int GetCodeQuickInfo(tCOPathnameTable *table, PyObject *code, tCodeQuickInfo *info);

// Process-wide switch: file names are mapped to canonical pathnames.
extern int gUseCanonicalPathnames __attribute__((visibility("hidden")));

#endif
