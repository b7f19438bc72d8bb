// CSingleScopePrimaryScanner: the primary record of one scope, built in
// resumable steps: the analysis object, the scope's definition, the defining
// statement, the body, each body statement, then the record. Every step that
// works reads the clock at its end, so a slice gives control back within one
// statement of its end time.
#include <algorithm>
#include <array>
#include <vector>

#include "duvadera/scopesweeper/internal.h"
#include "parsetools/stubcondition.h"

namespace duvadera::scopesweeper {

namespace fs = familysupport;
namespace sd = duvadera::symboldata;
namespace ut = duvadera::utf8text;
namespace qo = duvadera::_quickops;
namespace ls = duvadera::logicalstmt;
namespace sc = stubcondition;
namespace sr = duvadera::scoperecord;

using Scanner = CSingleScopePrimaryScanner;

namespace {

// The length of the scanner's scope name (0 for the module scope), or -1
// with an error when it holds no text.
Py_ssize_t ScopeLen(Scanner *s);

// The table pointer sits in the innermost base object, and a table holds its base's table as its
// first part (`t->base.base.Scan`), so one pointer serves every level of the class. The steps
// reach one another through it rather than by direct call, so a table filled with another function
// changes a step without a change to its callers.
inline const CSingleScopePrimaryScanner_Table *Vt(Scanner *s) {
    return reinterpret_cast<const CSingleScopePrimaryScanner_Table *>(s->base.base.base.vtab);
}
// An unchecked cast: the caller must have put the object through IsStmt, or through a type test
// such as CheckStmtOrNone followed by a test for None, before it reads a field through this.
inline ls::CLogicalStmt *L(PyObject *o) {
    return reinterpret_cast<ls::CLogicalStmt *>(o);
}
inline bool IsStmt(PyObject *o) {
    return PyObject_TypeCheck(o, ls::CLogicalStmt_Type);
}
// The per-file data, or null with an error (a scanner made without its
// constructor has none).
inline _CPerFileInfo *PerFile(Scanner *s) {
    // The pointer is borrowed from the scanner's field. A caller that goes on to run Python code
    // takes its own reference to fPerFileInfo first, as the analysis and save steps do, so that a
    // replaced field cannot free the data under it.
    if (PyObject_TypeCheck(s->fPerFileInfo, &_CPerFileInfo_Type_obj))
        return reinterpret_cast<_CPerFileInfo *>(s->fPerFileInfo);
    PyRt_RaiseCannotConvert(s->fPerFileInfo, &_CPerFileInfo_Type_obj);
    return nullptr;
}
// Zero and -1 mean very different things here: zero is the module scope, which is valid and takes
// its own path in several steps, while -1 comes with an error set. Callers therefore test for a
// negative length before they test for zero.
Py_ssize_t ScopeLen(Scanner *s) {
    PyObject *scope = s->base.fScopeName;
    if (PyUnicode_Check(scope)) return PyUnicode_GET_LENGTH(scope);
    PyRt_RaiseExpected("unicode", scope);
    return -1;
}
inline PyObject *Bool(bool b) {
    return Py_NewRef(b ? Py_True : Py_False);
}

// The answer of a look-up step: whether the end time has passed.
PyObject *PastEnd(double end_time) {
    // OutOfTime can report a failure of its own together with a true answer, so a true answer is
    // checked for a pending error before it is passed on. True makes ScanImpl hand control back,
    // False lets it go on to the next step.
    bool out = qo::OutOfTime(end_time);
    if (out && PyErr_Occurred()) return nullptr;
    return Bool(out);
}

// A step's flag answer: 1, 0, or -1 with an error (releases the answer).
int Truth(PyObject *r) {
    if (!r) return -1;
    // The two singletons and None are told by identity, and other objects go through their truth
    // test, which can fail with -1. Because the reference is consumed here, a caller can wrap a
    // step's call directly and needs no holder for the answer.
    int t = r == Py_True ? 1 : r == Py_False || r == Py_None ? 0 : PyObject_IsTrue(r);
    Py_DECREF(r);
    return t;
}

// Reads the raw buffer with no type test, so the object must already be known to be bytes.
// UnpackPair and the tests on single infos do that before any kind is asked for.
inline char KindOf(PyObject *info) {
    return sd::GetInfoBytesKind(PyBytes_AS_STRING(info));
}

// Whether `name` is the self name whose attribute prefix is `self_dot`
// ("self" for "self."); 0 when there is none.
int IsSelfName(PyObject *name, PyObject *self_dot) {
    // The lengths are compared first: "self" has 4 characters and "self." has 5, so 4 + 1 matches.
    // The prefix test then compares only the first 4 characters of "self.", which leaves the dot
    // out. A name such as "selfish" already fails on its length.
    if (!PyUnicode_Check(self_dot) || !PyUnicode_Check(name)) return 0;
    Py_ssize_t n = PyUnicode_GET_LENGTH(name);
    if (n + 1 != PyUnicode_GET_LENGTH(self_dot)) return 0;
    return PyUnicode_Tailmatch(self_dot, name, 0, n, -1);
}

// An info of a type-equivalence pair must be bytes.
int CheckInfo(PyObject *info) {
    if (PyBytes_Check(info)) return 0;
    return PyRt_RaiseExpected("bytes", info);
}

// A name of an equivalence pair as text (the analyzer hands out UTF-8
// bytes).
inline PyObject *NameText(PyObject *name) {
    // Every path gives a new reference, so the caller releases the result alike whether the name
    // came as text or as bytes. Text of a subclass goes through the general conversion at the end,
    // since the quick path takes exact str only.
    if (PyUnicode_CheckExact(name)) return Py_NewRef(name);
    if (PyBytes_CheckExact(name))
        return PyUnicode_DecodeUTF8(PyBytes_AS_STRING(name), PyBytes_GET_SIZE(name), nullptr);
    return ut::AsStr(name, nullptr);
}

// (name as text, info bytes) of one pair of a statement's equivalence list.
int UnpackPair(PyObject *pair, PyObject **name, PyObject **info) {
    // On success both outputs are new references that the caller must release; on -1 the caller
    // owns neither, even though `*info` may have been written by then. The reference to the info
    // is therefore taken last, after everything that can fail.
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2) {
        if (!PyTuple_Check(pair)) return PyRt_RaiseExpected("tuple", pair);
        PyErr_Format(PyExc_ValueError, "expected a (name, info) pair, got %zd items",
                     PyTuple_GET_SIZE(pair));
        return -1;
    }
    *info = PyTuple_GET_ITEM(pair, 1);
    // The info is checked before the name is converted, so a pair with a bad info fails while
    // there is still nothing to release.
    if (CheckInfo(*info) < 0) return -1;
    *name = NameText(PyTuple_GET_ITEM(pair, 0));
    if (!*name) return -1;
    if (!PyUnicode_Check(*name)) {
        Py_DECREF(*name);
        return PyRt_RaiseExpected("unicode", PyTuple_GET_ITEM(pair, 0));
    }
    Py_INCREF(*info);
    return 0;
}

// A key's value in a first-statement dictionary, as the decimal bytes of an
// integer (bytes and text are read as integers and written again).
PyObject *IndexBytes(PyObject *v) {
    // Whatever form the index came in, it passes through an integer, so the digits written are in
    // one form: b"012" and 12 both give b"12". Text that holds no number fails with the error of
    // the conversion.
    PyRtRef num;
    if (PyLong_Check(v)) {
        num.reset(Py_NewRef(v));
    } else if (PyBytes_Check(v)) {
        num.reset(PyLong_FromString(PyBytes_AS_STRING(v), nullptr, 10));
    } else if (PyUnicode_Check(v)) {
        num.reset(PyLong_FromUnicodeObject(v, 10));
    } else {
        PyRt_RaiseExpected("bytes", v);
        return nullptr;
    }
    if (!num) return nullptr;
    Py_ssize_t i = PyLong_AsSsize_t(num.get());
    // -1 is a real index, used for what is bound before the first statement (arguments and the
    // standard module names), so only a pending error tells a failed conversion from it.
    if (i == -1 && PyErr_Occurred()) return nullptr;
    return ut::BytesForInteger(i);
}

// prefix + tail, or prefix + ";" + ... when joining onto an existing value.
PyObject *Concat(std::initializer_list<PyObject *> parts) {
    // Two passes: the first adds up the sizes so that the result is allocated once, the second
    // copies. Every part must be a bytes object, since sizes and data are read without a test.
    Py_ssize_t n = 0;
    for (PyObject *p : parts) n += PyBytes_GET_SIZE(p);
    PyObject *out = PyBytes_FromStringAndSize(nullptr, n);
    if (!out) return nullptr;
    char *w = PyBytes_AS_STRING(out);
    for (PyObject *p : parts) {
        memcpy(w, PyBytes_AS_STRING(p), PyBytes_GET_SIZE(p));
        w += PyBytes_GET_SIZE(p);
    }
    return out;
}

// The bytes of a list joined by ";" (every item must be bytes).
PyObject *JoinBytes(PyObject *list) {
    // The size starts at the number of separators: three items of 2, 3 and 4 bytes give 2 + 9 =
    // 11. An empty list starts at 0, not -1, and gives empty bytes. The first pass also does the
    // type checks, so the copying pass cannot fail halfway.
    Py_ssize_t n = PyList_GET_SIZE(list), size = n > 0 ? n - 1 : 0;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = PyList_GET_ITEM(list, i);
        if (!PyBytes_Check(item)) return PyRt_RaiseExpected("bytes", item), nullptr;
        size += PyBytes_GET_SIZE(item);
    }
    PyObject *out = PyBytes_FromStringAndSize(nullptr, size);
    if (!out) return nullptr;
    char *w = PyBytes_AS_STRING(out);
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *item = PyList_GET_ITEM(list, i);
        if (i) *w++ = ';';
        memcpy(w, PyBytes_AS_STRING(item), PyBytes_GET_SIZE(item));
        w += PyBytes_GET_SIZE(item);
    }
    return out;
}

// ---------------------------------------------------------------------------
// The text rules of definition statements, shared with the nested
// definitions of a body.

PyObject *SymbolDataFunc(PyObject *name) {
    // The module is imported once and its reference kept, but the function is fetched from it at
    // every call, so a function replaced on the module takes effect at the next call.
    static PyObject *module = nullptr;  // kept for the process
    if (!module && !(module = PyImport_ImportModule("duvadera.symboldata"))) return nullptr;
    return PyObject_GetAttr(module, name);
}

// A function of duvadera.symboldata, looked up on the module at each call.
#define CallSd(name, ...) CallSdNamed(PYRT_NAME(name), __VA_ARGS__)
PyObject *CallSdNamed(PyObject *name, std::initializer_list<PyObject *> args) {
    PyRtRef f(SymbolDataFunc(name));
    if (!f) return nullptr;
    // The array bounds the number of arguments at six and nothing checks it; the calls in this
    // file pass at most four. A call that needs more must enlarge it.
    PyObject *argv[6];
    size_t n = 0;
    for (PyObject *a : args) argv[n++] = a;
    return PyObject_Vectorcall(f.get(), argv, n, nullptr);
}

// A token that is not text matches nothing and raises nothing, so the callers can test any list
// item without checking its type first.
inline bool TokIs(PyObject *tok, const char *text) {
    return PyUnicode_Check(tok) && PyUnicode_CompareWithASCIIString(tok, text) == 0;
}

// JoinTokens of toks[start:end] as text.
PyObject *JoinSlice(PyObject *toks, Py_ssize_t start, Py_ssize_t end) {
    // The end is exclusive, as in a Python slice, so a caller that wants the closing bracket in
    // the text passes its index plus one. The slice is a new list and the caller's token list is
    // left as it is.
    PyRtRef part(PyList_GetSlice(toks, start, end));
    PyRtRef joined(part ? CallSd("JoinTokens", {part.get()}) : nullptr);
    return joined ? ut::AsStr(joined.get(), nullptr) : nullptr;
}

// Consumes the answer and gives -1 both for a failed call and for a function that answered with a
// negative index. Callers therefore ask PyErr_Occurred before they take a negative value as an
// error.
Py_ssize_t IndexAnswer(PyObject *r) {
    if (!r) return -1;
    Py_ssize_t v = PyNumber_AsSsize_t(r, PyExc_OverflowError);
    Py_DECREF(r);
    return v;
}

// Gives the parameter list with its brackets and, for a def, the return annotation with its arrow.
// For `def f(a, b) -> int:` the tokens are def 0, f 1, ( 2, ) 6, -> 7, int 8 and : 9, so the
// parameters are the tokens 2 to 6 and the hint the tokens 7 and 8. Both outputs are null until
// the end, so a caller has nothing to release after -1.
int DefSignatureTexts(PyObject *logical, int with_hint, PyObject **params, PyObject **hint) {
    *params = *hint = nullptr;
    PyRtRef toks(PySequence_List(L(logical)->fToks));
    if (!toks) return -1;
    Py_ssize_t n = PyList_GET_SIZE(toks.get());
    // The list starts after the defined name: past "async" and past type
    // parameters, so async and generic definitions keep their signature.
    Py_ssize_t pos = 2;
    // In `async def f(` the keyword shifts everything by one, so the bracket is looked for at
    // index 3 instead of 2.
    if (n > 0 && TokIs(PyList_GET_ITEM(toks.get(), 0), "async")) pos = 3;
    // Type parameters stand between the name and the bracket: in `def f[T](x):` the "[" is at 2
    // and its end at 4, so the parameter list starts at 5. A class statement with type parameters
    // takes the same path.
    if (pos < n && TokIs(PyList_GET_ITEM(toks.get(), pos), "[")) {
        PyRtRef p(PyLong_FromSsize_t(pos));
        Py_ssize_t close = p ? IndexAnswer(CallSd("FindNestingEnd", {toks.get(), p.get()})) : -1;
        if (close < 0 && PyErr_Occurred()) return -1;
        pos = close + 1;
    }
    Py_ssize_t close = -1;
    PyRtRef text;
    // Two tokens from `pos` on are the least a parameter list can have, the opening and the
    // closing bracket. Below that, or with another token at `pos`, as in `class C:`, the search is
    // skipped and `close` stays -1, which also rules out a hint.
    if (n >= pos + 2 && TokIs(PyList_GET_ITEM(toks.get(), pos), "(")) {
        PyRtRef p(PyLong_FromSsize_t(pos));
        close = p ? IndexAnswer(CallSd("FindNestingEnd", {toks.get(), p.get()})) : -1;
        if (close < 0 && PyErr_Occurred()) return -1;
        // The index is accepted only if a ")" really stands there, so a definition still being
        // typed, whose bracket is not closed, falls through to the default text below.
        if (close < n && TokIs(PyList_GET_ITEM(toks.get(), close), ")")) {
            text.reset(JoinSlice(toks.get(), pos, close + 1));
            if (!text) return -1;
        }
    }
    // A class without bases and a definition whose list could not be read both get an empty
    // parameter list, so the callers get a signature text in every successful case.
    if (!text) text.reset(PyUnicode_FromString("()"));
    if (!text) return -1;
    PyRtRef hint_text;
    if (with_hint && close >= 0 && close + 1 < n &&
        TokIs(PyList_GET_ITEM(toks.get(), close + 1), "->")) {
        // The annotation ends at the first ":" outside brackets, searched from the token after the
        // arrow. A colon inside brackets, as in `-> Callable[[d[1:2]], int]:`, is passed over by
        // the non-nested search.
        PyRtRef colon_tok(PyUnicode_FromString(":")), p(PyLong_FromSsize_t(close + 2));
        Py_ssize_t colon = colon_tok && p
                               ? IndexAnswer(CallSd("FindNonNestedTokenInList",
                                                    {toks.get(), colon_tok.get(), p.get()}))
                               : -1;
        if (colon < 0 && PyErr_Occurred()) return -1;
        hint_text.reset(JoinSlice(toks.get(), close + 1, colon));
        if (!hint_text) return -1;
    }
    *params = text.release();
    *hint = hint_text.release();
    return 0;
}

// The dotted names of decorator statements, innermost (last) first.
static PyObject *DecoratorNames(Scanner *self, PyObject *decorators) {
    if (!PyList_Check(decorators)) {
        PyRt_RaiseExpected("list", decorators);
        return nullptr;
    }
    PyRtRef names(PyList_New(0));
    if (!names) return nullptr;
    for (Py_ssize_t i = PyList_GET_SIZE(decorators) - 1; i >= 0; --i) {
        // The length is read again on every turn because the look-up of a name goes through the
        // table and may run code that shortens the list. An index that fell off the end is
        // skipped, and the held reference keeps the statement alive through the call.
        if (i >= PyList_GET_SIZE(decorators)) continue;
        PyRtRef dec(Py_NewRef(PyList_GET_ITEM(decorators, i)));
        PyRtRef name(Vt(self)->_FindDecoratorDottedName(self, dec.get()));
        if (!name) return nullptr;
        // A decorator that is not a plain dotted name, such as one with arguments, gives None and
        // is left out. With `@a` above `@b(1)` above `@c` the result is ["c", "a"].
        if (name.get() != Py_None && PyList_Append(names.get(), name.get()) < 0) return nullptr;
    }
    return names.release();
}

// The info of a def or class statement under a full scope name.
static PyObject *DefInfo(Scanner *self, PyObject *logical, PyObject *full_name, PyObject *prefix,
                         PyObject *decorators) {
    // Builds the same text for a nested definition, recorded by the enclosing scope, and for the
    // scope's own definition, so both describe it alike. `prefix` and `decorators` are used for a
    // def only; for a class they are not looked at and may be None.
    bool is_def = TypeEquals(L(logical)->fType, *ls::kFunctionDef) == 1;
    PyObject *params, *hint;
    if (DefSignatureTexts(logical, is_def, &params, &hint) < 0) return nullptr;
    PyRtRef p(params), h(hint);
    if (!is_def) {
        // A failed type comparison gives -1, which reads as "not a def" above. The pending error
        // is what tells that case from a real class statement.
        if (PyErr_Occurred()) return nullptr;
        return CallSd("BuildClassInfo", {full_name, Py_None, Py_None, params});
    }
    PyRtRef sig(hint ? PyUnicode_Concat(params, hint) : Py_NewRef(params));
    PyRtRef names(sig ? DecoratorNames(self, decorators) : nullptr);
    if (!names) return nullptr;
    // "async" acts first on the function, like an innermost decorator: it
    // is what tells a call of an async generator from a generator's. No
    // decorator can have the name, a keyword.
    PyRtRef toks(PySequence_List(L(logical)->fToks));
    if (!toks) return nullptr;
    if (PyList_GET_SIZE(toks.get()) > 0 && TokIs(PyList_GET_ITEM(toks.get(), 0), "async") &&
        PyList_Insert(names.get(), 0, PYRT_NAME("async")) < 0)
        return nullptr;
    return CallSd("BuildDefInfoStr", {prefix, full_name, sig.get(), names.get()});
}

// ---------------------------------------------------------------------------
// The look-up steps

static PyObject *GetAnalysis(Scanner *self, double end_time) {
    // gNoValue means the analysis object was not asked for yet, None that it was asked for and
    // there is none. A scanner that was given the object in its constructor leaves here at once,
    // so no handler is connected and no modification time copied for it in this step.
    if (self->__fAnalysis != gNoValue) Py_RETURN_FALSE;
    PyObject *me = reinterpret_cast<PyObject *>(self);
    PyRtRef get(PyObject_GetAttr(gSingletonModule, PYRT_NAME("GetSingletons")));
    PyRtRef singletons(get ? PyObject_CallNoArgs(get.get()) : nullptr);
    PyRtRef cache_mgr(singletons ? PyObject_GetAttr(singletons.get(), PYRT_NAME("fCacheMgr"))
                                 : nullptr);
    PyRtRef meth(cache_mgr ? PyObject_GetAttr(cache_mgr.get(), PYRT_NAME("GetAnalysis")) : nullptr);
    if (!meth) return nullptr;
    PyRtRef ana;
    {
        // One positional argument, the location, and `create=True` by keyword: a vectorcall puts
        // the keyword values behind the positional ones and gets their names in a tuple, so the
        // count passed is 1 although the array holds two.
        PyObject *argv[] = {self->base.fLocation, Py_True};
        PyRtRef kw(PyTuple_Pack(1, PYRT_NAME("create")));
        if (!kw) return nullptr;
        ana.reset(PyObject_Vectorcall(meth.get(), argv, 1, kw.get()));
    }
    if (!ana) return nullptr;
    // From here on the field no longer holds the placeholder, so ScanImpl does not enter this step
    // again and the handler below is connected once.
    SetField(&self->__fAnalysis, ana.get());
    if (ana.get() == Py_None) {
        // The step still succeeds. GetScopeDef sees the None analysis, marks the scope as not
        // found, and the scan ends with an empty record instead of an error.
        self->fFileDoesntExist = 1;
        return PastEnd(end_time);
    }
    PyRtRef cache(PyObject_GetAttr(ana.get(), PYRT_NAME("fLogicalCache")));
    // The handler is fetched as an attribute of the scanner, so a method of a Python subclass is
    // the one connected. It is connected before the update is asked for: when the answer is "not
    // ready", the signal that ends the wait finds it in place.
    PyRtRef handler(cache ? PyObject_GetAttr(me, PYRT_NAME("_CB_LogicalCacheModified")) : nullptr);
    PyRtRef connected(
        handler ? PyObject_CallMethodObjArgs(cache.get(), PYRT_NAME("connect_while_alive"),
                                             PYRT_NAME("modified"), handler.get(), me, nullptr)
                : nullptr);
    if (!connected) return nullptr;
    int ready = Truth(PyObject_CallMethodNoArgs(ana.get(), PYRT_NAME("UpdateFromCache")));
    if (ready < 0) return nullptr;
    if (!ready) {
        // The wait is told by the scan state and not by the step's answer: the step returns False,
        // as if there were time left, and ScanImpl then sees that the state is no longer ready and
        // returns it.
        PyRtRef r(Vt(self)->base._SetScanState(&self->base, gScanStates[1], 0));
        if (!r) return nullptr;
        Py_RETURN_FALSE;
    }
    PyRtRef mtime(PyObject_GetAttr(cache.get(), PYRT_NAME("fMatchedDiskMTime")));
    if (!mtime) return nullptr;
    _CPerFileInfo *pfi = PerFile(self);
    if (!pfi) return nullptr;
    // The time goes into the per-file data, not the scanner, since that data may serve several
    // scanners of the file. BuildRecord writes it into the record.
    SetField(&pfi->fMatchedDiskMTime, mtime.get());
    return PastEnd(end_time);
}

static PyObject *CB_LogicalCacheModified(Scanner *self, PyObject *logical_cache, PyObject *) {
    _CPerFileInfo *pfi = PerFile(self);
    if (!pfi) return nullptr;
    // Fills the time only while it is unset, so a later modification does not change the time that
    // a scan already under way puts into its record.
    if (pfi->fMatchedDiskMTime == Py_None) {
        PyRtRef mtime(PyObject_GetAttr(logical_cache, PYRT_NAME("fMatchedDiskMTime")));
        if (!mtime) return nullptr;
        SetField(&pfi->fMatchedDiskMTime, mtime.get());
    }
    // Only a waiting scanner is made ready again. In any other state, finished or abandoned for
    // instance, a modification of the statement cache leaves the state as it is.
    if (self->base.fScanState == gScanStates[1]) {
        PyRtRef r(Vt(self)->base._SetScanState(&self->base, gScanStates[0], 0));
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

// A look-up's statement: a CLogicalStmt or None, else TypeError.
static int CheckStmtOrNone(PyObject *o) {
    if (o == Py_None || IsStmt(o)) return 0;
    return PyRt_RaiseCannotConvert(o, ls::CLogicalStmt_Type);
}

// Ends the look-up without an error. The two fields get None in place of the placeholder, and
// `_fNotFound` makes BuildRecord write an empty record for the scope. False lets the scan go on to
// it without a pause.
static PyObject *NotFound(Scanner *self) {
    SetField(&self->fScopeDef, Py_None);
    SetField(&self->fContainingClassDef, Py_None);
    self->_fNotFound = 1;
    Py_RETURN_FALSE;
}

static PyObject *GetScopeDef(Scanner *self, double end_time) {
    // A scanner made from a stack item had its definition, containing class, decorators and body
    // copied by the constructor, so there is nothing to look up.
    if (self->_fStackItem != Py_None) Py_RETURN_FALSE;
    PyObject *ana_field = self->__fAnalysis;
    if (ana_field == Py_None) return NotFound(self);
    PyRtRef ana(Py_NewRef(ana_field));
    PyRtRef def;
    Py_ssize_t scope_len = ScopeLen(self);
    if (scope_len < 0) return nullptr;
    // The module scope has no defining statement. None is its regular value here, unlike the None
    // for a named scope just below, which means that the scope does not exist in the file.
    if (scope_len == 0) {
        def.reset(Py_NewRef(Py_None));
    } else {
        def.reset(ScopeDefForFullName(ana.get(), self->base.fScopeName));
        if (!def || CheckStmtOrNone(def.get()) < 0) return nullptr;
        if (def.get() == Py_None) return NotFound(self);
    }
    SetField(&self->fScopeDef, def.get());
    int async_def = IsAsyncDef(def.get());
    if (async_def < 0) return nullptr;
    self->fIsAsyncDef = async_def;
    PyRtRef cls(Py_NewRef(Py_None));
    // A containing class is looked for only around a def. It stays None for a nested class, for a
    // function at module level, whose outer scope name is empty, and for a function inside another
    // function, whose outer statement is a def. ScanDefiningScopeDef treats the first parameter as
    // self only when the class is there.
    if (def.get() != Py_None && TypeEquals(L(def.get())->fType, *ls::kFunctionDef) == 1) {
        PyObject *outer = L(def.get())->fScopeName;
        if (outer != Py_None && PyObject_IsTrue(outer) == 1) {
            PyRtRef found(ScopeDefForFullName(ana.get(), outer));
            if (!found || CheckStmtOrNone(found.get()) < 0) return nullptr;
            if (found.get() == Py_None || TypeEquals(L(found.get())->fType, *ls::kClassDef) == 1)
                cls.reset(found.release());
        }
    }
    SetField(&self->fContainingClassDef, cls.get());
    // Must follow the store of fScopeDef above, because the look-up takes no argument and reads
    // the definition from that field.
    PyRtRef decorators(Vt(self)->_FindDecoratorLogicals(self));
    if (!decorators) return nullptr;
    if (decorators.get() != Py_None && !PyList_Check(decorators.get()))
        return PyRt_RaiseExpected("list", decorators.get()), nullptr;
    SetField(&self->fDecoratorLogicals, decorators.get());
    return PastEnd(end_time);
}

static PyObject *FindDecoratorLogicalsOf(Scanner *self) {
    // The module scope, a scope without an analysis object and a field that holds no statement all
    // have no decorators, which is an empty list. The list also tells ScanImpl that the look-up
    // was done, as it takes None for "not looked up".
    if (self->fScopeDef == Py_None || self->__fAnalysis == Py_None) return PyList_New(0);
    if (!IsStmt(self->fScopeDef)) return PyList_New(0);
    PyRtRef ana(Py_NewRef(self->__fAnalysis));
    PyRtRef cache(PyObject_GetAttr(ana.get(), PYRT_NAME("fLogicalCache")));
    // The definition is found in the file's statement list by its first line: the line gives an
    // index, and the decorators are then searched from that index in the same cache's list.
    PyRtRef line(cache ? PyLong_FromLong(L(self->fScopeDef)->fFirstLine) : nullptr);
    PyRtRef index(line ? CachedLogicalIndex(cache.get(), line.get()) : nullptr);
    PyRtRef list(index ? CachedLogicals(cache.get()) : nullptr);
    if (!list) return nullptr;
    Py_ssize_t i = PyNumber_AsSsize_t(index.get(), PyExc_OverflowError);
    if (i == -1 && PyErr_Occurred()) return nullptr;
    if (!PyList_Check(list.get())) return PyRt_RaiseExpected("list", list.get()), nullptr;
    return FindDecoratorLogicals(i, list.get());
}

static PyObject *GetBody(Scanner *self, double end_time) {
    // None means "not fetched yet". A body from a stack item or from an earlier slice is kept,
    // even an empty one.
    if (self->fBody != Py_None) Py_RETURN_FALSE;
    // Without an analysis object there is no text to take a body from. The empty list lets the
    // body walk finish at once, and the clock is not read because no work was done.
    if (self->__fAnalysis == Py_None || self->__fAnalysis == gNoValue) {
        PyRtRef empty(PyList_New(0));
        if (!empty) return nullptr;
        SetField(&self->fBody, empty.get());
        Py_RETURN_FALSE;
    }
    PyRtRef ana(Py_NewRef(self->__fAnalysis));
    int ready = Truth(PyObject_CallMethodNoArgs(ana.get(), PYRT_NAME("UpdateFromCache")));
    if (ready <= 0) return ready < 0 ? nullptr : Bool(false);
    PyRtRef cache(PyObject_GetAttr(ana.get(), PYRT_NAME("fLogicalCache")));
    PyRtRef mtime(cache ? PyObject_GetAttr(cache.get(), PYRT_NAME("fMatchedDiskMTime")) : nullptr);
    if (!mtime) return nullptr;
    // The time may be None or a number. A number of exactly 0.0 marks the file as missing; None
    // says nothing and leaves the flag alone.
    if (PyNumber_Check(mtime.get())) {
        double t = PyFloat_AsDouble(mtime.get());
        if (t == -1.0 && PyErr_Occurred()) return nullptr;
        if (t == 0.0) self->fFileDoesntExist = 1;
    }
    PyRtRef body;
    _CPerFileInfo *pfi = PerFile(self);
    if (!pfi) return nullptr;
    // The body comes from the text cache that the file's scanners share through the per-file data.
    // The local reference keeps the cache alive while its slot runs, even if the field is changed
    // meanwhile.
    if (pfi->fScopeTextCache != Py_None) {
        PyRtRef text_cache(Py_NewRef(pfi->fScopeTextCache));
        auto *tc = reinterpret_cast<CSweeperTextCache *>(text_cache.get());
        body.reset(reinterpret_cast<const CSweeperTextCache_Table *>(tc->base.vtab)
                       ->GetBody(tc, pfi->fLocation, self->base.fScopeName, 0, nullptr));
        if (!body) return nullptr;
    }
    // A text cache that is absent or does not know the scope gives an empty body. Storing None
    // instead would make ScanImpl take the body as not fetched yet.
    if (!body || body.get() == Py_None) body.reset(PyList_New(0));
    if (!body) return nullptr;
    SetField(&self->fBody, body.get());
    return PastEnd(end_time);
}

// Accepts a statement only if its tokens are "@", words and dots. "@", "functools", ".", "wraps"
// gives "functools.wraps", while `@cache(10)` stops at the bracket and gives None, which the
// callers read as a decorator without a plain name.
static PyObject *FindDecoratorDottedName(Scanner *, PyObject *logical) {
    if (!IsStmt(logical))
        return PyRt_ArgTypeTest(logical, ls::CLogicalStmt_Type, false, "logical", false), nullptr;
    PyRtRef toks(Py_NewRef(L(logical)->fToks));
    if (!PyTuple_Check(toks.get())) return PyRt_RaiseExpected("tuple", toks.get()), nullptr;
    PyRtRef parts(PyList_New(0));
    if (!parts) return nullptr;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(toks.get()); ++i) {
        PyObject *tok = PyTuple_GET_ITEM(toks.get(), i);
        if (!PyUnicode_Check(tok) || PyUnicode_GET_LENGTH(tok) == 0) Py_RETURN_NONE;
        Py_UCS4 c = PyUnicode_READ_CHAR(tok, 0);
        // The first character decides: a letter or an underscore starts a name. A number, a
        // bracket, a string quote or the "#" of a comment ends the search with None, so no part of
        // a longer expression is reported as the decorator's name.
        if (Py_UNICODE_ISALPHA(c) || c == '_' || TokIs(tok, ".")) {
            if (PyList_Append(parts.get(), tok) < 0) return nullptr;
        } else if (!TokIs(tok, "@")) {
            Py_RETURN_NONE;
        }
    }
    if (PyList_GET_SIZE(parts.get()) == 0) Py_RETURN_NONE;
    return PyUnicode_Join(PYRT_NAME(""), parts.get());
}

// ---------------------------------------------------------------------------
// Recording

static PyObject *AddToFirstDict(Scanner *self, PyObject *name, PyObject *first_dict) {
    // Writes the index of the statement being scanned, taken from the scanner and not from the
    // caller, so it must run while `__fLogicalIndex` stands on that statement.
    if (!PyDict_Check(first_dict)) return PyRt_RaiseExpected("dict", first_dict), nullptr;
    PyRtRef key(NameText(name));
    if (!key) return nullptr;
    // The index's digits are made once for all the names of a statement.
    static Py_ssize_t digits_of = -2;
    // The pair is shared by all scanners of the process. That holds because the digits depend on
    // the number alone: another scanner that stands at the same index can use them, and one at a
    // different index replaces them.
    static PyObject *digits = nullptr;  // the last index's digits
    if (digits_of != self->__fLogicalIndex || !digits) {
        PyObject *d = ut::BytesForInteger(self->__fLogicalIndex);
        if (!d) return nullptr;
        Py_XSETREF(digits, d);
        digits_of = self->__fLogicalIndex;
    }
    // An entry already there stays, and since the walk goes through the body in order, the first
    // index wins: a name set at 3 and again at 8 keeps b"3". After a del removed the entry, the
    // next binding makes a new one.
    if (!PyDict_SetDefault(first_dict, key.get(), digits)) return nullptr;
    Py_RETURN_NONE;
}

// A table value has two forms: plain bytes while a name has one info, and a set from the second
// on, which drops duplicates. FinalizeNameDict turns both into one bytes value, so code that reads
// the tables before then must expect either.
static PyObject *AddPerName(Scanner *self, PyObject *by_name_dict, PyObject *name,
                            PyObject *single_equiv) {
    // With assertions on, a missing name is reported with the info, the file and the scope. With
    // them off, None goes on to the type test below and is refused there as not being text.
    if (name == Py_None) {
        if (PyRt_AssertionsEnabled()) {
            PyRtRef msg(PyUnicode_FromFormat("name is None for %S in %S: %S", single_equiv,
                                             self->base.fLocation, self->base.fScopeName));
            if (msg) PyErr_SetObject(PyExc_AssertionError, msg.get());
            return nullptr;
        }
    }
    if (!PyUnicode_Check(name))
        return PyRt_ArgTypeTest(name, &PyUnicode_Type, false, "name", true), nullptr;
    if (!PyDict_Check(by_name_dict))
        return PyRt_ArgTypeTest(by_name_dict, &PyDict_Type, false, "by_name_dict", true), nullptr;
    if (!PyBytes_Check(single_equiv))
        return PyRt_ArgTypeTest(single_equiv, &PyBytes_Type, false, "single_equiv", true), nullptr;
    Py_ssize_t len = PyUnicode_GET_LENGTH(name);
    Py_ssize_t i = PyUnicode_FindChar(name, '[', 0, len, 1);
    if (i == -2) return nullptr;
    if (i >= 0) {
        PyRtRef close(PyUnicode_FromString("]"));
        if (!close) return nullptr;
        sd::OptFind opt = {1, i + 1, -1, 0};
        Py_ssize_t j = sd::NonNestedFind(name, close.get(), &opt);
        if (j == -1 && PyErr_Occurred()) return nullptr;
        // The name counts only if the bracket closes at its end. "x[0].y" has its "[" at 1 and the
        // "]" at 3 while the last index is 5, so nothing is recorded for it; the same goes for a
        // bracket that is not closed.
        if (j != len - 1) Py_RETURN_NONE;
        // "x[0]" is also recorded as "x[]", the form that stands for any element. For "x[]" itself
        // the "]" follows at once, i + 1 equals j, and the recursion ends. The plain info is
        // handed on, so the condition below is put in front of it once for each of the two names.
        if (i + 1 < j) {
            PyRtRef head(PyUnicode_Substring(name, 0, i));
            PyRtRef bare(head ? PyUnicode_Concat(head.get(), PYRT_NAME("[]")) : nullptr);
            if (!bare) return nullptr;
            PyRtRef r(AddPerName(self, by_name_dict, bare.get(), single_equiv));
            if (!r) return nullptr;
        }
    }
    PyRtRef equiv(Py_NewRef(single_equiv));
    PyObject *cond_state = self->_fInSimpleConditional;
    // Inside a tracked test of a stub the info gets the test in front: the condition c and the
    // info i are stored as `:I(c) i`. The same info under two different conditions therefore makes
    // two entries in the set.
    if (cond_state != Py_None) {
        if (!PyTuple_Check(cond_state) || PyTuple_GET_SIZE(cond_state) != 5 ||
            !PyBytes_Check(PyTuple_GET_ITEM(cond_state, 0)))
            return PyRt_RaiseExpected("conditional state tuple", cond_state), nullptr;
        PyRtRef open(PyBytes_FromString(":I(")), close(PyBytes_FromString(") "));
        if (!open || !close) return nullptr;
        equiv.reset(
            Concat({open.get(), PyTuple_GET_ITEM(cond_state, 0), close.get(), single_equiv}));
        if (!equiv) return nullptr;
    }
    PyObject *old = PyDict_GetItemWithError(by_name_dict, name);
    if (!old) {
        if (PyErr_Occurred()) return nullptr;
        if (PyDict_SetItem(by_name_dict, name, equiv.get()) < 0) return nullptr;
    } else if (PyAnySet_Check(old)) {
        if (PySet_Add(old, equiv.get()) < 0) return nullptr;
    } else {
        // The second info of a name: both move into a new set that replaces the bytes. If they are
        // equal the set holds one item, which finalizing handles like any other set.
        PyRtRef both(PySet_New(nullptr));
        if (!both || PySet_Add(both.get(), old) < 0 || PySet_Add(both.get(), equiv.get()) < 0)
            return nullptr;
        // It only ever holds bytes: no cycle runs through it.
        PyObject_GC_UnTrack(both.get());
        if (PyDict_SetItem(by_name_dict, name, both.get()) < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

static PyObject *ProcessSingleInfoStr(Scanner *self, PyObject *name, PyObject *istr) {
    // The type is checked before the kind, because the kind is read straight from the bytes.
    if (!PyBytes_Check(istr))
        return PyRt_ArgTypeTest(istr, &PyBytes_Type, false, "istr", true), nullptr;
    // A type hint is written twice: its statement index into the table of first hints, and the
    // info itself, like every other kind, into the equivalences.
    if (KindOf(istr) == *sd::kTypeHintKind) {
        PyRtRef r(Vt(self)->_AddToFirstDict(self, name, self->__fFirstTypeHintSet));
        if (!r) return nullptr;
    }
    return Vt(self)->__AddPerName(self, self->__fTypeEquivs, name, istr);
}

static PyObject *FinalizeNameDict(Scanner *, PyObject *by_name_dict, PyObject *defined,
                                  PyObject *used, PyObject *hints) {
    // Turns the collected table into its final form in place. First every name that has infos gets
    // them as one text, with its first indexes joined behind; then names that have an index but no
    // info get an entry of their own.
    if (!PyDict_Check(by_name_dict)) return PyRt_RaiseExpected("dict", by_name_dict), nullptr;
    PyObject *firsts[3] = {defined, used, hints};
    PyObject *prefixes[3] = {*sd::kSetPrefix, *sd::kGetPrefix, *sd::kSetTypeHintPrefix};
    PyObject *semi = sd::InfoSeparator();
    if (!semi) return nullptr;
    // The three tables are checked before anything is changed, so a wrong argument leaves all of
    // them as they were.
    for (PyObject *d : firsts) {
        if (d != Py_None && !PyDict_Check(d)) return PyRt_RaiseExpected("dict", d), nullptr;
        // The first pass deletes entries from the index tables and the second adds to the name
        // table while it iterates over an index table. One dictionary in both roles would lose its
        // entries or change during the iteration.
        if (d == by_name_dict) {
            PyErr_SetString(PyExc_ValueError, "a first-statement dictionary is the name table");
            return nullptr;
        }
    }
    // A copy of the keys, since the values are replaced during the loop.
    PyRtRef names(PyDict_Keys(by_name_dict));
    if (!names) return nullptr;
    for (Py_ssize_t k = 0; k < PyList_GET_SIZE(names.get()); ++k) {
        PyObject *name = PyList_GET_ITEM(names.get(), k);
        PyObject *value_b = PyDict_GetItemWithError(by_name_dict, name);
        if (!value_b) {
            if (PyErr_Occurred()) return nullptr;
            continue;
        }
        PyRtRef value(Py_NewRef(value_b));
        bool changed = false;
        if (!PyBytes_Check(value.get())) {
            PyRtRef members(PySequence_List(value.get()));
            // A set has no fixed order. Sorting gives the same bytes for the same infos, whatever
            // order they were added or hashed in.
            if (!members || PyList_Sort(members.get()) < 0) return nullptr;
            value.reset(JoinBytes(members.get()));
            if (!value) return nullptr;
            changed = true;
        }
        for (int f = 0; f < 3; ++f) {
            PyObject *d = firsts[f];
            if (d == Py_None) continue;
            PyObject *entry = PyDict_GetItemWithError(d, name);
            if (!entry) {
                if (PyErr_Occurred()) return nullptr;
                continue;
            }
            PyRtRef text(PyBytes_Check(entry)     ? Py_NewRef(entry)
                         : PyUnicode_Check(entry) ? ut::AsUtf8(entry, nullptr)
                                                  : IndexBytes(entry));
            if (!text) return nullptr;
            // Each index becomes one more item of the value: infos a and b of a name first set at
            // 3 and first read at 5 end as "a;b;", the set prefix and 3, the separator, the get
            // prefix and 5.
            value.reset(Concat({value.get(), semi, prefixes[f], text.get()}));
            // The used entry is taken out, so what is left in the index tables after this loop is
            // exactly what the second pass has to add.
            if (!value || PyDict_DelItem(d, name) < 0) return nullptr;
            changed = true;
        }
        if (changed && PyDict_SetItem(by_name_dict, name, value.get()) < 0) return nullptr;
    }
    for (int f = 0; f < 3; ++f) {
        PyObject *d = firsts[f];
        if (d == Py_None) continue;
        // Nothing below runs Python code: the dictionary stays as it is.
        PyObject *key, *index;
        Py_ssize_t pos = 0;
        while (PyDict_Next(d, &pos, &key, &index)) {
            PyRtRef name(NameText(key));
            PyRtRef digits(name ? IndexBytes(index) : nullptr);
            PyRtRef info(digits ? Concat({prefixes[f], digits.get()}) : nullptr);
            if (!info) return nullptr;
            // A name that is set and read but has no info got its entry from the pass over the set
            // indexes just before. The read index is joined behind that entry; a plain store would
            // lose the set index.
            if (f == 1) {
                PyObject *made = PyDict_GetItemWithError(by_name_dict, name.get());
                if (!made && PyErr_Occurred()) return nullptr;
                if (made) {
                    if (!PyBytes_Check(made)) return PyRt_RaiseExpected("bytes", made), nullptr;
                    info.reset(Concat({made, semi, info.get()}));
                    if (!info) return nullptr;
                }
            }
            if (PyDict_SetItem(by_name_dict, name.get(), info.get()) < 0) return nullptr;
        }
    }
    Py_RETURN_NONE;
}

static PyObject *TryAnalyzeSingleLogical(Scanner *self, PyObject *logical) {
    if (!IsStmt(logical))
        return PyRt_ArgTypeTest(logical, ls::CLogicalStmt_Type, false, "logical", false), nullptr;
    PyRtRef hold(Py_NewRef(logical));
    // A statement is shared by all scans of its file and remembers that it was parsed, so a second
    // scanner that meets it skips the analysis and reads the stored equivalences.
    if (L(logical)->fParsed) Py_RETURN_NONE;
    _CPerFileInfo *pfi = PerFile(self);
    if (!pfi) return nullptr;
    // The look-up of the edited line and the analyzer both run code outside this class, so the
    // per-file data is held for as long as `pfi` is used.
    PyRtRef pfi_hold(Py_NewRef(self->fPerFileInfo));
    bool skip = false;
    if (self->__fAnalysis != Py_None) {
        int32_t lineno = reinterpret_cast<const _CPerFileInfo_Table *>(pfi->base.vtab)
                             ->GetActiveEditLineno(pfi, 0);
        // Zero and negative values are also regular answers, so an error counts only when one is
        // pending. A negative line means that no line is being edited.
        if (lineno <= 0 && PyErr_Occurred()) return nullptr;
        if (lineno >= 0) {
            int in = LogicalContainsLineno(logical, lineno);
            if (in < 0) return nullptr;
            // The statement that holds the line being edited is left unparsed, since it is
            // probably incomplete text. It then counts as not parsed below, which marks the record
            // as incomplete.
            skip = in;
        }
    }
    if (!skip) {
        // The analyzer is told when it has the first statement of a function's body. The index is
        // also 0 while the defining statement itself is analysed, because the body walk has not
        // started by then.
        bool first_in_def = self->__fLogicalIndex == 0 && IsStmt(self->fScopeDef) &&
                            TypeEquals(L(self->fScopeDef)->fType, *ls::kFunctionDef) == 1;
        PyRtRef analyzer(Py_NewRef(pfi->fPGenAnalyzer));
        PyRtRef err(PyObject_CallMethodObjArgs(analyzer.get(), PYRT_NAME("AnalyzeSingleLogical"),
                                               logical, self->fIsAsyncDef ? Py_True : Py_False,
                                               first_in_def ? Py_True : Py_False, nullptr));
        if (!err) return nullptr;
        // Parse errors are kept on the analysis object with the statement they belong to. They do
        // not stop the scan, which goes on with whatever equivalences the statement has.
        if (err.get() != Py_None && self->__fAnalysis != Py_None && self->__fAnalysis != gNoValue) {
            PyRtRef ana(Py_NewRef(self->__fAnalysis));
            PyRtRef errs(Py_BuildValue("[(OO)]", logical, err.get()));
            PyRtRef r(errs ? PyObject_CallMethodOneArg(ana.get(), PYRT_NAME("SaveParseErrors"),
                                                       errs.get())
                           : nullptr);
            if (!r) return nullptr;
        }
    }
    // Counts the skipped statement and those the analyzer could not parse alike. BuildRecord only
    // asks whether the count is zero, and a record made with a higher count is flagged as
    // incomplete.
    if (!L(logical)->fParsed) ++self->__fNotParsedCount;
    Py_RETURN_NONE;
}

// The indent of the statements that run in the scope itself, not in a
// block of it: 0 for the module, the first code statement's for a class
// body, -1 for a function (its dels leave the name local) or an empty body.
static int32_t ScopeLevelIndent(Scanner *self) {
    if (self->fScopeDef == Py_None) return 0;
    if (!IsStmt(self->fScopeDef) || TypeEquals(L(self->fScopeDef)->fType, *ls::kClassDef) != 1)
        return -1;
    // Comments and blank lines are passed over because they may stand at any indentation. In a
    // class whose body starts with a comment at column 0 and then a statement at indent 4, the
    // answer is 4.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(self->fBody); ++i) {
        PyObject *stmt = PyList_GET_ITEM(self->fBody, i);
        if (!IsStmt(stmt)) continue;
        PyObject *t = L(stmt)->fType;
        if (TypeEquals(t, *ls::kComment) != 1 && TypeEquals(t, *ls::kBlankLine) != 1)
            return L(stmt)->fIndentLevel;
    }
    return -1;
}

// The keys of a scope's name tables that are reached through a plain name
// (x.a, x[0], x[]), by that name: what a del of the name leaves
// unreachable. Built at the body walk's first del from the tables as they
// stand and kept up as bindings add keys, so that each del costs what it
// forgets rather than a pass over every key.
class ThroughKeys {
  public:
    // Until the first del there is no index and Note returns at once, so a body without dels pays
    // nothing for it.
    bool Built() const { return static_cast<bool>(heads_); }

    int Build(Scanner *self) {
        heads_.reset(PyDict_New());
        if (!heads_) return -1;
        // Takes in the keys the tables hold at this moment. Later ones must come through Note, so
        // code that adds a key with a dot or a bracket after this has to call it, or a del would
        // leave that key behind.
        for (PyObject *d : Tables(self)) {
            if (!PyDict_Check(d)) continue;
            PyRtRef keys(PyDict_Keys(d));
            if (!keys) return -1;
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(keys.get()); ++k)
                if (Note(PyList_GET_ITEM(keys.get(), k)) < 0) return -1;
        }
        return 0;
    }

    // A key the tables may now hold; with a subscript also the bare form
    // ("x[]") the name table keeps beside it.
    int Note(PyObject *key) {
        // Lists a key under the name in front of its first "." or "[". "x.a" goes under "x";
        // "x.a[0]" also goes under "x", together with "x.a[]". A key without either sign is a
        // plain name and is not listed, since Forget removes the name itself.
        if (!heads_ || !PyUnicode_Check(key)) return 0;
        Py_ssize_t n = PyUnicode_GET_LENGTH(key), cut = n, bracket = -1;
        for (Py_ssize_t i = 0; i < n && bracket < 0; ++i) {
            Py_UCS4 c = PyUnicode_READ_CHAR(key, i);
            if (c == '[') bracket = i;
            if ((c == '.' || c == '[') && cut == n) cut = i;
        }
        if (cut == n || cut == 0) return 0;
        PyRtRef head(PyUnicode_Substring(key, 0, cut));
        if (!head) return -1;
        PyObject *keys = PyDict_GetItemWithError(heads_.get(), head.get());
        if (!keys) {
            if (PyErr_Occurred()) return -1;
            PyRtRef made(PyList_New(0));
            if (!made || PyDict_SetItem(heads_.get(), head.get(), made.get()) < 0) return -1;
            // The dictionary holds the list now, so the borrowed pointer stays valid after `made`
            // goes out of scope.
            keys = made.get();
        }
        // The same key may be listed more than once when it is bound repeatedly. That does no
        // harm, as Drop ignores a key that is already gone.
        if (PyList_Append(keys, key) < 0) return -1;
        if (bracket < 0) return 0;
        PyRtRef stem(PyUnicode_Substring(key, 0, bracket));
        PyRtRef bare(stem ? PyUnicode_Concat(stem.get(), PYRT_NAME("[]")) : nullptr);
        return bare ? PyList_Append(keys, bare.get()) : -1;
    }

    // Removes the name and every key through it from the tables.
    int Forget(Scanner *self, PyObject *name) {
        PyObject *listed = PyDict_GetItemWithError(heads_.get(), name);
        if (!listed && PyErr_Occurred()) return -1;
        // The reference keeps the list alive after its entry is deleted on the next line. The
        // entry must go, so that bindings made after the del start a list of their own.
        PyRtRef keys(listed ? Py_NewRef(listed) : nullptr);
        if (keys && PyDict_DelItem(heads_.get(), name) < 0) return -1;
        for (PyObject *d : Tables(self)) {
            if (!PyDict_Check(d)) continue;
            if (Drop(d, name) < 0) return -1;
            for (Py_ssize_t k = 0; keys && k < PyList_GET_SIZE(keys.get()); ++k)
                if (Drop(d, PyList_GET_ITEM(keys.get(), k)) < 0) return -1;
        }
        return 0;
    }

  private:
    static std::array<PyObject *, 3> Tables(Scanner *self) {
        // The equivalences and the first indexes of bindings and hints are what a del undoes. The
        // table of first reads is left out, so a use of the name before the del stays on record,
        // and so are the tables of instance attributes.
        return {self->__fTypeEquivs, self->__fFirstNameSet, self->__fFirstTypeHintSet};
    }
    static int Drop(PyObject *dict, PyObject *key) {
        // A missing key is success: a name is seldom in all three tables, and a listed bare form
        // such as "x[]" may not have been stored.
        int has = PyDict_Contains(dict, key);
        return has <= 0 ? has : PyDict_DelItem(dict, key);
    }

    PyRtRef heads_;
};

// The body index of the header of the block that a statement at `index`
// runs in: the nearest code statement before it with a smaller indent; -1
// when there is none.
static Py_ssize_t BlockHeaderOf(Scanner *self, Py_ssize_t index) {
    // Walks backwards from the statement. With `if a:` at 0, `y = 1` at 1, `else:` at 2 and an
    // indented `del x` at 3, the answer is 2: the else line is the block's header, and what the if
    // block bound lies before it.
    int32_t indent = L(PyList_GET_ITEM(self->fBody, index))->fIndentLevel;
    for (Py_ssize_t i = index - 1; i >= 0; --i) {
        PyObject *stmt = PyList_GET_ITEM(self->fBody, i);
        if (!IsStmt(stmt) || L(stmt)->fIndentLevel >= indent) continue;
        PyObject *t = L(stmt)->fType;
        if (TypeEquals(t, *ls::kComment) != 1 && TypeEquals(t, *ls::kBlankLine) != 1) return i;
    }
    return -1;
}

// Whether the name's first binding (and first type hint, if any) lies after
// body index `after`. 1, 0, or -1 with an error.
static int FirstBoundAfter(Scanner *self, PyObject *name, Py_ssize_t after) {
    PyObject *dicts[2] = {self->__fFirstNameSet, self->__fFirstTypeHintSet};
    for (int d = 0; d < 2; ++d) {
        if (!PyDict_Check(dicts[d])) return 0;
        PyObject *entry = PyDict_GetItemWithError(dicts[d], name);
        if (!entry) {
            if (PyErr_Occurred()) return -1;
            // A name that is missing from the table of first bindings is answered with 0, so it is
            // left as it is.
            if (d == 0) return 0;  // bound by nothing the body walk saw
            continue;
        }
        PyRtRef number(PyBytes_Check(entry)
                           ? PyLong_FromString(PyBytes_AS_STRING(entry), nullptr, 10)
                       : PyUnicode_Check(entry) ? PyLong_FromUnicodeObject(entry, 10)
                                                : PyNumber_Index(entry));
        if (!number) return -1;
        Py_ssize_t first = PyLong_AsSsize_t(number.get());
        if (first == -1 && PyErr_Occurred()) return -1;
        // For a block whose header is at 5, a name first bound at 7 lies inside and may be
        // forgotten; one first bound at 3 was there before the block and stays. The first hint
        // must pass the same test, so a name declared before the block also stays.
        if (first <= after) return 0;
    }
    return 1;
}

static bool IsOpener(PyObject *t) {
    return TokIs(t, "(") || TokIs(t, "[") || TokIs(t, "{");
}
static bool IsCloser(PyObject *t) {
    return TokIs(t, ")") || TokIs(t, "]") || TokIs(t, "}");
}

// The id of token i of a tuple of token ids; -1 for one that is no int,
// -2 with an error.
static long TokId(PyObject *ids, Py_ssize_t i) {
    PyObject *id = PyTuple_GET_ITEM(ids, i);
    // An id that is no int and a failed conversion both give -1 here; the pending error turns the
    // second into -2. Callers test for -2 and can compare any other value with the token ids.
    long t = PyLong_Check(id) ? PyLong_AsLong(id) : -1;
    return t == -1 && PyErr_Occurred() ? -2 : t;
}

// Whether the code token i is the name `name` (a NAME token). 1, 0 or -1.
static int IsNameTok(PyObject *toks, PyObject *ids, Py_ssize_t i, PyObject *name) {
    long t = TokId(ids, i);
    if (t == -2) return -1;
    // The type is checked before the text, so a string or an operator is not taken for the name
    // and no comparison is run on it.
    return t == kTokenId_NAME ? PyObject_RichCompareBool(PyList_GET_ITEM(toks, i), name, Py_EQ) : 0;
}

// What the simple statement of code tokens [b, e) records of `name`: its
// bindings, one record each (an import or from-import item, a ":=" target,
// an assignment target that is not reached through an attribute, a
// subscript or a call), and its annotation of the name. An augmented
// assignment reads the name first, and an annotation alone binds nothing.
// Not known where a lambda or a comprehension holds the name: what binds it
// there may belong to a scope of its own.
struct Bindings {
    size_t stores = 0;
    size_t hints = 0;
    bool known = true;
};

// 0, or -1 with an error.
static int CountBindings(PyObject *toks, PyObject *ids, Py_ssize_t b, Py_ssize_t e, PyObject *name,
                         Bindings *out) {
    *out = Bindings();
    bool named = false;
    // A first look for the name: most statements do not hold it, and they end here with zero
    // counts and `known` still true, even if they contain a lambda or a comprehension.
    for (Py_ssize_t i = b; i < e && !named; ++i) {
        int is = IsNameTok(toks, ids, i, name);
        if (is < 0) return -1;
        named = is;
    }
    if (!named) return 0;
    PyObject *head = PyList_GET_ITEM(toks, b);
    if (TokIs(head, "import") || TokIs(head, "from")) {
        Py_ssize_t i = b + 1;
        if (TokIs(head, "from"))
            while (i < e && !TokIs(PyList_GET_ITEM(toks, i - 1), "import")) ++i;
        // Here `i` stands after "import", so the module part of a from-import is not looked at. In
        // `from m import a as b, c` the name b follows "as" and counts, c follows a comma and
        // counts, and a is followed by "as" and does not.
        for (; i < e; ++i) {
            int is = IsNameTok(toks, ids, i, name);
            if (is <= 0) {
                if (is < 0) return -1;
                continue;
            }
            PyObject *prev = PyList_GET_ITEM(toks, i - 1);
            bool item = TokIs(prev, "import") || TokIs(prev, ",") || TokIs(prev, "(");
            bool as = i + 1 < e && TokIs(PyList_GET_ITEM(toks, i + 1), "as");
            if (TokIs(prev, "as") || (item && !as)) ++out->stores;
        }
        return 0;
    }
    // The "="s outside brackets before a lambda; a ":" before the first of
    // them makes an annotated assignment.
    Py_ssize_t last_eq = -1, colon = -1, depth = 0;
    // One pass finds the last "=" and the first ":" outside brackets. Brackets are counted so that
    // the "=" of a keyword argument, as in `f(x=1)`, and the ":" of a slice or a dictionary are
    // not taken for the statement's own.
    for (Py_ssize_t i = b; i < e; ++i) {
        long t = TokId(ids, i);
        if (t == -2) return -1;
        if (t == kTokenId_NAME) {
            PyObject *tok = PyList_GET_ITEM(toks, i);
            bool lambda = TokIs(tok, "lambda");
            if (lambda || TokIs(tok, "for")) out->known = false;
            // What follows a lambda outside brackets belongs to the lambda: in `f = lambda a=1: a`
            // neither its "=" nor its ":" is part of the assignment, so the search stops there.
            if (lambda && depth == 0) break;
        }
        // A ":=" binds the name in front of it at any bracket depth, so it is counted before
        // brackets are looked at.
        if (t == kTokenId_COLONEQUAL && i > b) {
            int is = IsNameTok(toks, ids, i - 1, name);
            if (is < 0) return -1;
            out->stores += is;
        }
        if (t == kTokenId_LPAR || t == kTokenId_LSQB || t == kTokenId_LBRACE)
            ++depth;
        else if (t == kTokenId_RPAR || t == kTokenId_RSQB || t == kTokenId_RBRACE)
            --depth;
        else if (depth == 0 && t == kTokenId_EQUAL)
            last_eq = i;
        else if (depth == 0 && t == kTokenId_COLON && last_eq < 0 && colon < 0)
            colon = i;
    }
    // A ":" as the second token means that the first is the whole target, as in `x: int`. In `x.a:
    // int` the colon comes later, and no hint of x is counted.
    if (colon == b + 1) {
        int is = IsNameTok(toks, ids, b, name);
        if (is < 0) return -1;
        out->hints = is;
    }
    if (last_eq < 0) return 0;
    // With an "=" as well, an annotated assignment has one target, and it binds the name exactly
    // when the annotation was the name's: `x: int = 3` counts one hint and one binding.
    if (colon >= 0) {
        out->stores += out->hints;
        return 0;
    }
    // The target lists: a bracket right after an operand opens a call or a
    // subscript, whose names are read, not bound.
    std::vector<bool> brackets;  // per open bracket: a call's or a subscript's
    size_t in_trailer = 0;
    // Everything before the last "=" is a target list: in `a = b = 3` that is the tokens before
    // the second "=", so both a and b are found. The value behind it is not looked at.
    for (Py_ssize_t i = b; i < last_eq; ++i) {
        long t = TokId(ids, i);
        long prev = i > b ? TokId(ids, i - 1) : -1;
        if (t == -2 || prev == -2) return -1;
        if (t == kTokenId_LPAR || t == kTokenId_LSQB || t == kTokenId_LBRACE) {
            // In `a[i], (b, c) = v` the "[" follows a name and opens a subscript, so i is only
            // read; the "(" follows a comma and groups targets, so b and c are bound.
            bool trailer = prev == kTokenId_NAME || prev == kTokenId_RPAR ||
                           prev == kTokenId_RSQB || prev == kTokenId_RBRACE ||
                           prev == kTokenId_STRING || prev == kTokenId_NUMBER;
            brackets.push_back(trailer);
            in_trailer += trailer;
            continue;
        }
        if (t == kTokenId_RPAR || t == kTokenId_RSQB || t == kTokenId_RBRACE) {
            if (!brackets.empty()) {
                // The count tells whether any open bracket is a call or a subscript, so names
                // nested deeper inside one, as in `a[(i, j)] = v`, are passed over too.
                in_trailer -= brackets.back();
                brackets.pop_back();
            }
            continue;
        }
        if (in_trailer) continue;
        int is = IsNameTok(toks, ids, i, name);
        if (is <= 0) {
            if (is < 0) return -1;
            continue;
        }
        long next = TokId(ids, i + 1);  // i + 1 <= last_eq
        if (next == -2) return -1;
        // A name next to a dot, or directly before a bracket of a call or a subscript, is only the
        // way to the target: `x.a = 1` and `x[0] = 1` do not bind x.
        if (prev != kTokenId_DOT && next != kTokenId_DOT && next != kTokenId_LPAR &&
            next != kTokenId_LSQB)
            ++out->stores;
    }
    return 0;
}

// Whether a statement of the code tokens from `from` on binds `name`. 1, 0
// or -1.
static int BoundFrom(PyObject *toks, PyObject *ids, Py_ssize_t from, PyObject *name) {
    Py_ssize_t n = PyList_GET_SIZE(toks);
    while (from < n) {
        // The end is the index of the next ";" outside brackets, or n for the last statement, so
        // `from` moves past the break. A start beyond the last token gives 0, which is the answer
        // for a del at the end of its line.
        Py_ssize_t end = ls::NextStatementBreak(ids, from, n);
        if (end < 0) return -1;
        Bindings got;
        if (CountBindings(toks, ids, from, end, name, &got) < 0) return -1;
        if (got.stores > 0) return 1;
        from = end + 1;
    }
    return 0;
}

// Unbinds `name` as a del in the scope's own code does (ApplyDel): in the
// block under the statement at body index `header` only a name first bound
// inside it. 1 when the name is forgotten, 0 when it stays, -1 with an error.
static int UnbindName(Scanner *self, PyObject *name, Py_ssize_t header, ThroughKeys *through) {
    if (header >= 0) {
        int inside = FirstBoundAfter(self, name, header);
        if (inside <= 0) return inside;
    }
    // The index of keys is built by the first del that really removes something, after the block
    // test, so a del that leaves its name alone does not cause the pass over the tables.
    if ((!through->Built() && through->Build(self) < 0) || through->Forget(self, name) < 0)
        return -1;
    return 1;
}

// The dels of a line of several statements whose names a later statement
// of the line binds again, each applied where it stands among the line's
// records. The analyzer gives a line's bindings in the line's order, each
// opened by a ":n" record, and after them all its annotations, in the same
// order: a del falls before the first binding the statements after it
// make, and takes with it the annotations of the name the statements before
// it made. A del whose name's records do not match what the statements'
// tokens count is applied before the line instead.
class LineDels {
  public:
    // The line's records and the body index of the header of the line's
    // block (-1 in the scope's own code), before the first Add.
    void Begin(PyObject *equivs, Py_ssize_t header) {
        // The line object keeps its own reference to the records, because Before later compares
        // the list by identity and would be misled by a new list at the address of a freed one.
        equivs_.reset(Py_XNewRef(equivs));
        header_ = header;
    }

    // Places the del of `name` by the statement at code token `del_at` of
    // the line's code tokens `toks` (`ids` their token ids). 1 when it is
    // placed, 0 when it is not, -1 with an error.
    int Add(PyObject *toks, PyObject *ids, Py_ssize_t del_at, PyObject *name) {
        PyObject *equivs = equivs_.get();
        // A statement without a list of records offers no place for the del. The answer 0 makes
        // the caller apply it before the line.
        if (!equivs || !PyList_Check(equivs)) return 0;
        std::vector<Py_ssize_t> sets, hints;
        Py_ssize_t count = PyList_GET_SIZE(equivs);
        for (Py_ssize_t i = 0; i < count; ++i) {
            PyObject *n, *info;
            if (UnpackPair(PyList_GET_ITEM(equivs, i), &n, &info) < 0) return -1;
            PyRtRef hold_name(n), hold_info(info);
            int same = PyObject_RichCompareBool(n, name, Py_EQ);
            if (same < 0) return -1;
            if (!same) continue;
            char kind = KindOf(info);
            // The positions of the name's bindings and annotations among the records are kept in
            // order, so the k-th binding that the tokens show is the k-th entry here.
            if (kind == *sd::kSetKind) sets.push_back(i);
            if (kind == *sd::kTypeHintKind) hints.push_back(i);
        }
        // The records cover the statements up to one at or after the del
        // (a line being typed is analysed up to its last ";" that parses).
        Py_ssize_t n = PyList_GET_SIZE(toks);
        Bindings total, before;
        bool matched = false;
        // Counts the name's bindings statement by statement until the tokens seen so far account
        // for all its records. For `x = 1; del x; x = 2` with two set records, the count is 1
        // after the first statement, still 1 after the del, and 2 after the third, where it
        // matches.
        for (Py_ssize_t from = 0; from < n && !matched;) {
            Py_ssize_t end = ls::NextStatementBreak(ids, from, n);
            if (end < 0) return -1;
            Bindings got;
            if (CountBindings(toks, ids, from, end, name, &got) < 0) return -1;
            // A lambda or comprehension that holds the name makes the count uncertain, and a wrong
            // count would put the del before the wrong record, so the del is not placed.
            if (!got.known) return 0;
            total.stores += got.stores;
            total.hints += got.hints;
            // Statements before the del only add to the count; a match is accepted from the del
            // on. In the example above `before` stops at one binding.
            if (from < del_at)
                before = total;
            else
                matched = total.stores == sets.size() && total.hints == hints.size();
            from = end + 1;
        }
        if (!matched) return 0;
        if (!names_) {
            names_.reset(PyList_New(0));
            if (!names_) return -1;
        }
        if (PyList_Append(names_.get(), name) < 0) return -1;
        Del del;
        // With one binding before the del, the del falls before the second set record, sets[1]. If
        // the records end before any later binding, the position is the number of records, which
        // the record loop does not reach, so Finish applies it.
        del.at = before.stores < sets.size() ? sets[before.stores] : count;
        del.first_hint = hints_.size();
        // Keeps the annotations made before the del as a range of one shared vector: the first
        // `before.hints` of the name's annotation records. They are dropped later only if the del
        // really removes the name.
        hints_.insert(hints_.end(), hints.begin(), hints.begin() + before.hints);
        del.end_hint = hints_.size();
        dels_.push_back(del);
        return 1;
    }

    // Before record i of the records `equivs`: applies the dels placed
    // there. 1 when the record is dropped, 0, or -1 with an error.
    int Before(Scanner *self, ThroughKeys *through, PyObject *equivs, Py_ssize_t i) {
        if (dels_.empty()) return 0;
        // Records other than those placed among: every del before them.
        if (equivs != equivs_.get()) return Finish(self, through);
        for (size_t k = 0; k < dels_.size(); ++k)
            if (!dels_[k].done && dels_[k].at == i && Apply(self, through, k) < 0) return -1;
        // Annotation records come after all the bindings of the line, so the del that takes one
        // along has been applied, and its indexes put into the list, by the time the record is
        // reached.
        return std::find(dropped_.begin(), dropped_.end(), i) != dropped_.end();
    }

    // After the line's records: the dels not applied yet. 0, or -1.
    int Finish(Scanner *self, ThroughKeys *through) {
        // Also takes the dels whose position lies past the last record. The `done` mark makes a
        // second call do nothing, so the scan can call this after the loop whether or not Before
        // applied them.
        for (size_t k = 0; k < dels_.size(); ++k)
            if (!dels_[k].done && Apply(self, through, k) < 0) return -1;
        return 0;
    }

  private:
    struct Del {
        Py_ssize_t at;                // the record it falls before
        size_t first_hint, end_hint;  // its annotations in hints_
        bool done = false;
    };

    int Apply(Scanner *self, ThroughKeys *through, size_t k) {
        Del &del = dels_[k];
        // Marked before the work, so the same del is not applied again by a later call.
        del.done = true;
        int gone = UnbindName(self, PyList_GET_ITEM(names_.get(), k), header_, through);
        // When the name stays, because it was bound before the block, its annotations stay too and
        // nothing is added to the dropped ones.
        if (gone <= 0) return gone;
        dropped_.insert(dropped_.end(), hints_.begin() + del.first_hint,
                        hints_.begin() + del.end_hint);
        return 0;
    }

    std::vector<Del> dels_;
    std::vector<Py_ssize_t> hints_;    // annotation records the dels take
    std::vector<Py_ssize_t> dropped_;  // those of the dels applied
    PyRtRef names_;                    // the dels' names, in dels_' order
    PyRtRef equivs_;
    Py_ssize_t header_ = -1;
};

// Forgets the plain names among the code tokens [start, end), the targets
// of one del statement of the line (`ids` their token ids): with `line`,
// those that a later statement of the line binds again, placed among the
// line's records (else before them); without, after the line's records,
// the others.
static int ForgetDelTargets(Scanner *self, PyObject *toks, PyObject *ids, Py_ssize_t start,
                            Py_ssize_t end, Py_ssize_t header, ThroughKeys *through,
                            LineDels *line) {
    // Targets split at the commas outside brackets; a plain name is one token.
    Py_ssize_t from = start, depth = 0;
    // Runs one step past the last token, with no token, so that the last target is closed like the
    // others. For `del a, (b), c[0]` only a is a single token; the other two are three and four
    // tokens long and are left alone.
    for (Py_ssize_t i = start; i <= end; ++i) {
        PyObject *t = i < end ? PyList_GET_ITEM(toks, i) : nullptr;
        if (t && IsOpener(t)) ++depth;
        if (t && IsCloser(t)) --depth;
        if (t && (depth != 0 || !TokIs(t, ","))) continue;
        PyObject *name = i - from == 1 ? PyList_GET_ITEM(toks, from) : nullptr;
        from = i + 1;
        if (!name || !PyUnicode_Check(name) || !PyUnicode_IsIdentifier(name)) continue;
        // The search starts after the ";" that ends this del, so only later statements of the line
        // count, not the earlier ones nor the del itself.
        int later = BoundFrom(toks, ids, end + 1, name);
        if (later < 0) return -1;
        // ApplyDel runs twice for a line of several statements, with `line` before its records and
        // without after them. This test sends each name to one of the two passes, so no target is
        // unbound twice.
        if (later != (line != nullptr)) continue;
        if (line) {
            // `start` is the first token after the keyword, so start - 1 is the position of "del"
            // that the counting needs.
            int placed = line->Add(toks, ids, start - 1, name);
            if (placed < 0) return -1;
            if (placed) continue;
        }
        if (UnbindName(self, name, header, through) < 0) return -1;
    }
    return 0;
}

// Whether the statement's tokens hold a ";" outside brackets: a line of
// several statements. 1, 0 or -1.
static int HoldsStatementBreak(PyObject *logical) {
    PyObject *types = L(logical)->fTokTypes;
    if (!PyTuple_Check(types)) return 0;
    Py_ssize_t n = PyTuple_GET_SIZE(types);
    Py_ssize_t at = ls::NextStatementBreak(types, 0, n);
    return at < 0 ? -1 : at < n;
}

// A del that runs in the scope's own code, under no stub condition, unbinds
// its plain names: other files see the scope's names as they stand once its
// body has run. In the scope itself it forgets every earlier binding; inside
// a block only names first bound within that block, since the block may not
// run. A later binding counts anew; uses stay recorded. Subscripts,
// attributes and bracketed targets are left alone, and so are the dels of a
// function, whose names stay local. Each del statement of a line of several
// counts, as the line's statements run in order: the scan reads the line's
// bindings at once, so a name that a later statement of the line binds
// again is forgotten among them (`line`, given before them), any other
// after them.
static int ApplyDel(Scanner *self, PyObject *logical, Py_ssize_t index, ThroughKeys *through,
                    LineDels *line) {
    ls::CLogicalStmt *stmt = L(logical);
    // Under a tracked test of a stub the del runs only on some platforms or versions, so the
    // bindings stay.
    if (self->_fInSimpleConditional != Py_None || !PyTuple_Check(stmt->fToks)) return 0;
    PyObject *types = stmt->fTokTypes;
    // The two tuples are read by the same index below, so they must have the same length.
    if (!PyTuple_Check(types) || PyTuple_GET_SIZE(types) != PyTuple_GET_SIZE(stmt->fToks)) return 0;
    // The tokens without comments and line continuations, and their ids.
    PyRtRef code(PyList_New(0)), code_ids(PyList_New(0));
    if (!code || !code_ids) return -1;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(types); ++i) {
        PyObject *id = PyTuple_GET_ITEM(types, i);
        long t = PyLong_Check(id) ? PyLong_AsLong(id) : -1;
        if (t == -1 && PyErr_Occurred()) return -1;
        // The counting looks at neighbours (the token before or after a name), and a comment or a
        // line continuation between them would hide that neighbour.
        if (t == kTokenId_COMMENT || t == kTokenId_BACKSLASH) continue;
        if (PyList_Append(code.get(), PyTuple_GET_ITEM(stmt->fToks, i)) < 0 ||
            PyList_Append(code_ids.get(), id) < 0)
            return -1;
    }
    PyRtRef ids(PyList_AsTuple(code_ids.get()));
    if (!ids) return -1;
    PyObject *toks = code.get();
    Py_ssize_t n = PyList_GET_SIZE(toks);
    bool placed = false;
    Py_ssize_t header = -1;
    for (Py_ssize_t first = 0; first < n;) {
        Py_ssize_t end = ls::NextStatementBreak(ids.get(), first, n);
        if (end < 0) return -1;
        Py_ssize_t begin = first;
        first = end + 1;
        if (end - begin < 2 || !TokIs(PyList_GET_ITEM(toks, begin), "del")) continue;
        // Where the line stands is worked out at its first del and used for the others, so lines
        // without a del skip it.
        if (!placed) {
            int32_t level = ScopeLevelIndent(self);
            // The level is -1 for a function's body, which ends the work here: its names are local
            // to it. A statement to the left of the scope's own level is not part of its code and
            // is ignored too.
            if (level < 0 || stmt->fIndentLevel < level) return 0;
            // -1 stands for the scope's own level, where a del holds without a test. A deeper
            // statement must have a header to compare with; without one it cannot be told what was
            // bound before the block, so the del is ignored.
            header = stmt->fIndentLevel == level ? -1 : BlockHeaderOf(self, index);
            if (stmt->fIndentLevel != level && header < 0) return 0;
            placed = true;
            if (line) line->Begin(stmt->fTypeEquivs, header);
        }
        if (ForgetDelTargets(self, toks, ids.get(), begin + 1, end, header, through, line) < 0)
            return -1;
    }
    return 0;
}

static PyObject *ScanBodyLogicals(Scanner *self, double end_time) {
    // Without a body list there is nothing to walk, and the answer lets the scan go on.
    if (!PyList_Check(self->fBody)) Py_RETURN_FALSE;
    PyRtRef body(Py_NewRef(self->fBody));
    const CSingleScopePrimaryScanner_Table *vt = Vt(self);
    // Lives for one time slice. A walk that was interrupted builds it again at its next del, from
    // the tables as they stand then.
    ThroughKeys through;
    // The position is a field of the scanner, so a later call goes on with the statement at which
    // the last slice stopped.
    while (self->__fLogicalIndex < PyList_GET_SIZE(body.get())) {
        PyRtRef logical(Py_NewRef(PyList_GET_ITEM(body.get(), self->__fLogicalIndex)));
        if (!IsStmt(logical.get()))
            return PyRt_RaiseCannotConvert(logical.get(), ls::CLogicalStmt_Type), nullptr;
        PyRtRef r(vt->_TryAnalyzeSingleLogical(self, logical.get()));
        if (!r) return nullptr;
        // Has to run before anything of the statement is recorded, because AddPerName puts the
        // current condition in front of every info. It sees all statements, also those without
        // equivalences, to notice where a block ends.
        r.reset(vt->_UpdateSimpleConditional(self, logical.get()));
        if (!r) return nullptr;
        PyObject *ltype = L(logical.get())->fType;
        bool is_import = false;
        if (TypeEquals(ltype, *ls::kFunctionDef) == 1 || TypeEquals(ltype, *ls::kClassDef) == 1) {
            r.reset(vt->_ScanSingleScopeDefInBody(self, logical.get(), self->__fLogicalIndex));
            if (!r) return nullptr;
        } else if (TypeEquals(ltype, *ls::kImport) == 1 ||
                   TypeEquals(ltype, *ls::kFromImport) == 1) {
            is_import = true;
        }
        bool is_comment = TypeEquals(ltype, *ls::kComment) == 1;
        int breaks = HoldsStatementBreak(logical.get());
        if (breaks < 0) return nullptr;
        bool del = breaks || TypeEquals(ltype, *ls::kDelete) == 1;
        LineDels line;
        // The first of the two del passes. It works before the records are read, so that names
        // bound again later on the line are forgotten among the records and keep their new
        // binding.
        if (breaks && ApplyDel(self, logical.get(), self->__fLogicalIndex, &through, &line) < 0)
            return nullptr;
        PyObject *equivs_b = L(logical.get())->fTypeEquivs;
        if (equivs_b != Py_None) {
            PyRtRef equivs(Py_NewRef(equivs_b));
            if (!PyList_Check(equivs.get()))
                return PyRt_RaiseExpected("list", equivs.get()), nullptr;
            if (is_import) {
                for (Py_ssize_t k = 0; k < PyList_GET_SIZE(equivs.get()); ++k) {
                    PyObject *name, *info;
                    if (UnpackPair(PyList_GET_ITEM(equivs.get(), k), &name, &info) < 0)
                        return nullptr;
                    PyRtRef n(name), i(info);
                    // A star import shows as the name "*" with a bare set record of two bytes. It
                    // is noted as "imported" among the domains; the set record itself is still
                    // handled by the loop below.
                    if (PyBytes_GET_SIZE(info) == 2 && KindOf(info) == *sd::kSetKind &&
                        PyUnicode_CompareWithASCIIString(name, "*") == 0) {
                        PyRtRef word(PyBytes_FromString("imported"));
                        r.reset(word ? vt->__AddPerName(self, self->__fDomains, name, word.get())
                                     : nullptr);
                        if (!r) return nullptr;
                    }
                }
            }
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(equivs.get()); ++k) {
                int dropped = line.Before(self, &through, equivs.get(), k);
                if (dropped < 0) return nullptr;
                if (dropped) continue;
                PyObject *name_o, *info_o;
                if (UnpackPair(PyList_GET_ITEM(equivs.get(), k), &name_o, &info_o) < 0)
                    return nullptr;
                PyRtRef name(name_o), info(info_o);
                char kind = KindOf(info.get());
                // Read anew for each record, since a record of the same statement may have rebound
                // the self name just before.
                PyObject *self_dot = self->__fSelfDotName;
                if (kind == *sd::kGetKind) {
                    r.reset(vt->_AddToFirstDict(self, name.get(), self->__fFirstNameGet));
                    if (!r) return nullptr;
                    // A read only leaves its first index; it adds no equivalence.
                    continue;
                }
                Py_ssize_t attr_start = -1;
                if (self_dot != Py_None && PyUnicode_Check(self_dot)) {
                    int starts = PyUnicode_Tailmatch(name.get(), self_dot, 0, PY_SSIZE_T_MAX, -1);
                    if (starts < 0) return nullptr;
                    if (starts) attr_start = PyUnicode_GET_LENGTH(self_dot);
                }
                PyRtRef attr;
                if (attr_start >= 0) {
                    Py_ssize_t len = PyUnicode_GET_LENGTH(name.get());
                    Py_ssize_t dot = PyUnicode_FindChar(name.get(), '.', attr_start, len, 1);
                    if (dot == -2) return nullptr;
                    // Only a direct attribute counts: with "self." as the prefix, "self.a" gives
                    // "a", while "self.a.b" has another dot and gives none. The start position
                    // stays set in both cases, which keeps either from being recorded as a plain
                    // name below.
                    if (dot == -1) {
                        attr.reset(PyUnicode_Substring(name.get(), attr_start, len));
                        if (!attr) return nullptr;
                    }
                }
                if (kind == *sd::kSetKind) {
                    if (attr_start >= 0) {
                        if (attr) {
                            r.reset(vt->_AddToFirstDict(self, attr.get(), self->__fFirstAttribSet));
                            if (!r) return nullptr;
                        }
                    } else {
                        r.reset(vt->_AddToFirstDict(self, name.get(), self->__fFirstNameSet));
                        // The table has a new key, and the index of keys must know it, or a later
                        // del of the name in front would leave it behind.
                        if (!r || through.Note(name.get()) < 0) return nullptr;
                        // Once the self name is rebound, what the method sets
                        // through it is no longer on the instance.
                        int rebound = IsSelfName(name.get(), self_dot);
                        if (rebound < 0) return nullptr;
                        if (rebound) SetField(&self->__fSelfDotName, Py_None);
                    }
                    continue;
                }
                if (is_comment) {
                    // Type comments may need another argument index or scope, so the name can
                    // change here. Everything after this uses the rewritten pair.
                    PyRtRef pair(
                        vt->_RewriteCommentInfo(self, logical.get(), name.get(), info.get()));
                    if (!pair) return nullptr;
                    PyObject *n2, *i2;
                    if (UnpackPair(pair.get(), &n2, &i2) < 0) return nullptr;
                    name.reset(n2);
                    info.reset(i2);
                    if (attr) {
                        // The rewritten name decides the attribute again.
                        attr.reset();
                        if (self_dot != Py_None && PyUnicode_Check(self_dot)) {
                            int starts =
                                PyUnicode_Tailmatch(name.get(), self_dot, 0, PY_SSIZE_T_MAX, -1);
                            if (starts < 0) return nullptr;
                            Py_ssize_t len = PyUnicode_GET_LENGTH(name.get());
                            Py_ssize_t from = PyUnicode_GET_LENGTH(self_dot);
                            if (starts && PyUnicode_FindChar(name.get(), '.', from, len, 1) == -1)
                                attr.reset(PyUnicode_Substring(name.get(), from, len));
                        }
                    }
                }
                r.reset(vt->__ProcessSingleInfoStr(self, name.get(), info.get()));
                if (!r || through.Note(name.get()) < 0) return nullptr;
                if (attr) {
                    // An annotation alone declares the attribute.
                    if (KindOf(info.get()) == *sd::kTypeHintKind) {
                        r.reset(
                            vt->_AddToFirstDict(self, attr.get(), self->__fFirstAttribTypeHintSet));
                        if (!r) return nullptr;
                    }
                    // The info was written in terms of this method but is stored for the instance,
                    // which is read from other scopes. The scope name put in front tells where its
                    // names are to be looked up.
                    PyRtRef qualified(
                        sd::PrefixWithLocationAndScope(info.get(), Py_None, self->base.fScopeName));
                    r.reset(qualified ? vt->__AddPerName(self, self->__fInstTypeEquivs, attr.get(),
                                                         qualified.get())
                                      : nullptr);
                    if (!r) return nullptr;
                }
            }
        }
        // The order matters: first the placed dels that no record triggered, then the second pass
        // for the names that no later statement of the line binds. In `x = 1; del x` the binding
        // has just been recorded, and this pass takes it out again.
        if (line.Finish(self, &through) < 0 ||
            (del && ApplyDel(self, logical.get(), self->__fLogicalIndex, &through, nullptr) < 0))
            return nullptr;
        // Moves on before the clock is read, so a slice that ends here does not scan the statement
        // twice. If it was the last one, the next call finds nothing left and sets the flag below.
        ++self->__fLogicalIndex;
        if (qo::OutOfTime(end_time)) {
            if (PyErr_Occurred()) return nullptr;
            Py_RETURN_TRUE;
        }
    }
    self->__fBodyLogicalsScanned = 1;
    // The blocks end with the body: the names recorded after it (a module's
    // standard names) are under none of its tests.
    SetField(&self->_fInSimpleConditional, Py_None);
    Py_RETURN_FALSE;
}

// ---------------------------------------------------------------------------
// Simple conditionals of stub files

static int TokListCheck(PyObject *tok_list) {
    if (PyList_Check(tok_list)) return 0;
    return PyRt_ArgTypeTest(tok_list, &PyList_Type, false, "tok_list", true) ? 0 : -1;
}

static int IsSimpleConditionParsable(Scanner *self, PyObject *tok_list) {
    if (TokListCheck(tok_list) < 0) return -1;
    // A test cannot hold a statement break, so tokens with a ";" are refused without asking the
    // parser.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(tok_list); ++i)
        if (TokIs(PyList_GET_ITEM(tok_list, i), ";")) return 0;
    _CPerFileInfo *pfi = PerFile(self);
    if (!pfi) return -1;
    PyRtRef analyzer(Py_NewRef(pfi->fPGenAnalyzer));
    PyRtRef node(PyObject_CallMethodObjArgs(analyzer.get(), PYRT_NAME("ParseTokenListToNode"),
                                            tok_list, Py_False, nullptr));
    if (!node) {
        // Only ordinary errors mean "not parsable"; an interrupt goes on.
        if (PyErr_ExceptionMatches(PyExc_Exception)) {
            PyRt_ClearError();
            return 0;
        }
        return -1;
    }
    int t = PyObject_IsTrue(node.get());
    if (t < 0 && PyErr_ExceptionMatches(PyExc_Exception)) {
        PyRt_ClearError();
        return 0;
    }
    return t;
}

// A token whose type cannot be found out counts as a different type: an ordinary error is cleared
// and answered with 0. Only an interrupt or the like is passed on as -1.
static int TokTypeIs(PyObject *tok, int want) {
    int t = qo::GetTokenType(tok, 0, 0);
    if (t == -1 && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) return -1;
        PyRt_ClearError();
        return 0;
    }
    return t == want;
}

// The token texts of a list as the grammar reads them: a token that is not
// ASCII str is empty and matches nothing. The views stay valid while the
// list holds its items.
static sc::Tokens GrammarTokens(PyObject *tok_list) {
    // A token that cannot be viewed gets an empty place instead of being left out, so token i of
    // the list stays token i for the grammar.
    sc::Tokens toks;
    toks.reserve(static_cast<size_t>(PyList_GET_SIZE(tok_list)));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(tok_list); ++i) {
        PyObject *t = PyList_GET_ITEM(tok_list, i);
        if (PyUnicode_Check(t) && PyUnicode_IS_ASCII(t))
            toks.emplace_back(static_cast<const char *>(PyUnicode_DATA(t)),
                              static_cast<size_t>(PyUnicode_GET_LENGTH(t)));
        else
            toks.emplace_back();
    }
    return toks;
}

// Whether the tokens are an attribute test: "hasattr", "(", a name, any one
// token, a string, any further tokens, ")" last. 1, 0, or -1 with an error.
static int IsAttributeTest(PyObject *t) {
    Py_ssize_t n = PyList_GET_SIZE(t);
    // For `hasattr(os, "fork")` the tokens are hasattr 0, ( 1, os 2, a comma 3, the string 4 and )
    // 5. With only five tokens the last would be the ")" itself at index 4, and the string test
    // fails.
    if (n < 5 || !TokIs(PyList_GET_ITEM(t, 0), "hasattr") || !TokIs(PyList_GET_ITEM(t, 1), "(") ||
        !TokIs(PyList_GET_ITEM(t, n - 1), ")"))
        return 0;
    int name = TokTypeIs(PyList_GET_ITEM(t, 2), kTokenId_NAME);
    if (name <= 0) return name;
    return TokTypeIs(PyList_GET_ITEM(t, 4), kTokenId_STRING);
}

static int IsSimpleCondition(Scanner *self, PyObject *tok_list) {
    if (TokListCheck(tok_list) < 0) return -1;
    // Works on a copy, which keeps the tokens alive and unchanged while the parser, which is
    // outside code, runs on them.
    PyRtRef toks(PyList_GetSlice(tok_list, 0, PyList_GET_SIZE(tok_list)));
    if (!toks) return -1;
    if (PyList_GET_SIZE(toks.get()) == 0) return 0;
    bool single;
    // Two shapes are accepted: what the platform and version grammar matches, and an attribute
    // test. Only tokens of one of these shapes are handed to the parser, which has the last word.
    int simple = sc::Matches(GrammarTokens(toks.get()), &single) ? 1 : IsAttributeTest(toks.get());
    if (simple <= 0) return simple;
    return Vt(self)->_IsSimpleConditionParsable(self, toks.get());
}

// The tracker's state: None outside any tracked test, else the tuple
// (condition, level, outer, rest, kind) of the innermost block under one:
// the condition of its statements (bytes: the enclosing blocks' and its
// own, joined by "and"), the level of the if, elif or else line that
// opened it, the state of the enclosing block, the condition under which a
// later elif or else of the same statement runs (bytes, or None when none
// can be told), and the kind of test (kSystemTest or kAttributeTest). The
// evaluator answers platform and version tests joined in any way, but an
// attribute test only alone or negated: attribute tests are neither
// joined with others nor chained by elif.
enum { kSystemTest = 1, kAttributeTest = 2 };

// Holds borrowed pointers into a state tuple, so it is valid only while that tuple is held. The
// tracker keeps the current state, and the one it continues, in references of its own for that
// reason.
struct CondState {
    PyObject *text;  // borrowed
    long level;
    PyObject *outer;  // borrowed
    PyObject *rest;   // borrowed
    long kind;
};

// Reads a state tuple; false with an error for anything else.
static bool ReadCondState(PyObject *state, CondState *out) {
    if (!PyTuple_Check(state) || PyTuple_GET_SIZE(state) != 5 ||
        !PyBytes_Check(PyTuple_GET_ITEM(state, 0))) {
        PyRt_RaiseExpected("conditional state tuple", state);
        return false;
    }
    out->text = PyTuple_GET_ITEM(state, 0);
    out->level = PyLong_AsLong(PyTuple_GET_ITEM(state, 1));
    out->outer = PyTuple_GET_ITEM(state, 2);
    out->rest = PyTuple_GET_ITEM(state, 3);
    out->kind = PyLong_AsLong(PyTuple_GET_ITEM(state, 4));
    // The two numbers are converted without a test in between; a failure of either leaves an error
    // pending, which is caught here.
    return !PyErr_Occurred();
}

// "a and b"; either may be None (no condition).
static PyObject *JoinAnd(PyObject *a, PyObject *b) {
    // None works as the neutral value: no condition joined with c is c, and two missing conditions
    // give None. This lets the outermost block use the same call as a nested one.
    if (a == Py_None) return Py_NewRef(b);
    if (b == Py_None) return Py_NewRef(a);
    PyRtRef sep(PyBytes_FromString(" and "));
    return sep ? Concat({a, sep.get(), b}) : nullptr;
}

// Puts "not " in front and nothing around, so the condition must already hold together as a whole.
// TestText sees to that: `a or b` arrives as "(a or b)" and becomes "not (a or b)".
static PyObject *Negated(PyObject *cond) {
    PyRtRef not_(PyBytes_FromString("not "));
    return not_ ? Concat({not_.get(), cond}) : nullptr;
}

// An if or elif test as a condition text that negates and joins as a
// whole: parenthesised unless it is one comparison or attribute test.
static PyObject *TestText(PyObject *tok_list, long kind) {
    PyRtRef joined(CallSd("JoinTokens", {tok_list}));
    PyRtRef text(joined ? ut::AsUtf8(joined.get(), nullptr) : nullptr);
    if (!text) return nullptr;
    // Stays true for an attribute test, which is one call and needs no brackets. For the other
    // kind the grammar tells whether the test is a single comparison.
    bool single = true;
    if (kind == kSystemTest) sc::Matches(GrammarTokens(tok_list), &single);
    if (single) return text.release();
    PyRtRef open(PyBytes_FromString("(")), close(PyBytes_FromString(")"));
    return open && close ? Concat({open.get(), text.get(), close.get()}) : nullptr;
}

// The test of an if or elif line (its tokens between the keyword and the
// first ":" outside brackets, the body on the line after it), when it is
// simple: its text in `*text` and its kind. 0 when it is not simple, -1
// with an error.
static int LineTest(Scanner *self, PyObject *toks, PyRtRef *text) {
    // `colon` starts at n, which means "not found". Counting brackets keeps the ":" of a slice, as
    // in `sys.version_info[:2]`, from ending the test too early. The search starts at 1, after the
    // keyword.
    Py_ssize_t n = PyTuple_GET_SIZE(toks), colon = n, depth = 0;
    for (Py_ssize_t i = 1; i < n && colon == n; ++i) {
        PyObject *t = PyTuple_GET_ITEM(toks, i);
        if (TokIs(t, "(") || TokIs(t, "[") || TokIs(t, "{")) ++depth;
        if (TokIs(t, ")") || TokIs(t, "]") || TokIs(t, "}")) --depth;
        if (depth == 0 && TokIs(t, ":")) colon = i;
    }
    if (colon == n) return 0;
    PyRtRef tok_list(PySequence_List(toks));
    PyRtRef inner(tok_list ? PyList_GetSlice(tok_list.get(), 1, colon) : nullptr);
    if (!inner) return -1;
    int simple = Vt(self)->_IsSimpleCondition(self, inner.get());
    if (simple <= 0) return simple;
    bool single;
    // The test is known to be simple here, so whatever the grammar does not match must be an
    // attribute test. The number returned is the kind itself, which is above zero, so callers read
    // it as "simple" too.
    long kind = sc::Matches(GrammarTokens(inner.get()), &single) ? kSystemTest : kAttributeTest;
    text->reset(TestText(inner.get(), kind));
    return *text ? static_cast<int>(kind) : -1;
}

static PyObject *UpdateSimpleConditional(Scanner *self, PyObject *logical) {
    if (!IsStmt(logical))
        return PyRt_ArgTypeTest(logical, ls::CLogicalStmt_Type, false, "logical", false), nullptr;
    _CPerFileInfo *pfi = PerFile(self);
    if (!pfi) return nullptr;
    // Conditions are tracked for stub files only. In other files the state stays None, and infos
    // are stored without a condition.
    if (!pfi->fPyiFile) Py_RETURN_NONE;
    PyRtRef hold(Py_NewRef(logical));
    PyObject *ltype = L(logical)->fType;
    // Comments and blank lines (one after a nested class's body has the
    // indentation of no block) leave the state alone.
    if (TypeEquals(ltype, *ls::kComment) == 1 || TypeEquals(ltype, *ls::kBlankLine) == 1)
        Py_RETURN_NONE;
    bool is_if = TypeEquals(ltype, *ls::kIfBeginning) == 1;
    bool is_elif = !is_if && TypeEquals(ltype, *ls::kElifBeginning) == 1;
    bool is_else = !is_if && !is_elif && TypeEquals(ltype, *ls::kElseBeginning) == 1;
    long l = L(logical)->fIndentLevel;
    // Leave the blocks the statement is not in; an elif or else at a
    // block's own level goes on with that block's statement.
    PyRtRef state(Py_NewRef(self->_fInSimpleConditional));
    PyRtRef chain;
    // Goes outwards from the innermost block until one is found that was opened further left than
    // the statement. With blocks opened at 0 and 4, a statement at 4 leaves the inner one and
    // stays in the outer. For an elif or else, the block opened at its own level becomes `chain`,
    // the statement it continues, and the walk ends.
    while (state.get() != Py_None) {
        CondState st;
        if (!ReadCondState(state.get(), &st)) return nullptr;
        if (st.level < l) break;
        if (st.level == l && (is_elif || is_else)) chain.reset(Py_NewRef(state.get()));
        state.reset(Py_NewRef(st.outer));
        if (chain) break;
    }
    // The values for a statement under no tracked test. The None text makes the join below give
    // the statement's own condition unchanged.
    CondState outer = {Py_None, -1, Py_None, Py_None, 0};
    if (state.get() != Py_None && !ReadCondState(state.get(), &outer)) return nullptr;
    PyObject *toks = L(logical)->fToks;
    Py_ssize_t n = PyTuple_Check(toks) ? PyTuple_GET_SIZE(toks) : 0;
    bool opens_block = n > 0 && TokIs(PyTuple_GET_ITEM(toks, n - 1), ":");
    PyRtRef own, rest;
    long kind = 0;
    if (is_if && opens_block) {
        // An if whose body shares its line opens no block.
        int k = LineTest(self, toks, &own);
        if (k < 0) return nullptr;
        kind = k;
        if (own) {
            // `rest` is what holds for a later elif or else. For `if A:` the block gets A and the
            // rest is "not A".
            rest.reset(Negated(own.get()));
            if (!rest) return nullptr;
        }
    } else if ((is_elif || is_else) && chain) {
        // An elif or else runs when no earlier test of its statement held;
        // a body on the line itself runs so too.
        CondState prev;
        if (!ReadCondState(chain.get(), &prev)) return nullptr;
        kind = prev.kind;
        // An else takes what its statement left over. Its own `rest` stays unset, so nothing can
        // be chained behind it.
        if (is_else && prev.rest != Py_None) {
            own.reset(Py_NewRef(prev.rest));
        } else if (is_elif && prev.rest != Py_None && prev.kind == kSystemTest && n > 1) {
            PyRtRef test;
            int k = LineTest(self, toks, &test);
            if (k < 0) return nullptr;
            if (k == kSystemTest) {
                PyRtRef negated(Negated(test.get()));
                // After `if A:`, an `elif B:` gets "not A and B" and leaves "not A and not B",
                // which a following else takes over. If B is not simple, both stay unset, the
                // block is dropped from the state, and a later else has nothing to continue.
                own.reset(JoinAnd(prev.rest, test.get()));
                rest.reset(negated && own ? JoinAnd(prev.rest, negated.get()) : nullptr);
                if (!rest) return nullptr;
            }
        }
    }
    // A test the evaluator cannot join to the enclosing one leaves its
    // statements under that one alone.
    if (own && outer.text != Py_None && (kind != kSystemTest || outer.kind != kSystemTest))
        own.reset();
    if (!own) {
        // The state becomes that of the enclosing block. This is also the path of every ordinary
        // statement, which is how the end of a tracked block takes effect.
        SetField(&self->_fInSimpleConditional, state.get());
        Py_RETURN_NONE;
    }
    // The enclosing condition is joined here and not into `rest`. A later elif or else passes this
    // line too, and the enclosing condition would otherwise appear twice.
    PyRtRef text(JoinAnd(outer.text, own.get()));
    if (!text) return nullptr;
    PyRtRef new_state(
        Py_BuildValue("(OlOOl)", text.get(), l, state.get(), rest ? rest.get() : Py_None, kind));
    if (!new_state) return nullptr;
    SetField(&self->_fInSimpleConditional, new_state.get());
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// Definitions

static int NameIs(PyObject *name, const char *text) {
    return name != Py_None && PyUnicode_Check(name) &&
           PyUnicode_CompareWithASCIIString(name, text) == 0;
}

// Records what the definition line itself binds: decorators, parameters with their hints, the self
// or class parameter, and for a class its instance and its bases. It handles one statement, takes
// no notice of the end time and answers False, so the scan goes straight on.
static PyObject *ScanDefiningScopeDef(Scanner *self, double) {
    if (self->__fScopeDefScanned) Py_RETURN_FALSE;
    self->__fScopeDefScanned = 1;
    // The placeholder is compared by identity besides the type test, since it stands in a field
    // for statements and must not be scanned as one.
    if (!IsStmt(self->fScopeDef) || self->fScopeDef == gNoValueLogical) Py_RETURN_FALSE;
    const CSingleScopePrimaryScanner_Table *vt = Vt(self);
    PyRtRef def(Py_NewRef(self->fScopeDef));
    // Comes first because the argument equivalences read below belong to the analysed statement.
    PyRtRef r(vt->_TryAnalyzeSingleLogical(self, def.get()));
    if (!r) return nullptr;
    bool is_static = false, is_classmethod = false;
    PyRtRef decorators(Py_NewRef(self->fDecoratorLogicals));
    if (!PyList_Check(decorators.get()))
        return PyRt_RaiseExpected("list", decorators.get()), nullptr;
    PyRtRef empty(PyUnicode_FromString(""));
    if (!empty) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(decorators.get()); ++i) {
        PyRtRef dec(Py_NewRef(PyList_GET_ITEM(decorators.get(), i)));
        PyRtRef name(vt->_FindDecoratorDottedName(self, dec.get()));
        if (!name) return nullptr;
        // A decorator without a plain name still uses up its index: with `@a`, `@b(1)` and `@c`, a
        // is recorded as 0 and c as 2, so the numbers remain positions among the decorators.
        if (name.get() == Py_None) continue;
        PyRtRef info(sd::BuildDecoratorInfo(i, name.get()));
        r.reset(info ? vt->__AddPerName(self, self->__fTypeEquivs, empty.get(), info.get())
                     : nullptr);
        if (!r) return nullptr;
        is_static |= NameIs(name.get(), "staticmethod");
        is_classmethod |= NameIs(name.get(), "classmethod");
    }
    ls::CLogicalStmt *d = L(def.get());
    if (TypeEquals(d->fType, *ls::kFunctionDef) == 1) {
        PyRtRef parent(sd::ParentScopeName(self->base.fScopeName));
        if (!parent) return nullptr;
        bool in_class = self->fContainingClassDef != Py_None;
        if (in_class && d->fLocalScopeName != Py_None && PyUnicode_Check(d->fLocalScopeName)) {
            int m = PyUnicode_Tailmatch(d->fLocalScopeName, PYRT_NAME("__new__|"), 0,
                                        PY_SSIZE_T_MAX, -1);
            if (m < 0) return nullptr;
            // Python passes the class as the first argument of `__new__` although nothing
            // decorates it, so it is handled like a class method.
            if (m) is_classmethod = true;
        }
        PyRtRef first;
        PyRtRef arg_domain(PyBytes_FromString("argument")), before_body(PyBytes_FromString("-1"));
        if (!arg_domain || !before_body) return nullptr;
        if (d->fArgTypeEquivs != Py_None) {
            PyRtRef pairs(Py_NewRef(d->fArgTypeEquivs));
            if (!PyList_Check(pairs.get())) return PyRt_RaiseExpected("list", pairs.get()), nullptr;
            // Call sites name arguments by their position among the
            // parameters, so only the parameter entries are counted.
            Py_ssize_t param_i = 0;
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(pairs.get()); ++k) {
                PyObject *name_o, *info_o;
                if (UnpackPair(PyList_GET_ITEM(pairs.get(), k), &name_o, &info_o) < 0)
                    return nullptr;
                PyRtRef name(name_o), info(info_o);
                char kind = KindOf(info.get());
                if (kind == *sd::kSetKind) {
                    // The first parameter recorded is the one that may be self or the class. It is
                    // remembered by whatever name the source gives it.
                    if (!first) first.reset(Py_NewRef(name.get()));
                    r.reset(vt->__AddPerName(self, self->__fDomains, name.get(), arg_domain.get()));
                    if (!r) return nullptr;
                    // The number is taken and advanced for set records only. For `def f(a: int,
                    // b)` a gets 0 and b gets 1, although the hint of a is an entry of the list
                    // too.
                    PyRtRef arg(sd::BuildArgInfo(param_i++, Py_None));
                    r.reset(arg ? vt->__AddPerName(self, self->__fTypeEquivs, name.get(), arg.get())
                                : nullptr);
                    if (!r ||
                        PyDict_SetItem(self->__fFirstNameSet, name.get(), before_body.get()) < 0)
                        return nullptr;
                } else if (kind == *sd::kTypeHintKind || kind == *sd::kPlainEquivKind) {
                    // Annotations and defaults are evaluated where the def stands, not in its
                    // body. The parent scope is therefore put in front of the info, so that its
                    // names are looked up there.
                    PyRtRef q(sd::PrefixWithLocationAndScope(info.get(), Py_None, parent.get()));
                    r.reset(q ? vt->__AddPerName(self, self->__fTypeEquivs, name.get(), q.get())
                              : nullptr);
                    if (!r) return nullptr;
                } else {
                    r.reset(vt->__AddPerName(self, self->__fTypeEquivs, name.get(), info.get()));
                    if (!r) return nullptr;
                }
            }
        }
        // Without a class, without parameters or with `@staticmethod`, no parameter gets a special
        // meaning, and the self prefix stays None, so the body walk records no instance
        // attributes.
        if (in_class && first && !is_static) {
            if (is_classmethod) {
                auto *cls =
                    IsStmt(self->fContainingClassDef) ? L(self->fContainingClassDef) : nullptr;
                if (!cls)
                    return PyRt_RaiseCannotConvert(self->fContainingClassDef,
                                                   ls::CLogicalStmt_Type),
                           nullptr;
                // The first parameter of a class method stands for the class itself, so it gets
                // the class's full name as its info. No self prefix is set: what is assigned
                // through it is no attribute of an instance.
                PyRtRef full(sd::JoinTwoScopeNames(cls->fScopeName, cls->fLocalScopeName));
                PyRtRef utf8(full ? ut::AsUtf8(full.get(), nullptr) : nullptr);
                r.reset(utf8 ? vt->__AddPerName(self, self->__fTypeEquivs, first.get(), utf8.get())
                             : nullptr);
                if (!r) return nullptr;
            } else {
                PyRtRef dot(PyUnicode_FromString("."));
                PyRtRef self_dot(dot ? PyUnicode_Concat(first.get(), dot.get()) : nullptr);
                if (!self_dot) return nullptr;
                // For a first parameter "self" this stores "self.", the prefix by which the body
                // walk tells instance attributes. It must be set before the walk starts, which the
                // order of steps in ScanImpl ensures.
                SetField(&self->__fSelfDotName, self_dot.get());
                r.reset(vt->__AddPerName(self, self->__fTypeEquivs, first.get(), *sd::kSelfPrefix));
                if (!r) return nullptr;
            }
        }
    } else if (TypeEquals(d->fType, *ls::kClassDef) == 1) {
        // Calling a class gives an instance of it, so the class scope gets an equivalence named
        // "return", like the result of a function.
        PyRtRef ret(PyUnicode_FromString("return"));
        r.reset(ret ? vt->__AddPerName(self, self->__fTypeEquivs, ret.get(), *sd::kInstancePrefix)
                    : nullptr);
        if (!r) return nullptr;
        if (d->fArgTypeEquivs != Py_None) {
            PyRtRef pairs(Py_NewRef(d->fArgTypeEquivs));
            if (!PyList_Check(pairs.get())) return PyRt_RaiseExpected("list", pairs.get()), nullptr;
            for (Py_ssize_t k = 0; k < PyList_GET_SIZE(pairs.get()); ++k) {
                PyObject *name_o, *info_o;
                if (UnpackPair(PyList_GET_ITEM(pairs.get(), k), &name_o, &info_o) < 0)
                    return nullptr;
                PyRtRef name(name_o), info(info_o);
                // Recorded as they come, without a parent scope in front, unlike the hints of a
                // function's parameters above.
                r.reset(vt->__AddPerName(self, self->__fTypeEquivs, name.get(), info.get()));
                if (!r) return nullptr;
            }
        }
    }
    Py_RETURN_FALSE;
}

static PyObject *ScanSingleScopeDefInBody(Scanner *self, PyObject *logical, Py_ssize_t logical_i) {
    if (!IsStmt(logical))
        return PyRt_ArgTypeTest(logical, ls::CLogicalStmt_Type, false, "logical", false), nullptr;
    PyRtRef hold(Py_NewRef(logical));
    PyObject *local = L(logical)->fLocalScopeName;
    if (local == Py_None) Py_RETURN_NONE;
    PyRtRef local_ref(Py_NewRef(local));
    // The local scope name can carry a suffix behind the plain name, as the "__new__|" test of the
    // defining statement shows. The name that the body binds is the first part, while the full
    // scope name keeps the suffix.
    PyRtRef split(sd::SplitScopeNameFromSuffixes(local));
    if (!split) return nullptr;
    PyRtRef name(PySequence_GetItem(split.get(), 0));
    if (!name) return nullptr;
    Py_ssize_t scope_len = ScopeLen(self);
    if (scope_len < 0) return nullptr;
    PyRtRef full(scope_len ? sd::JoinTwoScopeNames(self->base.fScopeName, local)
                           : Py_NewRef(local));
    if (!full) return nullptr;
    const CSingleScopePrimaryScanner_Table *vt = Vt(self);
    // The index written is the scanner's current one; `logical_i` serves only to find the
    // decorators in the body. The walk passes the same number for both.
    PyRtRef r(vt->_AddToFirstDict(self, name.get(), self->__fFirstNameSet));
    if (!r) return nullptr;
    if (!PyList_Check(self->fBody)) return PyRt_RaiseExpected("list", self->fBody), nullptr;
    PyRtRef body(Py_NewRef(self->fBody));
    PyRtRef decorators(FindDecoratorLogicals(logical_i, body.get()));
    if (!decorators) return nullptr;
    PyObject *prefix = *sd::kFunctionPrefix;
    // A def directly in a class body is recorded as an unbound method, any other as a function.
    // GetScopeDefInfoBytes makes the same choice by the containing class, so both records of one
    // method agree.
    if (IsStmt(self->fScopeDef) && TypeEquals(L(self->fScopeDef)->fType, *ls::kClassDef) == 1)
        prefix = *sd::kUnboundMethodPrefix;
    if (TypeEquals(L(logical)->fType, *ls::kFunctionDef) != 1 &&
        TypeEquals(L(logical)->fType, *ls::kClassDef) != 1)
        Py_RETURN_NONE;
    PyRtRef info(DefInfo(self, logical, full.get(), prefix, decorators.get()));
    if (!info) return nullptr;
    return vt->__AddPerName(self, self->__fTypeEquivs, name.get(), info.get());
}

static PyObject *GetScopeDefInfoBytes(Scanner *self) {
    PyObject *scope = self->base.fScopeName;
    // A module has no definition to describe, so its record gets empty info bytes.
    if (scope == Py_None || (PyUnicode_Check(scope) && PyUnicode_GET_LENGTH(scope) == 0))
        return PyBytes_FromString("");
    PyRtRef def(Py_NewRef(self->fScopeDef));
    // A named scope must have its statement by now, as scopes that were not found do not come this
    // far. Anything else in the field is reported the way a failed attribute access would be.
    if (!IsStmt(def.get())) {
        PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute 'fLocalScopeName'",
                     Py_TYPE(def.get())->tp_name);
        return nullptr;
    }
    PyObject *local = L(def.get())->fLocalScopeName;
    if (local == Py_None || !PyUnicode_Check(local) || PyUnicode_GET_LENGTH(local) == 0)
        return PyBytes_FromString("");
    PyObject *ltype = L(def.get())->fType;
    if (TypeEquals(ltype, *ls::kFunctionDef) == 1) {
        PyObject *prefix =
            self->fContainingClassDef == Py_None ? *sd::kFunctionPrefix : *sd::kUnboundMethodPrefix;
        PyRtRef decorators(Py_NewRef(self->fDecoratorLogicals));
        return DefInfo(self, def.get(), scope, prefix, decorators.get());
    }
    if (TypeEquals(ltype, *ls::kClassDef) == 1)
        return DefInfo(self, def.get(), scope, Py_None, Py_None);
    PyErr_Format(PyExc_ValueError, "scope definition of type %R is neither a def nor a class",
                 ltype);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Type comments

static PyObject *RewriteCommentInfoForMethod(Scanner *, PyObject *, PyObject *name,
                                             PyObject *istr) {
    // A type comment for a method leaves out self, so its first type belongs to the second
    // parameter. The argument index is moved up by one: index 0 in the comment becomes 1. A name
    // that is no indexed argument, or an info that is no type hint, is returned unchanged.
    PyRtRef unchanged(Py_BuildValue("(OO)", name, istr));
    if (!unchanged) return nullptr;
    PyRtRef indexed(CallSd("IsIndexedArgName", {name}));
    int t = indexed ? PyObject_IsTrue(indexed.get()) : -1;
    if (t <= 0) return t < 0 ? nullptr : unchanged.release();
    PyRtRef popped(sd::PopLeadingPrefixes(istr));
    if (!popped) return nullptr;
    // (the leading qualifiers, the info after them)
    PyRtRef bare(PyTuple_Check(popped.get()) && PyTuple_GET_SIZE(popped.get()) == 2
                     ? Py_NewRef(PyTuple_GET_ITEM(popped.get(), 1))
                     : Py_NewRef(popped.get()));
    // The qualifiers in front of the info are skipped for this test only. The pair returned holds
    // the info as it came, with its qualifiers.
    if (!PyBytes_Check(bare.get()) || PyBytes_GET_SIZE(bare.get()) < 2 ||
        memcmp(PyBytes_AS_STRING(bare.get()), PyBytes_AS_STRING(*sd::kTypeHintPrefix), 2) != 0)
        return unchanged.release();
    PyRtRef unpacked(CallSd("UnpackArgInfo", {name}));
    PyRtRef index(unpacked ? PySequence_GetItem(unpacked.get(), 0) : nullptr);
    if (!index) return nullptr;
    Py_ssize_t i = PyNumber_AsSsize_t(index.get(), PyExc_OverflowError);
    if (i == -1 && PyErr_Occurred()) return nullptr;
    PyRtRef arg(sd::BuildArgInfo(i + 1, Py_None));
    PyRtRef text(arg ? ut::AsStr(arg.get(), nullptr) : nullptr);
    if (!text) return nullptr;
    return Py_BuildValue("(OO)", text.get(), istr);
}

static PyObject *RewriteCommentInfo(Scanner *self, PyObject *logical, PyObject *name,
                                    PyObject *istr) {
    if (!IsStmt(logical))
        return PyRt_ArgTypeTest(logical, ls::CLogicalStmt_Type, false, "logical", false), nullptr;
    PyRtRef hold(Py_NewRef(logical));
    PyRtRef pair(Py_BuildValue("(OO)", name, istr));
    if (!pair) return nullptr;
    if (TypeEquals(L(logical)->fType, *ls::kComment) != 1) return pair.release();
    const CSingleScopePrimaryScanner_Table *vt = Vt(self);
    // Only a def directly in a class gets the shift, and not a static method, which has no
    // implicit first parameter. A class method is shifted like any other, since its class
    // parameter is left out of the comment too.
    if (self->fContainingClassDef != Py_None) {
        bool is_static = false;
        PyRtRef decorators(Py_NewRef(self->fDecoratorLogicals));
        if (!PyList_Check(decorators.get()))
            return PyRt_RaiseExpected("list", decorators.get()), nullptr;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(decorators.get()) && !is_static; ++i) {
            PyRtRef dec(Py_NewRef(PyList_GET_ITEM(decorators.get(), i)));
            PyRtRef dname(vt->_FindDecoratorDottedName(self, dec.get()));
            if (!dname) return nullptr;
            is_static = NameIs(dname.get(), "staticmethod");
        }
        if (!is_static) {
            pair.reset(vt->_RewriteCommentInfoForMethod(self, logical, name, istr));
            if (!pair) return nullptr;
        }
    }
    PyObject *scope = self->base.fScopeName;
    PyObject *toks = L(logical)->fToks;
    // At module level there is no enclosing scope to put in front, so the pair is returned as it
    // is.
    Py_ssize_t scope_len = ScopeLen(self);
    if (scope_len < 0) return nullptr;
    if (scope_len == 0 || !PyTuple_Check(toks) || PyTuple_GET_SIZE(toks) == 0)
        return pair.release();
    PyObject *text = PyTuple_GET_ITEM(toks, 0);
    if (!PyUnicode_Check(text) || PyUnicode_GET_LENGTH(text) == 0 ||
        PyUnicode_READ_CHAR(text, 0) != '#')
        return pair.release();
    // Finds out by hand whether the comment is a signature: past the "#", spaces, an optional
    // "type:" and more spaces, a "(" must follow. `# type: (int) -> str` passes, `# type: int`
    // does not and keeps its info unprefixed.
    Py_ssize_t n = PyUnicode_GET_LENGTH(text), i = 1;
    while (i < n && Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(text, i))) ++i;
    PyRtRef rest(PyUnicode_Substring(text, i, n));
    if (!rest) return nullptr;
    if (PyUnicode_Tailmatch(rest.get(), PYRT_NAME("type:"), 0, PY_SSIZE_T_MAX, -1) == 1) {
        // 5 is the length of "type:", so the search for the next character that is no space starts
        // right behind it.
        Py_ssize_t m = PyUnicode_GET_LENGTH(rest.get()), j = 5;
        while (j < m && Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(rest.get(), j))) ++j;
        rest.reset(PyUnicode_Substring(rest.get(), j, m));
        if (!rest) return nullptr;
    }
    if (PyUnicode_GET_LENGTH(rest.get()) == 0 || PyUnicode_READ_CHAR(rest.get(), 0) != '(')
        return pair.release();
    PyRtRef parent(sd::ParentScopeName(scope));
    if (!parent) return nullptr;
    PyObject *cur_name = PyTuple_GET_ITEM(pair.get(), 0),
             *cur_info = PyTuple_GET_ITEM(pair.get(), 1);
    // Like an annotation in the def line, a signature comment names its types from where the def
    // stands, so the parent scope goes in front although the comment is in the body.
    PyRtRef q(sd::PrefixWithLocationAndScope(cur_info, Py_None, parent.get()));
    if (!q) return nullptr;
    return Py_BuildValue("(OO)", cur_name, q.get());
}

// ---------------------------------------------------------------------------
// The record

// Every module binds these before its first statement: set at line -1 both
// as module names (lookup and name completion find them) and as attributes.
static PyObject *AddStandardModuleNames(Scanner *self) {
    static const char *const kNames[][2] = {{"__name__", "str"},    {"__builtins__", "dict"},
                                            {"__doc__", "str"},     {"__file__", "str"},
                                            {"__package__", "str"}, {"__spec__", nullptr}};
    if (!PyDict_Check(self->__fFirstNameSet))
        return PyRt_RaiseExpected("dict", self->__fFirstNameSet), nullptr;
    if (!PyDict_Check(self->__fFirstAttribSet))
        return PyRt_RaiseExpected("dict", self->__fFirstAttribSet), nullptr;
    // An integer here, where the body walk stores digits as bytes. FinalizeNameDict accepts both
    // and writes the same digits.
    PyRtRef minus_one(PyLong_FromLong(-1));
    if (!minus_one) return nullptr;
    for (const auto &entry : kNames) {
        PyRtRef name(PyUnicode_InternFromString(entry[0]));
        if (!name) return nullptr;
        int has = PyDict_Contains(self->__fFirstNameSet, name.get());
        if (has < 0) return nullptr;
        // A module that sets such a name itself, `__doc__` for instance, keeps its own index and
        // gets no type from here. This works because the names are added after the body walk.
        if (has) continue;
        if (PyDict_SetItem(self->__fFirstAttribSet, name.get(), minus_one.get()) < 0 ||
            PyDict_SetItem(self->__fFirstNameSet, name.get(), minus_one.get()) < 0)
            return nullptr;
        // `__spec__` has no literal type to offer, so it is recorded as bound but without an
        // equivalence.
        if (!entry[1]) continue;
        PyRtRef tname(PyUnicode_FromString(entry[1]));
        PyRtRef info(tname ? sd::BuildLiteralInfo(tname.get(), Py_None) : nullptr);
        PyRtRef r(info ? Vt(self)->__AddPerName(self, self->__fTypeEquivs, name.get(), info.get())
                       : nullptr);
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

static PyObject *SaveToInfoCache(Scanner *self, int can_write) {
    // Nothing is stored before the scan has finished. False tells the caller so, without an error.
    if (self->base.fScanState != gScanStates[2]) Py_RETURN_FALSE;
    PyRtRef pfi_hold(Py_NewRef(self->fPerFileInfo));
    _CPerFileInfo *pfi = PerFile(self);
    if (!pfi) return nullptr;
    PyRtRef info(Py_NewRef(self->fInfo));
    if (info.get() != Py_None && !PyObject_TypeCheck(info.get(), sr::CScopeRecord_Type))
        return PyRt_RaiseCannotConvert(info.get(), sr::CScopeRecord_Type), nullptr;
    // The set follows the latest scan: an incomplete record adds its scope, a complete one takes
    // it out, so a scope that was rescanned with success does not stay listed.
    if (pfi->fIncompleteScopeSet != Py_None) {
        PyRtRef set(Py_NewRef(pfi->fIncompleteScopeSet));
        if (info.get() != Py_None && reinterpret_cast<sr::CScopeRecord *>(info.get())->incomplete) {
            if (PySet_Add(set.get(), self->base.fScopeName) < 0) return nullptr;
        } else if (PySet_Discard(set.get(), self->base.fScopeName) < 0) {
            return nullptr;
        }
    }
    PyRtRef cache(Py_NewRef(pfi->fInfoCache));
    if (!PyObject_TypeCheck(cache.get(), sr::CInfoCache_Type))
        return PyRt_RaiseCannotConvert(cache.get(), sr::CInfoCache_Type), nullptr;
    auto *c = reinterpret_cast<sr::CInfoCache *>(cache.get());
    return reinterpret_cast<const sr::CInfoCache_Table *>(c->base.vtab)
        ->AddScopeRecord(
            c, info.get() == Py_None ? nullptr : reinterpret_cast<sr::CScopeRecord *>(info.get()),
            can_write, 0);
}

// Moves a finished name table into a record field.
static void MoveInto(PyObject **record_field, PyObject **scanner_field) {
    // The table changes owner without being copied, and the scanner's field is left with None. The
    // old value of the record is released last, when both fields are already in order.
    PyObject *old = *record_field;
    *record_field = *scanner_field;
    *scanner_field = Py_NewRef(Py_None);
    Py_XDECREF(old);
}

static PyObject *BuildRecord(Scanner *self) {
    _CPerFileInfo *pfi = PerFile(self);
    if (!pfi) return nullptr;
    PyObject *scope = self->base.fScopeName;
    PyRtRef key(sr::ScopeRecordKey(self->base.fLocation, scope, pfi->fPrimaryScanName,
                                   self->base.fLocation, scope));
    if (!key) return nullptr;
    PyRtRef record;
    // A missing scope still gets a record, with empty info and the file's time, so the answer "not
    // there" can be stored in the cache like any other.
    if (self->_fNotFound) {
        PyRtRef empty(PyBytes_FromString(""));
        record.reset(empty ? PyObject_CallFunctionObjArgs(
                                 reinterpret_cast<PyObject *>(sr::CScopeRecord_Type), key.get(),
                                 empty.get(), pfi->fMatchedDiskMTime, Py_False, Py_True, nullptr)
                           : nullptr);
        if (!record) return nullptr;
        SetField(&self->fInfo, record.get());
        return Vt(self)->base._SetScanState(&self->base, gScanStates[2], 0);
    }
    const CSingleScopePrimaryScanner_Table *vt = Vt(self);
    // The definition's info is made first because the record is constructed with it; the name
    // tables are moved in afterwards.
    PyRtRef ibytes(vt->_GetScopeDefInfoBytes(self));
    if (!ibytes) return nullptr;
    record.reset(PyObject_CallFunctionObjArgs(
        reinterpret_cast<PyObject *>(sr::CScopeRecord_Type), key.get(), ibytes.get(),
        pfi->fMatchedDiskMTime, self->__fNotParsedCount ? Py_True : Py_False, nullptr));
    if (!record) return nullptr;
    auto *rec = reinterpret_cast<sr::CScopeRecord *>(record.get());
    // Each table is finalized and only then moved, since finalizing works on the scanner's own
    // fields and the move empties them.
    PyRtRef r(vt->__FinalizeNameDict(self, self->__fTypeEquivs, self->__fFirstNameSet,
                                     self->__fFirstNameGet, self->__fFirstTypeHintSet));
    if (!r) return nullptr;
    MoveInto(&rec->type_equivs, &self->__fTypeEquivs);
    // Reads of instance attributes are not collected, so there is no table of uses to hand over
    // here.
    r.reset(vt->__FinalizeNameDict(self, self->__fInstTypeEquivs, self->__fFirstAttribSet, Py_None,
                                   self->__fFirstAttribTypeHintSet));
    if (!r) return nullptr;
    MoveInto(&rec->inst_type_equivs, &self->__fInstTypeEquivs);
    r.reset(vt->__FinalizeNameDict(self, self->__fDomains, Py_None, Py_None, Py_None));
    if (!r) return nullptr;
    // An empty table is not moved, and the record keeps the value it was constructed with.
    if (PyDict_Check(self->__fDomains) && PyDict_GET_SIZE(self->__fDomains) > 0)
        MoveInto(&rec->_domains, &self->__fDomains);
    else
        SetField(&self->__fDomains, Py_None);
    // Must come after all three tables are in place, since it closes the building of the record.
    if (rec->vtab->FinishedBuilding(rec) < 0) return nullptr;
    SetField(&self->fInfo, record.get());
    // The state changes last, so whoever sees the scanner as finished finds fInfo set.
    // SaveToInfoCache relies on that state alone.
    return vt->base._SetScanState(&self->base, gScanStates[2], 0);
}

static PyObject *ScanImpl(CScanner *scanner, double end_time, int) {
    Scanner *self = reinterpret_cast<Scanner *>(scanner);
    PyObject *me = reinterpret_cast<PyObject *>(self);
    PyRtRef hold(Py_NewRef(me));
    PyObject *ready = gScanStates[0];
    // A scanner that waits, has finished or was abandoned does nothing more and reports its state.
    // Scanning again after a wait needs the modified handler to set it ready first.
    if (self->base.fScanState != ready) return Py_NewRef(self->base.fScanState);
    const CSingleScopePrimaryScanner_Table *vt = Vt(self);
    int t;
    // Each step is guarded by a field that shows whether it was done. A call after a time-out
    // therefore passes over the finished steps and goes on with the first open one.
    if (self->__fAnalysis == gNoValue) {
        // A true answer means that time ran out. That result is returned but not stored: the
        // scanner's own state stays ready, and so the next call goes on instead of leaving at the
        // top.
        if ((t = Truth(vt->__GetAnalysis(self, end_time))) != 0)
            return t < 0 ? nullptr : Py_NewRef(gScanStates[3]);
        if (self->base.fScanState != ready) return Py_NewRef(self->base.fScanState);
    }
    if (self->fScopeDef == gNoValueLogical || self->fContainingClassDef == gNoValueLogical ||
        self->fDecoratorLogicals == Py_None) {
        if ((t = Truth(vt->__GetScopeDef(self, end_time))) != 0)
            return t < 0 ? nullptr : Py_NewRef(gScanStates[3]);
    }
    if (!self->__fScopeDefScanned) {
        if ((t = Truth(vt->__ScanDefiningScopeDef(self, end_time))) != 0)
            return t < 0 ? nullptr : Py_NewRef(gScanStates[3]);
    }
    if (self->fBody == Py_None) {
        if ((t = Truth(vt->_GetBody(self, end_time))) != 0)
            return t < 0 ? nullptr : Py_NewRef(gScanStates[3]);
    }
    if (!self->__fBodyLogicalsScanned) {
        if ((t = Truth(vt->__ScanBodyLogicals(self, end_time))) != 0)
            return t < 0 ? nullptr : Py_NewRef(gScanStates[3]);
    }
    Py_ssize_t scope_len = ScopeLen(self);
    if (scope_len < 0) return nullptr;
    if (scope_len == 0) {
        PyRtRef r(vt->_AddStandardModuleNames(self));
        if (!r) return nullptr;
    }
    // The steps run analyzer and cache code, which may have changed the state through a signal, so
    // it is read again before the record is built.
    if (self->base.fScanState != ready) return Py_NewRef(self->base.fScanState);
    PyRtRef r(BuildRecord(self));
    if (!r) return nullptr;
    return Py_NewRef(self->base.fScanState);
}

// ---------------------------------------------------------------------------
// Construction

int Scanner_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    static const char *const kPos[] = {"loc", "scope_name", "ana", "per_file_info", "stack_item"};
    // All of these are borrowed, either constants or objects that the caller's arguments keep
    // alive. The default for the analysis object is the placeholder and not None, because None
    // would mean that the file has none.
    PyObject *a[5] = {nullptr, nullptr, gNoValue, Py_None, Py_None};
    PyObject *incomplete = Py_None, *log = Py_None;
    Py_ssize_t nargs = PyTuple_GET_SIZE(args);
    if (nargs > 5) {
        PyErr_Format(PyExc_TypeError, "__init__() takes at most 5 positional arguments (%zd given)",
                     nargs);
        return -1;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) a[i] = PyTuple_GET_ITEM(args, i);
    if (kwds) {
        PyObject *key, *value;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwds, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_SetString(PyExc_TypeError, "__init__() keywords must be strings");
                return -1;
            }
            bool found = false;
            for (int i = 0; i < 5 && !found; ++i)
                if (PyUnicode_CompareWithASCIIString(key, kPos[i]) == 0) {
                    // A parameter given by position must not come again by name. `nargs` counts
                    // the positional ones, so an index below it is already taken.
                    if (i < nargs) {
                        PyErr_Format(PyExc_TypeError,
                                     "__init__() got multiple values for keyword argument '%U'",
                                     key);
                        return -1;
                    }
                    a[i] = value;
                    found = true;
                }
            if (found) continue;
            if (PyUnicode_CompareWithASCIIString(key, "incomplete_scope_set") == 0)
                incomplete = value;
            else if (PyUnicode_CompareWithASCIIString(key, "log") == 0)
                log = value;
            else {
                PyErr_Format(PyExc_TypeError, "__init__() got an unexpected keyword argument '%U'",
                             key);
                return -1;
            }
        }
    }
    if (!a[0] || !a[1]) {
        PyErr_Format(PyExc_TypeError,
                     "__init__() takes at least 2 positional arguments (%zd given)", nargs);
        return -1;
    }
    PyObject *loc = a[0], *scope_name = a[1], *ana = a[2], *per_file = a[3], *item = a[4];
    if (PyRt_AssertionsEnabled() && !PyUnicode_Check(scope_name))
        return PyRt_RaiseAssertion(nullptr);
    if (!PyUnicode_Check(scope_name))
        return PyRt_ArgTypeTest(scope_name, &PyUnicode_Type, false, "scope_name", true) ? 0 : -1;
    if (per_file != Py_None && !PyObject_TypeCheck(per_file, &_CPerFileInfo_Type_obj))
        return PyRt_ArgTypeTest(per_file, &_CPerFileInfo_Type_obj, true, "per_file_info", false)
                   ? 0
                   : -1;
    if (item != Py_None && !PyObject_TypeCheck(item, &_CScopeStackItem_Type_obj))
        return PyRt_ArgTypeTest(item, &_CScopeStackItem_Type_obj, true, "stack_item", false) ? 0
                                                                                             : -1;
    auto *self = reinterpret_cast<Scanner *>(o);
    PyRtRef pfi;
    // Without per-file data from outside the scanner makes its own, and `incomplete_scope_set`
    // goes into it. When the data is passed in, that argument has no effect, since the given data
    // has its own set.
    bool own = per_file == Py_None;
    if (own) {
        pfi.reset(PyObject_CallFunctionObjArgs(
            reinterpret_cast<PyObject *>(&_CPerFileInfo_Type_obj), loc, incomplete, nullptr));
        if (!pfi) return -1;
    } else {
        pfi.reset(Py_NewRef(per_file));
    }
    // Read from the per-file data before the base constructor runs, which takes the name of the
    // scan as an argument.
    PyRtRef scan_name(Py_NewRef(reinterpret_cast<_CPerFileInfo *>(pfi.get())->fPrimaryScanName));
    {
        PyRtRef base_args(PyTuple_Pack(4, loc, scope_name, scan_name.get(), log));
        if (!base_args || _CScannerBase_Type_obj.tp_init(o, base_args.get(), nullptr) < 0)
            return -1;
    }
    SetField(&self->fPerFileInfo, pfi.get());
    // Data made here belongs to this scanner, so its destroy method is connected to the scanner's
    // own "destroy" signal. Data that was passed in may serve other scanners and is not connected.
    if (own) {
        PyRtRef destroy(PyObject_GetAttr(pfi.get(), PYRT_NAME("destroy")));
        PyRtRef tgtk(destroy ? PyImport_ImportModule("guiutils.tgtk") : nullptr);
        PyRtRef wrap(
            tgtk ? PyObject_CallMethodOneArg(tgtk.get(), PYRT_NAME("NoArgCallback"), destroy.get())
                 : nullptr);
        PyRtRef r(wrap ? PyObject_CallMethodObjArgs(o, PYRT_NAME("connect"), PYRT_NAME("destroy"),
                                                    wrap.get(), nullptr)
                       : nullptr);
        if (!r) return -1;
    }
    SetField(&self->_fInSimpleConditional, Py_None);
    self->fFileDoesntExist = 0;
    SetField(&self->__fAnalysis, ana);
    SetField(&self->_fStackItem, item);
    self->_fNotFound = 0;
    if (item == Py_None) {
        // The placeholders and the None values are what the tests in ScanImpl take for "not looked
        // up yet", so they start the look-up steps.
        SetField(&self->fScopeDef, gNoValueLogical);
        SetField(&self->fBody, Py_None);
        SetField(&self->fContainingClassDef, gNoValueLogical);
        SetField(&self->fDecoratorLogicals, Py_None);
        self->fIsAsyncDef = 0;
    } else {
        auto *si = reinterpret_cast<_CScopeStackItem *>(item);
        // The containing class is checked before any field is taken from the item, because later
        // steps read it as a statement.
        if (CheckStmtOrNone(si->containing_class_def) < 0) return -1;
        SetField(&self->fScopeDef, si->scope_def);
        SetField(&self->fBody, si->body);
        SetField(&self->fContainingClassDef, si->containing_class_def);
        SetField(&self->fDecoratorLogicals, si->decorator_logicals);
        self->fIsAsyncDef = si->is_async_def != 0;
    }
    SetField(&self->fInfo, Py_None);
    SetField(&self->__fSelfDotName, Py_None);
    self->__fLogicalIndex = 0;
    self->__fNotParsedCount = 0;
    self->__fBodyLogicalsScanned = 0;
    self->__fScopeDefScanned = 0;
    PyObject **dicts[] = {&self->__fTypeEquivs,       &self->__fInstTypeEquivs,
                          &self->__fDomains,          &self->__fFirstNameSet,
                          &self->__fFirstAttribSet,   &self->__fFirstNameGet,
                          &self->__fFirstTypeHintSet, &self->__fFirstAttribTypeHintSet};
    // A scanner that is initialised again starts with empty tables, so nothing from an earlier
    // scan is left, including fields that were set to None when their tables moved into a record.
    for (PyObject **field : dicts) {
        PyRtRef d(PyDict_New());
        if (!d) return -1;
        SetField(field, d.get());
    }
    return 0;
}

// ---------------------------------------------------------------------------
// The Python forms

inline Scanner *S(PyObject *o) {
    return reinterpret_cast<Scanner *>(o);
}
int EndTime(PyObject *o, double *out) {
    return fs::DoubleFromPython(o, out);
}

PyObject *py_Scan(PyObject *self, PyObject *const *a) {
    double t;
    if (EndTime(a[0], &t) < 0) return nullptr;
    // Calls this class's scan directly and not through the table, so the Python method runs this
    // implementation even for an object whose table holds another.
    return ScanImpl(reinterpret_cast<CScanner *>(self), t, 1);
}
// Makes the Python form of a step that takes an end time: the argument is converted to a double,
// then the step is called through the table, and its True or False goes back unchanged.
#define TIMED_STEP(pyname, slot)                           \
    PyObject *pyname(PyObject *self, PyObject *const *a) { \
        double t;                                          \
        if (EndTime(a[0], &t) < 0) return nullptr;         \
        return Vt(S(self))->slot(S(self), t);              \
    }
TIMED_STEP(py_GetAnalysis, __GetAnalysis)
TIMED_STEP(py_GetScopeDef, __GetScopeDef)
TIMED_STEP(py_GetBody, _GetBody)
TIMED_STEP(py_ScanDefiningScopeDef, __ScanDefiningScopeDef)
TIMED_STEP(py_ScanBodyLogicals, __ScanBodyLogicals)
#undef TIMED_STEP
PyObject *py_CB_LogicalCacheModified(PyObject *self, PyObject *const *a) {
    return Vt(S(self))->_CB_LogicalCacheModified(S(self), a[0], a[1]);
}
PyObject *py_FindDecoratorLogicals(PyObject *self, PyObject *const *) {
    return Vt(S(self))->_FindDecoratorLogicals(S(self));
}
int TextArg(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, &PyUnicode_Type, true, name, true) ? 0 : -1;
}
PyObject *py_ProcessSingleInfoStr(PyObject *self, PyObject *const *a) {
    if (TextArg(a[0], "name") < 0) return nullptr;
    return Vt(S(self))->__ProcessSingleInfoStr(S(self), a[0], a[1]);
}
PyObject *py_AddPerName(PyObject *self, PyObject *const *a) {
    return Vt(S(self))->__AddPerName(S(self), a[0], a[1], a[2]);
}
PyObject *py_FinalizeNameDict(PyObject *self, PyObject *const *a) {
    return Vt(S(self))->__FinalizeNameDict(S(self), a[0], a[1], a[2], a[3]);
}
PyObject *py_TryAnalyzeSingleLogical(PyObject *self, PyObject *const *a) {
    return Vt(S(self))->_TryAnalyzeSingleLogical(S(self), a[0]);
}
PyObject *py_UpdateSimpleConditional(PyObject *self, PyObject *const *a) {
    return Vt(S(self))->_UpdateSimpleConditional(S(self), a[0]);
}
PyObject *py_IsSimpleConditionParsable(PyObject *self, PyObject *const *a) {
    return fs::FlagToPython(Vt(S(self))->_IsSimpleConditionParsable(S(self), a[0]));
}
PyObject *py_IsSimpleCondition(PyObject *self, PyObject *const *a) {
    return fs::FlagToPython(Vt(S(self))->_IsSimpleCondition(S(self), a[0]));
}
PyObject *py_ScanSingleScopeDefInBody(PyObject *self, PyObject *const *a) {
    Py_ssize_t i;
    // The index is converted before the slot is called, so a value that does not fit fails here
    // and nothing has been recorded yet.
    if (fs::SsizeFromPython(a[1], &i) < 0) return nullptr;
    return Vt(S(self))->_ScanSingleScopeDefInBody(S(self), a[0], i);
}
PyObject *py_GetScopeDefInfoBytes(PyObject *self, PyObject *const *) {
    return Vt(S(self))->_GetScopeDefInfoBytes(S(self));
}
PyObject *py_RewriteCommentInfo(PyObject *self, PyObject *const *a) {
    if (TextArg(a[1], "name") < 0) return nullptr;
    return Vt(S(self))->_RewriteCommentInfo(S(self), a[0], a[1], a[2]);
}
PyObject *py_RewriteCommentInfoForMethod(PyObject *self, PyObject *const *a) {
    if (TextArg(a[1], "name") < 0) return nullptr;
    return Vt(S(self))->_RewriteCommentInfoForMethod(S(self), a[0], a[1], a[2]);
}
PyObject *py_AddStandardModuleNames(PyObject *self, PyObject *const *) {
    return Vt(S(self))->_AddStandardModuleNames(S(self));
}
PyObject *py_AddToFirstDict(PyObject *self, PyObject *const *a) {
    return Vt(S(self))->_AddToFirstDict(S(self), a[0], a[1]);
}
PyObject *py_FindDecoratorDottedName(PyObject *self, PyObject *const *a) {
    return Vt(S(self))->_FindDecoratorDottedName(S(self), a[0]);
}
PyObject *py_SaveToInfoCache(PyObject *self, PyObject *const *a) {
    int can_write = 0;
    // The argument is optional: when it is left out its place is null and the flag stays 0, the
    // default shown in the method table.
    if (a[0] && fs::FlagFromPython(a[0], &can_write) < 0) return nullptr;
    return Vt(S(self))->SaveToInfoCache(S(self), can_write);
}

}  // namespace

// Python changes a name such as `__AddPerName` used inside a class to one with the class name in
// front, so the private steps are registered under that longer form. Calls written inside the
// Python class then find them.
#define P(x) "_CSingleScopePrimaryScanner__" x
// The second string of an entry lists the parameters in the order in which the wrapper reads them
// from `a`, so the two must be changed together. The end mark closes the table and has to stay
// last.
PyRtFunctionDef kCSingleScopePrimaryScannerMethods[] = {
    PYRT_FUNC("Scan", "end_time", py_Scan, "Scans until done or end_time passes."),
    PYRT_FUNC(P("GetAnalysis"), "end_time", py_GetAnalysis, "Fetches the analysis object."),
    PYRT_FUNC("_CB_LogicalCacheModified", "logical_cache, delta", py_CB_LogicalCacheModified,
              "The statement cache's \"modified\" handler."),
    PYRT_FUNC(P("GetScopeDef"), "end_time", py_GetScopeDef, "Looks up the scope's definition."),
    PYRT_FUNC("_FindDecoratorLogicals", "", py_FindDecoratorLogicals,
              "The decorator statements of the definition."),
    PYRT_FUNC("_GetBody", "end_time", py_GetBody, "Fetches the body statements."),
    PYRT_FUNC(P("ScanDefiningScopeDef"), "end_time", py_ScanDefiningScopeDef,
              "Records what the defining statement binds."),
    PYRT_FUNC(P("ProcessSingleInfoStr"), "name, istr", py_ProcessSingleInfoStr,
              "Records one equivalence of a name."),
    PYRT_FUNC(P("AddPerName"), "by_name_dict, name, single_equiv", py_AddPerName,
              "Records one info of a name."),
    PYRT_FUNC(P("FinalizeNameDict"),
              "by_name_dict, defined_by_name, used_by_name, "
              "type_hint_set_dict",
              py_FinalizeNameDict, "Turns collected infos into info bytes."),
    PYRT_FUNC("_TryAnalyzeSingleLogical", "logical", py_TryAnalyzeSingleLogical,
              "Analyses a statement once."),
    PYRT_FUNC(P("ScanBodyLogicals"), "end_time", py_ScanBodyLogicals, "Walks the body statements."),
    PYRT_FUNC("_UpdateSimpleConditional", "logical", py_UpdateSimpleConditional,
              "Follows the simple conditional of a stub."),
    PYRT_FUNC("_IsSimpleConditionParsable", "tok_list", py_IsSimpleConditionParsable,
              "Whether a test's tokens parse."),
    PYRT_FUNC("_IsSimpleCondition", "tok_list", py_IsSimpleCondition,
              "Whether a test is a simple condition."),
    PYRT_FUNC("_ScanSingleScopeDefInBody", "logical, logical_i", py_ScanSingleScopeDefInBody,
              "Records a nested definition."),
    PYRT_FUNC("_GetScopeDefInfoBytes", "", py_GetScopeDefInfoBytes,
              "The info of the scope's own definition."),
    PYRT_FUNC("_RewriteCommentInfo", "logical, name, istr", py_RewriteCommentInfo,
              "Adjusts a type comment's equivalence."),
    PYRT_FUNC("_RewriteCommentInfoForMethod", "logical, name, istr", py_RewriteCommentInfoForMethod,
              "Moves a method's comment argument index."),
    PYRT_FUNC("_AddStandardModuleNames", "", py_AddStandardModuleNames,
              "Adds the implicit module names."),
    PYRT_FUNC("_AddToFirstDict", "name, first_dict", py_AddToFirstDict,
              "Records a first statement index."),
    PYRT_FUNC("_FindDecoratorDottedName", "logical", py_FindDecoratorDottedName,
              "The dotted name of a plain decorator."),
    PYRT_FUNC("SaveToInfoCache", "can_write=False", py_SaveToInfoCache,
              "Stores the finished record in the record cache."),
    PYRT_FUNC_END};
#undef P

// Sets this class's own slots and, of the inherited ones, only Scan; the other inherited slots
// must have been filled before. A new step needs its line here, or calls through the table would
// find an empty slot.
void FillSingleScopePrimaryTable(CSingleScopePrimaryScanner_Table *t) {
    t->base.base.Scan = ScanImpl;
    t->__GetAnalysis = GetAnalysis;
    t->_CB_LogicalCacheModified = CB_LogicalCacheModified;
    t->__GetScopeDef = GetScopeDef;
    t->_FindDecoratorLogicals = FindDecoratorLogicalsOf;
    t->_GetBody = GetBody;
    t->__ScanDefiningScopeDef = ScanDefiningScopeDef;
    t->__ProcessSingleInfoStr = ProcessSingleInfoStr;
    t->__AddPerName = AddPerName;
    t->__FinalizeNameDict = FinalizeNameDict;
    t->_TryAnalyzeSingleLogical = TryAnalyzeSingleLogical;
    t->__ScanBodyLogicals = ScanBodyLogicals;
    t->_UpdateSimpleConditional = UpdateSimpleConditional;
    t->_IsSimpleConditionParsable = IsSimpleConditionParsable;
    t->_IsSimpleCondition = IsSimpleCondition;
    t->_ScanSingleScopeDefInBody = ScanSingleScopeDefInBody;
    t->_GetScopeDefInfoBytes = GetScopeDefInfoBytes;
    t->_RewriteCommentInfo = RewriteCommentInfo;
    t->_RewriteCommentInfoForMethod = RewriteCommentInfoForMethod;
    t->_AddStandardModuleNames = AddStandardModuleNames;
    t->_AddToFirstDict = AddToFirstDict;
    t->_FindDecoratorDottedName = FindDecoratorDottedName;
    t->SaveToInfoCache = SaveToInfoCache;
}

void InitSingleScopePrimaryClass() {
    CSingleScopePrimaryScanner_Type_obj.tp_init = Scanner_tp_init;
}

}  // namespace duvadera::scopesweeper
