// The debug log of the debugger modules: diagnostic lines written to a file
// object the debugger chooses, filtered by a mask of log domains.  It runs
// inside the debugged program, often from the trace function, so it keeps the
// pending exception, keeps the tracer out of its own work, refuses to
// re-enter itself and swallows its own failures.
#ifndef TARV_DEBUG_DPRINTF_H
#define TARV_DEBUG_DPRINTF_H

#include "xpy_c_api.h"

enum tDPrintfLogMask {
    kLogOther = 1,
    kLogFilenames = 2,
    kLogCore = 4,
    kLogBreakpoints = 8,
    kLogExceptions = 16,
    kLogIO = 32,
    kLogInternalFailures = 64,
    kLogThreading = 128,
    kLogInitialMonitoringCallbacks = 256,
    kLogSecondMonitoringCallbacks = 512,
};

enum { kDPrintfInitialMask = kLogCore | kLogExceptions | kLogInternalFailures };
enum { kDPrintfReprBufferSize = 4000 };

// One log destination.
struct tSingleDPData {
    PyObject *file_obj;   // reference held; None for no file
    int fileno;           // -1 for none
    void *win32_handle;   // stored, never used here
    int in_dprint_count;  // re-entry guard
};

// A log state: a mask, a destination and per-domain outputs, each pointing
// at the destination or empty.
struct tDPData {
    int initialized;
    int mask;
    tSingleDPData shared_single_dp_data;
    tSingleDPData *core;
    tSingleDPData *filenames;
    tSingleDPData *internal_failures;
    tSingleDPData *threading;
    tSingleDPData *initial_monitoring_callbacks;
    tSingleDPData *second_monitoring_callbacks;
    char *_repr_str1;
    char *_repr_str2;
};

// Module-wide log.
extern PyObject *gDPrintfFile __attribute__((visibility("hidden")));
extern int gDPrintfMask __attribute__((visibility("hidden")));
extern int gDPrintfNativeFileno __attribute__((visibility("hidden")));
extern tDPData gUnsafeGlobalDPData __attribute__((visibility("hidden")));

void set_dprintf_file(PyObject *file_obj, int fileno, void *win32_handle) noexcept;
void set_dprintf_mask(int mask) noexcept;
int get_dprintf_mask() noexcept;
void do_dprintf(int domain, const char *format, ...) noexcept __attribute__((format(printf, 2, 3)));
void do_dlogexception() noexcept;
void do_dprintf_repr(int domain, const char *prefix, PyObject *obj, const char *suffix) noexcept;
void dprint_no_tstate(int domain, const char *text) noexcept;
const char *get_dprintf_frame_str1(PyObject *frame) noexcept;
const char *get_dprintf_repr_str1(tDPData *dp, PyObject *obj) noexcept;
const char *get_dprintf_repr_str2(tDPData *dp, PyObject *obj) noexcept;
const char *dprint_check_pystr(PyObject *str) noexcept;

// A Python-written log stream may take a lock of its own, which a thread
// waiting for the tracer's mutex can hold: the thread holding that mutex must
// not write to the stream.  While `must_wait` answers non-zero for the calling
// thread, log lines are kept in memory (in order, a megabyte at most) and
// written by the next `flush_deferred_dprintf` that runs without it.
void set_dprintf_deferral(int (*must_wait)(void)) noexcept;
void flush_deferred_dprintf() noexcept;

// Log states.
tDPData *create_dp_data() noexcept;
void free_dp_data(tDPData *dp) noexcept;
void init_dp_data(tDPData *dp) noexcept;
void clear_dp_data(tDPData *dp) noexcept;
void set_dp_data_file_obj(tDPData *dp, PyObject *file_obj, int fileno, void *win32_handle) noexcept;
void set_dp_data_mask(tDPData *dp, int mask) noexcept;
int get_dp_data_mask(tDPData *dp) noexcept;
int valid_dp_file_obj(tDPData *dp) noexcept;
void do_dp(tSingleDPData *out, const char *format, ...) noexcept
    __attribute__((format(printf, 2, 3)));
void do_dp_v(tSingleDPData *out, const char *format, va_list args) noexcept;
void do_dp_logexception(tSingleDPData *out) noexcept;

// The lower-level writers the above are built on.
void do_dprintfv_to_file(tSingleDPData *dest, const char *format, va_list args) noexcept;
void do_dlogexception_to_file(tSingleDPData *dest, PyObject *file_obj) noexcept;

#endif  // TARV_DEBUG_DPRINTF_H
