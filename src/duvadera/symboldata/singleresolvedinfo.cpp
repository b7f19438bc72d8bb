// duvadera.symboldata: CSingleResolvedInfo, one thing a name or expression
// resolves to: one info read in a location and scope, with an optional
// condition. Immutable, hashable and ordered as the tuple of its fields.
#include "duvadera/symboldata/internal.h"

#include <string>

namespace duvadera::symboldata::impl {

// Only storage at first; ReadyResolvedInfoClass has to fill it in before a record is created or
// type-checked against it.
PyTypeObject CSingleResolvedInfo_TypeObj;

namespace {

using Record = CSingleResolvedInfo;

Record *AsRecord(PyObject *o) {
    return reinterpret_cast<Record *>(o);
}

// The info bytes, read as Python code reads them: None gives the error of
// the operation (`how` "startswith" for a method call, else subscripting).
int Ib(Record *self, const char **p, Py_ssize_t *n, const char *how = nullptr) {
    PyObject *b = self->ibytes;
    // The pointer handed out belongs to the bytes object in the record, so it is good only as long
    // as the record keeps that object.
    if (b && PyBytes_Check(b)) {
        *p = PyBytes_AS_STRING(b);
        *n = PyBytes_GET_SIZE(b);
        return 0;
    }
    if (how) return RaiseNoneAttr(how);
    PyErr_Format(PyExc_TypeError, "'%.200s' object is not subscriptable",
                 Py_TYPE(b ? b : Py_None)->tp_name);
    return -1;
}

// Whether the info starts with ":" and one of `letters`: 1, 0, -2.
int StartsWithKind(Record *self, const char *letters) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (Ib(self, &p, &n, "startswith") < 0) return -2;
    // The test for a zero byte is needed because strchr also finds the terminator of letters,
    // which would make an info of ":" and a zero byte match each kind.
    return n >= 2 && p[0] == ':' && p[1] != '\0' && strchr(letters, p[1]) != nullptr;
}

// The module scope is an exact str of length 0. A scope of None is not the module scope.
bool ScopeIsModule(Record *self) {
    return self->scope_name && PyUnicode_CheckExact(self->scope_name) &&
           PyUnicode_GET_LENGTH(self->scope_name) == 0;
}

PyObject *Bool(int r) {
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

static int IsBaseString(PyObject *o) {
    PyObject *pyutils = ModuleGlobal(PYRT_NAME("pyutils"));
    if (!pyutils) return -1;
    PyRtRef r(PyObject_CallMethodOneArg(pyutils, PYRT_NAME("isbasestring"), o));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

// Fills the record and derives its kind from the info. The assertions come first; the bytes test
// is then repeated because the C string access below needs it even when assertions are disabled. A
// failure later on leaves the fields stored so far in place, so a caller that made the record
// itself must drop it.
static int Record_Init(Record *self, PyObject *ibytes, PyObject *loc, PyObject *scope_name,
                       PyObject *conditional) {
    if (PyRt_AssertionsEnabled()) {
        if (!PyBytes_Check(ibytes)) return PyRt_RaiseAssertion(nullptr);
        if (scope_name != Py_None) {
            int text = IsBaseString(scope_name);
            if (text < 0) return -1;
            if (!text) {
                PyRtRef r(PyObject_Repr(scope_name));
                if (!r) return -1;
                PyErr_Format(PyExc_AssertionError, "Invalid scope: %U", r.get());
                return -1;
            }
        }
        if (loc == Py_None) return PyRt_RaiseAssertion(nullptr);
    }
    if (!PyBytes_Check(ibytes)) {
        PyErr_Format(PyExc_TypeError, "expected bytes, %.200s found", Py_TYPE(ibytes)->tp_name);
        return -1;
    }
    // The kind is computed once and kept next to the info. Several tests read only the kind, so
    // code that changes ibytes must change both.
    self->kind = GetInfoBytesKind(PyBytes_AS_STRING(ibytes));
    StoreAny(&self->ibytes, ibytes);
    StoreAny(&self->loc, loc);
    PyObject *scope = AsStr(scope_name);
    if (!scope) return -1;
    // AsStr may give None, which is allowed as a scope. Otherwise an exact str is required,
    // because later code uses the unicode macros on this field.
    if (scope != Py_None && !PyUnicode_CheckExact(scope)) {
        PyRt_RaiseExpected("unicode", scope);
        Py_DECREF(scope);
        return -1;
    }
    // Hands the new reference to the field and releases the old one. Py_SETREF does not check for
    // null, so the field must already hold an object at this point.
    Py_SETREF(self->scope_name, scope);
    return StoreTyped(&self->conditional, conditional, &PyBytes_Type, "bytes");
}

// Declared ahead because NewRecord needs the class definition, while the definition itself refers
// to the tables and methods further down.
extern PyRtClassDef kRecordClass;
PYRT_FREELIST(gRecordFreeList, 256);

static Record *NewRecord() {
    // Creates the bare object without running __init__; the fields get their values from the _Init
    // call in SingleResolvedInfo.
    return AsRecord(
        PyRt_InstanceNew(&kRecordClass, &CSingleResolvedInfo_TypeObj, nullptr, nullptr));
}

CSingleResolvedInfo *SingleResolvedInfo(PyObject *ibytes, PyObject *loc, PyObject *scope_name,
                                        PyObject *conditional) {
    Record *r = NewRecord();
    if (!r) return nullptr;
    // The initialiser is reached through the record's method table. If it fails, the half-filled
    // record is released here and the caller sees only null with the error set.
    if (r->vtab->_Init(r, ibytes, loc, scope_name, conditional) < 0) {
        Py_DECREF(r);
        return nullptr;
    }
    return r;
}

// The class name goes into the scope field and the info is the shared kInstancePrefix object.
// IsInstanceRecord recognises that object by identity, and GetClassNameOfInstance can then read
// the class from the scope. The assertions demand a name that is neither empty nor already an
// instance name.
CSingleResolvedInfo *CreateSingleResolvedForInstance(PyObject *loc, PyObject *cls_name) {
    if (PyRt_AssertionsEnabled()) {
        int empty = PyObject_RichCompareBool(cls_name, gEmptyStr, Py_EQ);
        if (empty < 0) return nullptr;
        int inst = empty ? 0 : IsInstanceScope(cls_name);
        if (inst == -2) return nullptr;
        if (empty || inst) return PyRt_RaiseAssertion(nullptr), nullptr;
    }
    return SingleResolvedInfo(kInstancePrefix, loc, cls_name, Py_None);
}

// The info carries the full class name and not just its last part, while the scope is the parent:
// for "A.B" the name "A.B" follows the class prefix and the scope is "A".
// Record_GetDefinedScopeName reads the full name back from the info.
CSingleResolvedInfo *CreateSingleResolvedForClass(PyObject *loc, PyObject *cls_name) {
    PyRtRef parent(ParentScopeName(cls_name));
    if (!parent) return nullptr;
    PyRtRef name(AsUtf8(cls_name));
    if (!name) return nullptr;
    PyRtRef info(PyNumber_Add(kClassPrefix, name.get()));
    if (!info) return nullptr;
    return SingleResolvedInfo(info.get(), loc, parent.get(), Py_None);
}

// ---------------------------------------------------------------------------
// Kind tests and accessors (the method table)

static PyObject *Record_AsTuple(Record *self) {
    // The same four fields in the same order as in comparison and hashing. The kind is left out
    // because the constructor derives it from the info.
    return PyTuple_Pack(4, self->ibytes, self->loc, self->scope_name, self->conditional);
}

// The order of the tests decides: an empty info in the module scope is a module, an info starting
// with ":" gives its first two bytes, and the remaining ones count as plain equivalents. ":df"
// gives ":d", while "x + 1" gives kPlainEquivSpec.
static PyObject *Record_Prefix(Record *self) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (Ib(self, &p, &n) < 0) return nullptr;
    if (n == 0 && ScopeIsModule(self)) return Py_NewRef(kModulePrefix);
    // An info of at most two bytes is its own prefix, so the object is shared instead of copied.
    if (n > 0 && p[0] == ':')
        return n <= 2 ? Py_NewRef(self->ibytes) : PyBytes_FromStringAndSize(p, 2);
    return Py_NewRef(kPlainEquivSpec);
}

static int Record_HasPrefix(Record *self, PyObject *prefixes) {
    if (self->ibytes == Py_None) return RaiseNoneAttr("startswith"), -2;
    // Python's own startswith does the work, so a tuple of prefixes is accepted as well as a
    // single one.
    PyRtRef r(PyObject_CallMethodOneArg(self->ibytes, PYRT_NAME("startswith"), prefixes));
    if (!r) return -2;
    int t = PyObject_IsTrue(r.get());
    return t < 0 ? -2 : t;
}

// True for the letters d, m and U after the colon, which are the ones that the function,
// bound-method and unbound-method tests below look for singly.
static int Record_IsDef(Record *self) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (Ib(self, &p, &n) < 0) return -2;
    if (n == 0 && ScopeIsModule(self)) return 0;
    return n >= 2 && p[0] == ':' && (p[1] == 'd' || p[1] == 'm' || p[1] == 'U');
}

// Reads only the stored kind, so it cannot fail. The tests built on StartsWithKind read the info
// instead and return -2 when it is None.
static int Record_IsClass(Record *self) {
    return self->kind == 'c';
}
static int Record_IsMethod(Record *self) {
    return StartsWithKind(self, "mU");
}
static int Record_IsBoundMethod(Record *self) {
    return StartsWithKind(self, "m");
}
static int Record_IsUnboundMethod(Record *self) {
    return StartsWithKind(self, "U");
}
static int Record_IsFunction(Record *self) {
    return StartsWithKind(self, "d");
}
static int Record_IsDefLineScope(Record *self) {
    return self->kind == 'D';
}

// An instance is either the shared prefix object or a plain equivalent whose text ends with ":".
// ":!A:" counts because "!" marks it as plain and the last byte is a colon; so does "A:". A lone
// ":" does not count, since it starts like a kind prefix but has no second byte. Returns -2 on
// error.
int IsInstanceRecord(Record *self) {
    if (self->ibytes == kInstancePrefix) return 1;
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (Ib(self, &p, &n) < 0) return -2;
    bool plain =
        !(n == 0 && ScopeIsModule(self)) && (n == 0 || p[0] != ':' || (n >= 2 && p[1] == '!'));
    return plain && n > 0 && p[n - 1] == ':';
}

static int Record_IsInstance(Record *self) {
    return IsInstanceRecord(self);
}

static int Record_IsModule(Record *self) {
    // The shared module prefix object is recognised by identity whatever the scope is; another
    // info must be empty and stand in the module scope.
    if (self->ibytes == kModulePrefix) return 1;
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (Ib(self, &p, &n) < 0) return -2;
    return n == 0 && ScopeIsModule(self);
}

static int Record_IsLiteral(Record *self) {
    return StartsWithKind(self, "t");
}
static int Record_IsTypeHint(Record *self) {
    // Both letter cases are type hints, and the code that unpacks hints treats them alike.
    return StartsWithKind(self, "yY");
}

static int Record_IsPlainEquiv(Record *self) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (Ib(self, &p, &n, "startswith") < 0) return -2;
    // An empty info counts as plain here even in the module scope, where Record_Prefix gives the
    // module prefix instead.
    return n == 0 || p[0] != ':' || (n >= 2 && p[1] == '!');
}

static int Record_IsDecorator(Record *self) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (Ib(self, &p, &n) < 0) return -2;
    return n >= 2 && p[0] == ':' && p[1] == '@';
}

static int Record_IsImportInfo(Record *self) {
    return StartsWithKind(self, "pf");
}

// An info starting with ":p" holds the name as it is. One starting with ":f" holds a module and a
// name with a blank between them, and the blank becomes a dot: ":fos.path join" gives
// "os.path.join". Other infos give None.
static PyObject *Record_GetImportName(Record *self) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (Ib(self, &p, &n, "startswith") < 0) return nullptr;
    if (StartsWith(p, n, ":p", 2)) return StrFromUtf8(p, 2, n);
    if (!StartsWith(p, n, ":f", 2)) Py_RETURN_NONE;
    Py_ssize_t space = FindByte(p, 0, n, ' ');
    if (space < 2) Py_RETURN_NONE;
    bool all_dots = true;
    // A module made of dots only is a relative import, and putting one more dot in would change
    // its level. So ":f.. x" gives "..x", while ":f..pkg x" gives "..pkg.x".
    for (Py_ssize_t i = 2; all_dots && i < space; ++i) all_dots = p[i] == '.';
    if (all_dots) {
        std::string text(p + 2, static_cast<size_t>(space - 2));
        text.append(p + space + 1, static_cast<size_t>(n - space - 1));
        return StrFromUtf8(text.data(), 0, static_cast<Py_ssize_t>(text.size()));
    }
    std::string text(p + 2, static_cast<size_t>(n - 2));
    // The text starts two bytes into the info, so the blank found at position space sits at space
    // - 2 in it.
    text[static_cast<size_t>(space - 2)] = '.';
    return StrFromUtf8(text.data(), 0, static_cast<Py_ssize_t>(text.size()));
}

static PyObject *Record_GetTypeHintBytes(Record *self) {
    int hint = Record_IsTypeHint(self);
    if (hint < 0) return nullptr;
    if (!hint) Py_RETURN_NONE;
    // A positive hint test has already shown that the info is bytes of at least two bytes, so the
    // unchecked macros and the start at 2 are within bounds.
    return BytesFromRange(PyBytes_AS_STRING(self->ibytes), 2, PyBytes_GET_SIZE(self->ibytes));
}

// Strips the ":!" marker when there is one. An unmarked plain info is returned as the same object,
// and infos of another kind give None.
static PyObject *Record_GetPlainEquivBytes(Record *self) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (Ib(self, &p, &n, "startswith") < 0) return nullptr;
    if (StartsWith(p, n, ":!", 2)) return BytesFromRange(p, 2, n);
    if (n == 0 || p[0] != ':') return Py_NewRef(self->ibytes);
    Py_RETURN_NONE;
}

static PyObject *Record_UnpackSetInfo(Record *self) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (Ib(self, &p, &n) < 0) return nullptr;
    if (!StartsWith(p, n, ":n", 2)) Py_RETURN_NONE;
    PyObject *v = IntFromBytes(p + 2, n - 2);
    // Returns the number, or null when the error is one that ClearOrdinaryError does not clear. A
    // text that is not a number ends in None: ":n3" gives 3 and ":nx" gives None.
    if (v || !ClearOrdinaryError()) return v;
    Py_RETURN_NONE;
}

// The info is an index, a blank and the code. Blanks inside brackets do not split, so ":@0 foo(a,
// b)" has the two pieces "0" and "foo(a, b)" and gives (0, b"foo(a, b)"). With more or fewer than
// two pieces, as in ":@0 a + b", the result is (None, None).
static PyObject *Record_UnpackDecoratorInfo(Record *self) {
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (Ib(self, &p, &n) < 0) return nullptr;
    if (!StartsWith(p, n, ":@", 2)) return PyTuple_Pack(2, Py_None, Py_None);
    DotParts parts;  // ranges of the non-nested split at blanks
    if (n == 2) return PyTuple_Pack(2, Py_None, Py_None);
    qo::tNonNestedStruct s;
    const char blank = ' ';
    ScanInit(&s, p, &blank, 1, 2, n);
    Py_ssize_t m = 2;
    for (;;) {
        Py_ssize_t r = qo::FindNext(&s);
        // The scanner returns -2 for an error and another negative number when no blank is left,
        // so the error must be tested first.
        if (r == -2) return nullptr;
        if (r < 0) break;
        if (parts.Add(m, r) < 0) return nullptr;
        m = r + 1;
    }
    // Adds the text after the last blank. Nothing is added when the info ends with a blank, so a
    // trailing blank makes no empty piece.
    if (m < n && parts.Add(m, n) < 0) return nullptr;
    if (parts.count != 2) return PyTuple_Pack(2, Py_None, Py_None);
    PyObject *index = IntFromBytes(p + parts.starts[0], parts.ends[0] - parts.starts[0]);
    if (!index) {
        if (!ClearOrdinaryError()) return nullptr;
        // An unreadable index alone does not spoil the result: it becomes None and the code is
        // still returned.
        index = Py_NewRef(Py_None);
    }
    PyObject *code = BytesFromRange(p, parts.starts[1], parts.ends[1]);
    if (!code) {
        Py_DECREF(index);
        return nullptr;
    }
    // The N format takes over both references, so neither index nor code may be released after
    // this call.
    return Py_BuildValue("(NN)", index, code);
}

// ---------------------------------------------------------------------------
// Names (the record's class, defined scope, hints, subscripts)

static PyObject *Record_GetDefinedScopeName(Record *self) {
    const char k = self->kind;
    if (k != 'd' && k != 'm' && k != 'U' && k != 'c' && k != 'D') Py_RETURN_NONE;
    const char *p = nullptr;
    Py_ssize_t n = 0;
    if (Ib(self, &p, &n) < 0) return nullptr;
    Py_ssize_t paren = FindNonNestedByte(p, 0, n, '(');
    if (paren == -2) return nullptr;
    return StrFromUtf8(p, 2, paren < 0 ? n : paren);
}

// The class name of a typed literal: its type name with the index 0 added
// when it has none.
static PyObject *LiteralClassName(Record *self) {
    PyRtRef pair(UnpackLiteralInfo(self->ibytes));
    if (!pair) return nullptr;
    PyObject *type_name = PyTuple_GET_ITEM(pair.get(), 0);
    if (type_name == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
        return nullptr;
    }
    if (!PyUnicode_CheckExact(type_name)) return PyRt_RaiseExpected("unicode", type_name), nullptr;
    // A type name that already holds a bar is used unchanged. This also keeps the call below from
    // adding a second index.
    if (PyUnicode_FindChar(type_name, '|', 0, PY_SSIZE_T_MAX, 1) >= 0) return Py_NewRef(type_name);
    PyRtRef zero(PyLong_FromLong(0));
    if (!zero) return nullptr;
    PyObject *args[2] = {type_name, zero.get()};
    return CallModuleFunction(PYRT_NAME("AppendScopeIndex"), args, 2);
}

// The class comes from one of three places: a literal's type name, the scope for an instance whose
// kind is not "!", or the info text itself for kind "!". The literal case must stay ahead of the
// other two because a literal's scope is not its class.
static PyObject *Record_GetClassNameOfInstance(Record *self) {
    int inst = IsInstanceRecord(self);
    if (inst < 0) return nullptr;
    if (!inst && self->kind != 't') Py_RETURN_NONE;
    if (self->kind == 't') return LiteralClassName(self);
    if (self->kind != '!') return Py_NewRef(self->scope_name);
    return GetClassForInstanceName(self->ibytes);
}

// Takes the same three cases as Record_GetClassNameOfInstance. For kind "!" the info already is
// the instance name, so it is only converted to str.
static PyObject *Record_GetInstanceName(Record *self) {
    int inst = IsInstanceRecord(self);
    if (inst < 0) return nullptr;
    if (!inst && self->kind != 't') Py_RETURN_NONE;
    if (self->kind == 't') {
        PyRtRef cls(LiteralClassName(self));
        return cls ? GetInstanceNameForClass(cls.get()) : nullptr;
    }
    if (self->kind == '!') return AsStr(self->ibytes);
    return GetInstanceNameForClass(self->scope_name);
}

// Compares the record's class name with cls_name, where cls_name may leave out trailing suffixes.
// The names must be equal, or cls_name must be a prefix followed by "|" or "[". "A|0|[int]"
// matches "A" and also "A|0|", while "AB" does not match "A". Records without a class name give 0,
// errors -2.
static int Record_SingleClassNameMatches(Record *self, PyObject *cls_name) {
    PyRtRef name;
    if (self->kind == 'c') {
        name.reset(Record_GetDefinedScopeName(self));
    } else {
        int inst = IsInstanceRecord(self);
        if (inst < 0) return -2;
        // The literal test runs only when the record is not an instance, so its error code is
        // never mixed up with a positive answer.
        int lit = inst ? 0 : Record_IsLiteral(self);
        if (lit < 0) return -2;
        if (!inst && !lit) return 0;
        name.reset(Record_GetClassNameOfInstance(self));
    }
    if (!name) return -2;
    if (name.get() == Py_None) return 0;
    int eq = PyObject_RichCompareBool(name.get(), cls_name, Py_EQ);
    if (eq != 0) return eq < 0 ? -2 : 1;
    PyRtRef starts(PyObject_CallMethodOneArg(name.get(), PYRT_NAME("startswith"), cls_name));
    if (!starts) return -2;
    int yes = PyObject_IsTrue(starts.get());
    if (yes <= 0) return yes < 0 ? -2 : 0;
    Py_ssize_t k = PyObject_Size(cls_name);
    if (k < 0) return -2;
    // The length test guards the character read that follows; cls_name has to end before the name
    // does for there to be a next character.
    if (!PyUnicode_Check(name.get()) || k >= PyUnicode_GET_LENGTH(name.get())) return 0;
    Py_UCS4 c = PyUnicode_READ_CHAR(name.get(), k);
    return c == '|' || c == '[';
}

// A tuple matches when one of its names does. The first nonzero result ends the loop, which covers
// both a match and an error; an empty tuple gives 0.
static int Record_ClassNameMatches(Record *self, PyObject *cls_name) {
    if (!PyTuple_Check(cls_name)) return Record_SingleClassNameMatches(self, cls_name);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(cls_name); ++i) {
        int r = Record_SingleClassNameMatches(self, PyTuple_GET_ITEM(cls_name, i));
        if (r != 0) return r;
    }
    return 0;
}

// Takes the text between "Type[" and its closing bracket, after skipping a leading "().". In
// ":yType[int]" the inner text starts at 7 and the bracket is at 10, which gives b"int". Inner
// bracket pairs are passed over, so "Type[List[int]]" gives "List[int]". A hint of another form,
// or one without the closing bracket, gives None.
static PyObject *Record_GetInstanceHintFromClassHint(Record *self) {
    int hint = Record_IsTypeHint(self);
    if (hint < 0) return nullptr;
    if (!hint) Py_RETURN_NONE;
    const char *p = PyBytes_AS_STRING(self->ibytes);
    Py_ssize_t n = PyBytes_GET_SIZE(self->ibytes), pos = 2;
    if (StartsWith(p + pos, n - pos, "().", 3)) pos += 3;
    if (!StartsWith(p + pos, n - pos, "Type[", 5)) Py_RETURN_NONE;
    pos += 5;
    Py_ssize_t end = FindNonNestedByte(p, pos, n, ']');
    if (end == -2) return nullptr;
    if (end < 0) Py_RETURN_NONE;
    return BytesFromRange(p, pos, end);
}

// Does the full extraction and looks only at whether something came out, so both functions agree
// on what a class hint is.
static int Record_IsClassHint(Record *self) {
    PyRtRef h(Record_GetInstanceHintFromClassHint(self));
    return h ? h.get() != Py_None : -2;
}

// Walks from the singleton registry to the location cache of the analysis manager. A failing step
// passes its error on, and the value found may be None.
PyObject *RegistryLocCache() {
    PyObject *singleton = ModuleGlobal(PYRT_NAME("singleton"));
    if (!singleton) return nullptr;
    PyRtRef registry(PyObject_CallMethodNoArgs(singleton, PYRT_NAME("GetSingletons")));
    if (!registry) return nullptr;
    PyRtRef mgr(PyObject_GetAttr(registry.get(), PYRT_NAME("fAnalysisMgr")));
    if (!mgr) return nullptr;
    return PyObject_GetAttr(mgr.get(), PYRT_NAME("fLocCache"));
}

// A given cache wins over the registry's. The result is a new reference that may be None, so the
// caller must test for None before using it as a cache.
PyObject *ResolveLocCache(PyObject *given) {
    if (given && given != Py_None) return Py_NewRef(given);
    PyObject *cache = RegistryLocCache();
    // The callers cast the result to CLocationCache without another check, so an object of another
    // type found in the registry must be turned into an error here.
    if (cache && cache != Py_None && !PyObject_TypeCheck(cache, &CLocationCache_TypeObj)) {
        PyRt_RaiseCannotConvert(cache, &CLocationCache_TypeObj);
        Py_CLEAR(cache);
    }
    return cache;
}

static PyObject *GivenCache(const OptLocCache *opt) {
    return opt && opt->n > 0 && opt->loc_cache ? reinterpret_cast<PyObject *>(opt->loc_cache)
                                               : nullptr;
}

// The text of a record's class for the named-tuple test, or None.
static PyObject *NamedTupleClassText(Record *self) {
    int hint = Record_IsTypeHint(self);
    if (hint < 0) return nullptr;
    if (hint) {
        PyRtRef b(Record_GetTypeHintBytes(self));
        return b ? AsStr(b.get()) : nullptr;
    }
    if (self->kind == 'c') return Record_GetDefinedScopeName(self);
    int inst = IsInstanceRecord(self);
    if (inst < 0) return nullptr;
    if (inst) return Record_GetClassNameOfInstance(self);
    Py_RETURN_NONE;
}

// The subscripts of a "NamedTuple" class text split at their top-level
// commas (new list), or None.
static PyObject *NamedTupleSubscriptParts(PyObject *text) {
    PyRtRef triple(SplitScopeNameFromSuffixes(text));
    if (!triple) return nullptr;
    PyObject *name = PyTuple_GET_ITEM(triple.get(), 0), *subs = PyTuple_GET_ITEM(triple.get(), 2);
    // The index has been split off by now, so the class matches with or without one. Without
    // subscripts there is no name to find.
    int is_nt = PyObject_RichCompareBool(name, PYRT_NAME("NamedTuple"), Py_EQ);
    if (is_nt < 0) return nullptr;
    if (!is_nt || subs == Py_None) Py_RETURN_NONE;
    const OptSplit inner = {3, 1, -1, 1};
    return NonNestedSplit(subs, PYRT_NAME(","), &inner);
}

// Works in stages, and each can end in None: the location must be a typing one, the record must
// have a class text, and that text must be a subscripted NamedTuple. The first subscript is then
// scoped, unwrapped and evaluated as a string literal, whose value becomes the name. The final
// name uses the location and scope of the unwrapped term, which may differ from the record's.
static PyObject *Record_GetNamedTupleNameWith(Record *self, PyObject *cache) {
    if (cache == Py_None) return RaiseNoneAttr("IsTypingLoc"), nullptr;
    auto *lc = reinterpret_cast<CLocationCache *>(cache);
    int typing = lc->Table()->IsTypingLoc(lc, self->loc);
    if (typing < 0) return nullptr;
    if (!typing) Py_RETURN_NONE;
    PyRtRef text(NamedTupleClassText(self));
    if (!text) return nullptr;
    if (text.get() == Py_None) Py_RETURN_NONE;
    PyRtRef parts(NamedTupleSubscriptParts(text.get()));
    if (!parts) return nullptr;
    if (parts.get() == Py_None || PyList_GET_SIZE(parts.get()) == 0) Py_RETURN_NONE;
    PyRtRef term(FullyScopedName(self->loc, self->scope_name, PyList_GET_ITEM(parts.get(), 0)));
    if (!term) return nullptr;
    PyObject *arg = term.get();
    PyRtRef unwrapped(CallModuleFunction(PYRT_NAME("UnwrapTermAndPopPrefixes"), &arg, 1));
    if (!unwrapped) return nullptr;
    PyRtRef u_loc(PyObject_GetAttr(unwrapped.get(), PYRT_NAME("loc")));
    // Each lookup runs only if the one before it succeeded, so the single test of u_name covers
    // all three.
    PyRtRef u_scope(u_loc ? PyObject_GetAttr(unwrapped.get(), PYRT_NAME("scope_name")) : nullptr);
    PyRtRef u_name(u_scope ? PyObject_GetAttr(unwrapped.get(), PYRT_NAME("name")) : nullptr);
    if (!u_name) return nullptr;
    PyRtRef value(ObjectForStringLiteral(u_name.get()));
    if (!value) return nullptr;
    return FullyScopedName(u_loc.get(), u_scope.get(), value.get());
}

static PyObject *Record_GetNamedTupleName(Record *self, const OptLocCache *opt) {
    PyRtRef cache(ResolveLocCache(GivenCache(opt)));
    // The cache is looked up before the record is examined, so a failing registry lookup is
    // reported for records of each kind.
    if (!cache) return nullptr;
    return Record_GetNamedTupleNameWith(self, cache.get());
}

// FullyScopedName(loc, name part of the parent's split, name part of the
// leaf's split) for a defined or class scope name.
static PyObject *DefinitionOf(Record *self, PyObject *scope) {
    PyRtRef pl(ParentAndLeafScopeNames(scope));
    if (!pl) return nullptr;
    PyRtRef parent(SplitScopeNameFromSuffixes(PyTuple_GET_ITEM(pl.get(), 0)));
    if (!parent) return nullptr;
    PyRtRef leaf(SplitScopeNameFromSuffixes(PyTuple_GET_ITEM(pl.get(), 1)));
    if (!leaf) return nullptr;
    return FullyScopedName(self->loc, PyTuple_GET_ITEM(parent.get(), 0),
                           PyTuple_GET_ITEM(leaf.get(), 0));
}

// Tries the cases in a fixed order: named tuple, type hint, def or class, instance or literal,
// module. The named tuple has to come first because such a record is also a hint, a class or an
// instance and would otherwise be taken by a later case. A record that fits none gives None.
static PyObject *Record_GetDefinitionFullyScoped(Record *self, const OptLocCache *opt) {
    PyRtRef cache(ResolveLocCache(GivenCache(opt)));
    if (!cache) return nullptr;
    PyRtRef nt(Record_GetNamedTupleNameWith(self, cache.get()));
    if (!nt) return nullptr;
    if (nt.get() != Py_None) return nt.release();
    int hint = Record_IsTypeHint(self);
    if (hint < 0) return nullptr;
    if (hint) {
        PyRtRef h(Record_GetInstanceHintFromClassHint(self));
        // A hint of the form Type[...] is replaced by what it encloses; otherwise the whole hint
        // is used. The split below converts the bytes to str and drops the subscripts and index.
        if (h && h.get() == Py_None) h.reset(Record_GetTypeHintBytes(self));
        if (!h) return nullptr;
        PyRtRef triple(SplitScopeNameFromSuffixes(h.get()));
        return triple
                   ? FullyScopedName(self->loc, self->scope_name, PyTuple_GET_ITEM(triple.get(), 0))
                   : nullptr;
    }
    int def = Record_IsDef(self);
    if (def < 0) return nullptr;
    if (def || self->kind == 'c') {
        PyRtRef scope(Record_GetDefinedScopeName(self));
        return scope ? DefinitionOf(self, scope.get()) : nullptr;
    }
    int inst = IsInstanceRecord(self);
    if (inst < 0) return nullptr;
    if (inst || self->kind == 't') {
        PyRtRef cls(Record_GetClassNameOfInstance(self));
        return cls ? DefinitionOf(self, cls.get()) : nullptr;
    }
    int mod = Record_IsModule(self);
    if (mod < 0) return nullptr;
    if (mod) return FullyScopedName(self->loc, kModuleScopeName, gEmptyStr);
    Py_RETURN_NONE;
}

// Finds the text that carries the subscripts, splits it at its top-level commas and scopes each
// piece in the record's own location and scope. A class record for "B|0|[int,str]" gives one name
// for "int" and one for "str". Returns a new list, or None when there is nothing to list.
static PyObject *Record_GetFullyScopedSubscripts(Record *self) {
    PyRtRef subs;
    int hint = Record_IsTypeHint(self);
    if (hint < 0) return nullptr;
    int def = hint ? 0 : Record_IsDef(self);
    if (def < 0) return nullptr;
    // The conditional applies to the whole chain of or-tests: the instance test runs only when
    // none of them holds.
    int inst = hint || def || self->kind == 'c' ? 0 : IsInstanceRecord(self);
    if (inst < 0) return nullptr;
    PyRtRef source;
    if (hint) {
        source.reset(Record_GetInstanceHintFromClassHint(self));
        if (source && source.get() == Py_None) source.reset(Record_GetTypeHintBytes(self));
    } else if (def || self->kind == 'c' || inst || self->kind == 't') {
        PyRtRef scope(def || self->kind == 'c' ? Record_GetDefinedScopeName(self)
                                               : Record_GetClassNameOfInstance(self));
        if (!scope) return nullptr;
        PyRtRef pl(ParentAndLeafScopeNames(scope.get()));
        if (!pl) return nullptr;
        // Only the last part is looked at, so the subscripts of an enclosing class are not
        // reported for a method in it.
        source.reset(Py_NewRef(PyTuple_GET_ITEM(pl.get(), 1)));
    } else {
        Py_RETURN_NONE;
    }
    if (!source) return nullptr;
    PyRtRef triple(SplitScopeNameFromSuffixes(source.get()));
    if (!triple) return nullptr;
    PyObject *text = PyTuple_GET_ITEM(triple.get(), 2);
    if (text == Py_None) Py_RETURN_NONE;
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    if (n < 1 || PyUnicode_READ_CHAR(text, 0) != '[' || PyUnicode_READ_CHAR(text, n - 1) != ']')
        Py_RETURN_NONE;
    const OptSplit inner = {3, 1, -1, 1};
    PyRtRef parts(NonNestedSplit(text, PYRT_NAME(","), &inner));
    if (!parts) return nullptr;
    Py_ssize_t count = PyList_GET_SIZE(parts.get());
    if (count == 0) Py_RETURN_NONE;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *name =
            FullyScopedName(self->loc, self->scope_name, PyList_GET_ITEM(parts.get(), i));
        if (!name) return nullptr;
        // The list takes over the new name and releases the text it replaces, so the list from the
        // split becomes the result.
        PyList_SetItem(parts.get(), i, name);
    }
    return parts.release();
}

// Builds the complete list and throws it away, so this test costs as much as fetching the
// subscripts and can fail for the same reasons.
static int Record_HasSubscripts(Record *self) {
    PyRtRef s(Record_GetFullyScopedSubscripts(self));
    return s ? s.get() != Py_None : -2;
}

// The entries are positional and must follow the member order of CSingleResolvedInfo_Table. Many
// share one signature, so two swapped entries would still compile and call the wrong function.
static const CSingleResolvedInfo_Table kRecordTable = {
    Record_Init,
    Record_AsTuple,
    Record_Prefix,
    Record_HasPrefix,
    Record_IsDef,
    Record_IsClass,
    Record_IsMethod,
    Record_IsBoundMethod,
    Record_IsUnboundMethod,
    Record_IsFunction,
    Record_IsDefLineScope,
    Record_IsInstance,
    Record_IsModule,
    Record_IsLiteral,
    Record_IsTypeHint,
    Record_IsPlainEquiv,
    Record_IsDecorator,
    Record_IsImportInfo,
    Record_ClassNameMatches,
    Record_SingleClassNameMatches,
    Record_GetImportName,
    Record_GetClassNameOfInstance,
    Record_GetInstanceName,
    Record_GetDefinedScopeName,
    Record_GetTypeHintBytes,
    Record_IsClassHint,
    Record_GetInstanceHintFromClassHint,
    Record_GetPlainEquivBytes,
    Record_UnpackSetInfo,
    Record_UnpackDecoratorInfo,
    Record_GetNamedTupleName,
    Record_GetDefinitionFullyScoped,
    Record_HasSubscripts,
    Record_GetFullyScopedSubscripts,
};

// ---------------------------------------------------------------------------
// Special methods

static int Record_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    // The argument order here is the order of a[], which is passed on unchanged to Record_Init.
    PYRT_ARGSPEC(spec, "__init__", 4, "ibytes", "loc", "scope_name", "conditional");
    PyObject *a[4];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    if (!ArgIs(a[0], &PyBytes_Type, "ibytes")) return -1;
    return Record_Init(AsRecord(o), a[0], a[1], a[2], a[3]);
}

// Supports ==, != and <, the last being the comparison that Python's sorting uses. The fields are
// compared in order and the first unequal pair decides. An object of another type is never equal
// to a record.
static PyObject *Record_richcompare(PyObject *a, PyObject *b, int op) {
    if (op != Py_EQ && op != Py_NE && op != Py_LT) Py_RETURN_NOTIMPLEMENTED;
    if (!PyObject_TypeCheck(b, &CSingleResolvedInfo_TypeObj)) return PyBool_FromLong(op == Py_NE);
    Record *x = AsRecord(a), *y = AsRecord(b);
    PyObject *const xs[4] = {x->ibytes, x->loc, x->scope_name, x->conditional};
    PyObject *const ys[4] = {y->ibytes, y->loc, y->scope_name, y->conditional};
    for (int i = 0; i < 4; ++i) {
        int eq = PyObject_RichCompareBool(xs[i], ys[i], Py_EQ);
        if (eq < 0) return nullptr;
        if (eq) continue;
        // Hands back the fields' own comparison, so an error from it reaches the caller: two
        // records that differ first in conditional, one None and one bytes, raise TypeError.
        if (op == Py_LT) return PyObject_RichCompare(xs[i], ys[i], Py_LT);
        return PyBool_FromLong(op == Py_NE);
    }
    // All four fields are equal here, so the answer is true for == and false for both != and <.
    return PyBool_FromLong(op == Py_EQ);
}

static Py_hash_t Record_hash(PyObject *o) {
    Record *r = AsRecord(o);
    // These must be the fields that the comparison uses, so that equal records have equal hashes.
    // Each has to be hashable, the location included.
    PyObject *const items[4] = {r->ibytes, r->loc, r->scope_name, r->conditional};
    return HashItems(items, 4);
}

static PyObject *Record_repr(PyObject *o) {
    Record *r = AsRecord(o);
    // Uses the name of the actual type, so a subclass shows its own name.
    return PyUnicode_FromFormat("%s(%R, %R, %R, %R)", _PyType_Name(Py_TYPE(o)), r->ibytes, r->loc,
                                r->scope_name, r->conditional);
}

// The reconstructor's name, used both when pickling and in the class definition below, so the two
// cannot drift apart.
const char kReconstructResolvedInfo[] = "_unpickle_CSingleResolvedInfo";

static PyObject *py_reduce(PyObject *self, PyObject *const *) {
    Record *r = AsRecord(self);
    // The order conditional, ibytes, kind, loc, scope_name differs from the constructor's.
    // Record_SetState reads the items by these positions, so both must change together.
    PyObject *state = Py_BuildValue("(OOiOO)", r->conditional, r->ibytes, static_cast<int>(r->kind),
                                    r->loc, r->scope_name);
    // True as soon as one of the four object fields is not None; the kind alone does not count.
    bool use_setstate = r->conditional != Py_None || r->ibytes != Py_None || r->loc != Py_None ||
                        r->scope_name != Py_None;
    return ReduceRecord(self, kReconstructResolvedInfo, PyRt_PickleChecksum(&kRecordClass), state,
                        use_setstate);
}

// Restores the fields one at a time from the state tuple of py_reduce. Each is stored as soon as
// it has been checked, so an error partway leaves the earlier ones already replaced.
static int Record_SetState(PyObject *self, PyObject *state) {
    Record *r = AsRecord(self);
    if (!PyTuple_Check(state)) {
        if (state == Py_None) {
            PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
            return -1;
        }
        return PyRt_RaiseExpected("tuple", state);
    }
    PyObject *v;
    if (!(v = StateItem(state, 0)) || StoreTyped(&r->conditional, v, &PyBytes_Type, "bytes") < 0)
        return -1;
    if (!(v = StateItem(state, 1)) || StoreTyped(&r->ibytes, v, &PyBytes_Type, "bytes") < 0)
        return -1;
    signed char kind;
    if (!(v = StateItem(state, 2)) || PyRt_IndexAsChar(v, &kind) < 0) return -1;
    // The kind is taken from the state and not computed again, so it is only as right as the state
    // that was passed in.
    r->kind = kind;
    if (!(v = StateItem(state, 3))) return -1;
    StoreAny(&r->loc, v);
    if (!(v = StateItem(state, 4)) || StoreTyped(&r->scope_name, v, &PyUnicode_Type, "unicode") < 0)
        return -1;
    return 0;
}

// ---------------------------------------------------------------------------
// Python-visible methods

namespace {

Record *Self(PyObject *o) {
    return AsRecord(o);
}

// The generated wrapper ignores its argument vector and lets Bool turn a negative result into null
// with the exception already set.
#define SYMBOLDATA_BOOL_METHOD(name)                         \
    PyObject *py_##name(PyObject *self, PyObject *const *) { \
        return Bool(Record_##name(Self(self)));              \
    }
// The inner function already returns a new reference, or null with an error set, so the result is
// passed on unchanged.
#define SYMBOLDATA_OBJECT_METHOD(name)                       \
    PyObject *py_##name(PyObject *self, PyObject *const *) { \
        return Record_##name(Self(self));                    \
    }

SYMBOLDATA_OBJECT_METHOD(Prefix)
SYMBOLDATA_BOOL_METHOD(IsDef)
SYMBOLDATA_BOOL_METHOD(IsClass)
SYMBOLDATA_BOOL_METHOD(IsMethod)
SYMBOLDATA_BOOL_METHOD(IsBoundMethod)
SYMBOLDATA_BOOL_METHOD(IsUnboundMethod)
SYMBOLDATA_BOOL_METHOD(IsFunction)
SYMBOLDATA_BOOL_METHOD(IsDefLineScope)
SYMBOLDATA_BOOL_METHOD(IsInstance)
SYMBOLDATA_BOOL_METHOD(IsModule)
SYMBOLDATA_BOOL_METHOD(IsLiteral)
SYMBOLDATA_BOOL_METHOD(IsTypeHint)
SYMBOLDATA_BOOL_METHOD(IsPlainEquiv)
SYMBOLDATA_BOOL_METHOD(IsDecorator)
SYMBOLDATA_BOOL_METHOD(IsImportInfo)
SYMBOLDATA_OBJECT_METHOD(GetImportName)
SYMBOLDATA_OBJECT_METHOD(GetClassNameOfInstance)
SYMBOLDATA_OBJECT_METHOD(GetInstanceName)
SYMBOLDATA_OBJECT_METHOD(GetDefinedScopeName)
SYMBOLDATA_OBJECT_METHOD(GetTypeHintBytes)
SYMBOLDATA_BOOL_METHOD(IsClassHint)
SYMBOLDATA_OBJECT_METHOD(GetInstanceHintFromClassHint)
SYMBOLDATA_OBJECT_METHOD(GetPlainEquivBytes)
SYMBOLDATA_OBJECT_METHOD(UnpackSetInfo)
SYMBOLDATA_OBJECT_METHOD(UnpackDecoratorInfo)
SYMBOLDATA_BOOL_METHOD(HasSubscripts)
SYMBOLDATA_OBJECT_METHOD(GetFullyScopedSubscripts)

PyObject *py_HasPrefix(PyObject *self, PyObject *const *argv) {
    return Bool(Record_HasPrefix(Self(self), argv[0]));
}
PyObject *py_ClassNameMatches(PyObject *self, PyObject *const *argv) {
    return Bool(Record_ClassNameMatches(Self(self), argv[0]));
}
PyObject *py_SingleClassNameMatches(PyObject *self, PyObject *const *argv) {
    return Bool(Record_SingleClassNameMatches(Self(self), argv[0]));
}

// The optional loc_cache argument of a Python call.
int LocCacheArg(PyObject *arg, OptLocCache *opt) {
    // An omitted argument and None both leave the pointer null, and GivenCache and ResolveLocCache
    // then fall back to the registry's cache. A given cache is only borrowed for the length of the
    // call.
    opt->n = 1;
    opt->loc_cache = nullptr;
    if (!arg || arg == Py_None) return 0;
    if (!PyRt_ArgTypeTest(arg, &CLocationCache_TypeObj, true, "loc_cache", false)) return -1;
    opt->loc_cache = reinterpret_cast<CLocationCache *>(arg);
    return 0;
}

PyObject *py_GetNamedTupleName(PyObject *self, PyObject *const *argv) {
    OptLocCache opt;
    if (LocCacheArg(argv[0], &opt) < 0) return nullptr;
    return Record_GetNamedTupleName(Self(self), &opt);
}

PyObject *py_GetDefinitionFullyScoped(PyObject *self, PyObject *const *argv) {
    OptLocCache opt;
    if (LocCacheArg(argv[0], &opt) < 0) return nullptr;
    return Record_GetDefinitionFullyScoped(Self(self), &opt);
}

// The display name of the record: where its thing is defined, or its info
// text in its scope when that is not known; with its kind code.
PyObject *py_GetDisplayName(PyObject *self, PyObject *const *argv) {
    OptLocCache opt;
    if (LocCacheArg(argv[1], &opt) < 0) return nullptr;
    Record *r = Self(self);
    PyRtRef where(Record_GetDefinitionFullyScoped(r, &opt));
    if (!where) return nullptr;
    if (where.get() == Py_None) {
        PyRtRef text(AsStr(r->ibytes));
        if (!text) return nullptr;
        where.reset(FullyScopedName(r->loc, r->scope_name, text.get()));
        if (!where) return nullptr;
    }
    // The O format adds a reference of its own, so where can release its one normally on return.
    return Py_BuildValue("(Oi)", where.get(), static_cast<int>(r->kind));
}

PyObject *py_setstate(PyObject *self, PyObject *const *argv) {
    if (Record_SetState(self, argv[0]) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *py_SingleResolvedInfo(PyObject *, PyObject *const *argv) {
    if (!ArgIs(argv[0], &PyBytes_Type, "ibytes") || !ArgIs(argv[3], &PyBytes_Type, "conditional"))
        return nullptr;
    return reinterpret_cast<PyObject *>(SingleResolvedInfo(argv[0], argv[1], argv[2], argv[3]));
}

PyObject *py_CreateSingleResolvedForInstance(PyObject *, PyObject *const *argv) {
    return reinterpret_cast<PyObject *>(CreateSingleResolvedForInstance(argv[0], argv[1]));
}

PyObject *py_CreateSingleResolvedForClass(PyObject *, PyObject *const *argv) {
    return reinterpret_cast<PyObject *>(CreateSingleResolvedForClass(argv[0], argv[1]));
}

// The parameter strings fix the argv positions that the wrappers read. The loc_cache parameters
// are optional, which is why LocCacheArg accepts null.
PyRtFunctionDef kRecordMethods[] = {
    PYRT_FUNC("Prefix", "", py_Prefix,
              "The info's two-byte kind prefix (':!' for a plain equivalent)."),
    PYRT_FUNC("_HasPrefix", "prefixes", py_HasPrefix,
              "Whether the info starts with the prefix (or one of them)."),
    PYRT_FUNC("IsDef", "", py_IsDef,
              "Whether the info is a function, method or unbound-method info."),
    PYRT_FUNC("IsClass", "", py_IsClass, "Whether the kind is the class kind."),
    PYRT_FUNC("IsMethod", "", py_IsMethod, "Whether the info is a method or unbound-method info."),
    PYRT_FUNC("IsBoundMethod", "", py_IsBoundMethod, "Whether the info is a method info."),
    PYRT_FUNC("IsUnboundMethod", "", py_IsUnboundMethod,
              "Whether the info is an unbound-method info."),
    PYRT_FUNC("IsFunction", "", py_IsFunction, "Whether the info is a function info."),
    PYRT_FUNC("IsDefLineScope", "", py_IsDefLineScope,
              "Whether the kind is the def-line-scope kind."),
    PYRT_FUNC("IsInstance", "", py_IsInstance,
              "Whether the record stands for an instance of a class."),
    PYRT_FUNC("IsModule", "", py_IsModule, "Whether the record stands for a module."),
    PYRT_FUNC("IsLiteral", "", py_IsLiteral, "Whether the info is a typed-literal info."),
    PYRT_FUNC("IsTypeHint", "", py_IsTypeHint,
              "Whether the info is a written or inferred type hint."),
    PYRT_FUNC("IsPlainEquiv", "", py_IsPlainEquiv,
              "Whether the info is a plain equivalent expression."),
    PYRT_FUNC("IsDecorator", "", py_IsDecorator, "Whether the info is a decorator info."),
    PYRT_FUNC("IsImportInfo", "", py_IsImportInfo,
              "Whether the info is an import or from-import info."),
    PYRT_FUNC("ClassNameMatches", "cls_name", py_ClassNameMatches,
              "Whether the record's class name matches cls_name (or one of a tuple)."),
    PYRT_FUNC("_SingleClassNameMatches", "cls_name", py_SingleClassNameMatches,
              "Whether the record's class name matches cls_name."),
    PYRT_FUNC("GetImportName", "", py_GetImportName,
              "The dotted name an import info imports, or None."),
    PYRT_FUNC("GetClassNameOfInstance", "", py_GetClassNameOfInstance,
              "The class scope name of an instance or typed literal, or None."),
    PYRT_FUNC("GetInstanceName", "", py_GetInstanceName,
              "The instance name of an instance or typed literal, or None."),
    PYRT_FUNC("GetDefinedScopeName", "", py_GetDefinedScopeName,
              "The scope name a def, class or def-line info defines, or None."),
    PYRT_FUNC("GetTypeHintBytes", "", py_GetTypeHintBytes,
              "The hint of a type-hint info, or None."),
    PYRT_FUNC("IsClassHint", "", py_IsClassHint,
              "Whether the info is a hint of the form Type[...]."),
    PYRT_FUNC("GetInstanceHintFromClassHint", "", py_GetInstanceHintFromClassHint,
              "The instance hint inside a class hint, or None."),
    PYRT_FUNC("GetPlainEquivBytes", "", py_GetPlainEquivBytes,
              "The expression of a plain equivalent, or None."),
    PYRT_FUNC("UnpackSetInfo", "", py_UnpackSetInfo, "The logical index of a set info, or None."),
    PYRT_FUNC("UnpackDecoratorInfo", "", py_UnpackDecoratorInfo,
              "(index, code) of a decorator info, else (None, None)."),
    PYRT_FUNC("GetNamedTupleName", "loc_cache=None", py_GetNamedTupleName,
              "The name of a typing named tuple the record stands for, or None."),
    PYRT_FUNC("GetDefinitionFullyScoped", "loc_cache=None", py_GetDefinitionFullyScoped,
              "Where the record's thing is defined, or None."),
    PYRT_FUNC("HasSubscripts", "", py_HasSubscripts,
              "Whether the record's class or hint has subscripts."),
    PYRT_FUNC("GetFullyScopedSubscripts", "", py_GetFullyScopedSubscripts,
              "The subscripts of the record's class or hint as fully scoped names, or None."),
    PYRT_FUNC("GetDisplayName", "short, loc_cache=None", py_GetDisplayName,
              "(fully scoped name to show, kind code)."),
    PYRT_FUNC("__reduce__", "", py_reduce, nullptr),
    PYRT_FUNC("__setstate__", "state", py_setstate, nullptr),
    PYRT_FUNC_END,
};

}  // namespace

// The pickled names: the runtime computes the checksums from them.
static const PyRtField kRecordFields[] = {
    PYRT_FIELD(Record, kind, PYRT_F_CHAR, PYRT_F_READONLY | PYRT_F_PICKLED),
    PYRT_FIELD(Record, ibytes, PYRT_F_BYTES, PYRT_F_READONLY | PYRT_F_PICKLED | PYRT_F_NOTRAVERSE),
    PYRT_FIELD(Record, loc, PYRT_F_OBJECT, PYRT_F_READONLY | PYRT_F_PICKLED),
    PYRT_FIELD(Record, scope_name, PYRT_F_STR,
               PYRT_F_READONLY | PYRT_F_PICKLED | PYRT_F_NOTRAVERSE),
    PYRT_FIELD(Record, conditional, PYRT_F_BYTES,
               PYRT_F_READONLY | PYRT_F_PICKLED | PYRT_F_NOTRAVERSE),
    PYRT_FIELDS_END,
};

// Ties the type to its C side: the offset tells the runtime where a record keeps the pointer to
// kRecordTable, through which SingleResolvedInfo calls _Init. Adding or removing a pickled field
// also requires matching changes in py_reduce and Record_SetState. The type may be subclassed from
// Python.
PyRtClassDef kRecordClass = {
    .name = "CSingleResolvedInfo",
    .size = sizeof(Record),
    .doc =
        "CSingleResolvedInfo(ibytes, loc, scope_name, conditional)\n--\n\n"
        "One info read in a location and scope, with an optional condition.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(Record, vtab),
    .table = &kRecordTable,
    .table_desc = &CSingleResolvedInfo_Table_desc,
    .fields = kRecordFields,
    .methods = kRecordMethods,
    .reconstructor = kReconstructResolvedInfo,
    .set_state = Record_SetState,
    .freelist = &gRecordFreeList,
    .slots = PYRT_CLASS_SLOTS(kRecordClass),
};

// The slots are assigned before the class is readied because Python derives the visible special
// methods from them at that moment. Comparison and hash are set together, as a type with its own
// equality must supply a hash that fits it.
int ReadyResolvedInfoClass(PyObject *m) {
    PyTypeObject *t = &CSingleResolvedInfo_TypeObj;
    t->tp_init = Record_tp_init;
    t->tp_richcompare = Record_richcompare;
    t->tp_hash = Record_hash;
    t->tp_repr = Record_repr;
    return PyRt_ReadyClass(m, t, &kRecordClass);
}

PyRtFunctionDef kResolvedInfoFunctions[] = {
    PYRT_FUNC("CreateSingleResolvedForInstance", "loc, cls_name",
              py_CreateSingleResolvedForInstance, "The instance record of the class cls_name."),
    PYRT_FUNC("CreateSingleResolvedForClass", "loc, cls_name", py_CreateSingleResolvedForClass,
              "The class record of the class cls_name, read in its parent scope."),
    PYRT_FUNC("SingleResolvedInfo", "ibytes, loc, scope_name, conditional", py_SingleResolvedInfo,
              "A new CSingleResolvedInfo made without its initialiser's call machinery."),
    PYRT_FUNC_END,
};

}  // namespace duvadera::symboldata::impl
