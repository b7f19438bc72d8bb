// Per-file and per-code-object records of the execution monitor.
#include <stddef.h>
#include <string.h>

#include "runmonitor.h"

namespace {

XPy_C_API_Data &api = global_XPy_C_API_Data;

tPerFileBody *file_body(PyObject *o) {
    return body_of<tPerFileBody>(o);
}

tPerCodeObjectBody *code_body(PyObject *o) {
    return body_of<tPerCodeObjectBody>(o);
}

// State of a class method's defining class; null with an error when cleared.
tModuleState *method_state(PyTypeObject *defining_class) {
    return require_live_state(state_from_defining_class(defining_class));
}

// The init slots are not handed a defining class, so the state is reached through the instance's
// type. A cleared module becomes a RuntimeError here, and both init functions return -1 as soon as
// they get null.
tModuleState *instance_state(PyObject *self) {
    tModuleState *state = state_from_type(XPy_TYPE(self));
    if (state && !state_alive(state)) {
        api.PyErr_SetString(api.PyExc_RuntimeError, "runmonitor module has been cleared");
        return nullptr;
    }
    return state;
}

// The result is a borrowed reference: neither `o` nor None gains a count, so it must not be
// released, and it needs XPy_NewRef before being stored. It suits record fields, which are null
// once the finalizer has cleared them.
PyObject *none_if_null(PyObject *o) {
    return o ? o : api.Py_None;
}

// ---------------------------------------------------------------------------
// CPerFile

int CPerFile_init(PyObject *self, PyObject *args, PyObject *) noexcept {
    // A new record starts with empty containers and enters itself in the checksum index. It does
    // not enter itself in _fPerFilesDict; CPerFile_GetPerFile_direct does that once the
    // constructor has returned.
    PyObject *pathname;
    if (!api.PyArg_ParseTuple(args, "O:CPerFile.__init__", &pathname)) return -1;
    tModuleState *state = instance_state(self);
    if (!state) return -1;
    tPerFileBody *b = file_body(self);
    // set_field takes over the reference it is given. `pathname` is only borrowed from the
    // argument tuple and so needs a new one, while `d` and `s` below are handed over as they are.
    set_field(b->fCanonicalPathname, XPy_NewRef(pathname));
    PyObject *d = api.PyDict_New();
    // `s` is created only if `d` exists, so the one null test on `s` covers both failures; `d` may
    // then still have to be released.
    PyObject *s = d ? api.PySet_New(nullptr) : nullptr;
    if (!s) {
        XPy_XDECREF(d);
        log_failure(state, "Exception in CPerFile.__init__");
        return -1;
    }
    set_field(b->fBpSetByLineno, d);
    set_field(b->fKnownPerCodeObjects, s);
    set_field(b->fChecksum, get_checksum_for_pathname(state->file_ops_data, pathname));
    // None stands for the record's own checksum, so fChecksum must be stored before this call. The
    // final 0 selects adding rather than removing.
    if (CPerFile_UpdateByChecksum_direct(state, self, api.Py_None, 0) != 0) {
        log_failure(state, "Exception in CPerFile.__init__");
        return -1;
    }
    return 0;
}

// Releasing the fields can run other finalizers and Python code, which must not disturb an
// exception already on its way. It is therefore taken off first and put back last.
void CPerFile_finalize(PyObject *self) noexcept {
    PyObject *type, *value, *tb;
    api.PyErr_Fetch(&type, &value, &tb);
    tPerFileBody *b = file_body(self);
    XPy_CLEAR(b->fCanonicalPathname);
    XPy_CLEAR(b->fBpSetByLineno);
    XPy_CLEAR(b->fKnownPerCodeObjects);
    XPy_CLEAR(b->fChecksum);
    api.PyErr_Restore(type, value, tb);
}

// An omitted `create` counts as True, so by default an unknown pathname gets a new record. The
// pathname serves as the key exactly as given; neither this method nor CPerFile_GetPerFile_direct
// turns it into a canonical form.
PyObject *CPerFile_GetPerFile(PyObject *, PyTypeObject *cls, PyObject *const *args, size_t nargsf,
                              PyObject *kwnames) noexcept {
    tModuleState *state = method_state(cls);
    if (!state) return nullptr;
    PyObject *pathname = nullptr, *create = nullptr;
    const tFastArgInfo descs[] = {{"pathname", 0, nullptr, &pathname},
                                  {"create", 1, api.Py_True, &create},
                                  {nullptr, 0, nullptr, nullptr}};
    if (!parse_fast(state, descs, args, nargsf, kwnames, "Exception in CPerFile_GetPerFile()"))
        return nullptr;
    return CPerFile_GetPerFile_direct(state, pathname, create);
}

// For a known checksum the caller gets the very set the index holds, so changing it changes the
// index. For an unknown one it gets a fresh empty set that is not stored, so asking leaves no
// entry behind.
PyObject *CPerFile_GetPerFileSetForChecksum(PyObject *called_on, PyTypeObject *cls,
                                            PyObject *const *args, size_t nargsf,
                                            PyObject *kwnames) noexcept {
    tModuleState *state = method_state(cls);
    if (!state) return nullptr;
    PyObject *checksum = nullptr;
    const tFastArgInfo descs[] = {{"checksum", 0, nullptr, &checksum},
                                  {nullptr, 0, nullptr, nullptr}};
    const char *what = "Exception in CPerFile_GetPerFileForChecksum()";
    if (!parse_fast(state, descs, args, nargsf, kwnames, what)) return nullptr;
    PyObject *by_checksum = api.PyObject_GetAttrString(called_on, "_fByChecksum");
    // Starts at 0 so that a failed attribute lookup, which skips the dictionary call, is not
    // mistaken for an absent checksum.
    int missing = 0;
    PyObject *set = by_checksum ? dict_get_new_ref(by_checksum, checksum, &missing) : nullptr;
    XPy_XDECREF(by_checksum);
    if (!set && missing) set = api.PySet_New(nullptr);
    if (!set) log_failure(state, what);
    return set;
}

PyObject *CPerFile_GetAllPerFiles(PyObject *, PyTypeObject *cls, PyObject *const *args,
                                  size_t nargsf, PyObject *kwnames) noexcept {
    tModuleState *state = method_state(cls);
    if (!state) return nullptr;
    const tFastArgInfo descs[] = {{nullptr, 0, nullptr, nullptr}};
    const char *what = "Exception in CPerFile_GetAllPerFiles()";
    if (!parse_fast(state, descs, args, nargsf, kwnames, what)) return nullptr;
    PyObject *files = get_class_attr(state->CPerFile, "_fPerFilesDict");
    PyObject *values = dict_values_of(files, "CPerFile._fPerFilesDict");
    XPy_XDECREF(files);
    if (!values) log_failure(state, what);
    return values;
}

// The callback is stored on the class the method was called on, whereas CPerFile_GetPerFile_direct
// reads it from state->CPerFile. Passing None turns notification off.
PyObject *CPerFile_SetNewPerFileCreatedCallback(PyObject *called_on, PyTypeObject *cls,
                                                PyObject *const *args, size_t nargsf,
                                                PyObject *kwnames) noexcept {
    tModuleState *state = method_state(cls);
    if (!state) return nullptr;
    PyObject *callback = nullptr;
    const tFastArgInfo descs[] = {{"callback", 0, nullptr, &callback},
                                  {nullptr, 0, nullptr, nullptr}};
    const char *what = "Exception in CPerFile_SetNewPerFileCreatedCallback()";
    if (!parse_fast(state, descs, args, nargsf, kwnames, what)) return nullptr;
    if (api.PyObject_SetAttrString(called_on, "_fNewPerFileCreatedCallback", callback) != 0) {
        log_failure(state, what);
        return nullptr;
    }
    return XPy_RETURN_NONE();
}

// Moves the record between checksum sets when the file's content has changed. With an old checksum
// A and a new one B, the record is discarded from A's set, fChecksum becomes B, and the record is
// added to B's set. An unchanged checksum leaves everything as it was.
PyObject *CPerFile_UpdateChecksum(PyObject *self, PyTypeObject *cls, PyObject *const *args,
                                  size_t nargsf, PyObject *kwnames) noexcept {
    tModuleState *state = method_state(cls);
    if (!state) return nullptr;
    const tFastArgInfo descs[] = {{nullptr, 0, nullptr, nullptr}};
    const char *what = "Exception in CPerFile.UpdateChecksum";
    if (!parse_fast(state, descs, args, nargsf, kwnames, what)) return nullptr;
    tPerFileBody *b = file_body(self);
    PyObject *updated =
        get_checksum_for_pathname(state->file_ops_data, none_if_null(b->fCanonicalPathname));
    // RichCompareBool answers 1, 0 or -1 for an error, and it needs real objects on both sides, so
    // a null fChecksum is compared as None.
    int same = api.PyObject_RichCompareBool(updated, none_if_null(b->fChecksum), XPy_EQ);
    if (same == 1) {
        XPy_DECREF(updated);
        return XPy_RETURN_NONE();
    }
    // The removal has to come before fChecksum is replaced, since afterwards the old key would be
    // lost and the record would stay in the old set. If the old checksum is null or None, the call
    // finds nothing to remove and returns 0.
    if (same == -1 ||
        CPerFile_UpdateByChecksum_direct(state, self, none_if_null(b->fChecksum), 1) != 0) {
        XPy_DECREF(updated);
        log_failure(state, what);
        return nullptr;
    }
    // From here on the record owns `updated`, which is why the failure path below no longer
    // releases it.
    set_field(b->fChecksum, updated);
    if (CPerFile_UpdateByChecksum_direct(state, self, api.Py_None, 0) != 0) {
        log_failure(state, what);
        return nullptr;
    }
    return XPy_RETURN_NONE();
}

// The METHOD flag makes the interpreter pass the defining class as the second argument, which is
// where method_state finds the module state. With the CLASS flag the first argument is the class
// called on, not an instance. A handler's signature must agree with these flags, because the casts
// in the tables below hide a mismatch from the compiler.
const int kClassMethod = XPY_METH_METHOD | XPY_METH_FASTCALL | XPY_METH_KEYWORDS | XPY_METH_CLASS;
const int kMethod = XPY_METH_METHOD | XPY_METH_FASTCALL | XPY_METH_KEYWORDS;

XPyMethodDef CPerFile_methods[] = {
    {"GetPerFile", reinterpret_cast<void *>(CPerFile_GetPerFile), kClassMethod, nullptr},
    {"GetPerFileSetForChecksum", reinterpret_cast<void *>(CPerFile_GetPerFileSetForChecksum),
     kClassMethod, nullptr},
    {"GetAllPerFiles", reinterpret_cast<void *>(CPerFile_GetAllPerFiles), kClassMethod, nullptr},
    {"SetNewPerFileCreatedCallback",
     reinterpret_cast<void *>(CPerFile_SetNewPerFileCreatedCallback), kClassMethod, nullptr},
    {"UpdateChecksum", reinterpret_cast<void *>(CPerFile_UpdateChecksum), kMethod, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// With XPY_T_OBJECT_EX, reading a null field raises AttributeError instead of giving None.
// READONLY stops the attribute from being rebound, but the dictionary and the set behind it can
// still be changed by Python code.
XPyMemberDef CPerFile_members[] = {
    {"fCanonicalPathname", XPY_T_OBJECT_EX, offsetof(tPerFileBody, fCanonicalPathname),
     XPY_READONLY, nullptr},
    {"fBpSetByLineno", XPY_T_OBJECT_EX, offsetof(tPerFileBody, fBpSetByLineno), XPY_READONLY,
     nullptr},
    {"fKnownPerCodeObjects", XPY_T_OBJECT_EX, offsetof(tPerFileBody, fKnownPerCodeObjects),
     XPY_READONLY, nullptr},
    {"fChecksum", XPY_T_OBJECT_EX, offsetof(tPerFileBody, fChecksum), XPY_READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// No dealloc slot is given, so releasing the fields is the finalizer's job. A new object field in
// the body therefore needs a matching XPy_CLEAR there.
XPyType_Slot CPerFile_slots[] = {
    {XPY_tp_init, reinterpret_cast<void *>(CPerFile_init)},
    {XPY_tp_members, CPerFile_members},
    {XPY_tp_methods, CPerFile_methods},
    {XPY_tp_finalize, reinterpret_cast<void *>(CPerFile_finalize)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// CPerCodeObject

int check_code(PyObject *obj) {
    // Guards the calls that take the object to be a code object, such as _PyCode_GetExtra and
    // get_code_filename. The caller logs the failure.
    if (is_code(obj)) return 0;
    api.PyErr_SetString(api.PyExc_TypeError, "code_object must be a PyCodeObject");
    return -1;
}

// `pathname` without a final "c" when it ends in ".pyc" (any case) and is
// longer than those four bytes; new reference.
PyObject *pyc_to_py(PyObject *pathname) {
    Py_ssize_t len;
    // `text` belongs to the string object and is not freed here; `len` counts bytes, not
    // characters.
    const char *text = api.PyUnicode_AsUTF8AndSize(pathname, &len);
    if (!text) return nullptr;
    // Setting bit 0x20 folds an ASCII capital to lower case, so ".PYC" matches as well. "/a/b.PYC"
    // has 8 bytes and yields the first 7, "/a/b.PY". The byte cut off is a plain ASCII letter, so
    // no multi-byte character can be split. A name of just ".pyc" has length 4 and stays whole.
    if (len > 4) {
        const char *tail = text + len - 4;
        bool pyc = tail[0] == '.' && (tail[1] | 0x20) == 'p' && (tail[2] | 0x20) == 'y' &&
                   (tail[3] | 0x20) == 'c';
        if (pyc) return api.PyUnicode_FromStringAndSize(text, len - 1);
    }
    return XPy_NewRef(pathname);
}

// Gives a new reference to the absolute form of `pathname`. get_absname works on a C string, so
// names that such a string cannot carry in full are turned down first with ValueError.
PyObject *get_absname_pystr(tModuleState *state, PyObject *pathname) {
    Py_ssize_t len;
    const char *text = api.PyUnicode_AsUTF8AndSize(pathname, &len);
    if (!text) return nullptr;
    if (len == 0) {
        api.PyErr_SetString(api.PyExc_ValueError, "pathname cannot be empty");
        return nullptr;
    }
    // A NUL inside the name makes strlen stop early: for "a", NUL, "b" the length is 3 but strlen
    // gives 1. Going on would resolve a different, shorter name.
    if (static_cast<size_t>(len) != strlen(text)) {
        api.PyErr_SetString(api.PyExc_ValueError, "pathname cannot contain a NUL character");
        return nullptr;
    }
    const char *absname = get_absname(state->file_ops_data, text);
    if (!absname) {
        // Returning null with no exception set would surface as a SystemError far from its cause,
        // so a RuntimeError is supplied if get_absname left none.
        if (!api.PyErr_Occurred())
            api.PyErr_SetString(api.PyExc_RuntimeError,
                                "get_absname() returned NULL without setting the exception");
        return nullptr;
    }
    // A name that is already absolute is returned as the same string object, which spares a copy.
    if (strcmp(absname, text) == 0) return XPy_NewRef(pathname);
    return api.PyUnicode_FromString(absname);
}

// Looks the name up first and registers it, along with the file's current checksum, only if the
// lookup answers None. A null from the lookup is an error and goes straight to the log, with no
// attempt to register. The result is a new reference.
PyObject *find_canonical_pathname(tModuleState *state, PyObject *pathname) {
    PyObject *found = lookup_canonical_pathname_pystr(state->file_ops_data, pathname, api.Py_None);
    if (found && found != api.Py_None) return found;
    PyObject *result = nullptr;
    if (found) {
        XPy_DECREF(found);
        PyObject *checksum = get_checksum_for_pathname(state->file_ops_data, pathname);
        result = register_canonical_pathname_pystr(state->file_ops_data, pathname, checksum);
        XPy_DECREF(checksum);
    }
    if (!result) log_failure(state, "Failure in find_canonical_pathname()");
    return result;
}

// The frozen module's own file from the frame's globals, or the code
// object's name when there is none; new reference.
PyObject *frozen_file_from_frame(PyObject *frame, PyObject *name) {
    PyObject *globals = get_frame_globals(frame);
    if (!globals) return nullptr;
    PyObject *key = api.PyUnicode_FromString("__file__");
    // `missing` separates a module without `__file__` from a real failure. It begins at 0, so if
    // the key string cannot be created the function returns null with that error instead of
    // falling back to `name`.
    int missing = 0;
    PyObject *file = key ? dict_get_new_ref(globals, key, &missing) : nullptr;
    XPy_XDECREF(key);
    XPy_DECREF(globals);
    if (!file) return missing ? XPy_NewRef(name) : nullptr;
    if (is_str(file)) return file;
    // A bytes value is decoded as strict UTF-8, and invalid bytes make the function fail instead
    // of falling back to the code's name.
    PyObject *result = nullptr;
    if (api.PyBytes_Type_ptr && XPy_TypeCheck(file, api.PyBytes_Type_ptr))
        result = api.PyUnicode_FromEncodedObject(file, "utf-8", "strict");
    else
        result = XPy_NewRef(name);  // None or anything else: keep the code's name
    XPy_DECREF(file);
    return result;
}

int register_code_record(tModuleState *state, PyObject *self, PyObject *code) {
    tPerCodeObjectBody *b = code_body(self);
    // Making a record runs Python code (the path lookup, the callbacks), in
    // which another thread may make and register one for the same code
    // object: that one stays its record, and this one goes, unannounced.
    PyObject *existing = CPerCodeObject_GetExistingPerCodeObject_direct(state, code);
    if (!existing) return -1;
    bool taken = existing != api.Py_None && existing != self;
    XPy_DECREF(existing);
    if (taken) return CPerCodeObject_RemoveFromPerFile_direct(state, self);
    if (state->code_object_extra_index != -1) {
        XPy_INCREF(self);  // owned by the code object's slot
        if (api._PyCode_SetExtra(code, state->code_object_extra_index, self) != 0) {
            XPy_DECREF(self);
            return -1;
        }
    }
    PyObject *dict = get_class_attr(state->CPerCodeObject, "_fPerCodeObjectDict");
    int rc = dict ? 0 : -1;
    if (dict && XPy_TypeCheck(dict, api.PyDict_Type_ptr)) {
        // An equal code object of another file may hold the entry: setting the
        // value would keep its weak reference as the key, which stops matching
        // once that code object dies.  Replace the whole entry instead.
        int missing;
        PyObject *found = dict_get_new_ref(dict, b->fCodeObjectWeakRef, &missing);
        if (found) {
            XPy_DECREF(found);
            rc = api.PyDict_DelItem(dict, b->fCodeObjectWeakRef);
        } else if (!missing) {
            rc = -1;
        }
    }
    if (rc == 0) rc = api.PyObject_SetItem(dict, b->fCodeObjectWeakRef, self);
    XPy_XDECREF(dict);
    if (rc != 0) return -1;
    PyObject *callback = get_class_attr(state->CPerCodeObject, "_fNewPerCodeObjectCreatedCallback");
    if (!callback) return -1;
    if (callback != api.Py_None) {
        PyThreadState *tstate = api.PyThreadState_Get();
        add_to_thread_state_tracing(tstate, 1);
        PyObject *result = call_with(callback, self);
        add_to_thread_state_tracing(tstate, -1);
        if (!result) {
            XPy_DECREF(callback);
            log_failure(state, "Exception in CallNewObjectCallback_direct");
            return -1;
        }
        XPy_DECREF(result);
    }
    XPy_DECREF(callback);
    return 0;
}

int CPerCodeObject_init(PyObject *self, PyObject *args, PyObject *) noexcept {
    PyObject *code, *frame;
    if (!api.PyArg_ParseTuple(args, "OO:CPerCodeObject.__init__", &code, &frame)) return -1;
    tModuleState *state = instance_state(self);
    if (!state) return -1;
    const char *what = "Exception in CPerCodeObject.__init__";
    if (check_code(code) != 0) {
        log_failure(state, what);
        return -1;
    }
    // Each step runs only if the one before succeeded, so a null `ref` stands for a failure
    // anywhere in the chain. Until `ref` exists no field has been touched, and cleanup is limited
    // to the local references.
    PyObject *report = CPerCodeObject_GetPathnameToUse_direct(state, code, frame, 0);
    PyObject *canonical =
        report ? CPerCodeObject_GetPathnameToUse_direct(state, code, frame, 1) : nullptr;
    // The callback is a method bound to this record, so the weak reference keeps the record alive
    // while the record holds the weak reference. The loop is undone when the code object dies,
    // because Python then drops the callback.
    PyObject *callback =
        canonical ? api.PyObject_GetAttrString(self, "_cb_code_object_dealloc") : nullptr;
    PyObject *ref = callback ? api.PyWeakref_NewRef(code, callback) : nullptr;
    XPy_XDECREF(callback);
    if (!ref) {
        XPy_XDECREF(report);
        XPy_XDECREF(canonical);
        log_failure(state, what);
        return -1;
    }
    tPerCodeObjectBody *b = code_body(self);
    set_field(b->fCodeObjectWeakRef, ref);
    set_field(b->fCanonicalPathname, canonical);
    set_field(b->fPathnameToReport, report);
    set_field(b->fIsInternal,
              XPy_NewRef(IsInternalPathname(state, canonical) ? api.Py_True : api.Py_False));
    // None in fAnyBp and zero in both counters are the starting values; all three can be written
    // from Python through the member table.
    set_field(b->fAnyBp, XPy_NewRef(api.Py_None));
    b->fStopAtEveryLineCount = 0;
    b->fReturnEventsNeededCount = 0;
    // Without a frame, a frozen module's file cannot be read from its globals, so the names found
    // now may be provisional. The 1 asks CPerCodeObject_GetPerCodeObject_direct to work them out
    // again when a frame is supplied.
    b->fUpdatePathnameNeeded = frame == api.Py_None ? 1 : 0;
    // Needs fCanonicalPathname, which selects the file record, just as the registration after it
    // needs fCodeObjectWeakRef. Both calls must stay below the block that fills the fields.
    if (CPerCodeObject_AddToPerFile_direct(state, self) != 0) {
        log_failure(state, what);
        return -1;
    }
    if (register_code_record(state, self, code) != 0) {
        log_failure(state, "Exception in CPerCodeObject_RegisterPerCodeObject_direct()");
        log_failure(state, what);
        return -1;
    }
    return 0;
}

// Sets a pending exception aside for the same reason as CPerFile_finalize. The counters and the
// update flag hold no references and need no release.
void CPerCodeObject_finalize(PyObject *self) noexcept {
    PyObject *type, *value, *tb;
    api.PyErr_Fetch(&type, &value, &tb);
    tPerCodeObjectBody *b = code_body(self);
    XPy_CLEAR(b->fCodeObjectWeakRef);
    XPy_CLEAR(b->fCanonicalPathname);
    XPy_CLEAR(b->fPathnameToReport);
    XPy_CLEAR(b->fIsInternal);
    XPy_CLEAR(b->fAnyBp);
    api.PyErr_Restore(type, value, tb);
}

// By default a missing record is created and no frame is supplied, in which case the new record is
// marked for a later pathname update.
PyObject *CPerCodeObject_GetPerCodeObject(PyObject *, PyTypeObject *cls, PyObject *const *args,
                                          size_t nargsf, PyObject *kwnames) noexcept {
    tModuleState *state = method_state(cls);
    if (!state) return nullptr;
    PyObject *code = nullptr, *create = nullptr, *frame = nullptr;
    const tFastArgInfo descs[] = {{"code_object", 0, nullptr, &code},
                                  {"create", 1, api.Py_True, &create},
                                  {"frame", 2, api.Py_None, &frame},
                                  {nullptr, 0, nullptr, nullptr}};
    if (!parse_fast(state, descs, args, nargsf, kwnames,
                    "Exception in CPerCodeObject_GetPerCodeObject()"))
        return nullptr;
    return CPerCodeObject_GetPerCodeObject_direct(state, code, create, frame);
}

// Unlike its CPerFile counterpart, this method gives `callback` a default of None, so calling it
// without arguments turns notification off.
PyObject *CPerCodeObject_SetNewPerCodeObjectCreatedCallback(PyObject *called_on, PyTypeObject *cls,
                                                            PyObject *const *args, size_t nargsf,
                                                            PyObject *kwnames) noexcept {
    tModuleState *state = method_state(cls);
    if (!state) return nullptr;
    PyObject *callback = nullptr;
    const tFastArgInfo descs[] = {{"callback", 0, api.Py_None, &callback},
                                  {nullptr, 0, nullptr, nullptr}};
    const char *what = "Exception in CPerCodeObject_SetNewPerCodeObjectCreatedCallback()";
    if (!parse_fast(state, descs, args, nargsf, kwnames, what)) return nullptr;
    if (api.PyObject_SetAttrString(called_on, "_fNewPerCodeObjectCreatedCallback", callback) != 0) {
        log_failure(state, what);
        return nullptr;
    }
    return XPy_RETURN_NONE();
}

// Python passes the dead weak reference as an argument; it is ignored, because the method is bound
// to the record and `self` already says which one to remove. method_state is not used, since it
// would raise for a cleared module.
PyObject *CPerCodeObject_cb_code_object_dealloc(PyObject *self, PyTypeObject *cls,
                                                PyObject *const *, size_t, PyObject *) noexcept {
    tModuleState *state = state_from_defining_class(cls);
    // Reached from a weak reference's callback, possibly after the module
    // was cleared: then there is nothing left to remove.
    if (!state_alive(state)) {
        api.PyErr_Clear();
        return XPy_RETURN_NONE();
    }
    if (CPerCodeObject_cb_code_object_dealloc_direct(state, self) != 0) {
        log_failure(state, "Exception in CPerCodeObject_cb_code_object_dealloc()");
        return nullptr;
    }
    return XPy_RETURN_NONE();
}

// CPerCodeObject_init fetches `_cb_code_object_dealloc` by this name to use it as the weak
// reference's callback, so the two spellings must stay the same.
XPyMethodDef CPerCodeObject_methods[] = {
    {"GetPerCodeObject", reinterpret_cast<void *>(CPerCodeObject_GetPerCodeObject), kClassMethod,
     nullptr},
    {"SetNewPerCodeObjectCreatedCallback",
     reinterpret_cast<void *>(CPerCodeObject_SetNewPerCodeObjectCreatedCallback), kClassMethod,
     nullptr},
    {"_cb_code_object_dealloc", reinterpret_cast<void *>(CPerCodeObject_cb_code_object_dealloc),
     kMethod, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// A flag of 0 leaves fAnyBp and the two counters writable from Python, while the identity and
// pathname fields are read-only. The internal fUpdatePathnameNeeded flag is not exposed.
XPyMemberDef CPerCodeObject_members[] = {
    {"fCodeObjectWeakRef", XPY_T_OBJECT_EX, offsetof(tPerCodeObjectBody, fCodeObjectWeakRef),
     XPY_READONLY, nullptr},
    {"fCanonicalPathname", XPY_T_OBJECT_EX, offsetof(tPerCodeObjectBody, fCanonicalPathname),
     XPY_READONLY, nullptr},
    {"fPathnameToReport", XPY_T_OBJECT_EX, offsetof(tPerCodeObjectBody, fPathnameToReport),
     XPY_READONLY, nullptr},
    {"fIsInternal", XPY_T_OBJECT_EX, offsetof(tPerCodeObjectBody, fIsInternal), XPY_READONLY,
     nullptr},
    {"fAnyBp", XPY_T_OBJECT_EX, offsetof(tPerCodeObjectBody, fAnyBp), 0, nullptr},
    {"fStopAtEveryLineCount", XPY_T_PYSSIZET, offsetof(tPerCodeObjectBody, fStopAtEveryLineCount),
     0, nullptr},
    {"fReturnEventsNeededCount", XPY_T_PYSSIZET,
     offsetof(tPerCodeObjectBody, fReturnEventsNeededCount), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

XPyType_Slot CPerCodeObject_slots[] = {
    {XPY_tp_init, reinterpret_cast<void *>(CPerCodeObject_init)},
    {XPY_tp_members, CPerCodeObject_members},
    {XPY_tp_methods, CPerCodeObject_methods},
    {XPY_tp_finalize, reinterpret_cast<void *>(CPerCodeObject_finalize)},
    {0, nullptr},
};

// Adds the record to, or discards it from, its file record's code set.
int update_per_file(tModuleState *state, PyObject *record, bool add) {
    // A canonical pathname of None marks code with a pseudo pathname. It has no file record, so
    // there is nothing to do and that counts as success.
    PyObject *canonical = code_body(record)->fCanonicalPathname;
    if (!canonical || canonical == api.Py_None) return 0;
    // The file record is asked for with create set to True when discarding too, so a removal can
    // bring a file record into being.
    PyObject *per_file = CPerFile_GetPerFile_direct(state, canonical, api.Py_True);
    if (!per_file) return -1;
    int rc = -1;
    // The record comes out of a dictionary that Python code can reach, so its exact type is tested
    // before its body is read. Instances of a subclass are refused as well.
    if (XPy_TYPE(per_file) != state->CPerFile) {
        api._PyErr_BadInternalCall(__FILE__, __LINE__);
    } else {
        // PySet_Discard gives 1 if the record was there, 0 if not and -1 on error. The first two
        // both become 0, so discarding an absent record succeeds.
        PyObject *known = file_body(per_file)->fKnownPerCodeObjects;
        if (!known)
            api.PyErr_SetString(api.PyExc_AttributeError, "fKnownPerCodeObjects");
        else
            rc = add ? api.PySet_Add(known, record) : api.PySet_Discard(known, record) < 0 ? -1 : 0;
    }
    XPy_DECREF(per_file);
    return rc;
}

}  // namespace

XPyType_Spec CPerFile_spec = {"runmonitor.CPerFile", static_cast<int>(sizeof(tPerFileBody)), 0,
                              XPY_TPFLAGS_DEFAULT | XPY_TPFLAGS_BASETYPE, CPerFile_slots};
XPyType_Spec CPerCodeObject_spec = {
    "runmonitor.CPerCodeObject", static_cast<int>(sizeof(tPerCodeObjectBody)), 0,
    XPY_TPFLAGS_DEFAULT | XPY_TPFLAGS_BASETYPE, CPerCodeObject_slots};

// state->CPerFile must already hold the class. The three attributes set here are read by the
// lookup and index functions, which have no fallback for a missing one. Running this again would
// replace both dictionaries with empty ones and so forget the known records.
int CPerFile_ClsInit(tModuleState *state) noexcept {
    PyObject *cls = state->CPerFile;
    if (set_attr_new_ref(cls, "_fPerFilesDict", api.PyDict_New()) != 0 ||
        set_attr_new_ref(cls, "_fByChecksum", api.PyDict_New()) != 0 ||
        api.PyObject_SetAttrString(cls, "_fNewPerFileCreatedCallback", api.Py_None) != 0) {
        log_failure(state, "Exception in CPerFile_ClsInit");
        return -1;
    }
    return 0;
}

// Sets up the registry and the callback slot that register_code_record relies on, so it has to run
// before the first CPerCodeObject is constructed.
int CPerCodeObject_ClsInit(tModuleState *state) noexcept {
    PyObject *cls = state->CPerCodeObject;
    if (set_attr_new_ref(cls, "_fPerCodeObjectDict", api.PyDict_New()) != 0 ||
        api.PyObject_SetAttrString(cls, "_fNewPerCodeObjectCreatedCallback", api.Py_None) != 0) {
        log_failure(state, "Exception in CPerCodeObject_ClsInit");
        return -1;
    }
    return 0;
}

// Returns a new reference in every successful case: the record, or None if it is unknown and
// `create` rules out making one. Null means an error that has been logged.
PyObject *CPerFile_GetPerFile_direct(tModuleState *state, PyObject *pathname,
                                     PyObject *create) noexcept {
    const char *what = "Exception in CPerFile_GetPerFile_direct()";
    PyObject *files = get_class_attr(state->CPerFile, "_fPerFilesDict");
    if (!files) {
        log_failure(state, what);
        return nullptr;
    }
    int missing;
    PyObject *record = dict_get_new_ref(files, pathname, &missing);
    // A null `record` with `missing` unset is a failed lookup, which must not lead on to creating
    // a record.
    if (record || !missing) {
        XPy_DECREF(files);
        if (!record) log_failure(state, what);
        return record;
    }
    int make = decide_create(create);
    if (make != 1) {
        XPy_DECREF(files);
        if (make == -1) {
            log_failure(state, what);
            return nullptr;
        }
        return XPy_RETURN_NONE();
    }
    // Calling the class runs CPerFile_init, which enters the record in the checksum index. Storing
    // it under its pathname is left to this function and happens before the callback, so that a
    // callback asking for the same pathname finds this record and does not make a second one.
    record = call_with(state->CPerFile, pathname);
    if (!record || api.PyObject_SetItem(files, pathname, record) != 0) {
        XPy_DECREF(files);
        XPy_XDECREF(record);
        log_failure(state, what);
        return nullptr;
    }
    XPy_DECREF(files);
    PyObject *callback = get_class_attr(state->CPerFile, "_fNewPerFileCreatedCallback");
    bool ok = callback != nullptr;
    if (ok && callback != api.Py_None) {
        PyObject *result = call_with(callback, record);
        ok = result != nullptr;
        XPy_XDECREF(result);
    }
    XPy_XDECREF(callback);
    if (!ok) {
        XPy_DECREF(record);
        log_failure(state, what);
        return nullptr;
    }
    return record;
}

// Keeps _fByChecksum, which maps a checksum to the set of file records that have it. Two files
// with identical content share one set. A record without a checksum is not indexed, and the call
// then succeeds without effect. Errors are left set for the caller to log.
int CPerFile_UpdateByChecksum_direct(tModuleState *state, PyObject *record, PyObject *checksum,
                                     int remove) noexcept {
    if (!checksum || checksum == api.Py_None) checksum = file_body(record)->fChecksum;
    if (!checksum || checksum == api.Py_None) return 0;
    PyObject *by_checksum = get_class_attr(state->CPerFile, "_fByChecksum");
    if (!by_checksum) return -1;
    int missing;
    PyObject *set = dict_get_new_ref(by_checksum, checksum, &missing);
    int rc = -1;
    if (!set && !missing) {
        rc = -1;
    } else if (remove) {
        // Removing under a checksum that has no set counts as success.
        rc = 0;
        if (set) {
            rc = api.PySet_Discard(set, record) < 0 ? -1 : 0;
            // A set that has become empty is deleted along with its key. If two records share a
            // checksum, the first removal leaves size 1 and keeps the entry; the second leaves 0
            // and deletes it.
            if (rc == 0 && api.PySet_Size(set) == 0)
                rc = api.PyObject_DelItem(by_checksum, checksum);
        }
    } else {
        if (!set) {
            set = api.PySet_New(nullptr);
            // The dictionary holds its own reference to the new set, so adding the record through
            // `set` afterwards also changes the stored set. If storing fails, `set` is cleared to
            // skip the addition and return -1.
            if (set && api.PyObject_SetItem(by_checksum, checksum, set) != 0) XPy_CLEAR(set);
        }
        if (set) rc = api.PySet_Add(set, record);
    }
    XPy_XDECREF(set);
    XPy_DECREF(by_checksum);
    return rc;
}

// Finds a record without creating one: a new reference to the record, None if there is none, or
// null on error. The code object's extra slot is tried first and the dictionary second.
PyObject *CPerCodeObject_GetExistingPerCodeObject_direct(tModuleState *state,
                                                         PyObject *code) noexcept {
    const char *what = "Exception in CPerCodeObject_GetExistingPerCodeObject_direct()";
    if (check_code(code) != 0) {
        log_failure(state, what);
        return nullptr;
    }
    if (state->code_object_extra_index != -1) {
        void *extra = nullptr;
        if (api._PyCode_GetExtra(code, state->code_object_extra_index, &extra) != 0) {
            log_failure(state, what);
            return nullptr;
        }
        // A null slot is not proof that no record exists, so the search goes on in the dictionary.
        if (extra) return XPy_NewRef(static_cast<PyObject *>(extra));
    }
    PyObject *dict = get_class_attr(state->CPerCodeObject, "_fPerCodeObjectDict");
    // This temporary weak reference has no callback and serves just as a key. While both referents
    // live, it hashes and compares like the stored one.
    PyObject *ref = dict ? api.PyWeakref_NewRef(code, nullptr) : nullptr;
    int missing = 0;
    PyObject *record = ref ? dict_get_new_ref(dict, ref, &missing) : nullptr;
    XPy_XDECREF(ref);
    XPy_XDECREF(dict);
    if (!record && missing) return XPy_RETURN_NONE();
    if (record && check_record(record, state->CPerCodeObject, "CPerCodeObject") != 0)
        XPy_CLEAR(record);
    if (record) {
        // Weak references compare as their referents, and code objects compare
        // equal without regard to their file: only a record made for this very
        // code object is its record.
        PyObject *own_ref = code_body(record)->fCodeObjectWeakRef;
        // Calling a weak reference gives its referent, or None once that has died. A null here is
        // a real error, so the record is dropped and the failure logged below.
        PyObject *referent = own_ref ? api.PyObject_CallObject(own_ref, nullptr) : nullptr;
        if (!referent && own_ref) XPy_CLEAR(record);
        // Releasing the referent before comparing is fine because only addresses are compared, and
        // the caller keeps `code` alive, so no other object can have its address.
        XPy_XDECREF(referent);
        if (record && referent != code) {
            XPy_DECREF(record);
            return XPy_RETURN_NONE();
        }
    }
    if (!record) log_failure(state, what);
    return record;
}

PyObject *MakeCodeRecord(tModuleState *state, PyObject *code, PyObject *frame) noexcept {
    PyObject *record = call_with2(state->CPerCodeObject, code, frame);
    if (record && check_record(record, state->CPerCodeObject, "CPerCodeObject") != 0)
        XPy_CLEAR(record);
    if (!record) return nullptr;
    PyObject *registered = CPerCodeObject_GetExistingPerCodeObject_direct(state, code);
    if (registered == api.Py_None) {
        XPy_DECREF(registered);
        return record;
    }
    XPy_DECREF(record);
    return registered;
}

PyObject *CPerCodeObject_GetPerCodeObject_direct(tModuleState *state, PyObject *code,
                                                 PyObject *create, PyObject *frame) noexcept {
    const char *what = "Exception in CPerCodeObject_GetPerCodeObject_direct()";
    if (check_code(code) != 0) {
        log_failure(state, what);
        return nullptr;
    }
    PyObject *existing = CPerCodeObject_GetExistingPerCodeObject_direct(state, code);
    if (!existing) {
        log_failure(state, what);
        return nullptr;
    }
    if (existing == api.Py_None) {
        int make = decide_create(create);
        if (make != 1) {
            if (make == -1) {
                XPy_DECREF(existing);
                log_failure(state, what);
                return nullptr;
            }
            return existing;
        }
        XPy_DECREF(existing);
        PyObject *record = MakeCodeRecord(state, code, frame);
        if (!record) log_failure(state, what);
        return record;
    }
    if (frame == api.Py_None || !code_body(existing)->fUpdatePathnameNeeded) return existing;
    if (CPerCodeObject_UpdatePathnameFromFrame_direct(state, existing, frame) != 0) {
        XPy_DECREF(existing);
        log_failure(state, what);
        return nullptr;
    }
    return existing;
}

// Works out one of two names: with `canonical` 0 the one to report, with 1 the one that selects
// the file record. A regular "x.pyc" becomes "x.py" and then its absolute or canonical form. A
// pseudo pathname is reported unchanged but has None as its canonical form. Other kinds give the
// same name both ways.
PyObject *CPerCodeObject_GetPathnameToUse_direct(tModuleState *state, PyObject *code,
                                                 PyObject *frame, int canonical) noexcept {
    const char *what = "Exception in CPerCodeObject_GetPathnameToUse_direct()";
    if (check_code(code) != 0) {
        log_failure(state, what);
        return nullptr;
    }
    PyObject *name = get_code_filename(code);
    int kind = name ? GetPathnameKind_direct(state, name) : -1;
    PyObject *pathname = nullptr;
    if (kind != -1) {
        // Only a frozen import library name is replaced by the file in the frame's globals. `kind`
        // keeps its value, so the replacement is later returned without being made absolute or
        // canonical.
        if (kind == kFrozenImportLibPathname && is_frame(frame))
            pathname = frozen_file_from_frame(frame, name);
        else
            pathname = XPy_NewRef(name);
    }
    XPy_XDECREF(name);
    PyObject *py = pathname ? pyc_to_py(pathname) : nullptr;
    XPy_XDECREF(pathname);
    PyObject *result = nullptr;
    if (py) {
        if (kind == kRegularPathname)
            result = canonical ? find_canonical_pathname(state, py) : get_absname_pystr(state, py);
        else if (kind == kPseudoPathname && canonical)
            result = XPy_RETURN_NONE();
        else
            result = XPy_NewRef(py);
        XPy_DECREF(py);
    }
    if (!result) log_failure(state, what);
    return result;
}

int CPerCodeObject_UpdatePathnameFromFrame_direct(tModuleState *state, PyObject *record,
                                                  PyObject *frame) noexcept {
    const char *what = "Exception in CPerCodeObject_UpdatePathnameFromFrame_direct()";
    tPerCodeObjectBody *b = code_body(record);
    // A record without a weak reference, or whose code object has died and so yields None instead
    // of code, has no names to refresh. Both cases return success.
    if (!b->fCodeObjectWeakRef) return 0;
    PyObject *code = api.PyObject_CallObject(b->fCodeObjectWeakRef, nullptr);
    if (!code) {
        log_failure(state, what);
        return -1;
    }
    if (!is_code(code)) {
        XPy_DECREF(code);
        return 0;
    }
    // Both names are computed before the record is changed, so a failure here leaves it as it was.
    PyObject *report = CPerCodeObject_GetPathnameToUse_direct(state, code, frame, 0);
    PyObject *canonical =
        report ? CPerCodeObject_GetPathnameToUse_direct(state, code, frame, 1) : nullptr;
    XPy_DECREF(code);
    if (!canonical) {
        XPy_XDECREF(report);
        log_failure(state, what);
        return -1;
    }
    set_field(b->fPathnameToReport, report);
    int differs = api.PyObject_RichCompareBool(canonical, none_if_null(b->fCanonicalPathname),
                                               3 /* not equal */);
    int rc = differs == -1 ? -1 : 0;
    if (differs == 1) {
        // The removal looks up the file record through the old fCanonicalPathname and the addition
        // through the new one, so the field has to change between the two calls.
        rc = CPerCodeObject_RemoveFromPerFile_direct(state, record);
        if (rc == 0) {
            set_field(b->fCanonicalPathname, XPy_NewRef(canonical));
            rc = CPerCodeObject_AddToPerFile_direct(state, record);
        }
    }
    XPy_DECREF(canonical);
    if (rc != 0) {
        log_failure(state, what);
        return -1;
    }
    // Seen with its frame once: later events need not recompute the names.
    if (is_frame(frame)) b->fUpdatePathnameNeeded = 0;
    return 0;
}

int CPerCodeObject_AddToPerFile_direct(tModuleState *state, PyObject *record) noexcept {
    if (update_per_file(state, record, true) == 0) return 0;
    log_failure(state, "Exception in CPerCodeObject_AddToPerFile_direct");
    return -1;
}

int CPerCodeObject_RemoveFromPerFile_direct(tModuleState *state, PyObject *record) noexcept {
    if (update_per_file(state, record, false) == 0) return 0;
    log_failure(state, "Exception in CPerCodeObject_RemoveFromPerFile_direct");
    return -1;
}

// Can run twice for one record, from the weak reference's callback and from FreeCodeObjectExtra,
// so finding the entries already gone is not an error. The caller must hold a reference to
// `record` throughout, as the sets and dictionary emptied here may hold the others.
int CPerCodeObject_cb_code_object_dealloc_direct(tModuleState *state, PyObject *record) noexcept {
    const char *what = "Exception in CPerCodeObject_cb_code_object_dealloc_direct()";
    if (CPerCodeObject_RemoveFromPerFile_direct(state, record) != 0) {
        log_failure(state, what);
        return -1;
    }
    PyObject *dict = api.PyObject_GetAttrString(state->CPerCodeObject, "_fPerCodeObjectDict");
    // If the class attribute has been deleted, an empty dictionary takes its place and the cleanup
    // goes on. Other errors are reported.
    if (!dict && api.PyErr_GivenExceptionMatches(api.PyErr_Occurred(), api.PyExc_AttributeError)) {
        api.PyErr_Clear();
        dict = api.PyDict_New();
        if (dict &&
            api.PyObject_SetAttrString(state->CPerCodeObject, "_fPerCodeObjectDict", dict) != 0)
            XPy_CLEAR(dict);
    }
    if (!dict) {
        log_failure(state, "Exception in CPerCodeObject_get_fPerCodeObjectDict()");
        log_failure(state, what);
        return -1;
    }
    // The lookup works even when the code object is already dead: a weak reference keeps the hash
    // computed while its referent lived, and a dictionary matches the identical key object first.
    // That depends on this same reference being the stored key, which register_code_record sees
    // to.
    PyObject *ref = code_body(record)->fCodeObjectWeakRef;
    int rc = 0;
    if (ref && XPy_TypeCheck(dict, api.PyDict_Type_ptr)) {
        int missing;
        PyObject *found = dict_get_new_ref(dict, ref, &missing);
        if (found) {
            // The entry may belong to an equal code object of another file.
            if (found == record) rc = api.PyDict_DelItem(dict, ref);
            XPy_DECREF(found);
        } else if (!missing) {
            rc = -1;
        }
    }
    XPy_DECREF(dict);
    if (rc != 0) log_failure(state, what);
    return rc;
}

// Gives back the reference that register_code_record took for the code object's slot. It returns
// nothing, so a failure can only be logged.
void FreeCodeObjectExtra(void *extra) noexcept {
    PyObject *record = static_cast<PyObject *>(extra);
    if (!record) return;
    // Called while a code object is freed, possibly with an exception pending
    // and possibly after the module was cleared.
    PyObject *type, *value, *tb;
    api.PyErr_Fetch(&type, &value, &tb);
    tModuleState *state = state_from_type(XPy_TYPE(record));
    // After the module has been cleared, the registry work is skipped and only the slot's
    // reference is released.
    if (state_alive(state)) {
        if (CPerCodeObject_cb_code_object_dealloc_direct(state, record) != 0)
            log_failure(state, "Clearing exception in FreeCodeObjectExtra()");
    }
    // Drops an error left by the steps above, so that the release below does not run the record's
    // finalizer with a stale exception set.
    api.PyErr_Clear();
    // This may be the last reference, so it goes after everything that still uses `record`, and
    // before the restore so that the finalizer cannot disturb the saved exception.
    XPy_DECREF(record);
    api.PyErr_Restore(type, value, tb);
}
