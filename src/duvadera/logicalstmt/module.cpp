// duvadera.logicalstmt: module set-up, the exported statement types, the
// coupling with the outside statement splitter and the text entry points.
#include "duvadera/_quickops.h"
#include "duvadera/logicalstmt/internal.h"
#include "duvadera/utf8text.h"

namespace duvadera::logicalstmt {

namespace u8 = duvadera::utf8text;

namespace {

// Set by ImportSplitter at import and kept for the life of the process. LogicalsForTextImpl reads
// its factory and Exec hands it CreateLogical, so neither can run before ImportSplitter has
// succeeded.
PyObject *gSplitter = nullptr;  // parsetools.logicalstmt
PyObject *gBytesIO = nullptr;   // io.BytesIO

// Copied by ImportSplitter into this module under the same names. A name the splitter lacks makes
// the import of this module fail with ImportError.
const char *const kSplitterNames[] = {"COMMENT_TOKEN",       "CreateLogicalStmtParser",
                                      "kFunctionAttribKind", "kClassAttribKind",
                                      "kGenericAttribKind",  "kImportedAttribKind"};

// The order must match the args array in LogicalsForTextImpl, because a vectorcall pairs keyword
// names and values by position.
PyObject *gParserKeywords = nullptr;  // the keyword names of CreateLogicalStmtParser

// Encodes the text to UTF-8, wraps the bytes in a BytesIO and gives the stream's readline to a
// fresh splitter parser. A ValueError from the parse step gives an empty list, while errors from
// encoding or from making the parser reach the caller.
PyObject *LogicalsForTextImpl(PyObject *text, PyObject *first_lineno) {
    PyObject *data = u8::AsUtf8(text, nullptr);
    if (!data) return nullptr;
    // AsUtf8 may hand back None, which becomes an empty stream instead of being passed to BytesIO.
    PyObject *stream =
        data == Py_None ? PyObject_CallNoArgs(gBytesIO) : PyObject_CallOneArg(gBytesIO, data);
    Py_DECREF(data);
    if (!stream) return nullptr;
    PyObject *result = nullptr, *reader = nullptr, *readline = nullptr;
    // Looked up at each call: the splitter's factory may be replaced.
    PyObject *factory = GetAttr(gSplitter, PYRT_NAME("CreateLogicalStmtParser"));
    if (factory) {
        // With a positional count of 0, all three values are keyword arguments: copy_strings=True,
        // skip_whitespace_lines=False, remove_comments=False.
        PyObject *args[3] = {Py_True, Py_False, Py_False};
        reader = PyObject_Vectorcall(factory, args, 0, gParserKeywords);
    }
    if (reader) readline = GetAttr(stream, PYRT_NAME("readline"));
    if (readline) {
        PyObject *name = PYRT_NAME("GetLogicalStmtList");
        if (name)
            result = PyObject_CallMethodObjArgs(reader, name, readline, first_lineno, nullptr);
        // A null name also lands here with its own error pending, so the exception type decides:
        // ValueError and its subclasses are swallowed, and the rest leave result null.
        if (!result && PyErr_ExceptionMatches(PyExc_ValueError)) {
            PyRt_ClearError();
            result = PyList_New(0);
        }
    }
    Py_XDECREF(readline);
    Py_XDECREF(reader);
    Py_XDECREF(factory);
    Py_DECREF(stream);
    return result;
}

PyObject *py_LogicalsForText(PyObject *, PyObject *const *a) {
    // An omitted first_lineno arrives as null. The zero made for it is owned here and released
    // after the call, while a given value stays borrowed.
    PyObject *zero = a[1] ? nullptr : PyLong_FromLong(0);
    if (!a[1] && !zero) return nullptr;
    PyObject *r = LogicalsForTextImpl(a[0], a[1] ? a[1] : zero);
    Py_XDECREF(zero);
    return r;
}

PyObject *py_SingleLogicalForText(PyObject *module, PyObject *const *a) {
    // The module attribute, so that a replacement is honoured.
    PyObject *func = GetAttr(module, PYRT_NAME("LogicalsForText"));
    if (!func) return nullptr;
    PyObject *zero = a[1] ? nullptr : PyLong_FromLong(0);
    PyObject *list = nullptr;
    if (a[1] || zero) {
        PyObject *callargs[2] = {a[0], a[1] ? a[1] : zero};
        list = PyObject_Vectorcall(func, callargs, 2, nullptr);
    }
    Py_XDECREF(zero);
    Py_DECREF(func);
    if (!list) return nullptr;
    // A failed length call gives -1, which matches neither branch below, so r stays null with the
    // error pending. One statement returns that statement; zero or several return None.
    Py_ssize_t n = PyObject_Length(list);
    PyObject *r = nullptr;
    if (n == 1)
        r = PySequence_GetItem(list, 0);
    else if (n >= 0)
        r = Py_NewRef(Py_None);
    Py_DECREF(list);
    return r;
}

PyRtFunctionDef kModuleFuncs[] = {
    LS_FUNC("LogicalsForText", "text, first_lineno=0", py_LogicalsForText,
            "The logical statements of a source text."),
    LS_FUNC("SingleLogicalForText", "text, first_lineno=0", py_SingleLogicalForText,
            "The one logical statement of a text, or None."),
    PYRT_FUNC_END,
};

int MakeTypeStrings(PyObject *module) {
    // The names are gathered in a separate dict and merged in one step, so a failure halfway adds
    // none of them to the module.
    PyObject *attrs = PyDict_New();
    if (!attrs) return -1;
    int rc = 0;
// Each expansion does its work only while rc is 0, so the first failure skips the remaining types.
// The exported pointer is aimed at the module's own store here and must not be read through before
// this has run.
#define LOGICALSTMT_MAKE(name, text)                                                        \
    if (rc == 0) {                                                                          \
        name##_store = PyUnicode_InternFromString(text);                                    \
        name = &name##_store;                                                               \
        if (!name##_store || PyDict_SetItemString(attrs, #name, name##_store) < 0) rc = -1; \
    }
    LOGICALSTMT_FOR_EACH_TYPE(LOGICALSTMT_MAKE)
#undef LOGICALSTMT_MAKE
    if (rc == 0) rc = PyDict_Update(PyModule_GetDict(module), attrs);
    Py_DECREF(attrs);
    return rc;
}

int ExportEntries(PyObject *module) {
// Exports the address of each store, not the string in it.
#define LOGICALSTMT_EXPORT_VAR(name, text) \
    PYRT_EXPORT_VARIABLE(duvadera::logicalstmt, name, &name##_store),
    static const PyRtExport kExports[] = {
        PYRT_EXPORT(duvadera::logicalstmt, FindMatchOrCaseType, FindMatchOrCaseTypeImpl),
        PYRT_EXPORT(duvadera::logicalstmt, StripPyQuotes, StripPyQuotesImpl),
        PYRT_EXPORT(duvadera::logicalstmt, _GetWordsFromText, GetWordsFromTextImpl),
        PYRT_EXPORT(duvadera::logicalstmt, NextStatementBreak, NextStatementBreakImpl),
        LOGICALSTMT_FOR_EACH_TYPE(LOGICALSTMT_EXPORT_VAR) PYRT_EXPORT_END};
#undef LOGICALSTMT_EXPORT_VAR
    return PyRt_ExportEntries(module, kExports);
}

// Loads io.BytesIO and the splitter, then republishes the splitter under _logicalstmt along with
// the names in kSplitterNames. Any failure returns -1 with an exception set.
int ImportSplitter(PyObject *module) {
    PyObject *io = PyImport_ImportModule("io");
    if (!io) return -1;
    gBytesIO = PyObject_GetAttrString(io, "BytesIO");
    Py_DECREF(io);
    if (!gBytesIO) return -1;
    gParserKeywords =
        Py_BuildValue("(sss)", "copy_strings", "skip_whitespace_lines", "remove_comments");
    if (!gParserKeywords) return -1;
    gSplitter = PyImport_ImportModule("parsetools.logicalstmt");
    if (!gSplitter || PyModule_AddObjectRef(module, "_logicalstmt", gSplitter) < 0) return -1;
    for (const char *name : kSplitterNames) {
        PyObject *v = PyObject_GetAttrString(gSplitter, name);
        if (!v) {
            PyErr_Format(PyExc_ImportError, "cannot import name '%s' from 'parsetools.logicalstmt'",
                         name);
            return -1;
        }
        // PyModule_AddObject takes over the reference only on success, so the failure branch has
        // to drop it.
        int rc = PyModule_AddObject(module, name, v);
        if (rc < 0) {
            Py_DECREF(v);
            return -1;
        }
    }
    return 0;
}

// The order matters. MakeTypeStrings fills the stores the records compare against, and Pool_Ready
// adds CreateLogical, which the last step fetches from the module to register with the splitter.
int Exec(PyObject *module) {
    gModule = module;
    if (!(gEmptyTuple = PyTuple_New(0))) return -1;
    // Own entries and classes first, partners next, then the functions.
    if (MakeTypeStrings(module) < 0 || ExportEntries(module) < 0 || Record_Ready(module) < 0 ||
        EmbeddedExpInfo_Ready(module) < 0 || Builder_Ready(module) < 0)
        return -1;
    static const PyRtModuleImport kPartners[] = {u8::kBinding, duvadera::_quickops::kBinding,
                                                 PYRT_BINDING_END};
    if (PyRt_BindModules(kPartners) < 0) return -1;
    if (ImportSplitter(module) < 0 || u8::Utf8Text_AddHelperFunctions(module) < 0 ||
        Pool_Ready(module) < 0 || Helpers_Ready(module) < 0 ||
        PyRt_AddFunctions(module, kModuleFuncs) < 0)
        return -1;
    // From now on the splitter builds every statement through CreateLogical.
    PyObject *create = PyObject_GetAttrString(module, "CreateLogical");
    if (!create) return -1;
    PyObject *r = PyObject_CallMethod(gSplitter, "SetLogicalCreateFunction", "O", create);
    Py_DECREF(create);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

}  // namespace

}  // namespace duvadera::logicalstmt

// PYRT_MODULE needs a function at file scope, outside the namespace, so this forwards to Exec.
static int logicalstmt_exec(PyObject *m) {
    return duvadera::logicalstmt::Exec(m);
}

PYRT_MODULE(logicalstmt, "duvadera.logicalstmt", "Logical statements of Python source.",
            logicalstmt_exec)
