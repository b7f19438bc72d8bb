// CLogger: the named logger of the analysis modules, nearly free while off.
#include "duvadera/_quickops/internal.h"

#include <structmember.h>

namespace quickops_impl {

namespace {

PyTypeObject CLogger_Type = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyObject *gEmptyTuple = nullptr;
PyObject *gEmptyStr = nullptr;

const char *const kPickledFields[] = {"fMaxLevel", "fName", "fOutputFile", "fUseFormat"};

CLogger *AsLogger(PyObject *o) { return reinterpret_cast<CLogger *>(o); }

int SetName(CLogger *self, PyObject *name) {
    if (name != Py_None && !PyUnicode_CheckExact(name)) return PyRt_RaiseExpected("unicode", name);
    Py_INCREF(name);
    Py_SETREF(self->fName, name);
    return 0;
}

// Whether fName is not empty; -1 with TypeError for a name of None.
int HasName(CLogger *self) {
    if (self->fName == Py_None) return PyRt_RaiseNoLen(self->fName);
    return PyUnicode_GET_LENGTH(self->fName) > 0;
}

// `text` with the name prefix when there is one; steals `text`.
PyObject *WithName(CLogger *self, PyObject *text) {
    int named = HasName(self);
    if (named <= 0) {
        if (named < 0) Py_CLEAR(text);
        return text;
    }
    PyObject *r = PyUnicode_FromFormat("%U: %U", self->fName, text);
    Py_DECREF(text);
    return r;
}

// The guarded part of writing: format, end the line, put the name before.
// On failure *text holds the text as it stood (a new reference).
PyObject *FormatMessage(CLogger *self, PyObject **text, PyObject *args) {
    if (PyTuple_GET_SIZE(args) > 0) {
        PyObject *formatted;
        if (self->fUseFormat) {
            PyObject *format = PyObject_GetAttrString(*text, "format");
            formatted = format ? PyObject_Call(format, args, nullptr) : nullptr;
            Py_XDECREF(format);
        } else {
            formatted = PyNumber_Remainder(*text, args);
        }
        if (formatted == nullptr) return nullptr;
        Py_SETREF(*text, formatted);
    }
    if (!PyUnicode_Check(*text)) {
        PyErr_Format(PyExc_TypeError, "a str is required, not '%.200s'", Py_TYPE(*text)->tp_name);
        return nullptr;
    }
    Py_ssize_t n = PyUnicode_GET_LENGTH(*text);
    if (n == 0 || PyUnicode_READ_CHAR(*text, n - 1) != '\n') {
        PyObject *ended = PyUnicode_FromFormat("%U\n", *text);
        if (ended == nullptr) return nullptr;
        Py_SETREF(*text, ended);
    }
    return WithName(self, Py_NewRef(*text));
}

// Calling the logger: the writing step. 0, or -1 with an exception set.
int Logger_Write(CLogger *self, PyObject *text_in, PyObject *args) {
    if (self->fOutputFile == Py_None) return 0;
    PyObject *text = Py_NewRef(text_in);
    PyObject *message = FormatMessage(self, &text, args);
    if (message == nullptr) {
        PyErr_Clear();
        PyObject *repr = PyObject_Repr(text);
        if (repr != nullptr) {
            message = PyUnicode_FromFormat("Exception occurred while logging: text = %U\n", repr);
            Py_DECREF(repr);
        }
        if (message != nullptr) message = WithName(self, message);
    }
    Py_DECREF(text);
    if (message == nullptr) return -1;
    // The output file may be replaced by the write itself; hold it.
    PyObject *out = Py_NewRef(self->fOutputFile);
    PyObject *r = PyObject_CallMethod(out, "write", "O", message);
    Py_DECREF(out);
    Py_DECREF(message);
    if (r == nullptr) return -1;
    Py_DECREF(r);
    return 0;
}

int Logger_LogAnyLevel(CLogger *self, int64_t level, PyObject *s, PyObject *args) {
    if (self->fMaxLevel < level) return 0;
    if (args == nullptr) args = gEmptyTuple;
    if (args == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
        return -1;
    }
    return Logger_Write(self, s, args);
}

int Logger_Log1(CLogger *self, PyObject *s, PyObject *args) {
    return self->fOutputFile == Py_None ? 0 : Logger_LogAnyLevel(self, 1, s, args);
}
int Logger_Log2(CLogger *self, PyObject *s, PyObject *args) {
    return self->fOutputFile == Py_None ? 0 : Logger_LogAnyLevel(self, 2, s, args);
}
int Logger_Log3(CLogger *self, PyObject *s, PyObject *args) {
    return self->fOutputFile == Py_None ? 0 : Logger_LogAnyLevel(self, 3, s, args);
}

const CLogger_MethodTable kLoggerMethods = {
    Logger_LogAnyLevel,
    Logger_Log1,
    Logger_Log2,
    Logger_Log3,
};

// ---------------------------------------------------------------------------
// Python-visible forms

bool TextAndArgsOk(PyObject *s, PyObject *args) {
    return PyRt_ArgTypeTest(s, &PyUnicode_Type, true, "s", true) &&
           (args == nullptr || PyRt_ArgTypeTest(args, &PyTuple_Type, true, "args", true));
}

PyObject *NoneOrError(int rc) {
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *py_LogAnyLevel(PyObject *self, PyObject *const *argv) {
    int64_t level;
    if (PyRt_IndexAsInt64(argv[0], &level) < 0 || !TextAndArgsOk(argv[1], argv[2])) return nullptr;
    return NoneOrError(Logger_LogAnyLevel(AsLogger(self), level, argv[1], argv[2]));
}

template <int (*Slot)(CLogger *, PyObject *, PyObject *)>
PyObject *py_LogLevel(PyObject *self, PyObject *const *argv) {
    if (!TextAndArgsOk(argv[0], argv[1])) return nullptr;
    return NoneOrError(Slot(AsLogger(self), argv[0], argv[1]));
}

PyObject *py_SetOutputFile(PyObject *self, PyObject *const *argv) {
    Py_INCREF(argv[0]);
    Py_SETREF(AsLogger(self)->fOutputFile, argv[0]);
    Py_RETURN_NONE;
}

PyObject *py_SetMaxLevel(PyObject *self, PyObject *const *argv) {
    int64_t level;
    if (PyRt_IndexAsInt64(argv[0], &level) < 0) return nullptr;
    AsLogger(self)->fMaxLevel = level;
    Py_RETURN_NONE;
}

PyRtPickleLayout gLoggerPickle = {kPickledFields, 4, nullptr, {0, 0, 0}, false};

PyObject *py_Logger_reduce(PyObject *self, PyObject *const *) {
    if (PyRt_PickleLayoutInit(&gLoggerPickle) < 0) return nullptr;
    CLogger *log = AsLogger(self);
    PyObject *module = PyImport_ImportModule(QUICKOPS_MODULE_NAME);
    if (module == nullptr) return nullptr;
    PyObject *rebuild = PyObject_GetAttrString(module, "_UnpickleCLogger");
    Py_DECREF(module);
    if (rebuild == nullptr) return nullptr;
    PyObject *r = Py_BuildValue("(N(Ok(LOOO)))", rebuild, reinterpret_cast<PyObject *>(Py_TYPE(self)),
                                gLoggerPickle.checksums[0], static_cast<long long>(log->fMaxLevel),
                                log->fName, log->fOutputFile, log->fUseFormat ? Py_True : Py_False);
    return r;
}

int Logger_SetState(PyObject *obj, PyObject *state) {
    if (!PyTuple_Check(state) || PyTuple_GET_SIZE(state) != 4) {
        PyErr_SetString(PyExc_TypeError, "CLogger state must be a tuple of 4 fields");
        return -1;
    }
    CLogger *log = AsLogger(obj);
    int64_t level;
    int use_format;
    if (PyRt_IndexAsInt64(PyTuple_GET_ITEM(state, 0), &level) < 0 ||
        SetName(log, PyTuple_GET_ITEM(state, 1)) < 0 ||
        PyRt_AsTruth(PyTuple_GET_ITEM(state, 3), &use_format) < 0)
        return -1;
    log->fMaxLevel = level;
    log->fUseFormat = use_format;
    Py_INCREF(PyTuple_GET_ITEM(state, 2));
    Py_SETREF(log->fOutputFile, PyTuple_GET_ITEM(state, 2));
    return 0;
}

// A built-in function rather than a runtime function object: pickle saves
// built-in functions of a module by name, which a reconstructor needs.
PyObject *UnpickleCLogger(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (nargs != 3) {
        PyErr_Format(PyExc_TypeError, "_UnpickleCLogger() takes exactly 3 positional arguments "
                     "(%zd given)", nargs);
        return nullptr;
    }
    return PyRt_Reconstruct(&gLoggerPickle, args[0], args[1], args[2]);
}

PyRtFunctionDef kLoggerPyMethods[] = {
    PYRT_FUNC("_LogAnyLevel", "level, s, args", py_LogAnyLevel,
              "Writes s formatted with args when level is at most fMaxLevel."),
    PYRT_FUNC("Log1", "s, args=()", py_LogLevel<Logger_Log1>, "Logs at level 1."),
    PYRT_FUNC("Log2", "s, args=()", py_LogLevel<Logger_Log2>, "Logs at level 2."),
    PYRT_FUNC("Log3", "s, args=()", py_LogLevel<Logger_Log3>, "Logs at level 3."),
    PYRT_FUNC("SetOutputFile", "output_file", py_SetOutputFile,
              "Sets where messages are written; None switches logging off."),
    PYRT_FUNC("SetMaxLevel", "max_level", py_SetMaxLevel, "Sets the highest level logged."),
    PYRT_FUNC("__reduce__", "", py_Logger_reduce, nullptr),
    PYRT_FUNC_END,
};

PyMethodDef kLoggerFunctions[] = {
    {"_UnpickleCLogger", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(UnpickleCLogger)),
     METH_FASTCALL, "Rebuilds a pickled CLogger."},
    {nullptr, nullptr, 0, nullptr},
};

// ---------------------------------------------------------------------------
// Type slots

PyObject *Logger_new(PyTypeObject *type, PyObject *, PyObject *) {
    PyObject *o = type->tp_alloc(type, 0);
    if (o == nullptr) return nullptr;
    CLogger *log = AsLogger(o);
    log->vtab = &kLoggerMethods;
    log->fOutputFile = Py_NewRef(Py_None);
    log->fName = Py_NewRef(gEmptyStr);
    log->fUseFormat = 0;
    log->fMaxLevel = 1;
    return o;
}

int Logger_init(PyObject *o, PyObject *args, PyObject *kwds) {
    static const char *kwlist[] = {"name", "use_format", "max_level", nullptr};
    PyObject *name = gEmptyStr, *use_format = Py_False, *max_level = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|OOO:CLogger", const_cast<char **>(kwlist),
                                     &name, &use_format, &max_level))
        return -1;
    CLogger *log = AsLogger(o);
    Py_SETREF(log->fOutputFile, Py_NewRef(Py_None));
    if (SetName(log, name) < 0) return -1;
    int truth;
    if (PyRt_AsTruth(use_format, &truth) < 0) return -1;
    log->fUseFormat = truth;
    int64_t level = 1;
    if (max_level != nullptr && PyRt_IndexAsInt64(max_level, &level) < 0) return -1;
    log->fMaxLevel = level;
    return 0;
}

PyObject *Logger_call(PyObject *o, PyObject *args, PyObject *kwds) {
    if (kwds != nullptr && PyDict_GET_SIZE(kwds) != 0) {
        PyErr_SetString(PyExc_TypeError, "CLogger() takes no keyword arguments");
        return nullptr;
    }
    Py_ssize_t n = PyTuple_GET_SIZE(args);
    if (n < 1) {
        PyErr_Format(PyExc_TypeError,
                     "__call__() takes at least 1 positional argument (%zd given)", n);
        return nullptr;
    }
    PyObject *rest = PyTuple_GetSlice(args, 1, n);
    if (rest == nullptr) return nullptr;
    int rc = Logger_Write(AsLogger(o), PyTuple_GET_ITEM(args, 0), rest);
    Py_DECREF(rest);
    return NoneOrError(rc);
}

int Logger_traverse(PyObject *o, visitproc visit, void *arg) {
    Py_VISIT(AsLogger(o)->fOutputFile);
    return 0;
}

int Logger_clear(PyObject *o) {
    Py_SETREF(AsLogger(o)->fOutputFile, Py_NewRef(Py_None));
    return 0;
}

void Logger_dealloc(PyObject *o) {
    PyObject_GC_UnTrack(o);
    CLogger *log = AsLogger(o);
    Py_CLEAR(log->fOutputFile);
    Py_CLEAR(log->fName);
    Py_TYPE(o)->tp_free(o);
}

PyObject *Logger_get_fUseFormat(PyObject *o, void *) { return PyBool_FromLong(AsLogger(o)->fUseFormat); }

PyMemberDef kLoggerMembers[] = {
    {"fOutputFile", T_OBJECT, offsetof(CLogger, fOutputFile), READONLY, nullptr},
    {"fName", T_OBJECT, offsetof(CLogger, fName), READONLY, nullptr},
    {"fMaxLevel", T_LONGLONG, offsetof(CLogger, fMaxLevel), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyGetSetDef kLoggerGetSet[] = {
    {"fUseFormat", Logger_get_fUseFormat, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace

int ReadyLoggerClass(PyObject *module) {
    gEmptyTuple = PyTuple_New(0);
    gEmptyStr = PyUnicode_New(0, 0);
    if (gEmptyTuple == nullptr || gEmptyStr == nullptr) return -1;
    gLoggerPickle.set_state = Logger_SetState;
    // A pickle may name any class; only a CLogger has the fields set_state writes.
    gLoggerPickle.type = &CLogger_Type;
    PyTypeObject *t = &CLogger_Type;
    t->tp_name = "duvadera._quickops.CLogger";
    t->tp_basicsize = sizeof(CLogger);
    t->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t->tp_doc = "Named logger with a maximum level; writes nothing until given an output file.";
    t->tp_new = Logger_new;
    t->tp_init = Logger_init;
    t->tp_call = Logger_call;
    t->tp_traverse = Logger_traverse;
    t->tp_clear = Logger_clear;
    t->tp_dealloc = Logger_dealloc;
    t->tp_members = kLoggerMembers;
    t->tp_getset = kLoggerGetSet;
    return PyRt_ReadyClass(module, t, &kLoggerMethods, kLoggerPyMethods);
}

int AddLoggerFunctions(PyObject *module) { return PyModule_AddFunctions(module, kLoggerFunctions); }

}  // namespace quickops_impl
