// Function objects of the binding runtime: argument parsing from a Python
// parameter list, binding as methods, and the introspection attributes.
#include "pyrt/pyrt.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// The parsed parameter list of one PyRtFunctionDef (kept for the life of the
// process, like the definition itself).
struct PyRtSignature {
    // Indexes into names, required and keywords all agree. The slots run positional-only, then
    // positional-or-keyword, then keyword-only, so one index p tells the kind of a parameter by
    // comparison with posonly and maxpos.
    int nparams = 0;  // names, excluding "/" and "*"
    int minpos = 0;   // required positional parameters
    int maxpos = 0;   // positional parameters (before "*")
    int posonly = 0;  // parameters before "/"
    int minkw = 0;    // required keyword-only parameters
    bool varargs = false;
    int varargs_index = 0;  // the slot of the *args tuple: named parameters before it
    bool varkw = false;
    std::vector<std::string> names;
    std::vector<bool> required;
    std::vector<PyObject *> keywords;  // interned names; null for positional-only
};

// Splits a parameter list at top-level commas.
static std::vector<std::string> SplitParams(const char *text) {
    std::vector<std::string> parts;
    std::string cur;
    // Commas inside brackets or quotes belong to a default or an annotation. "a, b=(1, 2)" gives
    // "a" and "b=(1, 2)", because depth is 1 at the second comma.
    int depth = 0;
    char quote = 0;
    for (const char *p = text; *p; ++p) {
        char c = *p;
        if (quote) {
            // An escaped character is copied together with its backslash, so a \' inside a string
            // does not end the string. The p[1] test keeps a trailing backslash from stepping over
            // the terminating null.
            if (c == '\\' && p[1]) {
                cur += c;
                c = *++p;
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ',' && depth == 0) {
            parts.push_back(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    // The last parameter has no comma after it, so it is still in cur when the loop ends.
    parts.push_back(cur);
    std::vector<std::string> out;
    for (std::string &s : parts) {
        size_t b = s.find_first_not_of(" \t\n");
        size_t e = s.find_last_not_of(" \t\n");
        // Blank parts are dropped: an empty list gives no parameters and a trailing comma adds
        // none. Each item returned therefore has at least one character, which ParseSignature
        // needs when it reads item[0].
        if (b != std::string::npos) out.push_back(s.substr(b, e - b + 1));
    }
    return out;
}

// Walks the items once and counts as it goes. For "a, b=1, *, c" the result is nparams 3, minpos
// 1, maxpos 2 and minkw 1. The counts drive UnpackArgs and the short path of CallImpl, so they
// must stay consistent with names and required. The caller owns the result.
static PyRtSignature *ParseSignature(const PyRtFunctionDef *def) {
    PyRtSignature *sig = new PyRtSignature();
    bool kwonly = false;
    int posonly_marker = -1;
    for (const std::string &item : SplitParams(def->params ? def->params : "")) {
        if (item == "/") {
            // The parameters counted so far are the positional-only ones: "a, b, /, c" gives 2.
            posonly_marker = sig->nparams;
            continue;
        }
        if (item == "*") {
            kwonly = true;
            continue;
        }
        // This test has to come before the one for a single star, which would also match "**kw".
        if (item.compare(0, 2, "**") == 0) {
            sig->varkw = true;
            continue;
        }
        if (item[0] == '*') {
            sig->varargs = true;
            // The tuple's place is the number of names before it. The tuple is not counted in
            // nparams and has no entry in names; CallWithSlots makes room for it later.
            sig->varargs_index = sig->nparams;
            kwonly = true;
            continue;
        }
        // The name ends at the annotation or the default, whichever comes first: "x: int = 3"
        // gives "x". For "x = 3" the cut leaves "x ", hence the trimming of blanks that follows.
        size_t stop = item.find_first_of("=:");
        std::string name = item.substr(0, stop);
        while (!name.empty() && name.back() == ' ') name.pop_back();
        bool has_default = item.find('=') != std::string::npos;
        sig->names.push_back(name);
        sig->required.push_back(!has_default);
        ++sig->nparams;
        if (kwonly) {
            if (!has_default) ++sig->minkw;
        } else {
            ++sig->maxpos;
            // Takes the position of the last parameter without a default, so every required
            // positional parameter has an index below minpos. UnpackArgs and CallImpl rely on this
            // when they skip the check of single slots.
            if (!has_default) sig->minpos = sig->maxpos;
        }
    }
    sig->posonly = posonly_marker < 0 ? 0 : posonly_marker;
    return sig;
}

// Interned keyword names, made when the first function of a definition is.
static int InternKeywords(PyRtSignature *sig) {
    // A filled list means the work is done, so repeated calls are cheap. A signature without
    // parameters has nothing to intern and also ends here.
    if (!sig->keywords.empty() || sig->nparams == 0) return 0;
    for (int i = 0; i < sig->nparams; ++i) {
        PyObject *name = nullptr;
        // Positional-only parameters get a null entry instead of being left out, which keeps
        // keywords[i] in step with names[i]. KeywordIndex starts at posonly and so never touches
        // the null entries.
        if (i >= sig->posonly) {
            name = PyUnicode_InternFromString(sig->names[i].c_str());
            if (!name) return -1;
        }
        sig->keywords.push_back(name);  // kept for the life of the process
    }
    return 0;
}

// TypeError "f() takes exactly|at least|at most N positional argument(s) (M given)".
static void RaiseArgCount(const char *fname, const char *how, Py_ssize_t expected,
                          Py_ssize_t given) {
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 fname, how, expected, expected == 1 ? "" : "s", given);
}

static int KeywordIndex(const PyRtSignature *sig, PyObject *key) {
    // Keyword names in compiled calls are normally interned, so comparing pointers usually finds
    // the match. The second loop compares text, for keys built at run time. Positional-only names
    // are outside both loops, so passing one by keyword is reported as unexpected.
    for (int i = sig->posonly; i < sig->nparams; ++i)
        if (sig->keywords[i] == key) return i;
    for (int i = sig->posonly; i < sig->nparams; ++i)
        if (PyUnicode_Compare(sig->keywords[i], key) == 0) return i;
    return -1;
}

// The index of the parameter a keyword argument fills, or -1 with TypeError.
// The value is read only after this succeeds: callers without parameters
// have no argument vector.
static int KeywordSlot(const PyRtSignature *sig, const char *fname, int given, PyObject *key,
                       PyObject *const *out) {
    // Keys of a ** dictionary can be any object, and the text comparison in KeywordIndex needs a
    // string.
    if (!PyUnicode_Check(key)) {
        PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", fname);
        return -1;
    }
    int index = KeywordIndex(sig, key);
    if (index < 0) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", fname, key);
        return -1;
    }
    // A slot that is already set was filled by a positional argument or by an earlier keyword.
    // This works only because UnpackArgs sets the remaining slots to null before it looks at
    // keywords.
    if (out[index]) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for %sargument '%U'", fname,
                     given == PYRT_GIVEN_PYTHON ? "" : "keyword ", key);
        return -1;
    }
    return index;
}

// The interpreter's "f() takes 2 positional arguments but 3 were given".
static void RaiseTooManyPython(const PyRtSignature *sig, const char *fname, Py_ssize_t given) {
    // The longer form needs at most 32 bytes: 9 for the words and blanks, 11 for each int and one
    // for the null.
    char count[64];
    if (sig->minpos == sig->maxpos)
        snprintf(count, sizeof count, "%d", sig->maxpos);
    else
        snprintf(count, sizeof count, "from %d to %d", sig->minpos, sig->maxpos);
    // The singular is used only for a fixed count of one: "takes 1 positional argument but 2 were
    // given", but "takes from 0 to 1 positional arguments but 2 were given".
    PyErr_Format(PyExc_TypeError, "%s() takes %s positional argument%s but %zd %s given", fname,
                 count, sig->maxpos == 1 && sig->minpos == sig->maxpos ? "" : "s", given,
                 given == 1 ? "was" : "were");
}

// The interpreter's "f() missing 2 required positional arguments: 'a' and
// 'b'" for the parameters of one kind (positional, else keyword-only) left unset.
static void RaiseMissingPython(const PyRtSignature *sig, const char *fname, PyObject *const *out) {
    std::vector<int> missing;
    bool positional = false;
    for (int p = 0; p < sig->maxpos; ++p)
        if (!out[p] && sig->required[p]) missing.push_back(p);
    // Keyword-only parameters are collected only when no positional one is missing, so one message
    // never mixes the two kinds.
    positional = !missing.empty();
    for (int p = sig->maxpos; !positional && p < sig->nparams; ++p)
        if (!out[p] && sig->required[p]) missing.push_back(p);
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i) {
        // Two names give "'a' and 'b'", three give "'a', 'b', and 'c'".
        if (i > 0)
            names += missing.size() == 2 ? " and " : (i + 1 == missing.size() ? ", and " : ", ");
        names += "'" + sig->names[missing[i]] + "'";
    }
    PyErr_Format(PyExc_TypeError, "%s() missing %zd required %s argument%s: %s", fname,
                 missing.size(), positional ? "positional" : "keyword-only",
                 missing.size() == 1 ? "" : "s", names.c_str());
}

// Fills out[0..nparams) from positional arguments and the keywords of a
// vectorcall (`kwnames`, values after the positional ones) or of a dict,
// NULL for parameters not given. `given` is a PyRtGivenCount.
static int UnpackArgs(const PyRtSignature *sig, const char *fname, int given, PyObject *const *args,
                      Py_ssize_t nargs, PyObject *kwnames, PyObject *kwdict, PyObject **out) {
    // With *args there is no upper limit; otherwise a surplus is an error before any slot is
    // written.
    if (nargs > sig->maxpos && !sig->varargs) {
        if (given == PYRT_GIVEN_PYTHON)
            RaiseTooManyPython(sig, fname, nargs);
        else
            RaiseArgCount(fname, sig->minpos == sig->maxpos ? "exactly" : "at most", sig->maxpos,
                          nargs);
        return -1;
    }
    // Extra positional arguments of a *args function are the caller's to take.
    Py_ssize_t npos = nargs < sig->maxpos ? nargs : sig->maxpos;
    Py_ssize_t i = 0;
    // The slots hold borrowed references: nothing is retained here, and the caller's argument
    // vector or dictionary must keep the objects alive while out is in use.
    for (; i < npos; ++i) out[i] = args[i];
    // The nulls mark parameters as not given, both for the duplicate test in KeywordSlot and for
    // the search for missing ones below.
    for (; i < sig->nparams; ++i) out[i] = nullptr;
    Py_ssize_t nkw = 0;
    if (kwnames) {
        nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            int index = KeywordSlot(sig, fname, given, PyTuple_GET_ITEM(kwnames, k), out);
            if (index < 0) return -1;
            // In a vectorcall the keyword values follow the positional ones. With nargs 2, the
            // first keyword's value is args[2]. The full nargs counts here, not npos, since
            // surplus *args values lie in between.
            out[index] = args[nargs + k];
        }
    } else if (kwdict) {
        nkw = PyDict_GET_SIZE(kwdict);
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwdict, &pos, &key, &value)) {
            int index = KeywordSlot(sig, fname, given, key, out);
            if (index < 0) return -1;
            out[index] = value;
        }
    }
    // Without keywords, minpos positional arguments cover every required positional parameter, and
    // minkw 0 says no keyword-only one is needed. In the other cases each slot has to be checked.
    if (nkw == 0 && nargs >= sig->minpos && sig->minkw == 0) return 0;
    for (int p = 0; p < sig->nparams; ++p) {
        if (out[p] || !sig->required[p]) continue;
        // The count reported depends on `given`. For f(a, b) called as f(a=1), the first unset
        // parameter is b with p = 1, so the default message says "(1 given)", while
        // PYRT_GIVEN_POSITIONAL reports nargs and says "(0 given)". The interpreter style lists
        // the missing names instead.
        if (given == PYRT_GIVEN_PYTHON)
            RaiseMissingPython(sig, fname, out);
        else if (p < sig->maxpos)
            RaiseArgCount(fname,
                          sig->minpos == sig->maxpos && !sig->varargs ? "exactly" : "at least",
                          sig->minpos, given == PYRT_GIVEN_POSITIONAL ? nargs : p);
        else
            PyErr_Format(PyExc_TypeError, "%s() needs keyword-only argument %s", fname,
                         sig->names[p].c_str());
        // The first missing parameter ends the search, so exactly one exception is set.
        return -1;
    }
    return 0;
}

int PyRt_UnpackArgs(const char *fname, const char *params, PyObject *const *args, Py_ssize_t nargs,
                    PyObject *kwnames, PyObject **out, PyRtSignature **cache) {
    return PyRt_UnpackArgsGiven(fname, params, PYRT_GIVEN_FIRST_UNSET, args, nargs, kwnames, out,
                                cache);
}

// Parses params on the first call and reuses *cache afterwards. The cache is not checked against
// params, so each parameter list needs a cache pointer of its own that starts out null.
int PyRt_UnpackArgsGiven(const char *fname, const char *params, int given, PyObject *const *args,
                         Py_ssize_t nargs, PyObject *kwnames, PyObject **out,
                         PyRtSignature **cache) {
    PYRT_CPP_GUARD_BEGIN
    if (!*cache) {
        // ParseSignature takes a definition, so name and list are wrapped in a temporary one. It
        // may go out of scope because the signature holds its own copies of the names.
        PyRtFunctionDef def = {
            fname,  params, nullptr, PYRT_FASTCALL, nullptr, nullptr, PYRT_GIVEN_FIRST_UNSET,
            nullptr};
        PyRtSignature *sig = ParseSignature(&def);
        // On failure *cache stays null, so the next call parses again instead of using a signature
        // with incomplete keywords.
        if (InternKeywords(sig) < 0) {
            delete sig;
            return -1;
        }
        *cache = sig;
    }
    return UnpackArgs(*cache, fname, given, args, nargs, kwnames, nullptr, out);
    PYRT_CPP_GUARD_END(-1)
}

// The parsed list of a spec: positional-or-keyword names, the first
// nrequired without a default.
static const PyRtSignature *SpecSignature(const PyRtArgSpec *spec) {
    // Specs without parameters share this one empty signature. Their cache pointer is not read and
    // may be null, which PyRt_NoArgsSlow depends on.
    static PyRtSignature none;
    if (spec->nparams == 0) return &none;
    PyRtSignature **cache = spec->cache;
    if (*cache) return *cache;
    PyRtSignature *sig = new PyRtSignature();
    // A spec can express neither keyword-only nor *args parameters, so all its names are
    // positional and minkw, posonly and varargs keep their zero defaults.
    sig->nparams = sig->maxpos = spec->nparams;
    sig->minpos = spec->nrequired;
    for (int i = 0; i < spec->nparams; ++i) {
        sig->names.push_back(spec->names[i]);
        sig->required.push_back(i < spec->nrequired);
    }
    if (InternKeywords(sig) < 0) {
        delete sig;
        return nullptr;
    }
    *cache = sig;
    return sig;
}

// Joins the two calling forms: at most one of kwnames (vectorcall) and kwdict (tuple and
// dictionary) is used, as UnpackArgs looks at kwdict only when kwnames is null.
static int ParseWithSpec(const PyRtArgSpec *spec, PyObject *const *args, Py_ssize_t nargs,
                         PyObject *kwnames, PyObject *kwdict, PyObject **out) {
    PYRT_CPP_GUARD_BEGIN
    const PyRtSignature *sig = SpecSignature(spec);
    if (!sig) return -1;
    return UnpackArgs(sig, spec->fname, spec->given, args, nargs, kwnames, kwdict, out);
    PYRT_CPP_GUARD_END(-1)
}

int PyRt_ParseArgsSlow(const PyRtArgSpec *spec, PyObject *const *args, Py_ssize_t nargs,
                       PyObject *kwnames, PyObject **out) {
    return ParseWithSpec(spec, args, nargs, kwnames, nullptr, out);
}

int PyRt_ParseInitArgs(const PyRtArgSpec *spec, PyObject *args, PyObject *kwds, PyObject **out) {
    // An empty dictionary is treated as no keywords at all.
    if (kwds && PyDict_GET_SIZE(kwds) == 0) kwds = nullptr;
    // The address of the first tuple item serves as the argument vector, so out borrows from the
    // tuple and the dictionary, and both must outlive its use.
    return ParseWithSpec(spec, &PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args), nullptr, kwds,
                         out);
}

// Returns 0 for an empty call and otherwise raises the fitting TypeError: two arguments give "f()
// takes exactly 0 positional arguments (2 given)". The null argument vector and null out are never
// dereferenced, because there are no slots to fill and any keyword is refused before its value is
// read.
int PyRt_NoArgsSlow(const char *fname, Py_ssize_t nargs, PyObject *kwnames) {
    const PyRtArgSpec spec = {fname, nullptr, 0, 0, PYRT_GIVEN_FIRST_UNSET, nullptr};
    return ParseWithSpec(&spec, nullptr, nargs, kwnames, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// The function object

struct PyRtFunction {
    // The interpreter finds this pointer through tp_vectorcall_offset. NewFunction chooses it:
    // Method_Vectorcall when there is an owner, else Function_Vectorcall.
    PyObject_HEAD vectorcallfunc vectorcall;
    // Not owned: the row must outlive the function object, whose deallocation leaves it alone.
    PyRtFunctionDef *def;
    PyObject *self;       // module of a module function, else null
    PyTypeObject *owner;  // class of a method, else null
    PyObject *name;
    PyObject *qualname;
    PyObject *module;
    PyObject *dict;
    PyObject *weakrefs;
    PyObject *code;  // made on first use, with the two below
    PyObject *defaults;
    PyObject *kwdefaults;
};

// Module functions do not bind when stored in a class, like built-in ones.
PyTypeObject PyRtFunction_Type = {PyVarObject_HEAD_INIT(&PyType_Type, 0) "pyrt_function"};
// Methods bind to instances; the method-descriptor flag lets the interpreter
// call them without making a bound method.
static PyTypeObject PyRtMethod_Type = {PyVarObject_HEAD_INIT(&PyType_Type, 0) "pyrt_method"};
// Class methods bind to the class, also when looked up on an instance.
static PyTypeObject PyRtClassMethod_Type = {
    PyVarObject_HEAD_INIT(&PyType_Type, 0) "pyrt_classmethod"};

// Calls a PYRT_ARGS or PYRT_ARGS_CLOSURE implementation with its slots; the
// *args tuple goes into its own slot among the named ones.
static PyObject *CallWithSlots(PyRtFunctionDef *def, PyObject *self, PyObject **buf,
                               PyObject *const *args, Py_ssize_t nargs) {
    PyRtSignature *sig = def->sig;
    PyObject *varargs = nullptr;
    if (sig->varargs) {
        // With maxpos 1 and three arguments, extra is 2 and the tuple gets args[1] and args[2].
        // Without a surplus the implementation still receives a tuple, an empty one.
        Py_ssize_t extra = nargs > sig->maxpos ? nargs - sig->maxpos : 0;
        varargs = PyTuple_New(extra);
        if (!varargs) return nullptr;
        for (Py_ssize_t i = 0; i < extra; ++i)
            PyTuple_SET_ITEM(varargs, i, Py_NewRef(args[sig->maxpos + i]));
        // Named parameters after *args move up by one, from the top down so that none is
        // overwritten. For "a, *args, k" the index is 1: k goes from buf[1] to buf[2] and the
        // tuple takes buf[1]. buf therefore needs nparams + 1 slots.
        for (int i = sig->nparams; i > sig->varargs_index; --i) buf[i] = buf[i - 1];
        buf[sig->varargs_index] = varargs;
    }
    PyObject *r = def->kind == PYRT_ARGS_CLOSURE
                      ? reinterpret_cast<PyRtClosureImpl>(def->impl)(self, buf, def->closure)
                      : reinterpret_cast<PyRtArgsImpl>(def->impl)(self, buf);
    // The tuple lives only for the call. An implementation that wants to keep it, or any other
    // slot, must take its own reference.
    Py_XDECREF(varargs);
    return r;
}

// The slots of a call are a few pointers: copied inline, never through
// memcpy/memset, whose library calls cost more than the whole call here
// (some 130 ns a call with two or more arguments, as measured here).
#if defined(__GNUC__) && !defined(__clang__)
#define PYRT_INLINE_COPIES __attribute__((optimize("no-tree-loop-distribute-patterns")))
#else
#define PYRT_INLINE_COPIES
#endif
// The common end of all calls that go through a row. A PYRT_FASTCALL implementation gets the raw
// vector and does its own parsing; the other kinds get filled slots. For those, def->sig must
// already be set, which ReadySignature does in NewFunction and PyRt_CallRow.
PYRT_INLINE_COPIES static PyObject *CallImpl(PyRtFunctionDef *def, PyObject *self,
                                             PyObject *const *args, Py_ssize_t nargs,
                                             PyObject *kwnames) {
    PYRT_CPP_GUARD_BEGIN
    if (def->kind == PYRT_FASTCALL)
        return reinterpret_cast<PyRtFastImpl>(def->impl)(self, args, nargs, kwnames);
    PyRtSignature *sig = def->sig;
    // One slot more than the limit enforced by ReadySignature, for the *args tuple that
    // CallWithSlots inserts.
    PyObject *buf[PYRT_MAX_ARGS + 1];
    // Calls that cannot fail fill the slots right here, with the same result UnpackArgs would
    // give. The condition must match the rules there: no keywords, enough but not too many
    // positional arguments, and no required keyword-only parameter.
    if (!kwnames && nargs >= sig->minpos && (nargs <= sig->maxpos || sig->varargs) &&
        sig->minkw == 0) {
        Py_ssize_t npos = nargs < sig->maxpos ? nargs : sig->maxpos;
        Py_ssize_t i = 0;
        for (; i < npos; ++i) buf[i] = args[i];
        for (; i < sig->nparams; ++i) buf[i] = nullptr;
    } else if (UnpackArgs(sig, def->name, def->given, args, nargs, kwnames, nullptr, buf) < 0) {
        return nullptr;
    }
    return CallWithSlots(def, self, buf, args, nargs);
    PYRT_CPP_GUARD_END(nullptr)
}

static PyObject *Function_Vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf,
                                     PyObject *kwnames) {
    PyRtFunction *f = reinterpret_cast<PyRtFunction *>(callable);
    // nargsf can carry the vectorcall offset flag in its top bit, so it has to be reduced to the
    // plain count before use.
    return CallImpl(f->def, f->self, args, PyVectorcall_NARGS(nargsf), kwnames);
}

// A method gets its instance as args[0]; a class method its class (the
// owner or a subclass of it).
static PyObject *Method_Vectorcall(PyObject *callable, PyObject *const *args, size_t nargsf,
                                   PyObject *kwnames) {
    PyRtFunction *f = reinterpret_cast<PyRtFunction *>(callable);
    Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
    // A call such as Cls.method(x=1) has keywords only, so there is no args[0] to take the
    // instance from.
    if (nargs < 1) {
        PyErr_Format(PyExc_TypeError, "unbound method %U() needs an argument", f->qualname);
        return nullptr;
    }
    PyObject *self = args[0];
    // The implementation receives self as a bare object pointer, so the type must be checked
    // before the call. An unbound call like Cls.method(other) can pass any object. A class method
    // checks that it got a class, and then that it is the owner or derives from it.
    if (Py_IS_TYPE(callable, &PyRtClassMethod_Type)) {
        if (!PyType_Check(self) ||
            !PyType_IsSubtype(reinterpret_cast<PyTypeObject *>(self), f->owner)) {
            PyErr_Format(PyExc_TypeError, "descriptor '%U' for type '%.100s' doesn't apply to %R",
                         f->name, f->owner->tp_name, self);
            return nullptr;
        }
    } else if (!PyObject_TypeCheck(self, f->owner)) {
        PyErr_Format(PyExc_TypeError,
                     "descriptor '%U' for '%.100s' objects doesn't apply to a '%.100s' object",
                     f->name, f->owner->tp_name, Py_TYPE(self)->tp_name);
        return nullptr;
    }
    // Dropping the first argument shifts vector and count together: (args + 1) + (nargs - 1) is
    // still args + nargs, so the keyword values are found at the same place.
    return CallImpl(f->def, self, args + 1, nargs - 1, kwnames);
}

// `self` is reported because a module and its functions refer to each other: the module's
// dictionary holds the function, which holds the module.
static int Function_Traverse(PyRtFunction *f, visitproc visit, void *arg) {
    Py_VISIT(f->self);
    Py_VISIT(f->dict);
    Py_VISIT(f->code);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    return 0;
}

// Keeps `self`: a function called while its cycle is torn down still gets its
// module (the module's own clearing breaks that cycle).
static int Function_Clear(PyRtFunction *f) {
    Py_CLEAR(f->dict);
    Py_CLEAR(f->code);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    return 0;
}

static void Function_Dealloc(PyRtFunction *f) {
    // Untracking comes first, so the collector cannot visit the object while its fields are being
    // released.
    PyObject_GC_UnTrack(f);
    // Weak references are cleared while the object is still whole, since their callbacks can run
    // Python code.
    if (f->weakrefs) PyObject_ClearWeakRefs(reinterpret_cast<PyObject *>(f));
    Function_Clear(f);
    // These are the references Function_Clear leaves in place. They can be null when NewFunction
    // gave up halfway, hence the X forms.
    Py_XDECREF(f->self);
    Py_XDECREF(f->name);
    Py_XDECREF(f->qualname);
    Py_XDECREF(f->module);
    Py_XDECREF(reinterpret_cast<PyObject *>(f->owner));
    PyObject_GC_Del(f);
}

static PyObject *Function_Repr(PyRtFunction *f) {
    return PyUnicode_FromFormat("<function %U>", f->qualname);
}

static PyObject *Method_DescrGet(PyObject *self, PyObject *obj, PyObject *) {
    // A look-up on the class passes no instance and gives the function itself, which then expects
    // the instance as its first argument.
    if (!obj || obj == Py_None) return Py_NewRef(self);
    return PyMethod_New(self, obj);
}

static PyObject *ClassMethod_DescrGet(PyObject *self, PyObject *obj, PyObject *type) {
    // The type may be left out when __get__ is called by hand; the class of the instance then
    // takes its place. Either way a class ends up as args[0] in Method_Vectorcall.
    if (!type) type = reinterpret_cast<PyObject *>(Py_TYPE(obj));
    return PyMethod_New(self, type);
}

// Compiles "def name(params): pass" once to give __code__ and the defaults.
static int MakeIntrospection(PyRtFunction *f) {
    // A set code object marks all three fields as made; defaults and kwdefaults may rightly stay
    // null.
    if (f->code) return 0;
    std::string src = "def ";
    src += f->def->name;
    src += "(";
    if (f->owner) {
        src += Py_IS_TYPE(f, &PyRtClassMethod_Type) ? "cls" : "self";
        // The comma is added only when parameters follow. A method m with "a, b=1" becomes "def
        // m(self, a, b=1): pass", and one without parameters "def m(self): pass".
        if (f->def->params && *f->def->params) src += ", ";
    }
    if (f->def->params) src += f->def->params;
    src += "): pass\n";
    PyObject *ns = PyDict_New();
    if (!ns) return -1;
    // These are declared before the first goto, because C++ does not allow a jump past an
    // initialisation into its scope.
    int rc = -1;
    PyObject *res = nullptr, *fn = nullptr;
    // Default values are evaluated when the def runs, and this namespace offers them the builtins
    // only. A default that names anything else raises NameError when an attribute such as __code__
    // is read.
    if (PyDict_SetItemString(ns, "__builtins__", PyEval_GetBuiltins()) < 0) goto done;
    res = PyRun_String(src.c_str(), Py_file_input, ns, ns);
    if (!res) goto done;
    // Borrowed from ns, so the parts needed are retained below before ns is released.
    fn = PyDict_GetItemString(ns, f->def->name);
    if (!fn || !PyFunction_Check(fn)) {
        PyErr_SetString(PyExc_SystemError, "bad parameter list");
        goto done;
    }
    f->code = Py_NewRef(PyFunction_GET_CODE(fn));
    f->defaults = Py_XNewRef(PyFunction_GET_DEFAULTS(fn));
    f->kwdefaults = Py_XNewRef(PyFunction_GET_KW_DEFAULTS(fn));
    rc = 0;
done:
    Py_XDECREF(res);
    Py_DECREF(ns);
    return rc;
}

static PyObject *Function_GetCode(PyRtFunction *f, void *) {
    if (MakeIntrospection(f) < 0) return nullptr;
    return Py_NewRef(f->code);
}

static PyObject *Function_GetDefaults(PyRtFunction *f, void *) {
    if (MakeIntrospection(f) < 0) return nullptr;
    // None stands for no defaults, as on ordinary Python functions.
    return Py_NewRef(f->defaults ? f->defaults : Py_None);
}

static PyObject *Function_GetKwDefaults(PyRtFunction *f, void *) {
    if (MakeIntrospection(f) < 0) return nullptr;
    return Py_NewRef(f->kwdefaults ? f->kwdefaults : Py_None);
}

static PyObject *Function_GetName(PyRtFunction *f, void *) {
    return Py_NewRef(f->name);
}
static PyObject *Function_GetQualname(PyRtFunction *f, void *) {
    return Py_NewRef(f->qualname);
}
static PyObject *Function_GetModule(PyRtFunction *f, void *) {
    return Py_NewRef(f->module ? f->module : Py_None);
}
static PyObject *Function_GetSelf(PyRtFunction *f, void *) {
    return Py_NewRef(f->self ? f->self : Py_None);
}
static PyObject *Function_GetDoc(PyRtFunction *f, void *) {
    if (!f->def->doc) Py_RETURN_NONE;
    return PyUnicode_FromString(f->def->doc);
}
static PyObject *Function_GetAnnotations(PyRtFunction *, void *) {
    // A new empty dictionary each time, so changes a caller makes to it are not kept.
    return PyDict_New();
}

// Functions pickle by reference, found again by module and qualified name.
static PyObject *Function_Reduce(PyObject *self, PyObject *) {
    // Pickle takes a string returned by __reduce__ as the name of a global object, so no state of
    // the function is stored.
    return Py_NewRef(reinterpret_cast<PyRtFunction *>(self)->qualname);
}

static PyMethodDef Function_Methods[] = {
    {"__reduce__", Function_Reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Entries without a setter are read-only; __dict__ is the one that can be assigned.
static PyGetSetDef Function_GetSet[] = {
    {"__name__", reinterpret_cast<getter>(Function_GetName), nullptr, nullptr, nullptr},
    {"__qualname__", reinterpret_cast<getter>(Function_GetQualname), nullptr, nullptr, nullptr},
    {"__module__", reinterpret_cast<getter>(Function_GetModule), nullptr, nullptr, nullptr},
    {"__doc__", reinterpret_cast<getter>(Function_GetDoc), nullptr, nullptr, nullptr},
    {"__self__", reinterpret_cast<getter>(Function_GetSelf), nullptr, nullptr, nullptr},
    {"__code__", reinterpret_cast<getter>(Function_GetCode), nullptr, nullptr, nullptr},
    {"__defaults__", reinterpret_cast<getter>(Function_GetDefaults), nullptr, nullptr, nullptr},
    {"__kwdefaults__", reinterpret_cast<getter>(Function_GetKwDefaults), nullptr, nullptr, nullptr},
    {"__annotations__", reinterpret_cast<getter>(Function_GetAnnotations), nullptr, nullptr,
     nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

enum FunctionKind { kModuleFunction, kMethod, kClassMethod };

static int ReadyFunctionType(PyTypeObject *t, FunctionKind kind) {
    // NewFunction comes through here for each function it makes, so a type that is ready must be
    // left untouched.
    if (t->tp_flags & Py_TPFLAGS_READY) return 0;
    t->tp_basicsize = sizeof(PyRtFunction);
    t->tp_dealloc = reinterpret_cast<destructor>(Function_Dealloc);
    t->tp_vectorcall_offset = offsetof(PyRtFunction, vectorcall);
    t->tp_repr = reinterpret_cast<reprfunc>(Function_Repr);
    t->tp_call = PyVectorcall_Call;
    t->tp_getattro = PyObject_GenericGetAttr;
    t->tp_setattro = PyObject_GenericSetAttr;
    // Assigned whole, so it must precede the method-descriptor flag that is added below.
    t->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL;
    t->tp_traverse = reinterpret_cast<traverseproc>(Function_Traverse);
    t->tp_clear = reinterpret_cast<inquiry>(Function_Clear);
    t->tp_getset = Function_GetSet;
    t->tp_methods = Function_Methods;
    t->tp_dictoffset = offsetof(PyRtFunction, dict);
    t->tp_weaklistoffset = offsetof(PyRtFunction, weakrefs);
    if (kind == kMethod) {
        // The flag is for instance methods only. It makes the interpreter pass the instance as
        // args[0], whereas a class method needs the class there.
        t->tp_flags |= Py_TPFLAGS_METHOD_DESCRIPTOR;
        t->tp_descr_get = Method_DescrGet;
    } else if (kind == kClassMethod) {
        t->tp_descr_get = ClassMethod_DescrGet;
    }
    // PyType_Ready derives inherited slots and the type's dictionary from the fields above, so it
    // has to come last.
    return PyType_Ready(t);
}

static int ReadyFunctionTypes() {
    if (ReadyFunctionType(&PyRtFunction_Type, kModuleFunction) < 0 ||
        ReadyFunctionType(&PyRtMethod_Type, kMethod) < 0)
        return -1;
    return ReadyFunctionType(&PyRtClassMethod_Type, kClassMethod);
}

// Parses a row's parameter list once.
static int ReadySignature(PyRtFunctionDef *def) {
    if (def->sig) return 0;
    def->sig = ParseSignature(def);
    if (InternKeywords(def->sig) < 0) return -1;
    // The slots have no place for unknown keywords, so a "**" parameter is possible only for
    // PYRT_FASTCALL rows, which receive kwnames themselves. The limit on nparams keeps every write
    // within the fixed buffer of CallImpl.
    if (def->kind != PYRT_FASTCALL && (def->sig->varkw || def->sig->nparams > PYRT_MAX_ARGS)) {
        PyErr_Format(PyExc_SystemError, "%s: parameter list unsupported for PYRT_ARGS", def->name);
        return -1;
    }
    return 0;
}

// Calls a row without a function object, parsing its list on first use. The type check of
// Method_Vectorcall is not on this path, so the caller must pass a self that suits the
// implementation.
PyObject *PyRt_CallRow(PyRtFunctionDef *def, PyObject *self, PyObject *const *args,
                       Py_ssize_t nargs, PyObject *kwnames) {
    if (!def->sig) {
        PYRT_CPP_GUARD_BEGIN
        if (ReadySignature(def) < 0) return nullptr;
        PYRT_CPP_GUARD_END(nullptr)
    }
    return CallImpl(def, self, args, nargs, kwnames);
}

static PyObject *NewFunction(PyRtFunctionDef *def, PyObject *self, PyTypeObject *owner,
                             PyObject *module_name, bool class_method = false) {
    if (ReadyFunctionTypes() < 0) return nullptr;
    // Such a row takes its arguments through the interpreter's own descriptor, which AddMethods
    // makes with NewDescriptor.
    if (def->kind == PYRT_DESCRIPTOR) {
        PyErr_Format(PyExc_SystemError, "%s: a descriptor row makes methods only", def->name);
        return nullptr;
    }
    if (ReadySignature(def) < 0) return nullptr;
    PyTypeObject *ftype = class_method ? &PyRtClassMethod_Type
                          : owner      ? &PyRtMethod_Type
                                       : &PyRtFunction_Type;
    // The fields after the object header are not initialised by this call. Each must be set before
    // PyObject_GC_Track, as the collector may then traverse the object.
    PyRtFunction *f = PyObject_GC_New(PyRtFunction, ftype);
    if (!f) return nullptr;
    f->vectorcall = owner ? Method_Vectorcall : Function_Vectorcall;
    f->def = def;
    f->self = Py_XNewRef(self);
    f->owner = reinterpret_cast<PyTypeObject *>(Py_XNewRef(reinterpret_cast<PyObject *>(owner)));
    f->name = PyUnicode_InternFromString(def->name);
    if (owner) {
        // tp_name of a static type includes the module: "pkg.mod.Cls" with method m gives the
        // qualified name "Cls.m". Without a dot the whole name is used.
        const char *dot = strrchr(owner->tp_name, '.');
        f->qualname = PyUnicode_FromFormat("%s.%s", dot ? dot + 1 : owner->tp_name, def->name);
    } else {
        f->qualname = Py_XNewRef(f->name);
    }
    f->module = Py_XNewRef(module_name);
    f->dict = nullptr;
    f->weakrefs = nullptr;
    f->code = f->defaults = f->kwdefaults = nullptr;
    PyObject_GC_Track(f);
    // Checked only now, when every field has a value, so that the ordinary deallocation can
    // release an object whose name is missing.
    if (!f->name || !f->qualname) {
        Py_DECREF(f);
        return nullptr;
    }
    return reinterpret_cast<PyObject *>(f);
}

PyObject *PyRt_NewFunction(PyRtFunctionDef *def, PyObject *self, PyObject *module_name) {
    PYRT_CPP_GUARD_BEGIN
    return NewFunction(def, self, nullptr, module_name);
    PYRT_CPP_GUARD_END(nullptr)
}

// Makes each function with the module as its self. The table ends at the row with a null name. On
// failure the functions added so far stay in the module.
int PyRt_AddFunctions(PyObject *module, PyRtFunctionDef *defs) {
    PyObject *modname = PyModule_GetNameObject(module);
    if (!modname) return -1;
    int rc = 0;
    for (PyRtFunctionDef *d = defs; d->name; ++d) {
        PyObject *f = NewFunction(d, module, nullptr, modname);
        // PyModule_AddObject takes over the reference only when it succeeds, so after a failure it
        // still has to be released here.
        if (!f || PyModule_AddObject(module, d->name, f) < 0) {
            Py_XDECREF(f);
            rc = -1;
            break;
        }
    }
    Py_DECREF(modname);
    return rc;
}

// The interpreter's method descriptor for a PYRT_DESCRIPTOR row.
static PyObject *NewDescriptor(PyRtFunctionDef *def, PyTypeObject *type) {
    // Kept for the life of the process, as the row is.
    auto *ml = new (std::nothrow) PyMethodDef{
        // The interpreter calls this implementation directly with (self, args, nargs, kwnames),
        // without CallImpl and its argument parsing. The descriptor keeps a pointer to the
        // PyMethodDef, which must therefore never be freed.
        def->name,
        reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(const_cast<void *>(def->impl))),
        METH_FASTCALL | METH_KEYWORDS, def->doc};
    if (!ml) return PyErr_NoMemory();
    return PyDescr_NewMethod(type, ml);
}

static int AddMethods(PyTypeObject *type, PyRtFunctionDef *defs, bool class_methods) {
    // A static class keeps its module in tp_name, not in its dictionary: the
    // type's own __module__ reads either.
    PyObject *modname = PyObject_GetAttrString(reinterpret_cast<PyObject *>(type), "__module__");
    if (!modname) return -1;
    PyRtRef hold_modname(modname);
    for (PyRtFunctionDef *d = defs; d->name; ++d) {
        // With class_methods set, a PYRT_DESCRIPTOR row goes to NewFunction, which refuses it with
        // SystemError.
        PyObject *f = d->kind == PYRT_DESCRIPTOR && !class_methods
                          ? NewDescriptor(d, type)
                          : NewFunction(d, nullptr, type, modname, class_methods);
        if (!f) return -1;
        // Written straight into the type's dictionary, because setting an attribute on a static
        // type is refused by the interpreter. The dictionary takes its own reference.
        int rc = PyDict_SetItemString(type->tp_dict, d->name, f);
        Py_DECREF(f);
        if (rc < 0) return -1;
    }
    // Direct writes to tp_dict go unnoticed by the interpreter's method cache. This call drops the
    // stale entries and the type's version tag, which PyRt_FindOverrideMemoSlow also relies on.
    PyType_Modified(type);
    return 0;
}

int PyRt_AddMethods(PyTypeObject *type, PyRtFunctionDef *defs) {
    PYRT_CPP_GUARD_BEGIN
    return AddMethods(type, defs, false);
    PYRT_CPP_GUARD_END(-1)
}

int PyRt_AddClassMethods(PyTypeObject *type, PyRtFunctionDef *defs) {
    PYRT_CPP_GUARD_BEGIN
    return AddMethods(type, defs, true);
    PYRT_CPP_GUARD_END(-1)
}

// Both names then refer to the same object; setting `name` to something else later does not change
// the alias.
int PyRt_AliasAttribute(PyObject *module, const char *alias, const char *name) {
    PyObject *obj = PyObject_GetAttrString(module, name);
    if (!obj) return -1;
    int rc = PyObject_SetAttrString(module, alias, obj);
    Py_DECREF(obj);
    return rc;
}

int PyRt_FindOverrideSlow(PyObject *self, PyObject *name, const void *impl,
                          PyObject **override_out) {
    *override_out = nullptr;
    // No exception is set here for a null name; the -1 only passes the failure on.
    if (!name) return -1;
    if (!impl) {
        // A hidden slot: the attribute is the override, its absence no error.
        return _PyObject_LookupAttr(self, name, override_out);
    }
    // Looks the method up as a method call would, without binding it.
    PyObject *meth = nullptr;
    // A result of 1 means that meth is a plain function or method descriptor still to be given
    // self; 0 means that it can be called as it is, for example a function stored on the instance.
    int unbound = _PyObject_GetMethod(self, name, &meth);
    if (!meth) return -1;
    // Finding our own implementation means there is no override. The implementations are compared,
    // not the function objects, so two objects made from the same row count as equal.
    if (unbound && Py_IS_TYPE(meth, &PyRtMethod_Type) &&
        reinterpret_cast<PyRtFunction *>(meth)->def->impl == impl) {
        Py_DECREF(meth);
        return 0;
    }
    // Binding lets the caller treat every override alike: *override_out is a new reference that is
    // called without self.
    if (unbound) {
        PyObject *bound = PyMethod_New(meth, self);
        Py_DECREF(meth);
        if (!bound) return -1;
        meth = bound;
    }
    *override_out = meth;
    return 1;
}

// The version of the instance dictionary, 0 when there is none yet. The
// attributes a Python class keeps beside the object (3.11's managed values)
// move into a dictionary here, so that setting one changes its version.
// Returns -1 when the object has attributes but no dictionary could be made.
static int InstanceDictVersion(PyObject *self, uint64_t *version) {
    PyObject **dictptr = _PyObject_GetDictPtr(self);
    // No dictionary pointer means either a class whose instances have no dictionary, where version
    // 0 is right, or managed attributes that could not be moved into one, where the result must
    // not be remembered.
    if (!dictptr) {
        *version = 0;
        return (Py_TYPE(self)->tp_flags & Py_TPFLAGS_MANAGED_DICT) ? -1 : 0;
    }
    PyObject *dict = *dictptr;
    *version =
        dict && PyDict_Check(dict) ? reinterpret_cast<PyDictObject *>(dict)->ma_version_tag : 0;
    return 0;
}

// Remembers only the answer "no override", for one pair of class version and instance dictionary
// version. The memo stores neither name nor impl, so each overridable method needs its own. A
// found override is looked up again on every call.
int PyRt_FindOverrideMemoSlow(PyObject *self, PyObject *name, const void *impl,
                              PyRtOverrideMemo *memo, PyObject **override_out) {
    *override_out = nullptr;
    PyTypeObject *tp = Py_TYPE(self);
    uint64_t dict_version;
    bool memo_ok =
        InstanceDictVersion(self, &dict_version) == 0 && tp->tp_getattro == PyObject_GenericGetAttr;
    // Version tag 0 means that the class has none, so a memo whose type_version is still 0 can
    // never match. A class with its own tp_getattro is excluded by memo_ok, as it may answer
    // differently without either version changing.
    if (memo_ok && (tp->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) && tp->tp_version_tag != 0 &&
        memo->type_version == tp->tp_version_tag && memo->dict_version == dict_version)
        return 0;
    int found = PyRt_FindOverrideSlow(self, name, impl, override_out);
    // The look-up gave the class a version tag if it can have one.
    if (found == 0 && memo_ok && (tp->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) &&
        tp->tp_version_tag != 0) {
        // The class tag is read after the look-up, which may have assigned it. The dictionary
        // version is the one from before, so if the look-up itself changed the dictionary, the
        // next call simply misses and looks again.
        memo->type_version = tp->tp_version_tag;
        memo->dict_version = dict_version;
    }
    return found;
}

// Takes over the reference to ov and releases it on every path, including a failure to build the
// arguments. The result is a new reference, or null with an exception set.
PyObject *PyRt_CallOverride(PyObject *ov, const char *format, ...) {
    PyObject *args = nullptr;
    if (format) {
        va_list va;
        va_start(va, format);
        // The format decides the shape: "i" builds a single object and "ii" a tuple of two.
        args = Py_VaBuildValue(format, va);
        va_end(va);
        if (!args) {
            Py_DECREF(ov);
            return nullptr;
        }
    }
    PyObject *r;
    // A tuple is spread as the argument list and any other object is passed as the one argument.
    // The format "O" with a tuple is therefore spread as well; "(O)" passes that tuple as a single
    // argument.
    if (!args)
        r = PyObject_CallNoArgs(ov);
    else if (PyTuple_Check(args))
        r = PyObject_Call(ov, args, nullptr);
    else
        r = PyObject_CallOneArg(ov, args);
    Py_XDECREF(args);
    Py_DECREF(ov);
    return r;
}
