// CLogger: the named logger of the analysis modules, nearly free while off.
#include "duvadera/_quickops/internal.h"

namespace duvadera::_quickops {

namespace {

// Formats messages, puts an optional name before them and passes them to the write method of an
// output object, doing nothing while that object is None. The level entries filter on fMaxLevel
// and then share Logger_Write with a direct call of the logger, which skips the level test. When
// formatting fails, a notice with the repr of the text is written instead, while an error raised
// by the output object goes back to the caller. InitLogger has to run before the first logger is
// made, because the two shared objects here are the default arguments and the default name.
PyObject *gEmptyTuple = nullptr;
PyObject *gEmptyStr = nullptr;

CLogger *AsLogger(PyObject *o) {
    return reinterpret_cast<CLogger *>(o);
}

// Accepts None or an exact str; a subclass of str is refused and the old name stays in place.
int SetName(CLogger *self, PyObject *name) {
    if (name != Py_None && !PyUnicode_CheckExact(name)) return PyRt_RaiseExpected("unicode", name);
    // The new reference is taken before the old one is dropped, so setting the name already held
    // cannot free it.
    Py_INCREF(name);
    Py_SETREF(self->fName, name);
    return 0;
}

// Whether fName is not empty; -1 with TypeError for a name of None.
int HasName(CLogger *self) {
    // PyUnicode_GET_LENGTH needs a str, so None has to be turned away first.
    if (self->fName == Py_None) return PyRt_RaiseNoLen(self->fName);
    return PyUnicode_GET_LENGTH(self->fName) > 0;
}

// `text` with the name prefix when there is one; steals `text`.
PyObject *WithName(CLogger *self, PyObject *text) {
    int named = HasName(self);
    if (named <= 0) {
        // The stolen reference is released on failure too, and Py_CLEAR makes the returned pointer
        // null.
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
    // Without arguments the text is not treated as a template, so a plain "50%" stays "50%".
    if (PyTuple_GET_SIZE(args) > 0) {
        PyObject *formatted;
        // With fUseFormat, "{} of {}" and (1, 2) give "1 of 2"; without it, "%d of %d" gives the
        // same through the % operator.
        if (self->fUseFormat) {
            PyObject *format = PyObject_GetAttrString(*text, "format");
            formatted = format ? PyObject_Call(format, args, nullptr) : nullptr;
            Py_XDECREF(format);
        } else {
            formatted = PyNumber_Remainder(*text, args);
        }
        if (formatted == nullptr) return nullptr;
        // From here on a failure reports the formatted text, no longer the template.
        Py_SETREF(*text, formatted);
    }
    // A direct call of the logger does not check the type of its text, so a value that is not a
    // str is caught here.
    if (!PyUnicode_Check(*text)) {
        PyErr_Format(PyExc_TypeError, "a str is required, not '%.200s'", Py_TYPE(*text)->tp_name);
        return nullptr;
    }
    Py_ssize_t n = PyUnicode_GET_LENGTH(*text);
    // A newline is added only when the last character is not one, so an empty text becomes an
    // empty line.
    if (n == 0 || PyUnicode_READ_CHAR(*text, n - 1) != '\n') {
        PyObject *ended = PyUnicode_FromFormat("%U\n", *text);
        if (ended == nullptr) return nullptr;
        Py_SETREF(*text, ended);
    }
    // WithName consumes the reference it is given; passing a second one keeps *text valid for the
    // caller.
    return WithName(self, Py_NewRef(*text));
}

// Calling the logger: the writing step. 0, or -1 with an exception set.
int Logger_Write(CLogger *self, PyObject *text_in, PyObject *args) {
    if (self->fOutputFile == Py_None) return 0;
    // FormatMessage may swap this reference for a later form of the text, so it must be an owned
    // one, not the caller's.
    PyObject *text = Py_NewRef(text_in);
    PyObject *message = FormatMessage(self, &text, args);
    if (message == nullptr) {
        // The formatting error is cleared before PyObject_Repr, which must not be called with an
        // exception set.
        PyRt_ClearError();
        PyObject *repr = PyObject_Repr(text);
        if (repr != nullptr) {
            message = PyUnicode_FromFormat("Exception occurred while logging: text = %U\n", repr);
            Py_DECREF(repr);
        }
        // With a name of None this call fails like the first one did, so -1 is returned and
        // nothing is written.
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
    // With fMaxLevel at 1, level 1 passes and level 2 is dropped. A dropped message returns before
    // its args are looked at.
    if (self->fMaxLevel < level) return 0;
    if (args == nullptr) args = gEmptyTuple;
    if (args == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
        return -1;
    }
    return Logger_Write(self, s, args);
}

int Logger_Log1(CLogger *self, PyObject *s, PyObject *args) {
    // Testing the output first means that, while logging is off, even args of None pass without
    // the TypeError of Logger_LogAnyLevel.
    return self->fOutputFile == Py_None ? 0 : Logger_LogAnyLevel(self, 1, s, args);
}
int Logger_Log2(CLogger *self, PyObject *s, PyObject *args) {
    return self->fOutputFile == Py_None ? 0 : Logger_LogAnyLevel(self, 2, s, args);
}
int Logger_Log3(CLogger *self, PyObject *s, PyObject *args) {
    return self->fOutputFile == Py_None ? 0 : Logger_LogAnyLevel(self, 3, s, args);
}

// The entries are matched to the fields of CLogger_Table by position, so their order must follow
// that struct.
const CLogger_Table kLoggerTable = {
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

// Turns the 0 or -1 of the native functions into None or a null result, leaving the exception as
// it was set.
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
    // argv only lends its objects, so the logger takes its own reference. The object is not
    // checked for a write method; a missing one shows up at the first message written.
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

PyRtFunctionDef kLoggerMethods[] = {
    PYRT_FUNC("_LogAnyLevel", "level, s, args", py_LogAnyLevel,
              "Writes s formatted with args when level is at most fMaxLevel."),
    PYRT_FUNC("Log1", "s, args=()", py_LogLevel<Logger_Log1>, "Logs at level 1."),
    PYRT_FUNC("Log2", "s, args=()", py_LogLevel<Logger_Log2>, "Logs at level 2."),
    PYRT_FUNC("Log3", "s, args=()", py_LogLevel<Logger_Log3>, "Logs at level 3."),
    PYRT_FUNC("SetOutputFile", "output_file", py_SetOutputFile,
              "Sets where messages are written; None switches logging off."),
    PYRT_FUNC("SetMaxLevel", "max_level", py_SetMaxLevel, "Sets the highest level logged."),
    PYRT_FUNC_END,
};

// ---------------------------------------------------------------------------
// Type slots

// A new logger is off, unnamed and logs level 1.
int Logger_OnNew(PyObject *o, PyObject *, PyObject *) {
    // These values hold even when __init__ is not run, so HasName finds a str.
    CLogger *log = AsLogger(o);
    Py_SETREF(log->fName, Py_NewRef(gEmptyStr));
    log->fMaxLevel = 1;
    return 0;
}

int Logger_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "CLogger", 0, "name", "use_format", "max_level");
    PyObject *argv[3];
    if (PyRt_ParseInitArgs(&spec, args, kwds, argv) < 0) return -1;
    CLogger *log = AsLogger(o);
    // Running __init__ again therefore switches logging off until SetOutputFile is called.
    Py_SETREF(log->fOutputFile, Py_NewRef(Py_None));
    if (SetName(log, argv[0] ? argv[0] : gEmptyStr) < 0) return -1;
    int truth = 0;
    // An omitted argument is null in argv: use_format then stays false and max_level stays 1.
    if (argv[1] != nullptr && PyRt_AsTruth(argv[1], &truth) < 0) return -1;
    log->fUseFormat = truth;
    int64_t level = 1;
    if (argv[2] != nullptr && PyRt_IndexAsInt64(argv[2], &level) < 0) return -1;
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
        PyErr_Format(PyExc_TypeError, "__call__() takes at least 1 positional argument (%zd given)",
                     n);
        return nullptr;
    }
    // The first argument is the text and the others are its formatting arguments; with n equal to
    // 1 the slice is empty and no formatting takes place.
    PyObject *rest = PyTuple_GetSlice(args, 1, n);
    if (rest == nullptr) return nullptr;
    int rc = Logger_Write(AsLogger(o), PyTuple_GET_ITEM(args, 0), rest);
    Py_DECREF(rest);
    return NoneOrError(rc);
}

// Only the output file can lead back to the logger; the name is a str.
const PyRtField kLoggerFields[] = {
    PYRT_FIELD(CLogger, fOutputFile, PYRT_F_OBJECT, PYRT_F_READONLY | PYRT_F_PICKLED),
    PYRT_FIELD(CLogger, fName, PYRT_F_STR, PYRT_F_READONLY | PYRT_F_PICKLED | PYRT_F_NOTRAVERSE),
    PYRT_FIELD(CLogger, fUseFormat, PYRT_F_BOOL, PYRT_F_READONLY | PYRT_F_PICKLED),
    PYRT_FIELD(CLogger, fMaxLevel, PYRT_F_INT64, PYRT_F_READONLY | PYRT_F_PICKLED),
    PYRT_FIELDS_END};

}  // namespace

PyTypeObject CLogger_TypeObj = {PyVarObject_HEAD_INIT(nullptr, 0)};

// A final class; pickles carry the four fields.
PyRtClassDef kLoggerClass = {
    .name = "CLogger",
    .size = sizeof(CLogger),
    .doc = "Named logger with a maximum level; writes nothing until given an output file.",
    .vtab_offset = offsetof(CLogger, vtab),
    .table = &kLoggerTable,
    .table_desc = &CLogger_Table_desc,
    .fields = kLoggerFields,
    .methods = kLoggerMethods,
    .reconstructor = "_UnpickleCLogger",
    .on_new = Logger_OnNew,
    .slots = PYRT_CLASS_SLOTS(kLoggerClass),
};

int InitLogger() {
    // The null tests let a repeated run keep the objects made earlier.
    if (gEmptyTuple == nullptr) gEmptyTuple = PyTuple_New(0);
    if (gEmptyStr == nullptr) gEmptyStr = PyUnicode_New(0, 0);
    if (gEmptyTuple == nullptr || gEmptyStr == nullptr) return -1;
    CLogger_TypeObj.tp_init = Logger_init;
    CLogger_TypeObj.tp_call = Logger_call;
    return 0;
}

}  // namespace duvadera::_quickops
