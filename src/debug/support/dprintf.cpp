// The debug log.
#include "dprintf.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dbgcommon.h"

// Writes debugger log lines, exception reports and object reprs to a Python file object. Public
// calls test a domain bit or a null destination, then meet in write_line, which formats the text
// and passes it to write_to_log_file. That function picks one of three routes: the file object, a
// memory buffer while the deferral callback says to wait, or the raw descriptor once another
// thread is exiting the interpreter. A per-destination busy count drops nested lines, and the
// pending Python exception is saved and restored around the work. Buffered lines stay in memory
// until flush_deferred_dprintf is called with waiting over.
PyObject *gDPrintfFile = nullptr;
// The module-wide mask is kept here and again in the global log state; set_dprintf_mask updates
// both.
int gDPrintfMask = kDPrintfInitialMask;
// The value -1 means there is no descriptor, and write_to_fileno then drops its text.
int gDPrintfNativeFileno = -1;
tDPData gUnsafeGlobalDPData;

namespace {

XPy_C_API_Data &api = global_XPy_C_API_Data;

constexpr size_t kBufferBytes = kDPrintfReprBufferSize + 1;
// One buffer shared by all calls of get_dprintf_frame_str1, so each result is overwritten by the
// next call.
char gFrameStr[kBufferBytes];

// Set up on first use because initialization takes a reference to None, which needs a bound
// interpreter. init_dp_data installs the initial mask, so the current module mask is applied right
// after it.
tDPData *global_dp() {
    if (!gUnsafeGlobalDPData.initialized) {
        init_dp_data(&gUnsafeGlobalDPData);
        set_dp_data_mask(&gUnsafeGlobalDPData, gDPrintfMask);
    }
    return &gUnsafeGlobalDPData;
}

bool valid_file(PyObject *file) {
    return file && file != api.Py_None;
}

// Turns mask and file into one pointer per domain, so that callers only need a null test to know
// whether a domain is on. It must run after every change of either; with no file, or None as the
// file, all the pointers are null.
void recompute_outputs(tDPData *dp) {
    tSingleDPData *dest =
        valid_file(dp->shared_single_dp_data.file_obj) ? &dp->shared_single_dp_data : nullptr;
    auto pick = [&](int bit) { return (dp->mask & bit) ? dest : nullptr; };
    dp->core = pick(kLogCore);
    dp->filenames = pick(kLogFilenames);
    dp->internal_failures = pick(kLogInternalFailures);
    dp->threading = pick(kLogThreading);
    dp->initial_monitoring_callbacks = pick(kLogInitialMonitoringCallbacks);
    dp->second_monitoring_callbacks = pick(kLogSecondMonitoringCallbacks);
}

// The exit of the interpreter.  Once it begins, other threads can be stopped
// for good whenever they wait for the interpreter lock, and a buffered file
// object whose lock such a thread held can no longer be flushed (the
// interpreter aborts).  So from then on only the exiting thread writes
// through the log's file object; the others write straight to its file
// descriptor, or drop the line when it has none.
bool gExiting = false;
// Meaningful only once gExiting is set.
unsigned long gExitingThread = 0;
bool gFileObjectAbandoned = false;  // a write through it never ended
// More than one can be in progress, because a write may give up the interpreter lock while it is
// inside the file object.
int gFileObjectWrites = 0;          // writes through the file object in progress
bool gExitHookRegistered = false;

bool file_object_usable() {
    if (!gExiting) return true;
    return !gFileObjectAbandoned && api.PyThread_get_thread_ident() == gExitingThread;
}

// Writes a line straight to the log's file descriptor, if it has one.
void write_to_fileno(const char *text) {
    if (gDPrintfNativeFileno == -1) return;
    size_t left = strlen(text);
    // write may accept only part of the text, so the loop continues with the rest; an error or a
    // zero result ends it and the remainder is lost.
    while (left > 0) {
        ssize_t n = write(gDPrintfNativeFileno, text, left);
        if (n <= 0) break;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

// Hands a text object's bytes (UTF-8 on 3.x) to `sink`; failures are cleared.
void with_text_bytes(PyObject *text, void (*sink)(const char *)) {
    // The bytes belong to the text object, so a sink must use or copy them before it returns. They
    // are passed as a C string, which means a sink sees nothing after an embedded NUL.
    const char *bytes =
        XPy_IsPy2() ? api.PyString_AsString(text) : api.PyUnicode_AsUTF8AndSize(text, nullptr);
    if (bytes)
        sink(bytes);
    else
        api.PyErr_Clear();
}

void write_natively(PyObject *text) {
    with_text_bytes(text, write_to_fileno);
}

// Lines kept while the calling thread may not write to the file object.
int (*gMustWait)(void) = nullptr;
char *gDeferred = nullptr;
// The length leaves out the terminating zero; the capacity includes room for it.
size_t gDeferredLength = 0, gDeferredCapacity = 0;
size_t gDeferredDropped = 0;  // lines beyond the cap
constexpr size_t kDeferredMax = 1 << 20;
// What an exception's report shows of its message and of each name.
constexpr size_t kMaxMessageBytes = 64 << 10;
constexpr size_t kMaxNameBytes = 4096;

// Without a callback nothing is ever deferred. The callback is asked anew for each write, so its
// answer may change between two lines.
bool must_defer() {
    return gMustWait && gMustWait();
}

void defer_span(const char *bytes, size_t n) {
    if (gDeferredLength + n + 1 > gDeferredCapacity) {
        // Capacity starts at 4096 and doubles: with 4000 bytes kept, adding 200 needs 4201 and
        // gives 8192. The last size allowed is 1048576; the next doubling is refused.
        size_t want = gDeferredCapacity ? gDeferredCapacity : 4096;
        while (want < gDeferredLength + n + 1) want *= 2;
        char *grown =
            want <= kDeferredMax + 1 ? static_cast<char *>(realloc(gDeferred, want)) : nullptr;
        // A refused or failed growth leaves the old buffer intact, drops this span whole and adds
        // one to the dropped count. A later, shorter span may still fit.
        if (!grown) {
            gDeferredDropped++;
            return;
        }
        gDeferred = grown;
        gDeferredCapacity = want;
    }
    memcpy(gDeferred + gDeferredLength, bytes, n);
    gDeferredLength += n;
    gDeferred[gDeferredLength] = 0;
}

void defer_bytes(const char *bytes) {
    defer_span(bytes, strlen(bytes));
}

// A text object's bytes as the log shows them (a new byte string): UTF-8,
// with what cannot be encoded escaped (a lone surrogate as \udcxx).  Null
// when it is not text (error cleared).
PyObject *shown_bytes(PyObject *text) {
    PyObject *encoded = nullptr;
    if (XPy_IsPy2() && XPy_TypeCheck(text, api.PyString_Type_ptr))
        encoded = XPy_NewRef(text);
    else if (XPy_TypeCheck(text, api.PyUnicode_Type_ptr))
        encoded = api.PyUnicode_AsEncodedString(text, "utf-8", "backslashreplace");
    if (!encoded) api.PyErr_Clear();
    return encoded;
}

Py_ssize_t bytes_size(PyObject *bytes) {
    return XPy_IsPy2() ? api.PyString_Size(bytes) : api.PyBytes_Size(bytes);
}

// Writes such bytes with NUL bytes as \x00, cut after `limit` bytes with a
// note of what was left out.
void defer_shown_bytes(PyObject *bytes, size_t limit) {
    const char *data = XPy_IsPy2() ? api.PyString_AsString(bytes) : api.PyBytes_AsString(bytes);
    Py_ssize_t size = data ? bytes_size(bytes) : -1;
    if (size < 0) {
        api.PyErr_Clear();
        return;
    }
    // When the cut would fall inside a UTF-8 character, it moves back to that character's first
    // byte. With limit 4096 and a three-byte character starting at 4095, data[4096] is a
    // continuation byte, so 4095 bytes are shown.
    size_t n = static_cast<size_t>(size), shown = n;
    if (n > limit) {
        shown = limit;
        while (shown > 0 && (static_cast<unsigned char>(data[shown]) & 0xC0) == 0x80) shown--;
    }
    size_t start = 0;
    // The kept text is later read as a C string, so a raw NUL would end it early. The bytes
    // between NULs are copied as spans, with the escape written in place of each NUL.
    for (size_t i = 0; i < shown; i++) {
        if (data[i]) continue;
        defer_span(data + start, i - start);
        defer_bytes("\\x00");
        start = i + 1;
    }
    defer_span(data + start, shown - start);
    if (shown < n) {
        char note[64];
        snprintf(note, sizeof(note), " [... %zu more bytes cut]", n - shown);
        defer_bytes(note);
    }
}

// A null object, a missing attribute or a value that is not text writes nothing, so callers need
// no checks of their own.
void defer_shown_attr(PyObject *o, const char *name, size_t limit) {
    PyObject *v = o ? api.PyObject_GetAttrString(o, name) : nullptr;
    PyObject *bytes = v ? shown_bytes(v) : nullptr;
    if (bytes) defer_shown_bytes(bytes, limit);
    api.PyErr_Clear();
    XPy_XDECREF(bytes);
    XPy_XDECREF(v);
}

void defer_text(PyObject *text) {
    with_text_bytes(text, defer_bytes);
}

// An attribute's text (UTF-8 on 3.x) handed to `sink`; nothing when it is
// missing or not text.  Errors are cleared.
template <typename F>
void with_attr_text(PyObject *o, const char *name, F sink) {
    PyObject *v = o ? api.PyObject_GetAttrString(o, name) : nullptr;
    const char *text = nullptr;
    if (v && XPy_NativeStr_Check(v))
        text = XPy_IsPy2() ? api.PyString_AsString(v) : api.PyUnicode_AsUTF8AndSize(v, nullptr);
    // The text points into the attribute's value, so the sink has to run before the reference is
    // released below.
    if (text) sink(text);
    api.PyErr_Clear();
    XPy_XDECREF(v);
}

long attr_long(PyObject *o, const char *name) {
    PyObject *v = api.PyObject_GetAttrString(o, name);
    // A missing attribute gives -1, which defer_source_line ignores because line numbers start at
    // 1.
    long n = v ? static_cast<long>(XPy_Int_AsSsize_t(v)) : -1;
    api.PyErr_Clear();
    XPy_XDECREF(v);
    return n;
}

// Line `lineno` of a source file, stripped, read with the C library.
void defer_source_line(const char *path, long lineno) {
    if (lineno < 1) return;
    FILE *f = fopen(path, "r");
    if (!f) return;
    // A null line with zero capacity makes getline allocate the buffer and enlarge it as needed;
    // it is freed once after the loop, whether or not the line was found.
    char *line = nullptr;
    size_t cap = 0;
    long n = 0;
    while (getline(&line, &cap, f) != -1) {
        // Lines are counted from 1, and a file with fewer lines than `lineno` ends the loop with
        // nothing written.
        if (++n < lineno) continue;
        char *p = line;
        while (*p == ' ' || *p == '\t' || *p == '\f') p++;
        size_t len = strlen(p);
        while (len > 0 && (p[len - 1] == '\n' || p[len - 1] == '\r')) p[--len] = 0;
        // A line that holds only blanks adds nothing to the report.
        if (len > 0) {
            defer_bytes("    ");
            defer_bytes(p);
            defer_bytes("\n");
        }
        break;
    }
    free(line);
    fclose(f);
}

// One "  File ..., line N, in name" entry and its source line.
void defer_traceback_entry(PyObject *tb) {
    PyObject *frame = api.PyObject_GetAttrString(tb, "tb_frame");
    PyObject *code = frame ? api.PyObject_GetAttrString(frame, "f_code") : nullptr;
    api.PyErr_Clear();
    long lineno = attr_long(tb, "tb_lineno");
    // This copy keeps the file name's own bytes for fopen, cut at 4095, while the name in the
    // report goes through defer_shown_attr, which escapes and shortens it.
    char path[4096] = "<unknown>";
    with_attr_text(code, "co_filename", [&](const char *t) {
        strncpy(path, t, sizeof(path) - 1);
        path[sizeof(path) - 1] = 0;
    });
    defer_bytes("  File \"");
    if (code)
        defer_shown_attr(code, "co_filename", kMaxNameBytes);
    else
        defer_bytes("<unknown>");
    char line[64];
    snprintf(line, sizeof(line), "\", line %ld, in ", lineno);
    defer_bytes(line);
    defer_shown_attr(code, "co_name", kMaxNameBytes);
    defer_bytes("\n");
    defer_source_line(path, lineno);
    XPy_XDECREF(code);
    XPy_XDECREF(frame);
}

// The traceback as the interpreter prints it (without chained exceptions),
// read natively from the traceback's frames and the source files: no Python
// stream or module is called while the tracer's mutex is held.
void defer_exception(PyObject *type, PyObject *value, PyObject *tb) {
    // Bounds the report for very deep recursion; entries are taken from the outermost call
    // inwards, so the innermost ones are left out beyond 1000.
    constexpr int kMaxEntries = 1000;
    if (tb && tb != api.Py_None) {
        defer_bytes("Traceback (most recent call last):\n");
        // The loop owns a reference to its current entry, so the first one needs its own before
        // the loop starts releasing them.
        PyObject *entry = XPy_NewRef(tb);
        for (int i = 0; entry && entry != api.Py_None && i < kMaxEntries; i++) {
            defer_traceback_entry(entry);
            PyObject *next = api.PyObject_GetAttrString(entry, "tb_next");
            XPy_DECREF(entry);
            entry = next;
        }
        // Still holds an entry when the limit, rather than the end of the chain, stopped the loop.
        XPy_XDECREF(entry);
        api.PyErr_Clear();
    }
    // "module.Name: text", the module left out for built-in exceptions.
    with_attr_text(type, "__module__", [](const char *m) {
        if (strcmp(m, "builtins") && strcmp(m, "exceptions") && strcmp(m, "__main__")) {
            defer_bytes(m);
            defer_bytes(".");
        }
    });
    with_attr_text(type, "__name__", defer_bytes);
    PyObject *shown = value && value != api.Py_None
                          ? api.PyObject_CallMethod(value, "__str__", nullptr)
                          : nullptr;
    if (!shown && value && value != api.Py_None && XPy_IsPy2()) {
        // A unicode message beyond ASCII has no byte str on 2.x.
        api.PyErr_Clear();
        shown = api.PyObject_CallMethod(value, "__unicode__", nullptr);
    }
    PyObject *bytes = shown ? shown_bytes(shown) : nullptr;
    // An empty message leaves out the colon, so the line is just the exception's name.
    if (bytes && bytes_size(bytes) > 0) {
        defer_bytes(": ");
        defer_shown_bytes(bytes, kMaxMessageBytes);
    }
    defer_bytes("\n");
    XPy_XDECREF(bytes);
    api.PyErr_Clear();
    XPy_XDECREF(shown);
}

// Called by the interpreter's atexit machinery, before other threads are
// stopped: writes that other threads have begun through the file object end
// first (the interpreter lock is given up meanwhile), two seconds at most.
PyObject *log_at_exit(PyObject *, PyObject *) {
    // Set before waiting, so that other threads beginning a write from now on use the descriptor
    // and the count can only fall through them.
    gExiting = true;
    gExitingThread = api.PyThread_get_thread_ident();
    for (int i = 0; gFileObjectWrites > 0 && i < 2000; i++) {
        // The writers need the interpreter lock to finish and lower the count. Up to 2000 rounds
        // of 1 ms make the two seconds.
        PyThreadState *tstate = api.PyEval_SaveThread();
        usleep(1000);
        api.PyEval_RestoreThread(tstate);
    }
    // A writer that is still stuck may hold the file's own lock, so the exiting thread must avoid
    // the file object as well.
    if (gFileObjectWrites > 0) gFileObjectAbandoned = true;
    return XPy_NewRef(api.Py_None);
}

void register_exit_hook() {
    if (gExitHookRegistered) return;
    // Static because the function object keeps a pointer to this definition for as long as it
    // lives.
    static XPyMethodDef def = {"_dprintf_at_exit", reinterpret_cast<void *>(log_at_exit),
                               XPY_METH_NOARGS, nullptr};
    PyObject *type, *value, *tb;
    api.PyErr_Fetch(&type, &value, &tb);
    PyObject *hook = api.PyCFunction_NewEx(&def, nullptr, nullptr);
    PyObject *atexit = hook ? api.PyImport_ImportModule("atexit") : nullptr;
    PyObject *result = atexit ? api.PyObject_CallMethod(atexit, "register", "O", hook) : nullptr;
    // Recorded only on success, so a failed registration is tried again the next time a log file
    // is set.
    if (result) gExitHookRegistered = true;
    XPy_XDECREF(result);
    XPy_XDECREF(atexit);
    XPy_XDECREF(hook);
    api.PyErr_Clear();
    api.PyErr_Restore(type, value, tb);
}

// Writes a text object to the module's log file and flushes it; failures are
// cleared.
void write_to_log_file(PyObject *text) {
    if (!gDPrintfFile) return;
    // Deferral is tested first: while waiting is required, neither the file object nor the
    // descriptor is written to.
    if (must_defer()) {
        defer_text(text);
        return;
    }
    if (!file_object_usable()) {
        write_natively(text);
        return;
    }
    gFileObjectWrites++;
    // The flag 1 writes the text itself instead of its repr. Flushing after each write makes the
    // line reach the file without waiting for the buffer to fill.
    if (api.PyFile_WriteObject(text, gDPrintfFile, 1) != 0) api.PyErr_Clear();
    PyObject *result = api.PyObject_CallMethod(gDPrintfFile, "flush", nullptr);
    if (result)
        XPy_DECREF(result);
    else
        api.PyErr_Clear();
    gFileObjectWrites--;
}

PyObject *format_text(const char *format, va_list args) {
    if (XPy_IsPy2()) return api.PyString_FromFormatV(format, args);
    if (!api.PyUnicode_FromFormatV)
        return XPy_NativeStr_FromString("DPRINTF error: PyUnicode_FromFormatV is NULL\n");
    return api.PyUnicode_FromFormatV(format, args);
}

void log_exception_unguarded(tSingleDPData *dest, PyObject *file);

// Formats and writes one line through a destination.  `guarded` lines are
// dropped while the destination is busy; the log's own follow-up lines are not.
void write_line(tSingleDPData *dest, bool guarded, const char *format, va_list args) {
    // A line logged by code that runs while this destination is writing, such as a Python-level
    // write method, would come back here without end; it is dropped instead.
    if (guarded && dest->in_dprint_count != 0) return;
    PyThreadState *tstate = api.PyThreadState_Get();
    dest->in_dprint_count++;
    // A raised tracing count keeps the interpreter from calling trace functions for Python code
    // run by the log itself.
    increment_thread_state_tracing(tstate);
    PyObject *type, *value, *tb;
    // Callers may log while an exception is pending. It is set aside so the calls below start with
    // a clear error state, and it is put back at the end.
    api.PyErr_Fetch(&type, &value, &tb);

    PyObject *text = format_text(format, args);
    if (!text) {
        // The formatting error is reported before it is cleared, then a fixed text takes the place
        // of the line. If even that cannot be created, a second one is tried, and after that
        // nothing is written.
        if (gDPrintfFile)
            log_exception_unguarded(&global_dp()->shared_single_dp_data, gDPrintfFile);
        api.PyErr_Clear();
        text = XPy_NativeStr_FromString("DPRINTF error: exception while formatting string\n");
        if (!text) {
            api.PyErr_Clear();
            text = XPy_NativeStr_FromString("DPRINTF error: unable to create output string\n");
            if (!text) api.PyErr_Clear();
        }
    }
    if (text) {
        write_to_log_file(text);
        XPy_DECREF(text);
    }
    api.PyErr_Restore(type, value, tb);
    decrement_thread_state_tracing(tstate);
    dest->in_dprint_count--;
}

void write_line_unguarded(tSingleDPData *dest, const char *format, ...) {
    va_list args;
    va_start(args, format);
    write_line(dest, false, format, args);
    va_end(args);
}

void log_exception_unguarded(tSingleDPData *dest, PyObject *file) {
    if (!api.PyErr_Occurred()) return;
    PyThreadState *tstate = api.PyThreadState_Get();
    // Ends the mutual recursion with write_line. Starting from 0, a failed format arrives here
    // with count 1 and is reported; the header line raises it to 3, so a failure in that line
    // returns here at once.
    if (get_thread_state_tracing(tstate) > 1) return;
    dest->in_dprint_count++;
    increment_thread_state_tracing(tstate);
    PyObject *type, *value, *tb;
    api.PyErr_Fetch(&type, &value, &tb);
    if (gDPrintfFile && (gDPrintfMask & kLogCore))
        write_line_unguarded(&global_dp()->shared_single_dp_data, "%s",
                             "EXCEPTION IN DEBUG TRACER:\n");
    // The fetched value may be a bare argument or null; normalizing makes it an exception
    // instance, which both ways of reporting below rely on.
    api.PyErr_NormalizeException(&type, &value, &tb);
    PyObject *err = api.PySys_GetObject("stderr");
    // The traceback can only be written through the file object.
    if (file && must_defer()) {
        defer_exception(type, value, tb);
    } else if (err && err != api.Py_None && file && file_object_usable()) {
        // PySys_GetObject lends its reference, and replacing sys.stderr could free the old stream
        // before it is put back.
        XPy_INCREF(err);
        gFileObjectWrites++;
        // PyErr_Display prints to whatever sys.stderr is, so the log file stands in for it during
        // the call. The write count covers this too, so log_at_exit waits for it.
        if (api.PySys_SetObject("stderr", file) == 0) {
            api.PyErr_Display(type, value, tb);
            api.PySys_SetObject("stderr", err);
        }
        gFileObjectWrites--;
        api.PyErr_Clear();
        XPy_DECREF(err);
    }
    // The exception is pending again on return; callers that want it gone must clear it
    // themselves.
    api.PyErr_Restore(type, value, tb);
    decrement_thread_state_tracing(tstate);
    dest->in_dprint_count--;
}

// Copies at most kDPrintfReprBufferSize bytes, always terminated.
void copy_text(char *buffer, const char *text) {
    strncpy(buffer, text, kDPrintfReprBufferSize);
    buffer[kDPrintfReprBufferSize] = '\0';
}

const char *fill_str_with_repr(tDPData *dp, char *buffer, PyObject *obj) {
    // Refused while a line is being written, since a repr may run Python code that gets back into
    // the log.
    if (dp->shared_single_dp_data.in_dprint_count != 0) {
        copy_text(buffer, "fill_str_with_repr() failed: in_dprint_count is not 0");
        return buffer;
    }
    PyThreadState *tstate = api.PyThreadState_Get();
    increment_thread_state_tracing(tstate);
    PyObject *type, *value, *tb;
    api.PyErr_Fetch(&type, &value, &tb);
    PyObject *repr = api.PyObject_Repr(obj);
    if (repr) {
        // The checked text may point into the repr object, so it is copied out before the object
        // is released.
        copy_text(buffer, dprint_check_pystr(repr));
        XPy_DECREF(repr);
    } else {
        copy_text(buffer, "exception getting repr in fill_str_with_repr()");
        api.PyErr_Clear();
    }
    api.PyErr_Restore(type, value, tb);
    decrement_thread_state_tracing(tstate);
    return buffer;
}

// Bytes are compared as unsigned, because as signed values those from 0x80 up would be negative
// and never match.
bool has_high_byte(const char *text) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
        if (*p >= 0x80) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Log states.

void init_dp_data(tDPData *dp) noexcept {
    // The old contents are overwritten without being released, so this is for new or cleared
    // records only.
    dp->shared_single_dp_data.file_obj = XPy_NewRef(api.Py_None);
    dp->shared_single_dp_data.fileno = -1;
    dp->shared_single_dp_data.win32_handle = nullptr;
    dp->shared_single_dp_data.in_dprint_count = 0;
    dp->mask = kDPrintfInitialMask;
    recompute_outputs(dp);
    // Failed allocations are tolerated: the repr functions test for a null buffer and return a
    // fixed text.
    dp->_repr_str1 = static_cast<char *>(malloc(kBufferBytes));
    dp->_repr_str2 = static_cast<char *>(malloc(kBufferBytes));
    if (dp->_repr_str1) dp->_repr_str1[0] = '\0';
    if (dp->_repr_str2) dp->_repr_str2[0] = '\0';
    dp->initialized = 1;
}

tDPData *create_dp_data() noexcept {
    tDPData *dp = static_cast<tDPData *>(calloc(1, sizeof(tDPData)));
    if (dp) init_dp_data(dp);
    return dp;
}

void clear_dp_data(tDPData *dp) noexcept {
    // With the file gone, recomputing below turns every domain pointer null, so calls through them
    // become no-ops.
    XPy_CLEAR(dp->shared_single_dp_data.file_obj);
    dp->shared_single_dp_data.fileno = -1;
    dp->shared_single_dp_data.win32_handle = nullptr;
    recompute_outputs(dp);
    free(dp->_repr_str1);
    free(dp->_repr_str2);
    dp->_repr_str1 = dp->_repr_str2 = nullptr;
}

void free_dp_data(tDPData *dp) noexcept {
    if (!dp) return;
    clear_dp_data(dp);
    // The record itself is freed, so it must come from create_dp_data; static or embedded records
    // take clear_dp_data alone.
    free(dp);
}

void set_dp_data_file_obj(tDPData *dp, PyObject *file_obj, int fileno,
                          void *win32_handle) noexcept {
    PyObject *old = dp->shared_single_dp_data.file_obj;
    // The new reference is taken before the old one is dropped, so setting the same file again
    // cannot destroy it in between.
    dp->shared_single_dp_data.file_obj = XPy_NewRef(file_obj);
    XPy_XDECREF(old);
    dp->shared_single_dp_data.fileno = fileno;
    dp->shared_single_dp_data.win32_handle = win32_handle;
    recompute_outputs(dp);
}

void set_dp_data_mask(tDPData *dp, int mask) noexcept {
    dp->mask = mask;
    recompute_outputs(dp);
}

int get_dp_data_mask(tDPData *dp) noexcept {
    return dp->mask;
}

int valid_dp_file_obj(tDPData *dp) noexcept {
    return valid_file(dp->shared_single_dp_data.file_obj) ? 1 : 0;
}

void do_dprintfv_to_file(tSingleDPData *dest, const char *format, va_list args) noexcept {
    write_line(dest, true, format, args);
}

void do_dlogexception_to_file(tSingleDPData *dest, PyObject *file_obj) noexcept {
    // Checked here because log_exception_unguarded is also called by write_line while the count is
    // already raised.
    if (dest->in_dprint_count != 0) return;
    log_exception_unguarded(dest, file_obj);
}

void do_dp(tSingleDPData *out, const char *format, ...) noexcept {
    // Null is the normal value for a domain that is switched off, as set by recompute_outputs.
    if (!out) return;
    va_list args;
    va_start(args, format);
    do_dprintfv_to_file(out, format, args);
    va_end(args);
}

void do_dp_v(tSingleDPData *out, const char *format, va_list args) noexcept {
    if (!out) return;
    do_dprintfv_to_file(out, format, args);
}

void do_dp_logexception(tSingleDPData *out) noexcept {
    if (!out) return;
    do_dlogexception_to_file(out, out->file_obj);
}

// ---------------------------------------------------------------------------
// Module-wide log.

void set_dprintf_deferral(int (*must_wait)(void)) noexcept {
    gMustWait = must_wait;
}

void flush_deferred_dprintf() noexcept {
    if (!gDeferredLength && !gDeferredDropped) return;
    // Still not allowed to write, so the lines stay for a later call.
    if (must_defer()) return;
    // The buffer is detached before anything is written, because writing runs Python code that may
    // log or defer again; such lines then start a fresh buffer instead of changing the one being
    // read.
    char *kept = gDeferred;
    size_t dropped = gDeferredDropped;
    gDeferred = nullptr;
    gDeferredLength = gDeferredCapacity = gDeferredDropped = 0;
    // Without a log file the kept lines are discarded and only their memory is freed.
    if (gDPrintfFile) {
        PyThreadState *tstate = api.PyThreadState_Get();
        increment_thread_state_tracing(tstate);
        PyObject *type, *value, *tb;
        api.PyErr_Fetch(&type, &value, &tb);
        // Nothing may have been kept even though lines were dropped, when the very first
        // allocation failed; then only the note below is written.
        PyObject *text = kept ? XPy_NativeStr_FromString(kept) : nullptr;
        if (text) {
            write_to_log_file(text);
            XPy_DECREF(text);
        }
        if (dropped) {
            char note[96];
            snprintf(note, sizeof(note), "(%zu log lines dropped while the mutex was held)\n",
                     dropped);
            text = XPy_NativeStr_FromString(note);
            if (text) {
                write_to_log_file(text);
                XPy_DECREF(text);
            }
        }
        api.PyErr_Clear();
        api.PyErr_Restore(type, value, tb);
        decrement_thread_state_tracing(tstate);
    }
    free(kept);
}

void set_dprintf_file(PyObject *file_obj, int fileno, void *win32_handle) noexcept {
    // Lines kept for the old file go to it first.
    flush_deferred_dprintf();
    // The global is emptied before the reference is released, since closing a file can run Python
    // code, and a log call from there must find no file rather than a dying one.
    PyObject *old = gDPrintfFile;
    gDPrintfFile = nullptr;
    XPy_XDECREF(old);
    gDPrintfNativeFileno = -1;
    if (valid_file(file_obj)) {
        gDPrintfFile = XPy_NewRef(file_obj);
        gDPrintfNativeFileno = fileno;
        register_exit_hook();
    }
    // The global log state holds a real reference at all times, so a null file is stored as None,
    // which turns its outputs off.
    set_dp_data_file_obj(global_dp(), file_obj ? file_obj : api.Py_None, fileno, win32_handle);
}

void set_dprintf_mask(int mask) noexcept {
    gDPrintfMask = mask;
    set_dp_data_mask(global_dp(), mask);
}

int get_dprintf_mask() noexcept {
    return gDPrintfMask;
}

void do_dprintf(int domain, const char *format, ...) noexcept {
    // One common bit is enough, so a call may name several domains and is logged when any of them
    // is on.
    if (!gDPrintfFile || !(domain & gDPrintfMask)) return;
    va_list args;
    va_start(args, format);
    do_dprintfv_to_file(&global_dp()->shared_single_dp_data, format, args);
    va_end(args);
}

void do_dlogexception() noexcept {
    if (!gDPrintfFile) return;
    do_dlogexception_to_file(&global_dp()->shared_single_dp_data, gDPrintfFile);
}

void do_dprintf_repr(int domain, const char *prefix, PyObject *obj, const char *suffix) noexcept {
    if (!gDPrintfFile || !(domain & gDPrintfMask)) return;
    tSingleDPData *dest = &global_dp()->shared_single_dp_data;
    if (dest->in_dprint_count != 0) return;
    // Raised before the repr is taken, so that log lines from an object's own __repr__ are
    // dropped; this function's lines use the unguarded writer to get past the count.
    dest->in_dprint_count++;
    PyObject *type, *value, *tb;
    api.PyErr_Fetch(&type, &value, &tb);
    PyObject *repr = api.PyObject_Repr(obj);
    if (repr) {
        write_line_unguarded(dest, "%s%s%s", prefix, dprint_check_pystr(repr), suffix);
        XPy_DECREF(repr);
    } else {
        // The writer saves and restores the repr's exception, so it is still pending for the
        // report on the next line.
        write_line_unguarded(dest, "%s", "exception getting repr in DPRINTF_REPR\n");
        log_exception_unguarded(dest, gDPrintfFile);
        api.PyErr_Clear();
    }
    api.PyErr_Restore(type, value, tb);
    dest->in_dprint_count--;
}

void dprint_no_tstate(int domain, const char *text) noexcept {
    // Uses only the C library, with no interpreter call, no formatting and no busy count, so it
    // works without a thread state or the interpreter lock.
    if (domain & gDPrintfMask) write_to_fileno(text);
}

const char *get_dprintf_frame_str1(PyObject *frame) noexcept {
    if (!frame) return "<NULL>";
    int used = snprintf(gFrameStr, kBufferBytes, "line %d of ", get_frame_lineno(frame));
    // A truncated prefix has already filled the buffer, and continuing would make the remaining
    // size below wrap around.
    if (used < 0 || static_cast<size_t>(used) >= kBufferBytes) return gFrameStr;
    PyObject *code = get_frame_code(frame);
    if (!code) return gFrameStr;
    PyObject *name = borrow_code_name(code);
    PyObject *filename = name ? borrow_code_filename(code) : nullptr;
    if (!name || !filename) {
        do_dprintf(kLogInternalFailures, "%s", "Failure in append_code_static_str()\n");
        do_dlogexception();
    } else {
        const char *name_text = dprint_check_pystr(name);
        const char *file_text = dprint_check_pystr(filename);
        Py_ssize_t first = get_code_firstlineno(code);
        snprintf(gFrameStr + used, kBufferBytes - static_cast<size_t>(used), "%s (%s: %zd)",
                 name_text, file_text, first);
    }
    // Released only now, because the name and file texts used above belong to objects that the
    // code object keeps alive.
    XPy_DECREF(code);
    return gFrameStr;
}

const char *get_dprintf_repr_str1(tDPData *dp, PyObject *obj) noexcept {
    // A null state falls back to the global one here, while get_dprintf_repr_str2 returns a fixed
    // text for it. The two functions use separate buffers, so one log call can show two reprs.
    if (!dp) dp = global_dp();
    if (!dp->_repr_str1) return "get_dprintf_repr_str1() failure: _repr_str1 is NULL";
    return fill_str_with_repr(dp, dp->_repr_str1, obj);
}

const char *get_dprintf_repr_str2(tDPData *dp, PyObject *obj) noexcept {
    if (!dp || !dp->_repr_str2) return "<error generating repr: no buffer available>";
    return fill_str_with_repr(dp, dp->_repr_str2, obj);
}

// The result is either a fixed text or a pointer into `str`, so it must not be freed or used after
// the object is released. Any object is accepted, and the pending exception is left as it was.
const char *dprint_check_pystr(PyObject *str) noexcept {
    if (!str) return "(NULL PyObject*)";
    const char *text = nullptr;
    bool is_bytes = XPy_IsPy2() && XPy_TypeCheck(str, api.PyString_Type_ptr);
    if (!is_bytes && !XPy_TypeCheck(str, api.PyUnicode_Type_ptr)) return "(non-PyString PyObject*)";
    PyObject *type, *value, *tb;
    api.PyErr_Fetch(&type, &value, &tb);
    text = is_bytes ? api.PyString_AsString(str) : api._PyUnicode_AsString(str);
    if (!text) api.PyErr_Clear();
    api.PyErr_Restore(type, value, tb);
    if (!text) return "(NULL)";
    // While a log file is set, text with any byte from 0x80 up is replaced by a fixed note; an
    // accented letter, two such bytes in UTF-8, is enough. Without a log file the text is returned
    // as it is.
    if (gDPrintfFile && has_high_byte(text)) return "(non-ascii string)";
    return text;
}
