// Call arguments: the argument node, the argument-list node, the argument
// record CArgInfo and GetUsedArgInfoList, which lists the arguments of
// whatever stands between the parentheses of a call.
#include "duvadera/treeinspect/stmtnodes.h"

namespace duvadera::treeinspect::impl {

PyTypeObject CArgInfo_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};

// ---------------------------------------------------------------------------
// CArgInfo

static int ArgInfo_OnNew(PyObject *, PyObject *args, PyObject *kwds) {
    // Either pointer may be null when nothing of that kind was passed, so both are tested before
    // their size is read. An empty tuple or dict counts as no arguments.
    if ((args && PyTuple_GET_SIZE(args) != 0) || (kwds && PyDict_GET_SIZE(kwds) != 0)) {
        PyErr_SetString(PyExc_TypeError, "CArgInfo() takes no arguments");
        return -1;
    }
    return 0;
}

static const PyRtField kArgInfoFields[] = {
    PYRT_FIELD_INSTANCE(CArgInfo, name, &CNode_T, PYRT_F_PICKLED),
    PYRT_FIELD_INSTANCE(CArgInfo, value, &CNode_T, PYRT_F_PICKLED),
    PYRT_FIELD(CArgInfo, prefix, PYRT_F_STR, PYRT_F_PICKLED),
    PYRT_FIELD_INSTANCE(CArgInfo, type_expr, &CNode_T, PYRT_F_PICKLED), PYRT_FIELDS_END};

PyRtClassDef kCArgInfoClass = {
    .name = "CArgInfo",
    .size = sizeof(CArgInfo),
    .doc =
        "Plain data object to contain info about a single argument.  Used for both\n"
        "    defining and used argument lists. ",
    .fields = kArgInfoFields,
    .reconstructor = "_ReconstructCArgInfo",
    .on_new = ArgInfo_OnNew,
    .slots = PYRT_CLASS_SLOTS(kCArgInfoClass)};

// Made directly rather than through the class call: the list functions make
// one per argument.
CArgInfo *NewArgInfo() {
    // tp_alloc gives zeroed memory and skips ArgInfo_OnNew, so the four fields start out null.
    // They must be set to None before the record is used: Py_SETREF in the setters releases the
    // old value without a null check, and ArgListRecords compares value with None to tell whether
    // an argument was seen.
    PyObject *o = CArgInfo_TypeObj.tp_alloc(&CArgInfo_TypeObj, 0);
    if (!o) return nullptr;
    CArgInfo *r = reinterpret_cast<CArgInfo *>(o);
    r->name = Py_NewRef(Py_None);
    r->value = Py_NewRef(Py_None);
    r->prefix = Py_NewRef(Py_None);
    r->type_expr = Py_NewRef(Py_None);
    return r;
}

// Borrows `v` and stores a new reference to it. The conversion check comes first, so on failure
// the slot keeps its old value.
int SetRecordNode(PyObject **slot, PyObject *v) {
    if (Convert(v, CNode_T) < 0) return -1;
    Py_SETREF(*slot, Py_NewRef(v));
    return 0;
}

int SetRecordText(PyObject **slot, PyObject *v) {
    // None or an exact str is accepted; an instance of a str subclass is refused with an error.
    if (v != Py_None && !PyUnicode_CheckExact(v)) return PyRt_RaiseExpected("unicode", v);
    Py_SETREF(*slot, Py_NewRef(v));
    return 0;
}

// Takes `v` (a new reference, or null for a failure before it).
static int StealRecordNode(PyObject **slot, PyObject *v) {
    // A null here means the getter that produced `v` has failed, so its error is passed on. This
    // lets callers nest the getter call directly in the argument list.
    if (!v) return -1;
    int rc = SetRecordNode(slot, v);
    Py_DECREF(v);
    return rc;
}
static int StealRecordText(PyObject **slot, PyObject *v) {
    if (!v) return -1;
    int rc = SetRecordText(slot, v);
    Py_DECREF(v);
    return rc;
}

// ---------------------------------------------------------------------------
// CSingleUsedArgumentNode

using ArgTable = CSingleUsedArgumentNode_Table;

static PyObject *Arg_GetPrefix(CNode *self) {
    // GetChildText gives an owned reference, which is either returned as it is or swapped for
    // None. For `*args` the result is "*", for `x=1` it is None, and a null from a failed lookup
    // passes straight through.
    PyObject *t = GetChildText(self, 0);
    if (t && !TextIs(t, "*") && !TextIs(t, "**")) Py_SETREF(t, Py_NewRef(Py_None));
    return t;
}

// Child `i` when the text of child 1 is `sep` (converted to CNode, or as
// GetChild gives it), else `otherwise` (borrowed).
static PyObject *ArgPartAfter(CNode *self, const char *sep, Py_ssize_t i, bool core,
                              PyObject *otherwise) {
    // The test has three outcomes: negative for an error, zero for no match, positive for a match.
    // The error must be sorted out first, or it would be taken for a match.
    int is = ChildTextIs(self, 1, sep);
    if (is < 0) return nullptr;
    if (!is) return Py_NewRef(otherwise);
    return core ? GetChild(self, i) : ChildAs(self, i, CNode_T);
}

static PyObject *Arg_GetName(CNode *self) {
    return ArgPartAfter(self, "=", 0, false, Py_None);
}
// For `x=1` this is child 2, the node of `1`. Without "=" the argument node itself is the value,
// so for `*args` the value still includes the star.
static PyObject *Arg_GetValue(CNode *self) {
    return ArgPartAfter(self, "=", 2, false, reinterpret_cast<PyObject *>(self));
}
static int Arg_IsUnparenthesizedGenExpr(CNode *self) {
    Py_ssize_t n;
    if (GetChildCount(self, &n) < 0) return -1;
    // A generator passed without its own parentheses, as in `f(x for x in y)`, has exactly two
    // children: the element expression and the comprehension clause. Any other child count answers
    // 0 without looking further.
    if (n != 2) return 0;
    PyObject *c = ChildAt(self, 1);
    if (!c) return -1;
    int r = PyObject_TypeCheck(c, CCompForNode_T) ? 1 : 0;
    Py_DECREF(c);
    return r;
}
// For `f(n := 5)` this gives child 0, the node of `n`, and the next getter gives child 2. Both
// pass core as true, so the child comes back as GetChild gives it, without the conversion used for
// name and value.
static PyObject *Arg_GetNameAssigned(CNode *self) {
    return ArgPartAfter(self, ":=", 0, true, Py_None);
}
static PyObject *Arg_GetNamedRightHandExpression(CNode *self) {
    return ArgPartAfter(self, ":=", 2, true, Py_None);
}

// The initialisers are positional, so their order must match the fields of
// CSingleUsedArgumentNode_Table, with the base class table first.
static const ArgTable kArgTable = {kCNodeTable,
                                   Arg_GetPrefix,
                                   Arg_GetName,
                                   Arg_GetValue,
                                   Arg_IsUnparenthesizedGenExpr,
                                   Arg_GetNameAssigned,
                                   Arg_GetNamedRightHandExpression};

static PyObject *py_IsUnparenthesizedGenExpr(PyObject *self, PyObject *const *) {
    // The call goes through the table of the object rather than straight to the C function, so a
    // class with a different entry there is respected. The result -1 means an exception is set and
    // becomes null.
    int r = TableOf<ArgTable>(AsNode(self))->IsUnparenthesizedGenExpr(AsNode(self));
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

static PyRtFunctionDef kArgMethods[] = {
    PYRT_FUNC("GetPrefix", "", TI_VISIBLE(ArgTable, GetPrefix), nullptr),
    PYRT_FUNC("GetName", "", TI_VISIBLE(ArgTable, GetName), nullptr),
    PYRT_FUNC("GetValue", "", TI_VISIBLE(ArgTable, GetValue), nullptr),
    PYRT_FUNC("IsUnparenthesizedGenExpr", "", py_IsUnparenthesizedGenExpr, nullptr),
    PYRT_FUNC("GetNameAssigned", "", TI_VISIBLE(ArgTable, GetNameAssigned), nullptr),
    PYRT_FUNC("GetNamedRightHandExpression", "", TI_VISIBLE(ArgTable, GetNamedRightHandExpression),
              nullptr),
    PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(CSingleUsedArgumentNode, CNode, &kArgTable,
                       &CSingleUsedArgumentNode_Table_desc, kArgMethods, Py_TPFLAGS_BASETYPE,
                       nullptr)
TREEINSPECT_NODE_CLASS(CUsedArglistNode, CNode, &kCNodeTable, &CNode_Table_desc, nullptr,
                       Py_TPFLAGS_BASETYPE, nullptr)

// ---------------------------------------------------------------------------
// GetUsedArgInfoList

// The record of an argument node read straight from its children: for a
// node of exactly this class (no Python override can apply) whose two or
// three children are nodes and whose "=" has a value after it. 1 when done,
// 0 when the general path must answer (and give its errors).
static int FillFromPlainArgument(CArgInfo *rec, CNode *arg) {
    // Every return of 0 in this function comes before the first write to `rec`, so the general
    // path starts with the record as it was. Keep new checks above the writes.
    if (Py_TYPE(arg) != &CSingleUsedArgumentNode_TypeObj || arg->fChildren == Py_None) return 0;
    Py_ssize_t n = PyList_GET_SIZE(arg->fChildren);
    if (n != 2 && n != 3) return 0;
    PyObject **kids = PySequence_Fast_ITEMS(arg->fChildren);
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!IsNode(kids[i])) return 0;
    PyObject *t0 = AsNode(kids[0])->fText;
    bool keyword = TextIs(AsNode(kids[1])->fText, "=");
    // With "=" as child 1, a value must exist at index 2. A two-child node is left to the general
    // path, where GetValue reports the missing child.
    if (keyword && n != 3) return 0;
    if (TextIs(t0, "*") || TextIs(t0, "**")) {
        // TextIs alone does not settle the exact type, so this applies the same rule as
        // SetRecordText, which then raises the error on the general path.
        if (!PyUnicode_CheckExact(t0)) return 0;
        Py_SETREF(rec->prefix, Py_NewRef(t0));
    }
    Py_SETREF(rec->name, Py_NewRef(keyword ? kids[0] : Py_None));
    Py_SETREF(rec->value, Py_NewRef(keyword ? kids[2] : reinterpret_cast<PyObject *>(arg)));
    return 1;
}

// prefix, name and value of `rec` from an argument node.
static int FillFromArgument(CArgInfo *rec, CNode *arg) {
    if (FillFromPlainArgument(rec, arg)) return 0;
    const ArgTable *t = TableOf<ArgTable>(arg);
    // A failure part way leaves the record partly filled. The callers then return null and drop
    // it.
    if (StealRecordText(&rec->prefix, t->GetPrefix(arg)) < 0) return -1;
    if (StealRecordNode(&rec->name, t->GetName(arg)) < 0) return -1;
    return StealRecordNode(&rec->value, t->GetValue(arg));
}

static PyObject *ArgListRecords(CNode *node) {
    PyRtRef children(IterableChildren(node));
    if (!children) return nullptr;
    PyRtRef result(PyList_New(0));
    if (!result) return nullptr;
    // `cur` is the record still being filled. Prefix, name and value go into it until a comma
    // closes it and a fresh one takes its place. For the children `a` `,` `*` `b` the first record
    // gets value `a`, the second prefix "*" and value `b`.
    PyRtRef cur(reinterpret_cast<PyObject *>(NewArgInfo()));
    if (!cur) return nullptr;
    PyObject *list = children.get();
    // The size is read again on each pass and the child is held by its own reference, because the
    // getters called in the loop may run Python code that changes the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyRtRef child(Py_NewRef(PyList_GET_ITEM(list, i)));
        if (Convert(child.get(), CNode_T) < 0) return nullptr;
        bool failed;
        PyObject *text = TextOf(child.get(), &failed);
        if (failed) return nullptr;
        CArgInfo *rec = reinterpret_cast<CArgInfo *>(cur.get());
        if (TextIs(text, ",")) {
            // The list takes its own reference, so the reset below only drops this function's. A
            // record is appended at each comma even if no value was set.
            if (PyList_Append(result.get(), cur.get()) < 0) return nullptr;
            cur.reset(reinterpret_cast<PyObject *>(NewArgInfo()));
            if (!cur) return nullptr;
        } else if (TextIs(text, "*") || TextIs(text, "**")) {
            if (SetRecordText(&rec->prefix, text) < 0) return nullptr;
        } else if (PyObject_TypeCheck(child.get(), &CSingleUsedArgumentNode_TypeObj)) {
            // Anything that is neither a comma, a star nor an argument node is a plain positional
            // value; the branch after this one stores the node itself and leaves name as None.
            if (FillFromArgument(rec, AsNode(child.get())) < 0) return nullptr;
        } else if (SetRecordNode(&rec->value, child.get()) < 0) {
            return nullptr;
        }
    }
    // The last argument has no comma after it, so it is appended here. With a trailing comma the
    // open record is still empty and is left out: `a, b,` gives two records, and a list without
    // children gives none.
    if (reinterpret_cast<CArgInfo *>(cur.get())->value != Py_None &&
        PyList_Append(result.get(), cur.get()) < 0)
        return nullptr;
    return result.release();
}

// A list node gives one record per argument, while any other node gives a list of exactly one.
// None is tested before the type checks and ends up in SetRecordNode as the value, as does a lone
// expression such as the `x` of `f(x)`.
PyObject *GetUsedArgInfoList(PyObject *node) {
    if (node != Py_None && (PyObject_TypeCheck(node, &CUsedArglistNode_TypeObj) ||
                            PyObject_TypeCheck(node, CTestListStarExpr_T)))
        return ArgListRecords(AsNode(node));
    PyRtRef rec(reinterpret_cast<PyObject *>(NewArgInfo()));
    if (!rec) return nullptr;
    CArgInfo *r = reinterpret_cast<CArgInfo *>(rec.get());
    if (node != Py_None && PyObject_TypeCheck(node, &CSingleUsedArgumentNode_TypeObj)) {
        if (FillFromArgument(r, AsNode(node)) < 0) return nullptr;
    } else if (SetRecordNode(&r->value, node) < 0) {
        return nullptr;
    }
    // release() hands the reference over to ListOfOne, so `rec` no longer drops it on return.
    return ListOfOne(rec.release());
}

static PyObject *py_GetUsedArgInfoList(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], CNode_T, true, "node", false)) return nullptr;
    return GetUsedArgInfoList(argv[0]);
}

PyRtFunctionDef kArgFunctions[] = {
    PYRT_FUNC("GetUsedArgInfoList", "node", py_GetUsedArgInfoList,
              "GetUsedArgInfoList(node)\n--\n\n Get arg info list from a node that uses args, "
              "i.e. <value>(<arg-list>) "),
    PYRT_FUNC_END};

}  // namespace duvadera::treeinspect::impl
