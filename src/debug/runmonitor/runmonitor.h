// The execution monitor `runmonitor`: a native fast path for the monitoring
// events of Python 3.12.  Per-file, per-code-object and per-thread records
// decide cheaply whether an event matters to the debugger; only then is the
// debugger's Python callback called.
#ifndef TARV_DEBUG_RUNMONITOR_H
#define TARV_DEBUG_RUNMONITOR_H

#include <stdint.h>
#include <sys/types.h>

#include <initializer_list>

#include "dbgcommon.h"
#include "dprintf.h"
#include "fileops.h"
#include "xpy_c_api.h"

// The per-module state; every record reaches it through its type.
struct tModuleState {
    int32_t kPyStartEventId;
    int32_t kPyReturnEventId;
    int32_t kPyYieldEventId;
    int32_t kPyResumeEventId;
    PyObject *CInitialCallback;
    PyObject *monitoring_disabled;
    PyObject *threading_mod;
    tFileOpsData *file_ops_data;
    tDPData *dp;
    PyObject *CPerFile;
    PyObject *CPerCodeObject;
    PyObject *CPerThread;
    int32_t code_object_extra_index;
    PyObject *_gInternalPathnameDict;
    int32_t save_and_restore_errno;
    pid_t _gThisProcessPid;
    PyObject *_Log;
    PyObject *_LogException;
    Py_tss_t *_gPyTssKey;
    PyObject *_gThreadStateDictKey;
};

// False once the module has been cleared (or before exec finished): paths
// the interpreter can still reach then do nothing.
inline bool state_alive(const tModuleState *state) noexcept {
    return state && state->dp && state->file_ops_data;
}

enum tPathnameKind {
    kRegularPathname = 0,
    kFrozenImportLibPathname = 3,
    kPseudoPathname = 4,
    kTarvShellPathname = 5,
};

// One argument descriptor of the fast-call parser.
struct tFastArgInfo {
    const char *name;
    Py_ssize_t pos;           // negative: keyword-only
    PyObject *default_value;  // null: required
    PyObject **value_ptr;
};

// Record bodies; they follow the interpreter's object head, whose size is
// known only at run time.
struct tPerFileBody {
    PyObject *fCanonicalPathname;
    PyObject *fBpSetByLineno;
    PyObject *fKnownPerCodeObjects;
    PyObject *fChecksum;
};

struct tPerCodeObjectBody {
    PyObject *fCodeObjectWeakRef;
    PyObject *fCanonicalPathname;
    PyObject *fPathnameToReport;
    PyObject *fIsInternal;
    PyObject *fAnyBp;
    Py_ssize_t fStopAtEveryLineCount;
    Py_ssize_t fReturnEventsNeededCount;
    int32_t fUpdatePathnameNeeded;
};

struct _tPyTssData;

struct tPerThreadBody {
    PyObject *mod;
    tModuleState *mod_state;
    PyObject *capsule_ptr;
    PyObject *fThreadId;
    char fCallSecondCallbackForEveryLine;
    PyObject *fOuterMostFrame;
    PyObject *fStopFrame;
    PyObject *fDontStopLinenoRange;
    PyObject *fReturnFrame;
    PyObject *fStopAtNextLine;
    int32_t fDebugPolicy;
    PyObject *fSuspendLock;
    int32_t fCheckSuspendLock;
    PyObject *fThreadName;
    int32_t fExitingWithException;
    PyObject *fSteppingCodeObjects;
    _tPyTssData *_fPyTssData;
};

struct _tPyTssData {
    PyObject *fPerThreadPtr;  // not owned
    PyThreadState *fThreadStatePtr;
};

struct tInitialCallbackBody {
    PyObject *mod;
    tModuleState *mod_state;
    int32_t _fEventId;
    PyObject *fSecondCallback;
    int32_t fCanReturnDisable;
};

// Functions of the running 3.12 interpreter the monitor needs beyond the
// shared binding record.
struct tMonitorApi {
    PyObject *(*PyDict_GetItemWithError)(PyObject *, PyObject *);
    PyObject *(*PyType_GetModuleByDef)(PyTypeObject *, void *);
    PyObject *(*PyObject_Vectorcall)(PyObject *, PyObject *const *, size_t, PyObject *);
};
extern tMonitorApi gMonitorApi __attribute__((visibility("hidden")));

// This process's id, refreshed in forked children.
extern pid_t gCurrentPid __attribute__((visibility("hidden")));

// Size of the interpreter's object head, set before the types are made.
extern Py_ssize_t gObjectHeadSize __attribute__((visibility("hidden")));

template <typename Body>
inline Body *body_of(PyObject *obj) noexcept {
    return reinterpret_cast<Body *>(reinterpret_cast<char *>(obj) + gObjectHeadSize);
}

// Module state of a record type or any subclass of it; null with an error.
tModuleState *state_from_type(PyTypeObject *type) noexcept;
tModuleState *state_from_defining_class(PyTypeObject *cls) noexcept;

// Logging of the failure convention: one line to kLogInternalFailures, then
// the pending exception's traceback (which stays pending).
void log_failure(tModuleState *state, const char *what) noexcept;

int get_fastargs(const tFastArgInfo *descs, PyObject *const *args, Py_ssize_t nargs,
                 PyObject *kwnames) noexcept;
// Parses a fast call; on failure logs `what` and returns false.
bool parse_fast(tModuleState *state, const tFastArgInfo *descs, PyObject *const *args,
                size_t nargsf, PyObject *kwnames, const char *what) noexcept;
// `state` when the module is live, else null with RuntimeError (unless an
// error is already pending).
tModuleState *require_live_state(tModuleState *state) noexcept;
// Sets an attribute from a new reference, which it consumes; -1 for a null value.
int set_attr_new_ref(PyObject *obj, const char *name, PyObject *value) noexcept;
int GetPathnameKind_direct(tModuleState *state, PyObject *pathname) noexcept;
int IsInternalPathname(tModuleState *state, PyObject *pathname) noexcept;
int IsInternalFrame_direct(tModuleState *state, PyObject *frame) noexcept;
PyObject *GetNonInternalFrame_direct(tModuleState *state, PyObject *back_count) noexcept;

// Small helpers shared by the record modules.
PyObject *get_class_attr(PyObject *type, const char *name) noexcept;
PyObject *dict_get_new_ref(PyObject *dict, PyObject *key, int *missing) noexcept;
// The values of a record dictionary (a dict or a subclass); TypeError
// naming `what` for anything else.  Null `dict` passes its error on.
PyObject *dict_values_of(PyObject *dict, const char *what) noexcept;
int decide_create(PyObject *create) noexcept;                // 1 create, 0 not, -1 error
void set_field(PyObject *&field, PyObject *value) noexcept;  // takes a new reference
PyObject *call_with(PyObject *callable, PyObject *arg) noexcept;
PyObject *call_with2(PyObject *callable, PyObject *a, PyObject *b) noexcept;
bool is_str(PyObject *obj) noexcept;
bool is_code(PyObject *obj) noexcept;
bool is_frame(PyObject *obj) noexcept;
// 0 when `obj` is an instance of the record type `type` (or of a subclass);
// otherwise -1 with TypeError.  Values read from class dictionaries or made
// by calling a type can be anything once Python code has replaced them.
int check_record(PyObject *obj, PyObject *type, const char *type_name) noexcept;

// Per-file and per-code-object records.
extern XPyType_Spec CPerFile_spec;
extern XPyType_Spec CPerCodeObject_spec;
int CPerFile_ClsInit(tModuleState *state) noexcept;
int CPerCodeObject_ClsInit(tModuleState *state) noexcept;
PyObject *CPerFile_GetPerFile_direct(tModuleState *state, PyObject *pathname,
                                     PyObject *create) noexcept;
int CPerFile_UpdateByChecksum_direct(tModuleState *state, PyObject *record, PyObject *checksum,
                                     int remove) noexcept;
PyObject *CPerCodeObject_GetExistingPerCodeObject_direct(tModuleState *state,
                                                         PyObject *code) noexcept;
PyObject *CPerCodeObject_GetPerCodeObject_direct(tModuleState *state, PyObject *code,
                                                 PyObject *create, PyObject *frame) noexcept;
// A new record of `code`, or the one another thread registered for it while
// this one was made; new reference or null.
PyObject *MakeCodeRecord(tModuleState *state, PyObject *code, PyObject *frame) noexcept;
PyObject *CPerCodeObject_GetPathnameToUse_direct(tModuleState *state, PyObject *code,
                                                 PyObject *frame, int canonical) noexcept;
int CPerCodeObject_UpdatePathnameFromFrame_direct(tModuleState *state, PyObject *record,
                                                  PyObject *frame) noexcept;
int CPerCodeObject_AddToPerFile_direct(tModuleState *state, PyObject *record) noexcept;
int CPerCodeObject_RemoveFromPerFile_direct(tModuleState *state, PyObject *record) noexcept;
int CPerCodeObject_cb_code_object_dealloc_direct(tModuleState *state, PyObject *record) noexcept;
void FreeCodeObjectExtra(void *record) noexcept;

// Per-thread records.
extern XPyType_Spec CPerThread_spec;
int CPerThread_ClsInit(tModuleState *state) noexcept;
PyObject *CPerThread_GetPerThread_direct(tModuleState *state, PyObject *thread_id,
                                         PyObject *create) noexcept;
int CPerThread_GetDebugPolicy_direct(tModuleState *state, PyObject *record) noexcept;
int CPerThread_FindThreadName_direct(tModuleState *state, PyObject *record) noexcept;

// The event callback.
extern XPyType_Spec CInitialCallback_spec;

// Adds the object-head size to every record type's basic size and member
// offsets; once per process.
void adjust_sizes_and_offsets(Py_ssize_t head_size) noexcept;

#endif  // TARV_DEBUG_RUNMONITOR_H
