// tarvutils.callhelpers: callables built once from other callables whose loop
// then runs natively on every call, and a tolerant bytes-to-text conversion.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

namespace {

// A chain or an any-test: the tuple of callables given to the factory.
struct CallablesObject {
    PyObject_HEAD PyObject *callables;  // tuple; NULL only after tp_clear
    vectorcallfunc vectorcall;
};

PyObject *gChainedName = nullptr;
PyObject *gChainedQualname = nullptr;
PyObject *gOrName = nullptr;
PyObject *gOrQualname = nullptr;
PyObject *gCodecsName = nullptr;
PyObject *gUtf8DecodeName = nullptr;
PyObject *gReplaceName = nullptr;
PyObject *gModuleName = nullptr;

int CallablesTraverse(PyObject *self, visitproc visit, void *arg) {
    Py_VISIT(((CallablesObject *)self)->callables);
    return 0;
}

int CallablesClear(PyObject *self) {
    Py_CLEAR(((CallablesObject *)self)->callables);
    return 0;
}

void CallablesDealloc(PyObject *self) {
    PyObject_GC_UnTrack(self);
    CallablesClear(self);
    Py_TYPE(self)->tp_free(self);
}

// The callables to run; a cleared object (only reachable from a dying cycle)
// behaves as if it had none. The caller gets a new reference.
PyObject *TakeCallables(PyObject *self) {
    PyObject *fns = ((CallablesObject *)self)->callables;
    if (fns) return Py_NewRef(fns);
    return PyTuple_New(0);
}

// Arguments other than one positional: the usual parser gives the usual errors
// and accepts the keyword `arg`. Returns a borrowed reference into args/kw.
PyObject *ParseChainedArgSlow(PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static const char *kwlist[] = {"arg", nullptr};
    PyObject *tuple = PyTuple_New(nargs);
    if (!tuple) return nullptr;
    for (Py_ssize_t i = 0; i < nargs; ++i) PyTuple_SET_ITEM(tuple, i, Py_NewRef(args[i]));
    PyObject *kw = nullptr;
    if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
        kw = PyDict_New();
        for (Py_ssize_t k = 0; kw && k < PyTuple_GET_SIZE(kwnames); ++k) {
            if (PyDict_SetItem(kw, PyTuple_GET_ITEM(kwnames, k), args[nargs + k]) < 0) Py_CLEAR(kw);
        }
        if (!kw) {
            Py_DECREF(tuple);
            return nullptr;
        }
    }
    PyObject *arg = nullptr;
    if (!PyArg_ParseTupleAndKeywords(tuple, kw, "O:chained", (char **)kwlist, &arg)) arg = nullptr;
    // The value stays alive in the caller's argument array after these go.
    Py_DECREF(tuple);
    Py_XDECREF(kw);
    return arg;
}

// Calls fn(arg). Builtin functions and method descriptors of the usual
// calling conventions are entered through their C function, as the
// interpreter's specialised calls do (after the same type check of `self`);
// anything else, or a mismatch, takes the ordinary call, which also raises the
// ordinary errors.
PyObject *CallOneArg(PyObject *fn, PyObject *arg) {
    PyTypeObject *tp = Py_TYPE(fn);
    if (tp == &PyCFunction_Type) {
        PyMethodDef *ml = ((PyCFunctionObject *)fn)->m_ml;
        PyObject *self = ((PyCFunctionObject *)fn)->m_self;
        void (*meth)(void) = (void (*)(void))ml->ml_meth;
        switch (ml->ml_flags) {
        case METH_O:
            return ((PyCFunction)meth)(self, arg);
        case METH_FASTCALL:
            return ((_PyCFunctionFast)meth)(self, &arg, 1);
        case METH_FASTCALL | METH_KEYWORDS:
            return ((_PyCFunctionFastWithKeywords)meth)(self, &arg, 1, nullptr);
        default:
            break;
        }
    } else if (tp == &PyMethodDescr_Type) {
        PyMethodDescrObject *descr = (PyMethodDescrObject *)fn;
        if (Py_IS_TYPE(arg, PyDescr_TYPE(descr)) || PyObject_TypeCheck(arg, PyDescr_TYPE(descr))) {
            PyMethodDef *ml = descr->d_method;
            void (*meth)(void) = (void (*)(void))ml->ml_meth;
            switch (ml->ml_flags & ~METH_COEXIST) {
            case METH_NOARGS:
                return ((PyCFunction)meth)(arg, nullptr);
            case METH_FASTCALL:
                return ((_PyCFunctionFast)meth)(arg, nullptr, 0);
            case METH_FASTCALL | METH_KEYWORDS:
                return ((_PyCFunctionFastWithKeywords)meth)(arg, nullptr, 0, nullptr);
            default:
                break;
            }
        }
    }
    return PyObject_CallOneArg(fn, arg);
}

PyObject *ChainedVectorcall(PyObject *self, PyObject *const *args, size_t nargsf,
                            PyObject *kwnames) {
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    PyObject *arg;
    if (nargs == 1 && !kwnames) {
        arg = args[0];
    } else {
        arg = ParseChainedArgSlow(args, nargs, kwnames);
        if (!arg) return nullptr;
    }
    // The direct calls skip the callees' own recursion checks: one check here
    // keeps a chain that reaches itself through C code off the C stack's end.
    if (Py_EnterRecursiveCall(" in a chained call")) return nullptr;
    PyObject *fns = TakeCallables(self);
    PyObject *cur = fns ? Py_NewRef(arg) : nullptr;
    Py_ssize_t n = fns ? PyTuple_GET_SIZE(fns) : 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *res = CallOneArg(PyTuple_GET_ITEM(fns, i), cur);
        Py_DECREF(cur);
        cur = res;
        if (!cur) break;
    }
    Py_XDECREF(fns);
    Py_LeaveRecursiveCall();
    return cur;
}

PyObject *OrVectorcall(PyObject *self, PyObject *const *args, size_t nargsf, PyObject *kwnames) {
    if (kwnames && PyTuple_GET_SIZE(kwnames) > 0) {
        PyErr_SetString(PyExc_TypeError, "or_callable() takes no keyword arguments");
        return nullptr;
    }
    // Nested any-tests, or one that reaches itself through C code, make no
    // Python frame: without this check they run off the C stack's end.
    if (Py_EnterRecursiveCall(" in an any-test call")) return nullptr;
    PyObject *fns = TakeCallables(self);
    int found = fns ? 0 : -1;
    Py_ssize_t n = fns ? PyTuple_GET_SIZE(fns) : 0;
    for (Py_ssize_t i = 0; i < n && !found; ++i) {
        // The caller's offset permission passes on: args[-1] may be borrowed.
        PyObject *res = PyObject_Vectorcall(PyTuple_GET_ITEM(fns, i), args, nargsf, nullptr);
        if (!res) {
            found = -1;
            break;
        }
        found = PyObject_IsTrue(res);
        Py_DECREF(res);
    }
    Py_XDECREF(fns);
    Py_LeaveRecursiveCall();
    if (found < 0) return nullptr;
    return PyBool_FromLong(found);
}

PyObject *ChainedGetName(PyObject *, void *) {
    return Py_NewRef(gChainedName);
}
PyObject *ChainedGetQualname(PyObject *, void *) {
    return Py_NewRef(gChainedQualname);
}
PyObject *OrGetName(PyObject *, void *) {
    return Py_NewRef(gOrName);
}
PyObject *OrGetQualname(PyObject *, void *) {
    return Py_NewRef(gOrQualname);
}
PyObject *GetModuleName(PyObject *, void *) {
    return Py_NewRef(gModuleName);
}

PyObject *ChainedRepr(PyObject *self) {
    return PyUnicode_FromFormat("<function %U at %p>", gChainedQualname, self);
}
PyObject *OrRepr(PyObject *self) {
    return PyUnicode_FromFormat("<function %U at %p>", gOrQualname, self);
}

PyGetSetDef kChainedGetset[] = {
    {"__name__", ChainedGetName, nullptr, nullptr, nullptr},
    {"__qualname__", ChainedGetQualname, nullptr, nullptr, nullptr},
    {"__module__", GetModuleName, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyGetSetDef kOrGetset[] = {
    {"__name__", OrGetName, nullptr, nullptr, nullptr},
    {"__qualname__", OrGetQualname, nullptr, nullptr, nullptr},
    {"__module__", GetModuleName, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject gChainedType = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject gOrType = {PyVarObject_HEAD_INIT(nullptr, 0)};

// Both types are private: instances come only from the factories, so neither
// type is callable from Python nor published in the module.
int InitCallablesType(PyTypeObject *type, const char *name, PyGetSetDef *getset, reprfunc repr) {
    type->tp_name = name;
    type->tp_basicsize = sizeof(CallablesObject);
    type->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL |
                     Py_TPFLAGS_DISALLOW_INSTANTIATION;
    type->tp_vectorcall_offset = offsetof(CallablesObject, vectorcall);
    type->tp_call = PyVectorcall_Call;
    type->tp_dealloc = CallablesDealloc;
    type->tp_traverse = CallablesTraverse;
    type->tp_clear = CallablesClear;
    type->tp_getset = getset;
    type->tp_repr = repr;
    return PyType_Ready(type);
}

PyObject *NewCallables(PyTypeObject *type, vectorcallfunc call, PyObject *callables) {
    CallablesObject *obj = PyObject_GC_New(CallablesObject, type);
    if (!obj) return nullptr;
    obj->callables = Py_NewRef(callables);
    obj->vectorcall = call;
    PyObject_GC_Track(obj);
    return (PyObject *)obj;
}

// The positional arguments arrive as a fresh tuple, which the callable keeps.
PyObject *ChainSingleArgCallables(PyObject *, PyObject *args) {
    return NewCallables(&gChainedType, ChainedVectorcall, args);
}

PyObject *AnyTestCallableFromCallables(PyObject *, PyObject *args) {
    return NewCallables(&gOrType, OrVectorcall, args);
}

PyObject *AsUnicodeReplace(PyObject *module, PyObject *args, PyObject *kwargs) {
    static const char *kwlist[] = {"s", nullptr};
    PyObject *s;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:AsUnicodeReplace", (char **)kwlist, &s))
        return nullptr;
    if (!PyBytes_Check(s)) return Py_NewRef(s);
    // Looked up as a global on each call, so that a replaced `codecs` is used.
    PyObject *codecs = PyDict_GetItemWithError(PyModule_GetDict(module), gCodecsName);
    if (!codecs) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_NameError, "name '%U' is not defined", gCodecsName);
        return nullptr;
    }
    Py_INCREF(codecs);
    PyObject *decode = PyObject_GetAttr(codecs, gUtf8DecodeName);
    Py_DECREF(codecs);
    if (!decode) return nullptr;
    PyObject *res = PyObject_CallFunctionObjArgs(decode, s, gReplaceName, Py_True, nullptr);
    Py_DECREF(decode);
    if (!res) return nullptr;
    PyObject *text = PySequence_GetItem(res, 0);
    Py_DECREF(res);
    return text;
}

PyMethodDef kMethods[] = {
    {"ChainSingleArgCallables", ChainSingleArgCallables, METH_VARARGS,
     " Create a callable that takes one arg that calls the given callables\n"
     "    in the order they are specified, using the return value of one for the \n"
     "    argument of the next one and returning the return value of the final\n"
     "    callable.  Often used in cunjunction with the operator module to remove\n"
     "    bytecode overhead from repeated calls. "},
    {"AnyTestCallableFromCallables", AnyTestCallableFromCallables, METH_VARARGS,
     " Create a callable that returns the value of \n"
     "    any(c(*args) for c in callables) "},
    {"AsUnicodeReplace", (PyCFunction)(void (*)(void))AsUnicodeReplace,
     METH_VARARGS | METH_KEYWORDS,
     "Convert to unicode if bytes, replacing any errors with the replacement\n"
     "    character.  Encoding is assumed to be utf8 "},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "callhelpers",
    "Callables that chain or any-test other callables natively, and bytes to text\n"
    "with replacement characters.",
    -1,
    nullptr,
};

int InternNames() {
    struct {
        PyObject **slot;
        const char *text;
    } names[] = {
        {&gChainedName, "chained"},
        {&gChainedQualname, "ChainSingleArgCallables.<locals>.chained"},
        {&gOrName, "or_callable"},
        {&gOrQualname, "AnyTestCallableFromCallables.<locals>.or_callable"},
        {&gCodecsName, "codecs"},
        {&gUtf8DecodeName, "utf_8_decode"},
        {&gReplaceName, "replace"},
        {&gModuleName, "tarvutils.callhelpers"},
    };
    for (auto &n : names) {
        if (*n.slot) continue;
        *n.slot = PyUnicode_InternFromString(n.text);
        if (!*n.slot) return -1;
    }
    return 0;
}

}  // namespace

PyMODINIT_FUNC PyInit_callhelpers(void) {
    if (InternNames() < 0) return nullptr;
    if (InitCallablesType(&gChainedType, "tarvutils.callhelpers.chained", kChainedGetset,
                          ChainedRepr) < 0 ||
        InitCallablesType(&gOrType, "tarvutils.callhelpers.or_callable", kOrGetset, OrRepr) < 0)
        return nullptr;
    PyObject *module = PyModule_Create(&kModule);
    if (!module) return nullptr;
    // `codecs` first, then the functions: the order of the module's globals.
    PyObject *codecs = PyImport_ImportModule("codecs");
    if (!codecs || PyModule_AddObjectRef(module, "codecs", codecs) < 0 ||
        PyModule_AddFunctions(module, kMethods) < 0) {
        Py_XDECREF(codecs);
        Py_DECREF(module);
        return nullptr;
    }
    Py_DECREF(codecs);
    return module;
}
