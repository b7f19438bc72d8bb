// The node core: CNodeClassInfo, CNode with its child accessors, the
// expression base CExpression, CStmt, and the helpers every accessor shares
// (child reads, override dispatch, conversion of override results).
#include "duvadera/treeinspect/internal.h"

namespace duvadera::treeinspect::impl {

// ---------------------------------------------------------------------------
// The class-test table (open addressing without removal: a static type
// keeps its slot for good)

KindSlot gKindSlots[1 << kKindSlotBits];
// Number of filled slots. KindOfSlow compares it with the load limit, which keeps some slots empty
// so that a probe for an absent type comes to an end.
static int gKindSlotCount = 0;

// Returns the kind bits of a type, from its slot if it has one, otherwise worked out by subtype
// tests and stored when the type qualifies. The result is correct either way; a type that can't be
// stored just pays for the tests on each call here.
unsigned KindOfSlow(PyTypeObject *type) {
    const size_t mask = (1 << kKindSlotBits) - 1;
    size_t i = KindSlotIndex(type);
    // Linear probing: the table size is a power of two, so the mask wraps the index past the end
    // to 0. When the loop ends without a match, i is the first empty slot on the type's probe
    // path, and the store below relies on it.
    for (; gKindSlots[i].type; i = (i + 1) & mask)
        if (gKindSlots[i].type == type) return gKindSlots[i].kind;
    // Set for node and non-node types alike, so a stored non-node carries this bit alone and need
    // not be tested again.
    unsigned kind = kKindKnown;
    if (PyType_IsSubtype(type, CNode_T)) {
        kind |= kKindNode;
        // The table holds addresses of the type pointers and reads them at each use. Tuples and
        // comprehension clauses share one bit, so callers of this function can't tell those two
        // apart by it.
        static const struct {
            PyTypeObject **base;
            unsigned bit;
        } kBases[] = {{&CAtom_T, kKindAtom},
                      {&CAtomExpr_T, kKindAtomExpr},
                      {&CPower_T, kKindPower},
                      {&CStringLiteral_T, kKindString},
                      {&CNameLiteral_T, kKindName},
                      {&CKeywordLiteral_T, kKindKeyword},
                      {&CTrailer_T, kKindTrailer},
                      {&CTestListStarExpr_T, kKindTupleOrCompFor},
                      {&CCompForNode_T, kKindTupleOrCompFor}};
        // Bits add up over all matching bases. CNameLiteral, for example, ends with kKindKnown,
        // kKindNode and kKindName, and a subclass of it gets the same three.
        for (const auto &b : kBases)
            if (PyType_IsSubtype(type, *b.base)) kind |= b.bit;
    }
    // Only static types that are ready may be stored. A heap type can be freed and its address
    // reused by another type, which would then inherit the wrong bits; a type that isn't ready may
    // not have its bases set up yet, so an early answer could go stale.
    const unsigned long kept = Py_TPFLAGS_HEAPTYPE | Py_TPFLAGS_READY;
    if ((type->tp_flags & kept) == Py_TPFLAGS_READY &&
        gKindSlotCount < (1 << kKindSlotBits) * 3 / 4) {
        // Nothing has touched the table since the probe, so i is still the right empty slot.
        // Storing stops at three quarters full: a table of 256 slots would take 192 types.
        gKindSlots[i] = {type, kind};
        ++gKindSlotCount;
    }
    return kind;
}

// ---------------------------------------------------------------------------
// Shared helpers

PyObject *RaiseNoneAttribute(const char *field) {
    // Gives the same error that Python code reading an attribute of None would get. The null
    // return lets a caller return the call directly; callers with an int result add -1 after a
    // comma.
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%.30s'", field);
    return nullptr;
}

PyObject *RaiseNoneLen() {
    PyErr_SetString(PyExc_TypeError, "object of type 'NoneType' has no len()");
    return nullptr;
}

PyObject *RaiseNoneSubscript() {
    PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
    return nullptr;
}

// Indexes the children as a Python list does and returns a new reference. With 3 children, -1
// becomes 2, while -4 becomes -1 and raises IndexError, as does 3. The list macros make no type
// check, so fChildren must be either None or a real list.
PyObject *ChildAt(CNode *self, Py_ssize_t i) {
    if (self->fChildren == Py_None) return RaiseNoneSubscript();
    Py_ssize_t n = PyList_GET_SIZE(self->fChildren);
    if (i < 0) i += n;
    if (i < 0 || i >= n) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    return Py_NewRef(PyList_GET_ITEM(self->fChildren, i));
}

// Like ChildAt, but a child that is neither a node nor None is released and turned into an error.
// Callers must still handle None before treating the result as a CNode.
PyObject *NodeChildAt(CNode *self, Py_ssize_t i) {
    PyObject *child = ChildAt(self, i);
    if (child && child != Py_None && !IsNode(child)) {
        PyRt_RaiseCannotConvert(child, CNode_T);
        Py_CLEAR(child);
    }
    return child;
}

Py_ssize_t ChildCountOrRaise(CNode *self) {
    // The comma expression sets the exception and then yields -1, which can't be mistaken for a
    // list size.
    if (self->fChildren == Py_None) return RaiseNoneLen(), -1;
    return PyList_GET_SIZE(self->fChildren);
}

// Looks for an override of a method and calls it. Returns 1 with a new reference in *result when
// the override ran, 0 with *result null when there is none and the native code should go on, and
// -1 with an exception set on failure.
int DispatchSlow(PyObject *self, PyObject *name, const void *pyimpl, int nargs, Py_ssize_t iarg,
                 PyObject *oarg, PyObject **result) {
    *result = nullptr;
    PyObject *ov;
    int found = PyRt_FindOverrideSlow(self, name, pyimpl, &ov);
    if (found <= 0) return found;
    // Owns the override for the length of the call, so it is released on each way out.
    PyRtRef hold(ov);
    // At most one argument is passed. A non-null oarg takes precedence; otherwise iarg is boxed as
    // a Python int, so callers with an integer argument must pass a null oarg.
    if (nargs == 0) {
        *result = PyObject_CallNoArgs(ov);
    } else if (oarg) {
        *result = PyObject_CallOneArg(ov, oarg);
    } else {
        PyRtRef arg(PyLong_FromSsize_t(iarg));
        if (!arg) return -1;
        *result = PyObject_CallOneArg(ov, arg.get());
    }
    return *result ? 1 : -1;
}

// Takes over the reference it is given and hands it back if it is a node or None. A null input
// passes straight through, which keeps the exception already pending; a wrong type is released
// before null is returned.
PyObject *ResultAsNode(PyObject *result) {
    if (result && result != Py_None && !IsNode(result)) {
        PyRt_RaiseCannotConvert(result, CNode_T);
        Py_CLEAR(result);
    }
    return result;
}

// Same ownership rule as ResultAsNode, but stricter: a node that isn't an expression is refused
// too.
PyObject *ResultAsExpression(PyObject *result) {
    if (result && result != Py_None && !IsA(result, CExpression_T)) {
        PyRt_RaiseCannotConvert(result, CExpression_T);
        Py_CLEAR(result);
    }
    return result;
}

// str subclasses are accepted, since PyUnicode_Check covers them, and None stands for no text.
PyObject *ResultAsText(PyObject *result) {
    if (result && result != Py_None && !PyUnicode_Check(result)) {
        PyRt_RaiseExpected("unicode", result);
        Py_CLEAR(result);
    }
    return result;
}

// Consumes the reference and returns 1, 0, or -1 if the truth test itself raises. Unlike the
// object converters above, it needs a non-null result.
int ResultAsTruth(PyObject *result) {
    PyRtRef hold(result);
    return PyObject_IsTrue(result);
}

// The value goes out through a pointer and the return is only a status, because an override may
// return any int, -1 included.
int ResultAsCInt(PyObject *result, int *out) {
    PyRtRef hold(result);
    return PyRt_IntAsInt(result, out);
}

int ResultAsIndex(PyObject *result, Py_ssize_t *out) {
    PyRtRef hold(result);
    return PyRt_IndexAsSsize(result, out);
}

// ---------------------------------------------------------------------------
// CNodeClassInfo

static int ClassInfo_Init(PyObject *self, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 3, "cls", "nodetype", "name");
    PyObject *a[3];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    auto *info = reinterpret_cast<CNodeClassInfo *>(self);
    // Py_SETREF releases the old value without a null check, so the object fields must already
    // hold something before __init__ runs. It also means a second __init__ call doesn't leak the
    // first values.
    Py_SETREF(info->fCls, Py_NewRef(a[0]));
    if (PyRt_IntAsInt(a[1], &info->fNodeType) < 0) return -1;
    if (a[2] != Py_None && !PyUnicode_Check(a[2])) return PyRt_RaiseExpected("unicode", a[2]);
    Py_SETREF(info->fName, Py_NewRef(a[2]));
    // None marks an empty free list.
    Py_SETREF(info->fFirstFree, Py_NewRef(Py_None));
    return 0;
}

static const CNodeClassInfo_Table kClassInfoTable = {};

// fFirstFree has no pickled flag: the free list is a run-time cache of nodes and not part of the
// class description.
static const PyRtField kClassInfoFields[] = {
    PYRT_FIELD(CNodeClassInfo, fCls, PYRT_F_OBJECT, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CNodeClassInfo, fNodeType, PYRT_F_INT, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CNodeClassInfo, fName, PYRT_F_OBJECT, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CNodeClassInfo, fFirstFree, PYRT_F_OBJECT, PYRT_F_PRIVATE), PYRT_FIELDS_END};

PyTypeObject CNodeClassInfo_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
PyTypeObject *CNodeClassInfo_T = &CNodeClassInfo_TypeObj;
PyRtClassDef kCNodeClassInfoClass = {
    .name = "CNodeClassInfo",
    .size = sizeof(CNodeClassInfo),
    .doc =
        "CNodeClassInfo(cls, nodetype, name)\n\nA node class with its grammar or token "
        "number and name, and the head of its free list.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .table = &kClassInfoTable,
    .table_desc = &CNodeClassInfo_Table_desc,
    .fields = kClassInfoFields,
    .reconstructor = "_ReconstructCNodeClassInfo",
    .slots = PYRT_CLASS_SLOTS(kCNodeClassInfoClass),
};

// ---------------------------------------------------------------------------
// CNode slots

static PyObject *py_GetChildCount(PyObject *self, PyObject *const *);
static PyObject *py_GetChildText(PyObject *self, PyObject *const *argv);
static PyObject *py_GetChild(PyObject *self, PyObject *const *argv);
static PyObject *py_GetStateName(PyObject *self, PyObject *const *);
static PyObject *py_DoesChildTextMatch(PyObject *self, PyObject *const *argv);

// With skip_dispatch 0 the slot first looks for a Python override; with 1 it goes straight to the
// native code. The Python forms below pass 1, because an override that calls the base method would
// otherwise be dispatched back to itself without end.
static Py_ssize_t Node_GetChildCount(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_NUMBER(self, "GetChildCount", py_GetChildCount, Py_ssize_t, ResultAsIndex)
    return _GetChildCount(self);
}

static PyObject *Node_GetChildText(CNode *self, Py_ssize_t child_i, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetChildText", py_GetChildText, 1, child_i, nullptr, ResultAsText)
    return _GetChildText(self, child_i);
}

// The two ends behave differently. With 3 children, 5 gives None and -1 gives the last child, but
// -4 becomes -1 and raises IndexError. A leaf, whose fChildren is None, gives None for any index.
static PyObject *Node_GetChild(CNode *self, int child_i, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetChild", py_GetChild, 1, child_i, nullptr, ResultAsNode)
    if (self->fChildren == Py_None) Py_RETURN_NONE;
    Py_ssize_t n = PyList_GET_SIZE(self->fChildren);
    Py_ssize_t i = child_i;
    // Tested before the negative adjustment, so only indexes past the end take this exit. With an
    // empty list, 0 returns None here while -1 goes on to the IndexError.
    if (i >= n) Py_RETURN_NONE;
    if (i < 0) i += n;
    if (i < 0) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    // ResultAsNode takes over the new reference and refuses a list element that isn't a node.
    return ResultAsNode(Py_NewRef(PyList_GET_ITEM(self->fChildren, i)));
}

// The name comes from the class info when there is one, otherwise from the Python class, so a node
// built without cls_info still has a name to show.
static PyObject *Node_GetStateName(CNode *self, int skip_dispatch) {
    TI_OVERRIDE_OBJECT(self, "GetStateName", py_GetStateName, 0, 0, nullptr, ResultUnchanged)
    if (self->fClsInfo != Py_None)
        return Py_NewRef(reinterpret_cast<CNodeClassInfo *>(self->fClsInfo)->fName);
    // Reads the attributes as Python code would, so a subclass defined in Python reports its own
    // name.
    PyRtRef cls(PyObject_GetAttr(AsObj(self), PYRT_NAME("__class__")));
    return cls ? PyObject_GetAttr(cls.get(), PYRT_NAME("__name__")) : nullptr;
}

// Compares text with the fText of the direct children only and stops at the first match. Returns
// 1, 0, or -1 with an exception set; a node without children matches nothing.
static int Node_DoesChildTextMatch(CNode *self, PyObject *text, int skip_dispatch) {
    TI_OVERRIDE_TRUTH(self, "_DoesChildTextMatch", py_DoesChildTextMatch, 1, 0, text)
    if (self->fChildren == Py_None) return 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(self->fChildren); ++i) {
        PyObject *child = PyList_GET_ITEM(self->fChildren, i);
        // A None entry or a foreign object raises only if the scan reaches it; an earlier match
        // returns first.
        if (child == Py_None) return RaiseNoneAttribute("fText"), -1;
        if (!IsNode(child)) return PyRt_RaiseCannotConvert(child, CNode_T);
        PyObject *child_text = AsNode(child)->fText;
        // PyUnicode_Compare accepts only strings, so None is settled here: it equals None and
        // nothing else. Searching for ")" among the texts "(", None and ")" skips the second child
        // and matches the third.
        if (child_text == Py_None || text == Py_None) {
            if (child_text == text) return 1;
            continue;
        }
        if (PyUnicode_Compare(child_text, text) == 0) return 1;
        // PyUnicode_Compare returns -1 both for "less than" and for failure, so only the pending
        // exception tells them apart.
        if (PyErr_Occurred()) return -1;
    }
    return 0;
}

// Filled by position, so the order must follow the members of CNode_Table. The expression and
// statement tables copy this one as their first part; a change here reaches them as well.
const CNode_Table kCNodeTable = {Node_GetChildCount,     _GetChildCount, Node_GetChildText,
                                 _GetChildText,          Node_GetChild,  Node_GetStateName,
                                 Node_DoesChildTextMatch};

// ---------------------------------------------------------------------------
// CNode Python forms: each calls its slot with dispatch off.

static PyObject *py_GetChildCount(PyObject *self, PyObject *const *) {
    return CountObject(AsNode(self)->vtab->GetChildCount(AsNode(self), 1));
}

static PyObject *py_GetChildText(PyObject *self, PyObject *const *argv) {
    Py_ssize_t i;
    // The index is converted to Py_ssize_t here but to a C int in py_GetChild, matching the
    // parameter type of each slot.
    if (PyRt_IndexAsSsize(argv[0], &i) < 0) return nullptr;
    return AsNode(self)->vtab->GetChildText(AsNode(self), i, 1);
}

static PyObject *py_GetChild(PyObject *self, PyObject *const *argv) {
    int i;
    if (PyRt_IntAsInt(argv[0], &i) < 0) return nullptr;
    return AsNode(self)->vtab->GetChild(AsNode(self), i, 1);
}

static PyObject *py_GetStateName(PyObject *self, PyObject *const *) {
    return AsNode(self)->vtab->GetStateName(AsNode(self), 1);
}

static PyObject *py_DoesChildTextMatch(PyObject *self, PyObject *const *argv) {
    // The slot compares text as a string without checking it, so the type has to be tested here
    // first.
    if (!PyRt_ArgTypeTest(argv[0], &PyUnicode_Type, true, "text", true)) return nullptr;
    return TruthObject(AsNode(self)->vtab->_DoesChildTextMatch(AsNode(self), argv[0], 1));
}

static PyObject *Node_Repr(PyObject *self) {
    // Dispatch is on, so an overridden GetStateName shows up in the repr. The result is the repr
    // of the type, a colon and the name; %S applies str(), so a name of None prints as "None".
    PyRtRef name(AsNode(self)->vtab->GetStateName(AsNode(self), 0));
    if (!name) return nullptr;
    return PyUnicode_FromFormat("%R: %S", reinterpret_cast<PyObject *>(Py_TYPE(self)), name.get());
}

static int Node_Init(PyObject *self, PyObject *args, PyObject *kwds) {
    // No argument is required: a[0] is null when cls_info is left out, which is treated the same
    // as an explicit None.
    PYRT_ARGSPEC(spec, "__init__", 0, "cls_info");
    PyObject *a[1];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    PyObject *cls_info = a[0] ? a[0] : Py_None;
    // Checked before any field changes, so a bad argument leaves the node as it was. GetStateName
    // casts fClsInfo without a test of its own and depends on this.
    if (cls_info != Py_None && !IsA(cls_info, CNodeClassInfo_T))
        return PyRt_RaiseCannotConvert(cls_info, CNodeClassInfo_T);
    CNode *node = AsNode(self);
    // Unset fields hold None, not null: the accessors compare with Py_None and would dereference a
    // null pointer. Running __init__ again therefore also drops the node's children and text.
    Py_SETREF(node->fText, Py_NewRef(Py_None));
    Py_SETREF(node->fChildren, Py_NewRef(Py_None));
    Py_SETREF(node->fContext, Py_NewRef(Py_None));
    Py_SETREF(node->fClsInfo, Py_NewRef(cls_info));
    Py_SETREF(node->fNextFree, Py_NewRef(Py_None));
    return 0;
}

static PyRtFunctionDef kNodeMethods[] = {
    PYRT_FUNC("GetChildCount", "", py_GetChildCount,
              "GetChildCount()\n\nThe number of children, 0 for a leaf."),
    PYRT_FUNC("GetChildText", "child_i", py_GetChildText,
              "GetChildText(child_i)\n\nThe token text of a child, None when there is none."),
    PYRT_FUNC("GetChild", "child_i", py_GetChild,
              "GetChild(child_i)\n\nA child node, None when there is none."),
    PYRT_FUNC("GetStateName", "", py_GetStateName,
              "GetStateName()\n\nThe grammar symbol or token name of the node."),
    PYRT_FUNC("_DoesChildTextMatch", "text", py_DoesChildTextMatch,
              "_DoesChildTextMatch(text)\n\nWhether some child's token text equals text."),
    PYRT_FUNC_END};

static const PyRtField kNodeFields[] = {
    // The free-list link is not pickled; the others are checked on unpickling
    // as the accessors assume them.
    PYRT_FIELD(CNode, fChildren, PYRT_F_LIST, PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELD(CNode, fText, PYRT_F_STR, PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELD(CNode, fContext, PYRT_F_OBJECT, PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELD_INSTANCE(CNode, fClsInfo, &CNodeClassInfo_T, PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELD(CNode, fNextFree, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};

PyTypeObject CNode_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
PyTypeObject *CNode_T = &CNode_TypeObj;
// A node owns its children through fChildren, so freeing a deep tree nests one deallocation inside
// another. The trashcan flag is there for that case, to keep the C stack bounded.
PyRtClassDef kCNodeClass = {
    .name = "CNode",
    .size = sizeof(CNode),
    .doc =
        "CNode(cls_info=None)\n\nA parse-tree node: children for an inner node, token "
        "text and position for a leaf.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(CNode, vtab),
    .table = &kCNodeTable,
    .table_desc = &CNode_Table_desc,
    .fields = kNodeFields,
    .methods = kNodeMethods,
    .reconstructor = "_ReconstructCNode",
    .flags = PYRT_CLASS_TRASHCAN,
    .slots = PYRT_CLASS_SLOTS(kCNodeClass),
};

// ---------------------------------------------------------------------------
// CExpression

static PyObject *Expression_GetSubExpr(CExpression *self, int i, int skip_dispatch) {
    // Defaults for classes that don't supply their own slots: no sub-expression at any index, and
    // a count of 0 to agree with it.
    TI_OVERRIDE_OBJECT(self, "GetSubExpr", py_ExprGetSubExpr, 1, i, nullptr, ResultAsExpression)
    Py_RETURN_NONE;
}

static int Expression_GetSubExprCount(CExpression *self, int skip_dispatch) {
    TI_OVERRIDE_NUMBER(self, "GetSubExprCount", py_ExprGetSubExprCount, int, ResultAsCInt)
    return 0;
}

static const CExpression_Table *ExprTable(PyObject *self) {
    // Valid only for CExpression instances, whose table starts with the CNode slots and continues
    // with the expression ones. On a plain node the extra slots would be read past the end of its
    // table.
    return reinterpret_cast<const CExpression_Table *>(AsNode(self)->vtab);
}

// Goes through the table of the actual object, so this one Python form serves derived expression
// classes too and reaches the native slot each of them installed.
PyObject *py_ExprGetSubExpr(PyObject *self, PyObject *const *argv) {
    int i;
    if (PyRt_IntAsInt(argv[0], &i) < 0) return nullptr;
    return ExprTable(self)->GetSubExpr(reinterpret_cast<CExpression *>(self), i, 1);
}

PyObject *py_ExprGetSubExprCount(PyObject *self, PyObject *const *) {
    int n = ExprTable(self)->GetSubExprCount(reinterpret_cast<CExpression *>(self), 1);
    return CountObject(n);
}

// The node table must come first: code that knows an object only as a CNode reads the same pointer
// and expects those slots at the start.
const CExpression_Table kCExpressionTable = {kCNodeTable, Expression_GetSubExpr,
                                             Expression_GetSubExprCount};

static PyRtFunctionDef kExpressionMethods[] = {
    PYRT_FUNC("GetSubExpr", "i", py_ExprGetSubExpr,
              "GetSubExpr(i)\n\nSub-expression i of the expression, or None."),
    PYRT_FUNC("GetSubExprCount", "", py_ExprGetSubExprCount,
              "GetSubExprCount()\n\nHow many sub-expressions the expression has."),
    PYRT_FUNC_END};

// The leaf and conditional classes here share kCExpressionTable, so natively they report no
// sub-expressions. CBinaryOp derives from CNode, not CExpression; ResultAsExpression therefore
// rejects it but accepts a CNameLiteral.
TREEINSPECT_NODE_CLASS(CExpression, CNode, &kCExpressionTable, &CExpression_Table_desc,
                       kExpressionMethods, Py_TPFLAGS_BASETYPE,
                       "The base of the expression node classes.")
TREEINSPECT_NODE_CLASS(CStmt, CNode, &kCNodeTable, &CNode_Table_desc, nullptr, Py_TPFLAGS_BASETYPE,
                       "Base class for all statements")
TREEINSPECT_NODE_CLASS(CBinaryOp, CNode, &kCNodeTable, &CNode_Table_desc, nullptr,
                       Py_TPFLAGS_BASETYPE, "A node class no grammar symbol selects.")
TREEINSPECT_NODE_CLASS(CTestExpr, CExpression, &kCExpressionTable, &CExpression_Table_desc, nullptr,
                       Py_TPFLAGS_BASETYPE, "An expression class no grammar symbol selects.")
TREEINSPECT_NODE_CLASS(CIfElseExpression, CExpression, &kCExpressionTable, &CExpression_Table_desc,
                       nullptr, Py_TPFLAGS_BASETYPE,
                       "A conditional expression: value if condition else alternative.")
TREEINSPECT_NODE_CLASS(CNameLiteral, CExpression, &kCExpressionTable, &CExpression_Table_desc,
                       nullptr, Py_TPFLAGS_BASETYPE, "An identifier leaf.")
TREEINSPECT_NODE_CLASS(CKeywordLiteral, CExpression, &kCExpressionTable, &CExpression_Table_desc,
                       nullptr, Py_TPFLAGS_BASETYPE, "A keyword leaf.")

void PrepareNodeCoreClasses() {
    // These slots must be set before the types are made ready: PyType_Ready builds the __init__
    // and __repr__ wrappers and passes slots down to subclasses from what it finds at that moment.
    CNodeClassInfo_TypeObj.tp_init = ClassInfo_Init;
    CNode_TypeObj.tp_init = Node_Init;
    CNode_TypeObj.tp_repr = Node_Repr;
}

}  // namespace duvadera::treeinspect::impl
