// duvadera.treeinspect: CNodeWalker's core. The walk driver with its visit
// and depth limits, the dispatch of a node to its visit, the load and store
// contexts, name leaves, dotted names and comprehension clauses, the
// deferred reads and sub-expression targets, and the four adding operations.
#include "duvadera/logicalstmt.h"
#include "duvadera/symboldata.h"
#include "duvadera/treeinspect/stmtnodes.h"
#include "duvadera/treeinspect/walker.h"
#include "duvadera/utf8text.h"

namespace duvadera::treeinspect::impl {

namespace sd = duvadera::symboldata;
namespace ls = duvadera::logicalstmt;

static CNodeWalker *W(PyObject *o) {
    return reinterpret_cast<CNodeWalker *>(o);
}

// ---------------------------------------------------------------------------
// Shared helpers

CNode *NodeOrRaise(PyObject *o, const char *attr) {
    if (o == Py_None) {
        RaiseNoneAttribute(attr);
        return nullptr;
    }
    if (!IsNode(o)) {
        PyRt_RaiseCannotConvert(o, CNode_T);
        return nullptr;
    }
    return AsNode(o);
}

// The general node check runs first, so None and non-nodes report the errors of NodeOrRaise, and
// the error naming `cls` is left for real nodes of the wrong class. As there, the result is
// borrowed.
CNode *NodeOfClass(PyObject *o, PyTypeObject *cls, const char *attr) {
    CNode *n = NodeOrRaise(o, attr);
    if (n && !IsA(o, cls)) {
        PyRt_RaiseCannotConvert(o, cls);
        return nullptr;
    }
    return n;
}

// The field is a plain object pointer, so its type is tested before each cast. The result is
// borrowed from the walker; the text helpers take their own reference before calling into it.
CNodeToTextConverterImpl *ConverterOf(CNodeWalker *self) {
    if (!PyObject_TypeCheck(self->_fToText, CNodeToTextConverterImpl_T)) {
        PyRt_RaiseCannotConvert(self->_fToText, CNodeToTextConverterImpl_T);
        return nullptr;
    }
    return reinterpret_cast<CNodeToTextConverterImpl *>(self->_fToText);
}

// The base struct holds the table pointer under its general type. This cast is valid because
// ConverterOf has already checked that the object is a converter.
static const CNodeToTextConverterImpl_Table *ConvTable(CNodeToTextConverterImpl *c) {
    return reinterpret_cast<const CNodeToTextConverterImpl_Table *>(c->base.vtab);
}

// Takes over the caller's reference: bytes and None come back unchanged, and anything else is
// released and turned into an error. A null argument means a failed call whose exception is
// already set, so it is passed on without raising another.
PyObject *CheckedBytes(PyObject *text) {
    if (!text || text == Py_None || PyBytes_Check(text)) return text;
    PyRt_RaiseExpected("bytes", text);
    Py_DECREF(text);
    return nullptr;
}

// Returns a new reference to bytes, None when the converter gives no text, or null with an
// exception set. Callers have to tell None from null, since None is an ordinary answer and not a
// failure.
PyObject *TextFor(CNodeWalker *self, PyObject *node, int dotted_name_only,
                  int discard_simple_parens, int literal_only, int add_parens_if_operator) {
    CNodeToTextConverterImpl *conv = ConverterOf(self);
    if (!conv) return nullptr;
    // Keeps the converter alive for the whole call, even if code run by the conversion replaces
    // the walker's field, as a second __init__ does.
    PyRtRef hold(Py_NewRef(AsObj(conv)));
    return CheckedBytes(ConvTable(conv)->TextForNode(
        conv, node, dotted_name_only, discard_simple_parens, literal_only, add_parens_if_operator));
}

// Gives the text of an atom followed by the given trailers, under the same result rules as
// TextFor. To get a prefix of a chain, the caller passes a slice of the trailer list, as
// W_VisitNameLiteral does.
PyObject *TextForAtomPlusTrailers(CNodeWalker *self, PyObject *atom, PyObject *trailers,
                                  int dotted_name_only) {
    CNodeToTextConverterImpl *conv = ConverterOf(self);
    if (!conv) return nullptr;
    PyRtRef hold(Py_NewRef(AsObj(conv)));
    return CheckedBytes(
        ConvTable(conv)->TextForAtomPlusTrailers(conv, atom, trailers, dotted_name_only, 1, 0));
}

// Calls the method `name` on `obj` with no other arguments. The count of 1 is the receiver itself,
// which the method form of vectorcall expects in args[0]. The offset flag lets the callee change
// that slot for a time, which is fine for a local array.
PyObject *CallAccessor(PyObject *obj, PyObject *name) {
    PyObject *args[1] = {obj};
    return PyObject_VectorcallMethod(name, args, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
}

// Returns a new reference, although the dictionary lookup lends a borrowed one.
PyObject *ModuleConstantNamed(PyObject *name) {
    PyObject *dict = PyModule_GetDict(gModule);
    PyObject *v = dict ? PyDict_GetItemWithError(dict, name) : nullptr;
    if (!v) {
        // A null lookup means either a missing key or a failed lookup. NameError is raised just
        // for the missing key, so an exception from the lookup itself is not overwritten.
        if (!PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
        return nullptr;
    }
    return Py_NewRef(v);
}

// Joins two or three bytes objects into a new one; `c` may be null, which counts as length zero.
// For ":h" and "7" without `c`, the sizes are 2, 1 and 0, so three bytes are allocated and both
// parts fill them. The arguments stay owned by the caller.
PyObject *BytesConcat(PyObject *a, PyObject *b, PyObject *c) {
    if (!PyBytes_Check(a) || !PyBytes_Check(b) || (c && !PyBytes_Check(c))) {
        // Picks the first argument of the wrong type, in order, so the error names the one that
        // failed. `c` is reached just when the first two are bytes.
        PyObject *bad = !PyBytes_Check(a) ? a : !PyBytes_Check(b) ? b : c;
        PyRt_RaiseExpected("bytes", bad);
        return nullptr;
    }
    Py_ssize_t na = PyBytes_GET_SIZE(a), nb = PyBytes_GET_SIZE(b);
    Py_ssize_t nc = c ? PyBytes_GET_SIZE(c) : 0;
    // The new buffer starts uninitialised. The copies below cover exactly na + nb + nc bytes, so a
    // change to one length has to be matched in both places.
    PyObject *out = PyBytes_FromStringAndSize(nullptr, na + nb + nc);
    if (!out) return nullptr;
    char *p = PyBytes_AS_STRING(out);
    memcpy(p, PyBytes_AS_STRING(a), na);
    memcpy(p + na, PyBytes_AS_STRING(b), nb);
    if (c) memcpy(p + na + nb, PyBytes_AS_STRING(c), nc);
    return out;
}

PyObject *BytesFromText(const char *s) {
    return PyBytes_FromString(s);
}

// Both limit errors are RuntimeErrors on purpose of control flow: W_Walk catches that type, prints
// a report and ends the walk as a success. The -1 lets a visit raise and return in one statement.
int RaiseVisitLimit() {
    PyErr_SetString(PyExc_RuntimeError, "Maximum number of calls to _VisitNode exceeded");
    return -1;
}

int RaiseDepthLimit() {
    PyErr_SetString(PyExc_RuntimeError, "Maximum recurse count in _VisitNode exceeded");
    return -1;
}

// Needs a pending exception and leaves none behind. The exception is taken out first, so that
// formatting its repr and writing to stdout run with a clear error state. Reporting is best
// effort: a failure to build or write the text is dropped.
void ReportWalkRuntimeError() {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // A fetched value may be null or a bare message; normalising turns it into an exception
    // instance, which gives the %R below a useful repr.
    PyErr_NormalizeException(&type, &value, &tb);
    PyRtRef t(type), v(value), b(tb);
    PyRtRef text(PyUnicode_FromFormat("RuntimeError raised in CNodeWalker.Walk: %R\n",
                                      value ? value : Py_None));
    if (!text) {
        PyRt_ClearError();
        return;
    }
    PyObject *out = PySys_GetObject("stdout");  // borrowed
    if (out && out != Py_None) {
        PyRtRef r(PyObject_CallMethodOneArg(out, PYRT_NAME("write"), text.get()));
    }
    PyRt_ClearError();
}

// ---------------------------------------------------------------------------
// The adding operations

static int AddRecord(CNodeWalker *self, PyObject *name, PyObject *info, bool arg) {
    PyObject *logical = self->_fLogical;
    if (logical == Py_None) {
        RaiseNoneAttribute(arg ? "AppendArgTypeEquiv" : "AppendTypeEquiv");
        return -1;
    }
    PyRtRef n(duvadera::utf8text::AsUtf8(name, nullptr));
    // The second conversion is skipped when the first fails, so the one test of `i` covers both
    // and the first exception is kept.
    PyRtRef i(n ? duvadera::utf8text::AsUtf8(info, nullptr) : nullptr);
    if (!i) return -1;
    // The append may run Python code that drops the walker's reference, so the statement is held
    // until the call returns.
    PyRtRef hold(Py_NewRef(logical));
    auto *stmt = reinterpret_cast<ls::CLogicalStmt *>(logical);
    return arg ? stmt->vtab->AppendArgTypeEquiv(stmt, n.get(), i.get())
               : stmt->vtab->AppendTypeEquiv(stmt, n.get(), i.get());
}

static int W_AddTypeEquiv(CNodeWalker *self, PyObject *name, PyObject *equiv) {
    return AddRecord(self, name, equiv, false);
}
static int W_AddArgInfoBytes(CNodeWalker *self, PyObject *name, PyObject *ibytes) {
    return AddRecord(self, name, ibytes, true);
}
// A definition is a type record whose text is the set prefix alone. It goes through the table and
// not straight to AddRecord, so a class that replaces _AddTypeEquiv sees definitions too.
// W_AddArgNameDefined does the same for arguments.
static int W_AddNameDefined(CNodeWalker *self, PyObject *name) {
    return WT(self)->_AddTypeEquiv(self, name, *sd::kSetPrefix);
}
static int W_AddArgNameDefined(CNodeWalker *self, PyObject *name) {
    return WT(self)->_AddArgInfoBytes(self, name, *sd::kSetPrefix);
}

// ---------------------------------------------------------------------------
// Dispatch

enum Visit {
    kWithItem,
    kImportNames,
    kFromImport,
    kExprStmt,
    kForStmt,
    kFuncdef,
    kReturn,
    kClassdef,
    kLambda,
    kGlobal,
    kNonlocal,
    kPower,
    kAtomExpr,
    kNameLiteral,
    kCompFor,
    kDecorator,
    kDottedName,
    kExceptClause,
    kYield,
    kNamedExpr,
    kMatch,
    kCase,
    kUsedArgument,
    kTypeParameter,
    kChildren,
};

// The classes in the order they are tested; an instance test, so a subclass
// takes its base's visit.
static PyTypeObject *const *const kVisitClasses[] = {
    &CWithItem_T,
    &CImportNamesStmt_T,
    &CFromImportStmt_T,
    &CExprStmt_T,
    &CForStmt_T,
    &CFuncdefStmt_T,
    &CReturnStmt_T,
    &CClassdefStmt_T,
    &CLambdaExpr_T,
    &CGlobalStmt_T,
    &CNonlocalStmt_T,
    &CPower_T,
    &CAtomExpr_T,
    &CNameLiteral_T,
    &CCompForNode_T,
    &CSingleDecorator_T,
    &CDottedName_T,
    &CExceptClause_T,
    &CYieldExpr_T,
    &CNamedExpr_T,
    &CMatchStmt_T,
    &CCaseStmt_T,
    &CSingleUsedArgumentNode_T,
    &CTypeParameter_T,
};
// Catches an entry added to just one of the two lists. It compares counts alone, so two swapped
// entries would still compile and send nodes to the wrong visit.
static_assert(sizeof(kVisitClasses) / sizeof(kVisitClasses[0]) == kChildren);

// The first match wins, so when a class and its base are both listed, the derived one has to stand
// earlier to be reached.
static int VisitOfClass(PyTypeObject *tp) {
    for (int i = 0; i < kChildren; ++i)
        if (PyType_IsSubtype(tp, *kVisitClasses[i])) return i;
    return kChildren;
}

// The visit of each native class, worked out once: native classes live as
// long as the process, so their addresses are stable keys. Classes made by
// Python code are tested every time.
struct VisitCacheEntry {
    PyTypeObject *type;
    int visit;
};
// An open-addressed table that starts zeroed; a null type marks a free slot. Entries are never
// removed, so a search may stop at the first free slot.
static VisitCacheEntry gVisitCache[128];

static int VisitOf(PyTypeObject *tp) {
    // Heap types can be freed and their address reused by another class, which would make a cached
    // answer wrong. They bypass the cache for that reason.
    if (tp->tp_flags & Py_TPFLAGS_HEAPTYPE) return VisitOfClass(tp);
    // The low four bits are dropped because aligned addresses differ little there, and the mask
    // keeps the slot within 128. An address ending in 0x1230 becomes 0x123, or 291, and 291 & 127
    // gives slot 35. If that is taken by another type, the search goes on at 36 and wraps from 127
    // to 0.
    size_t h = (reinterpret_cast<uintptr_t>(tp) >> 4) & 127;
    for (size_t probe = 0; probe < 128; ++probe, h = (h + 1) & 127) {
        VisitCacheEntry &e = gVisitCache[h];
        if (e.type == tp) return e.visit;
        if (!e.type) {
            e.type = tp;
            e.visit = VisitOfClass(tp);
            return e.visit;
        }
    }
    // Reached when all 128 slots hold other types. The answer is still right, just worked out
    // again on each call.
    return VisitOfClass(tp);
}

// An argument that assigns a name is handled like a named expression; one without, where the
// accessor gives None, has just its children visited. The accessor returns a new reference, or
// null with an exception set.
static int VisitUsedArgument(CNodeWalker *self, PyObject *node) {
    PyRtRef target(
        TableOf<CSingleUsedArgumentNode_Table>(AsNode(node))->GetNameAssigned(AsNode(node)));
    if (!target) return -1;
    if (target.get() != Py_None) return WT(self)->_VisitNamedExpr(self, node);
    return WT(self)->_VisitChildren(self, node);
}

// Visits are called through the instance's table and not by function name, so a derived class that
// replaces one slot changes that visit for the whole walk.
static int Dispatch(CNodeWalker *self, PyObject *node) {
    // None and foreign objects are not handled here: _VisitChildren checks its argument and raises
    // the matching error.
    if (!IsNode(node)) return WT(self)->_VisitChildren(self, node);
    const CNodeWalker_Table *t = WT(self);
    switch (VisitOf(Py_TYPE(node))) {
    case kWithItem:
        return t->_VisitWithItem(self, node);
    case kImportNames:
        return t->_VisitImportNames(self, node);
    case kFromImport:
        return t->_VisitFromImport(self, node);
    case kExprStmt:
        return t->_VisitExprStmt(self, node);
    case kForStmt:
        return t->_VisitForStmt(self, node);
    case kFuncdef:
        return t->_VisitFuncdef(self, node);
    case kReturn:
        return t->_VisitReturn(self, node);
    case kClassdef:
        return t->_VisitClassdef(self, node);
    case kLambda:
        return t->_VisitLambdaExpr(self, node);
    case kGlobal:
        return t->_VisitGlobalStmt(self, node);
    case kNonlocal:
        return t->_VisitNonlocalStmt(self, node);
    case kPower:
        return t->_VisitPower(self, node);
    case kAtomExpr:
        return t->_VisitAtomExpr(self, node);
    case kNameLiteral:
        // None, None and -1 stand for a name on its own: no atom, no trailers and no trailer
        // position, so the leaf's own text is the whole name.
        return t->_VisitNameLiteral(self, node, Py_None, Py_None, -1);
    case kCompFor:
        return t->_VisitCompForNode(self, node);
    case kDecorator:
        return t->_VisitSingleDecorator(self, node);
    case kDottedName:
        return t->_VisitDottedName(self, node);
    case kExceptClause:
        return t->_VisitExceptClause(self, node);
    case kYield:
        return t->_VisitYield(self, node);
    case kNamedExpr:
        return t->_VisitNamedExpr(self, node);
    case kMatch:
        return t->_VisitMatchStmt(self, node);
    case kCase:
        return t->_VisitCaseStmt(self, node);
    case kUsedArgument:
        return VisitUsedArgument(self, node);
    case kTypeParameter:
        return t->_VisitTypeParameter(self, node);
    default:
        return t->_VisitChildren(self, node);
    }
}

// Nested visits pass through here, so both limits are enforced in one place. With the values set
// in NW_Init, visit 10000 of a walk passes and 10001 raises; likewise a nesting of 40 passes and
// 41 raises. The visit count grows over the whole walk, while the recurse count follows the
// current depth.
static int W_VisitNode(CNodeWalker *self, PyObject *node) {
    if (++self->_fVisitCount > self->_fMaxVisits) return RaiseVisitLimit();
    // Over the limit the count stays raised; the walk's reset clears it.
    if (++self->_fRecurseCount > self->_fMaxRecurseCount) return RaiseDepthLimit();
    int r;
    {
        // The guard adds the interpreter's own recursion check to the walker's limit. Its scope
        // ends before the depth count is lowered, so it is released on success and failure alike.
        PyRtRecursionGuard guard(" while walking a parse tree");
        r = guard.ok() ? Dispatch(self, node) : -1;
    }
    --self->_fRecurseCount;
    return r;
}

// Visits the children in list order and stops at the first failure. A node whose fChildren is None
// has nothing to visit and succeeds.
static int W_VisitChildren(CNodeWalker *self, PyObject *node) {
    CNode *n = NodeOrRaise(node, "fChildren");
    if (!n) return -1;
    PyObject *children = n->fChildren;
    if (children == Py_None) return 0;
    if (!PyList_Check(children)) return PyRt_RaiseExpected("list", children);
    // A visit may run Python code that changes the tree. Holding the list, holding each child and
    // reading the size again on each pass keep the loop within live objects.
    PyRtRef hold(Py_NewRef(children));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children); ++i) {
        PyRtRef child(Py_NewRef(PyList_GET_ITEM(children, i)));
        if (WT(self)->_VisitNode(self, child.get()) < 0) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Contexts

static int W_VisitStoreContextNode(CNodeWalker *self, PyObject *node, int within_sub_expr) {
    int load = self->_fLoadNameContext, within = self->_fStoreWithinSubExpr;
    self->_fLoadNameContext = 0;
    self->_fStoreWithinSubExpr = within_sub_expr != 0;
    int r = WT(self)->_VisitNode(self, node);
    self->_fLoadNameContext = load;
    self->_fStoreWithinSubExpr = within;
    return r;
}

// Leaves _fStoreWithinSubExpr as it is, because W_VisitNameLiteral reads that flag just when the
// load flag is off.
static int W_VisitLoadContextNode(CNodeWalker *self, PyObject *node) {
    int load = self->_fLoadNameContext;
    self->_fLoadNameContext = 1;
    int r = WT(self)->_VisitNode(self, node);
    self->_fLoadNameContext = load;
    return r;
}

// ---------------------------------------------------------------------------
// Names

static bool IsNamedConstant(PyObject *text) {
    return TextIs(text, "None") || TextIs(text, "True") || TextIs(text, "False");
}

static PyObject *DictOrRaise(PyObject *d) {
    if (PyDict_Check(d)) return d;
    PyRt_RaiseExpected("dict", d);
    return nullptr;
}

// Maps `name` to ":h" and the leaf's token index, or appends ";" and that.
static int StoreWithinSubExpr(CNodeWalker *self, PyObject *name, CNode *leaf) {
    PyObject *stored = DictOrRaise(self->_fStoredNames);
    if (!stored) return -1;
    PyObject *ctx = leaf->fContext;
    if (!PyLong_Check(ctx)) {
        PyErr_Format(PyExc_TypeError, "an integer is required (got type %.200s)",
                     Py_TYPE(ctx)->tp_name);
        return -1;
    }
    Py_ssize_t index = PyLong_AsSsize_t(ctx);
    // -1 is also a possible integer value, so it counts as a failure just when an exception is
    // pending.
    if (index == -1 && PyErr_Occurred()) return -1;
    PyRtRef digits(duvadera::utf8text::BytesForInteger(index));
    PyRtRef info(digits ? BytesConcat(*sd::kWithinExprPrefix, digits.get()) : nullptr);
    if (!info) return -1;
    // `old` below is borrowed from this dictionary and has to stay valid until the joined text is
    // built.
    PyRtRef hold(Py_NewRef(stored));
    PyObject *old = PyDict_GetItemWithError(stored, name);
    if (!old) {
        if (PyErr_Occurred()) return -1;
        return PyDict_SetItem(stored, name, info.get());
    }
    // One name can be a target several times in a statement. With ":h3" stored and a second leaf
    // at token 7, the value becomes ":h3;:h7", which W_ProcessNamesFound later splits into two
    // records.
    PyRtRef sep(PyBytes_FromStringAndSize(";", 1));
    PyRtRef joined(sep ? BytesConcat(old, sep.get(), info.get()) : nullptr);
    return joined ? PyDict_SetItem(stored, name, joined.get()) : -1;
}

// Prefixes of one attribute chain recorded before its whole text: each is a
// text as long as itself, so recording every one would cost the square of
// the chain's length (a chain's trailers are visited without the visit
// limit). The atom is the first prefix, trailer i ends prefix i + 2.
static constexpr Py_ssize_t kMaxChainPrefixes = 100;

// Handles one name of an attribute chain: trailer_i is -1 for the atom and otherwise the index of
// the trailer that holds the name. For a store to a.b.c, with two trailers, -1 gives "a" and 0
// gives "a.b", both reads because more follows; 1 gives "a.b.c", the real target. In a load
// context all three are reads.
static int W_VisitNameLiteral(CNodeWalker *self, PyObject *node, PyObject *atom_node,
                              PyObject *all_trailers, Py_ssize_t trailer_i) {
    CNode *leaf = NodeOrRaise(node, "fText");
    if (!leaf) return -1;
    PyRtRef name(Py_NewRef(leaf->fText));
    if (name.get() == Py_None || IsNamedConstant(name.get())) return 0;
    bool more = false;
    if (all_trailers != Py_None) {
        if (!PyList_Check(all_trailers)) return PyRt_RaiseExpected("list", all_trailers);
        more = PyList_GET_SIZE(all_trailers) > trailer_i + 1;
        // Skips a long prefix before its text is built. Trailer 98 ends prefix 100 and is kept;
        // trailer 99 would end prefix 101 and is dropped if more follows. The last trailer is
        // exempt, so the full chain is still recorded whatever its length.
        if (more && trailer_i + 2 > kMaxChainPrefixes) return 0;
        if (trailer_i >= 0) {
            // The slice ends after this trailer, so the text covers the atom and each trailer up
            // to and including it.
            PyRtRef upto(PyList_GetSlice(all_trailers, 0, trailer_i + 1));
            PyRtRef text(upto ? TextForAtomPlusTrailers(self, atom_node, upto.get(), 0) : nullptr);
            if (!text) return -1;
            // The converter has no text for this prefix, so there is no name to record; that is
            // not an error.
            if (text.get() == Py_None) return 0;
            name.reset(duvadera::utf8text::AsStr(text.get(), nullptr));
            if (!name) return -1;
        }
    }
    // Just the last name of a chain can be a target; the parts before it must be read to reach it.
    // A target outside a sub-expression gets no entry here.
    if (!more && !self->_fLoadNameContext) {
        if (self->_fStoreWithinSubExpr) return StoreWithinSubExpr(self, name.get(), leaf);
        return 0;
    }
    return WT(self)->_ProcessLoadName(self, name.get());
}

// Records each prefix of the dotted name as a read. The children alternate between names and dots,
// so the even positions end a prefix: for a.b.c the text grows as "a", "a.", "a.b", "a.b." and
// "a.b.c", and the first, third and fifth are recorded.
static int W_VisitDottedName(CNodeWalker *self, PyObject *node) {
    CNode *n = NodeOrRaise(node, "fChildren");
    if (!n) return -1;
    PyRtRef children(IterableChildren(n));
    if (!children) return -1;
    PyRtRef text(PyUnicode_FromStringAndSize(nullptr, 0));
    if (!text) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children.get()); ++i) {
        PyRtRef child(Py_NewRef(PyList_GET_ITEM(children.get(), i)));
        if (child.get() != Py_None && !IsNode(child.get()))
            return PyRt_RaiseCannotConvert(child.get(), CNode_T);
        bool failed;
        PyObject *piece = TextOf(child.get(), &failed);
        if (failed) return -1;
        if (!piece || !PyUnicode_Check(piece)) {
            PyErr_Format(PyExc_TypeError, "can only concatenate str (not \"%.200s\") to str",
                         piece ? Py_TYPE(piece)->tp_name : "NoneType");
            return -1;
        }
        text.reset(PyUnicode_Concat(text.get(), piece));
        if (!text) return -1;
        if (i % 2 == 0 && WT(self)->_ProcessLoadName(self, text.get()) < 0) return -1;
    }
    return 0;
}

// Takes one comprehension clause in a fixed order: the target, the iterated expression, the link
// between their values, then the following clause if there is one. The target is visited as a
// store within a sub-expression, so its names land in _fStoredNames with their token index.
static int W_VisitCompForNode(CNodeWalker *self, PyObject *node) {
    CNode *n = NodeOfClass(node, CCompForNode_T, "GetTargetNode");
    if (!n) return -1;
    auto *t = TableOf<CCompForNode_Table>(n);
    PyRtRef target(t->GetTargetNode(n, 0));
    if (!target || WT(self)->_VisitStoreContextNode(self, target.get(), 1) < 0) return -1;
    PyRtRef in(t->GetInNode(n, 0));
    if (!in || WT(self)->_VisitNode(self, in.get()) < 0 ||
        ProcessIteratedTargetValues(self, target.get(), in.get()) < 0)
        return -1;
    PyRtRef iter(t->GetCompIterNode(n, 0));
    if (!iter) return -1;
    // A None here ends the chain of clauses. Otherwise the visit of the next clause comes back
    // through _VisitNode and counts towards both limits.
    return iter.get() == Py_None ? 0 : WT(self)->_VisitNode(self, iter.get());
}

// Only notes the name; W_ProcessNamesFound writes the record after the visit. A name read many
// times therefore gives one record, and since dictionaries keep insertion order, the names come
// out in the order first met. The value stored is not used in this file, just the key.
static int W_ProcessLoadName(CNodeWalker *self, PyObject *name) {
    PyObject *loaded = DictOrRaise(self->_fLoadedNames);
    if (!loaded) return -1;
    PyRtRef hold(Py_NewRef(loaded));
    int has = PyDict_Contains(loaded, name);
    if (has != 0) return has < 0 ? -1 : 0;
    return PyDict_SetItem(loaded, name, PYRT_NAME(""));
}

// Records the reads, then the sub-expression targets, in first-seen order.
static int W_ProcessNamesFound(CNodeWalker *self, PyObject *node) {
    // `node` is the root of the walk, so this leaves out the deferred records of a whole import
    // statement.
    if (IsA(node, CImportNamesStmt_T) || IsA(node, CFromImportStmt_T)) return 0;
    PyObject *loaded = DictOrRaise(self->_fLoadedNames);
    PyObject *stored = loaded ? DictOrRaise(self->_fStoredNames) : nullptr;
    if (!stored) return -1;
    // Snapshots: a record's append may run Python code.
    PyRtRef names(PyDict_Keys(loaded));
    PyRtRef targets(names ? PyDict_Items(stored) : nullptr);
    if (!targets) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(names.get()); ++i)
        if (WT(self)->_AddTypeEquiv(self, PyList_GET_ITEM(names.get(), i), *sd::kGetPrefix) < 0)
            return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(targets.get()); ++i) {
        PyObject *pair = PyList_GET_ITEM(targets.get(), i);
        PyObject *name = PyTuple_GET_ITEM(pair, 0), *infos = PyTuple_GET_ITEM(pair, 1);
        if (!PyBytes_Check(infos)) return PyRt_RaiseExpected("bytes", infos);
        const char *p = PyBytes_AS_STRING(infos);
        const char *end = p + PyBytes_GET_SIZE(infos);
        // Undoes the join made by StoreWithinSubExpr: ":h3;:h7" gives the pieces ":h3" and ":h7",
        // each added as its own record. The last piece has no separator after it and ends the
        // loop.
        for (;;) {
            const char *semi = static_cast<const char *>(memchr(p, ';', end - p));
            const char *stop = semi ? semi : end;
            PyRtRef piece(PyBytes_FromStringAndSize(p, stop - p));
            if (!piece || WT(self)->_AddTypeEquiv(self, name, piece.get()) < 0) return -1;
            if (!semi) break;
            p = semi + 1;
        }
    }
    return 0;
}

// The class test may itself run Python code and fail, so -1 from it is passed on and kept apart
// from a plain "no", which raises ValueError.
static int W_RaiseIfNotInstance(CNodeWalker *, PyObject *node, PyObject *cls) {
    int is = PyObject_IsInstance(node, cls);
    if (is < 0) return -1;
    if (is) return 0;
    PyErr_Format(PyExc_ValueError, "Node is not a %R: %R", cls, node);
    return -1;
}

// ---------------------------------------------------------------------------
// Walk

static PyObject *py_Walk(PyObject *self, PyObject *const *argv);

// Runs after success and failure alike, to leave the walker ready for the next statement.
// Releasing the statement and clearing the dictionaries can run destructors, so a pending
// exception is set aside first and restored at the end. Setting _fLogical to None is also what
// lets the next walk start.
static void ResetWalk(CNodeWalker *self) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    Py_SETREF(self->_fLogical, Py_NewRef(Py_None));
    self->_fVisitCount = 0;
    self->_fRecurseCount = 0;
    if (PyDict_Check(self->_fLoadedNames)) PyDict_Clear(self->_fLoadedNames);
    if (PyDict_Check(self->_fStoredNames)) PyDict_Clear(self->_fStoredNames);
    PyErr_Restore(type, value, tb);
}

// Visits the tree, then writes the deferred names. A RuntimeError, which includes RecursionError,
// is reported and counted as success: records already added stay on the statement, but names still
// waiting in the dictionaries are discarded. Other exceptions are returned as -1.
static int W_Walk(CNodeWalker *self, PyObject *node, PyObject *logical, int skip_dispatch) {
    // A call from C++ passes 0, so a Python subclass that overrides Walk gets its turn. py_Walk
    // passes 1; otherwise an override that calls the base method would be sent back to itself
    // without end.
    if (!skip_dispatch) {
        PyObject *ov;
        PYRT_FIND_OVERRIDE(ov, self, "Walk", py_Walk, return -1);
        if (ov) {
            PyRtRef r(PyRt_CallOverride(ov, "(OO)", node, logical));
            return r ? 0 : -1;
        }
    }
    // _fLogical doubles as the busy mark. A visit that starts another walk on the same walker
    // would mix the two statements' counts and names, so it is refused before any state changes.
    if (self->_fLogical != Py_None) {
        PyErr_SetString(PyExc_ValueError, "Only one logical may be walked at a time");
        return -1;
    }
    if (node == Py_None) return 0;
    PyTypeObject *stmt_type = ls::CLogicalStmt_Type;
    if (logical != Py_None && !PyObject_TypeCheck(logical, stmt_type))
        return PyRt_RaiseCannotConvert(logical, stmt_type);
    // Visits can run Python code that drops the last outside reference to the walker, and
    // ResetWalk still needs it afterwards.
    PyRtRef hold(Py_NewRef(AsObj(self)));
    Py_SETREF(self->_fLogical, Py_NewRef(logical));
    // A walk begins as a load, so a name counts as a read until some visit switches to a store
    // context.
    self->_fLoadNameContext = 1;
    self->_fStoreWithinSubExpr = 0;
    int r = WT(self)->_VisitNode(self, node);
    // Skipped after a failed visit, so a half-finished set of reads is never written out.
    if (r == 0) r = WT(self)->_ProcessNamesFound(self, node);
    if (r < 0 && PyErr_ExceptionMatches(PyExc_RuntimeError)) {
        ReportWalkRuntimeError();
        r = 0;
    }
    ResetWalk(self);
    return r;
}

// ---------------------------------------------------------------------------
// Python forms

static PyObject *NoneOr(int r) {
    if (r < 0) return nullptr;
    Py_RETURN_NONE;
}

static bool ArgIs(PyObject *o, PyTypeObject *type, const char *name) {
    return PyRt_ArgTypeTest(o, type, true, name, false) != 0;
}

static PyObject *py_Walk(PyObject *self, PyObject *const *argv) {
    if (!ArgIs(argv[0], CNode_T, "node") || !ArgIs(argv[1], ls::CLogicalStmt_Type, "logical"))
        return nullptr;
    return NoneOr(WT(W(self))->Walk(W(self), argv[0], argv[1], 1));
}

// One node argument of class `type` (None passes), then the slot.
#define W_PY_NODE(Slot, argname, type)                        \
    [](PyObject *self, PyObject *const *argv) -> PyObject * { \
        if (!ArgIs(argv[0], type, argname)) return nullptr;   \
        return NoneOr(WT(W(self))->Slot(W(self), argv[0]));   \
    }
// Arguments checked by the row's own code.
#define W_PY_ANY1(Slot)                                       \
    [](PyObject *self, PyObject *const *argv) -> PyObject * { \
        return NoneOr(WT(W(self))->Slot(W(self), argv[0]));   \
    }
// No type test happens here, so the slot receives the arguments as given; for the adding
// operations, AddRecord converts both to bytes before use.
#define W_PY_ANY2(Slot)                                              \
    [](PyObject *self, PyObject *const *argv) -> PyObject * {        \
        return NoneOr(WT(W(self))->Slot(W(self), argv[0], argv[1])); \
    }
#define W_PY_LIST(Slot, argname)                                    \
    [](PyObject *self, PyObject *const *argv) -> PyObject * {       \
        if (!ArgIs(argv[0], &PyList_Type, argname)) return nullptr; \
        return NoneOr(WT(W(self))->Slot(W(self), argv[0]));         \
    }

// Accepts None or bytes at once. For anything else ArgIs runs against the bytes type to raise the
// error that names the argument.
static bool TrailerArg(PyObject *o, const char *name) {
    if (o == Py_None || PyBytes_Check(o)) return true;
    return ArgIs(o, &PyBytes_Type, name);
}

static PyObject *py_VisitStoreContextNode(PyObject *self, PyObject *const *argv) {
    if (!ArgIs(argv[0], CNode_T, "node")) return nullptr;
    int within = 0;
    // An omitted optional argument arrives as a null pointer, so it is tested before use and the
    // default of false stands.
    if (argv[1] && PyRt_AsTruth(argv[1], &within) < 0) return nullptr;
    return NoneOr(WT(W(self))->_VisitStoreContextNode(W(self), argv[0], within));
}

static PyObject *py_VisitNameLiteral(PyObject *self, PyObject *const *argv) {
    if (!ArgIs(argv[0], CNameLiteral_T, "node") || !ArgIs(argv[1], CNode_T, "atom_node") ||
        !ArgIs(argv[2], &PyList_Type, "all_trailers"))
        return nullptr;
    Py_ssize_t i;
    if (PyRt_IndexAsSsize(argv[3], &i) < 0) return nullptr;
    return NoneOr(WT(W(self))->_VisitNameLiteral(W(self), argv[0], argv[1], argv[2], i));
}

static PyObject *py_ProcessLoadName(PyObject *self, PyObject *const *argv) {
    if (argv[0] != Py_None && !PyUnicode_Check(argv[0]))
        return PyRt_RaiseExpected("unicode", argv[0]), nullptr;
    return NoneOr(WT(W(self))->_ProcessLoadName(W(self), argv[0]));
}

static PyObject *py_RaiseIfNotInstance(PyObject *self, PyObject *const *argv) {
    if (!ArgIs(argv[0], CNode_T, "node")) return nullptr;
    if (!PyType_Check(argv[1])) return PyRt_RaiseExpected("type", argv[1]), nullptr;
    return NoneOr(WT(W(self))->_RaiseIfNotInstance(W(self), argv[0], argv[1]));
}

static PyObject *py_ProcessTargets(PyObject *self, PyObject *const *argv) {
    PyObject *trailer = argv[2] ? argv[2] : Py_None;
    if (!ArgIs(argv[0], CNode_T, "lhs") || !ArgIs(argv[1], CNode_T, "rhs") ||
        !TrailerArg(trailer, "extra_trailer"))
        return nullptr;
    return NoneOr(WT(W(self))->_ProcessTargets(W(self), argv[0], argv[1], trailer));
}

static PyObject *py_VisitAtomPlusTrailers(PyObject *self, PyObject *const *argv) {
    if (!ArgIs(argv[0], CNode_T, "atom_node") || !ArgIs(argv[1], &PyList_Type, "all_trailers"))
        return nullptr;
    return NoneOr(WT(W(self))->_VisitAtomPlusTrailers(W(self), argv[0], argv[1]));
}

static PyObject *py_VisitCall(PyObject *self, PyObject *const *argv) {
    if (!ArgIs(argv[0], CExpression_T, "atom") || !ArgIs(argv[1], &PyList_Type, "prev_trailers") ||
        !ArgIs(argv[2], CNode_T, "arglist"))
        return nullptr;
    return NoneOr(WT(W(self))->_VisitCall(W(self), argv[0], argv[1], argv[2]));
}

static PyObject *py_ProcessFunctionCall(PyObject *self, PyObject *const *argv) {
    if (!TrailerArg(argv[0], "func_name") || !ArgIs(argv[1], &PyList_Type, "arg_list"))
        return nullptr;
    return NoneOr(WT(W(self))->_ProcessFunctionCall(W(self), argv[0], argv[1]));
}

static PyObject *py_AppendEquivNode(PyObject *self, PyObject *const *argv) {
    PyObject *trailer = argv[2] ? argv[2] : Py_None;
    if (!ArgIs(argv[0], CNode_T, "name_node") || !ArgIs(argv[1], CNode_T, "equiv_node") ||
        !TrailerArg(trailer, "extra_trailer"))
        return nullptr;
    return NoneOr(WT(W(self))->_AppendEquivNode(W(self), argv[0], argv[1], trailer));
}

static PyObject *py_AppendSubscriptedEquivNode(PyObject *self, PyObject *const *argv) {
    if (!ArgIs(argv[0], CNode_T, "name_node") || !ArgIs(argv[1], CNode_T, "equiv_node"))
        return nullptr;
    int subscript;
    if (PyRt_IndexAsInt(argv[2], &subscript) < 0) return nullptr;
    return NoneOr(WT(W(self))->_AppendSubscriptedEquivNode(W(self), argv[0], argv[1], subscript));
}

static PyObject *py_AddNodeInfoStr(PyObject *self, PyObject *const *argv) {
    if (!ArgIs(argv[0], CNode_T, "name_node") || !TrailerArg(argv[1], "istr")) return nullptr;
    return NoneOr(WT(W(self))->_AddNodeInfoStr(W(self), argv[0], argv[1]));
}

// Returns the slot's object directly, with null meaning an exception is set. NoneOr is not used,
// because here the result itself matters.
static PyObject *py_TypeEquivForNode(PyObject *self, PyObject *const *argv) {
    PyObject *trailer = argv[1] ? argv[1] : Py_None;
    if (!ArgIs(argv[0], CNode_T, "node") || !TrailerArg(trailer, "extra_trailer")) return nullptr;
    return WT(W(self))->_TypeEquivForNode(W(self), argv[0], trailer);
}

static PyObject *py_TypeEquivForOperatorExpression(PyObject *self, PyObject *const *argv) {
    if (!ArgIs(argv[0], COperatorExpression_T, "op_expr")) return nullptr;
    return WT(W(self))->_TypeEquivForOperatorExpression(W(self), argv[0]);
}

#define W_ROW(name, params, impl) PYRT_FUNC(name, params, impl, nullptr)

// The parameter strings carry the defaults: "=None" or "=False" marks an argument that may be left
// out, and the wrapper behind such a row handles a null entry in argv. Adding a default to a row
// means adding that null check as well.
static PyRtFunctionDef kNodeWalkerMethods[] = {
    PYRT_FUNC("Walk", "node, logical", py_Walk,
              "Walk(node, logical)\n\nRecords on the statement the names its tree sets, reads "
              "and declares."),
    W_ROW("_ProcessNamesFound", "node", W_PY_NODE(_ProcessNamesFound, "node", CNode_T)),
    W_ROW("_VisitChildren", "node", W_PY_NODE(_VisitChildren, "node", CNode_T)),
    W_ROW("_RaiseIfNotInstance", "node, cls", py_RaiseIfNotInstance),
    W_ROW("_VisitNode", "node", W_PY_NODE(_VisitNode, "node", CNode_T)),
    W_ROW("_VisitStoreContextNode", "node, within_sub_expr=False", py_VisitStoreContextNode),
    W_ROW("_VisitLoadContextNode", "node", W_PY_NODE(_VisitLoadContextNode, "node", CNode_T)),
    W_ROW("_VisitCompForNode", "node", W_PY_NODE(_VisitCompForNode, "node", CCompForNode_T)),
    W_ROW("_VisitNameLiteral", "node, atom_node, all_trailers, trailer_i", py_VisitNameLiteral),
    W_ROW("_VisitDottedName", "node", W_PY_NODE(_VisitDottedName, "node", CDottedName_T)),
    W_ROW("_ProcessLoadName", "name", py_ProcessLoadName),
    W_ROW("_VisitImportNames", "node", W_PY_NODE(_VisitImportNames, "node", CImportNamesStmt_T)),
    W_ROW("_VisitFromImport", "node", W_PY_NODE(_VisitFromImport, "node", CFromImportStmt_T)),
    W_ROW("_VisitExprStmt", "node", W_PY_NODE(_VisitExprStmt, "node", CExprStmt_T)),
    W_ROW("_VisitWithItem", "node", W_PY_NODE(_VisitWithItem, "node", CWithItem_T)),
    W_ROW("_VisitFuncdef", "node", W_PY_NODE(_VisitFuncdef, "node", CFuncdefStmt_T)),
    W_ROW("_VisitLambdaExpr", "node", W_PY_NODE(_VisitLambdaExpr, "node", CLambdaExpr_T)),
    W_ROW("_ProcessLambdaDefiningArgList", "arg_list",
          W_PY_LIST(_ProcessLambdaDefiningArgList, "arg_list")),
    W_ROW("_VisitGlobalStmt", "node", W_PY_NODE(_VisitGlobalStmt, "node", CGlobalStmt_T)),
    W_ROW("_VisitNonlocalStmt", "node", W_PY_NODE(_VisitNonlocalStmt, "node", CNonlocalStmt_T)),
    W_ROW("_VisitParameters", "node", W_PY_NODE(_VisitParameters, "node", CParametersNode_T)),
    W_ROW("_ProcessDefiningArgList", "arg_list", W_PY_LIST(_ProcessDefiningArgList, "arg_list")),
    W_ROW("_VisitAssignment", "node", W_PY_NODE(_VisitAssignment, "node", CExprStmt_T)),
    W_ROW("_VisitForStmt", "node", W_PY_NODE(_VisitForStmt, "node", CForStmt_T)),
    W_ROW("_ProcessTargets", "lhs, rhs, extra_trailer=None", py_ProcessTargets),
    W_ROW("_VisitAugAssign", "node", W_PY_NODE(_VisitAugAssign, "node", CNode_T)),
    W_ROW("_VisitAnnotatedAssign", "node", W_PY_NODE(_VisitAnnotatedAssign, "node", CExprStmt_T)),
    W_ROW("_VisitReturn", "return_stmt", W_PY_ANY1(_VisitReturn)),
    W_ROW("_VisitYield", "yield_expr", W_PY_ANY1(_VisitYield)),
    W_ROW("_VisitPower", "node", W_PY_NODE(_VisitPower, "node", CPower_T)),
    W_ROW("_VisitAtomExpr", "node", W_PY_NODE(_VisitAtomExpr, "node", CAtomExpr_T)),
    W_ROW("_VisitAtomPlusTrailers", "atom_node, all_trailers", py_VisitAtomPlusTrailers),
    W_ROW("_VisitCall", "atom, prev_trailers, arglist", py_VisitCall),
    W_ROW("_ProcessFunctionCall", "func_name, arg_list", py_ProcessFunctionCall),
    W_ROW("_VisitSingleDecorator", "node",
          W_PY_NODE(_VisitSingleDecorator, "node", CSingleDecorator_T)),
    W_ROW("_ProcessIsInstanceCall", "arg_list", W_PY_LIST(_ProcessIsInstanceCall, "arg_list")),
    W_ROW("_VisitClassdef", "classdef_node",
          W_PY_NODE(_VisitClassdef, "classdef_node", CClassdefStmt_T)),
    W_ROW("_VisitExceptClause", "exc_clause",
          W_PY_NODE(_VisitExceptClause, "exc_clause", CExceptClause_T)),
    W_ROW("_AppendEquivNode", "name_node, equiv_node, extra_trailer=None", py_AppendEquivNode),
    W_ROW("_AppendSubscriptedEquivNode", "name_node, equiv_node, subscript",
          py_AppendSubscriptedEquivNode),
    W_ROW("_AddNodeInfoStr", "name_node, istr", py_AddNodeInfoStr),
    W_ROW("_TypeEquivForNode", "node, extra_trailer=None", py_TypeEquivForNode),
    W_ROW("_TypeEquivForOperatorExpression", "op_expr", py_TypeEquivForOperatorExpression),
    W_ROW("_VisitNamedExpr", "node", W_PY_NODE(_VisitNamedExpr, "node", CNode_T)),
    W_ROW("_VisitCaseStmt", "case_stmt", W_PY_NODE(_VisitCaseStmt, "case_stmt", CCaseStmt_T)),
    W_ROW("_VisitMatchStmt", "match_stmt", W_PY_NODE(_VisitMatchStmt, "match_stmt", CMatchStmt_T)),
    W_ROW("_VisitPatternNode", "pattern_node",
          W_PY_NODE(_VisitPatternNode, "pattern_node", CPatternNode_T)),
    W_ROW("_VisitTypeParameter", "type_param",
          W_PY_NODE(_VisitTypeParameter, "type_param", CTypeParameter_T)),
    W_ROW("_AddNameDefined", "name", W_PY_ANY1(_AddNameDefined)),
    W_ROW("_AddArgNameDefined", "name", W_PY_ANY1(_AddArgNameDefined)),
    W_ROW("_AddTypeEquiv", "name, equiv", W_PY_ANY2(_AddTypeEquiv)),
    W_ROW("_AddArgInfoBytes", "name, ibytes", W_PY_ANY2(_AddArgInfoBytes)),
    PYRT_FUNC_END};

// ---------------------------------------------------------------------------
// Construction and the class

static int NW_Init(PyObject *obj, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 1, "version_triple");
    PyObject *a[1];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    CNodeWalker *self = W(obj);
    PyRtRef v30(Py_BuildValue("(ii)", 3, 0));
    // Compares as tuples, item by item. (2, 7, 18) is less than (3, 0), so the flag is 0; (3, 0,
    // 0) is greater because it is the longer of two equal starts, so the flag is 1. An argument
    // that cannot be compared with a tuple gives -1.
    int py3 = v30 ? PyObject_RichCompareBool(a[0], v30.get(), Py_GE) : -1;
    if (py3 < 0) return -1;
    PyRtRef loaded(PyDict_New()), stored(PyDict_New());
    if (!loaded || !stored) return -1;
    // The converter's three options take the walker's text flag, true here.
    PyObject *conv_args[3] = {Py_True, Py_True, Py_True};
    PyRtRef conv(PyObject_Vectorcall(AsObj(CNodeToTextConverterImpl_T), conv_args, 3, nullptr));
    if (!conv) return -1;
    Py_SETREF(self->_fLogical, Py_NewRef(Py_None));
    self->_fLoadNameContext = 1;
    self->_fStoreWithinSubExpr = 0;
    Py_SETREF(self->_fLoadedNames, loaded.release());
    Py_SETREF(self->_fStoredNames, stored.release());
    self->_fVisitCount = 0;
    self->_fRecurseCount = 0;
    self->_fMaxVisits = 10000;
    self->_fMaxRecurseCount = 40;
    Py_SETREF(self->_fToText, conv.release());
    self->_fIncludeExprText = 1;
    self->_fIncludeOperatorExpressions = 1;
    self->_fMaxOperatorExpressionLength = 120;
    self->_fPy3 = py3;
    return 0;
}

// Zeroed until PrepareWalkerClasses fills it. The visits call each other through this table, so a
// slot has to be set before a walk can reach it.
static CNodeWalker_Table gNodeWalkerTable;

// Ties each Python-visible name to a struct member and its stored kind, so a changed member type
// needs its row changed too. All rows carry the pickled flag, the counters and limits included.
// _fToText is the one marked read-only.
static const PyRtField kNodeWalkerFields[] = {
    PYRT_FIELD_INSTANCE(CNodeWalker, _fLogical, &ls::CLogicalStmt_Type,
                        PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CNodeWalker, _fLoadNameContext, PYRT_F_BOOL, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CNodeWalker, _fStoreWithinSubExpr, PYRT_F_BOOL, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CNodeWalker, _fLoadedNames, PYRT_F_DICT, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CNodeWalker, _fStoredNames, PYRT_F_DICT, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CNodeWalker, _fVisitCount, PYRT_F_INT32, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CNodeWalker, _fRecurseCount, PYRT_F_INT32, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CNodeWalker, _fMaxVisits, PYRT_F_INT32, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CNodeWalker, _fMaxRecurseCount, PYRT_F_INT32, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD_INSTANCE(CNodeWalker, _fToText, &CNodeToTextConverterImpl_T,
                        PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELD(CNodeWalker, _fIncludeExprText, PYRT_F_BOOL, PYRT_F_PICKLED),
    PYRT_FIELD(CNodeWalker, _fIncludeOperatorExpressions, PYRT_F_BOOL, PYRT_F_PICKLED),
    PYRT_FIELD(CNodeWalker, _fMaxOperatorExpressionLength, PYRT_F_SSIZE, PYRT_F_PICKLED),
    PYRT_FIELD(CNodeWalker, _fPy3, PYRT_F_BOOL, PYRT_F_PICKLED),
    PYRT_FIELDS_END};

PyTypeObject CNodeWalker_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
PyTypeObject *CNodeWalker_T = &CNodeWalker_TypeObj;
// Joins the pieces of the class: the instance layout, the table with its descriptor, the fields
// and the methods. vtab_offset has to name the member that WT reads, since every slot call starts
// from that pointer.
PyRtClassDef kCNodeWalkerClass = {
    .name = "CNodeWalker",
    .size = sizeof(CNodeWalker),
    .doc =
        "CNodeWalker(version_triple)\n\nWalks one statement's tree and records the names "
        "it sets, reads and declares on the statement.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(CNodeWalker, vtab),
    .table = &gNodeWalkerTable,
    .table_desc = &CNodeWalker_Table_desc,
    .fields = kNodeWalkerFields,
    .methods = kNodeWalkerMethods,
    .reconstructor = "_ReconstructCNodeWalker",
    .slots = PYRT_CLASS_SLOTS(kCNodeWalkerClass),
};

void PrepareDispatchWalkerClass();

// Has to run before a walker is created or used. The slots defined in this file are set first,
// then three helpers add the statement, call and type-equivalence groups. A new slot needs a line
// here or in one of those helpers.
void PrepareWalkerClasses() {
    CNodeWalker_Table &t = gNodeWalkerTable;
    t.Walk = W_Walk;
    t._ProcessNamesFound = W_ProcessNamesFound;
    t._VisitChildren = W_VisitChildren;
    t._RaiseIfNotInstance = W_RaiseIfNotInstance;
    t._VisitNode = W_VisitNode;
    t._VisitStoreContextNode = W_VisitStoreContextNode;
    t._VisitLoadContextNode = W_VisitLoadContextNode;
    t._VisitCompForNode = W_VisitCompForNode;
    t._VisitNameLiteral = W_VisitNameLiteral;
    t._VisitDottedName = W_VisitDottedName;
    t._ProcessLoadName = W_ProcessLoadName;
    t._AddNameDefined = W_AddNameDefined;
    t._AddArgNameDefined = W_AddArgNameDefined;
    t._AddTypeEquiv = W_AddTypeEquiv;
    t._AddArgInfoBytes = W_AddArgInfoBytes;
    SetStatementVisitorSlots(&t);
    SetCallVisitorSlots(&t);
    SetTypeEquivSlots(&t);
    CNodeWalker_TypeObj.tp_init = NW_Init;
    // Comes last, when the base table and tp_init are complete, so anything this step takes from
    // them is already in place.
    PrepareDispatchWalkerClass();
}

}  // namespace duvadera::treeinspect::impl
