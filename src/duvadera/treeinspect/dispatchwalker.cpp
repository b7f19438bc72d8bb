// duvadera.treeinspect: CDispatchWalker, the walker whose visits a
// dictionary keyed by exact node class chooses. The type-hint walker derives
// from it; its fields follow these and its table starts with these slots.
#include "duvadera/logicalstmt.h"
#include "duvadera/treeinspect/walker.h"

namespace duvadera::treeinspect::impl {

// Walks a parse tree depth first, letting a dictionary decide what happens at each node. Walk
// claims the walker by storing the logical line, then calls _VisitNode, which counts the visit,
// pushes the node on _fNodeStack and hands it to DW_Dispatch. That either calls the entry for the
// node's class or goes straight to the children, each of which comes back through _VisitNode. Walk
// resets the logical, the counters and the stack after success and failure alike, so the same
// object can walk again.
static CDispatchWalker *DW(PyObject *o) {
    return reinterpret_cast<CDispatchWalker *>(o);
}

// Empties the node stack in place (a no-op unless it is a list).
static int ClearStack(CDispatchWalker *self) {
    if (!PyList_Check(self->_fNodeStack)) return 0;
    // Deleting the slice keeps the same list object, so other references to the stack see it
    // emptied too.
    return PyList_SetSlice(self->_fNodeStack, 0, PyList_GET_SIZE(self->_fNodeStack), nullptr);
}

// Recurses through the table rather than calling DispatchWalker_VisitNode directly, so a derived
// walker's own _VisitNode sees the children. None children mean a leaf, and the first failing
// child ends the loop.
static int DW_VisitChildren(CDispatchWalker *self, CNode *node) {
    PyObject *children = node->fChildren;
    if (children == Py_None) return 0;
    if (!PyList_Check(children)) return PyRt_RaiseExpected("list", children);
    PyRtRef hold(Py_NewRef(children));
    // A visit function may change the list: re-read its size every step.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(children); ++i) {
        // Holds its own reference because a visit function may drop the child from the list while
        // it is being visited.
        PyRtRef child(Py_NewRef(PyList_GET_ITEM(children, i)));
        if (self->vtab->_VisitNode(self, child.get()) < 0) return -1;
    }
    return 0;
}

// Everything after the node went on the stack.
static int DW_Dispatch(CDispatchWalker *self, PyObject *node) {
    PyObject *dict = self->_fDispatchDict;
    if (!PyDict_Check(dict)) {
        PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute 'get'",
                     Py_TYPE(dict)->tp_name);
        return -1;
    }
    PyRtRef hold_dict(Py_NewRef(dict));
    // The key is the node's exact type: an entry for a base class does not match an instance of a
    // subclass. A null result without an error just means there is no entry.
    PyObject *entry = PyDict_GetItemWithError(dict, AsObj(Py_TYPE(node)));
    if (!entry && PyErr_Occurred()) return -1;
    // False prunes the subtree without a call. A missing entry or None descends into the children.
    // Anything else is called with the walker and the node, and a true result descends while a
    // false one stops there.
    if (entry == Py_False) return 0;
    if (entry && entry != Py_None) {
        // The dictionary lends its entry, so the function is held in case the call removes it from
        // there.
        PyRtRef fn(Py_NewRef(entry));
        PyObject *args[2] = {AsObj(self), node};
        PyRtRef result(PyObject_Vectorcall(fn.get(), args, 2, nullptr));
        if (!result) return -1;
        int truth = PyObject_IsTrue(result.get());
        if (truth <= 0) return truth;
    }
    CNode *n = NodeOrRaise(node, "fChildren");
    return n ? DW_VisitChildren(self, n) : -1;
}

int DispatchWalker_VisitNode(CDispatchWalker *self, PyObject *node) {
    // The count runs across the whole walk, not per level. With the default of 10000, visit 10001
    // raises, before anything has been pushed.
    if (++self->_fVisitCount > self->_fMaxVisits) return RaiseVisitLimit();
    PyObject *stack = self->_fNodeStack;
    if (!PyList_Check(stack)) {
        PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute 'append'",
                     Py_TYPE(stack)->tp_name);
        return -1;
    }
    // Push and pop must act on the same list even if a visit function replaces _fNodeStack.
    PyRtRef hold_stack(Py_NewRef(stack));
    if (PyList_Append(stack, node) < 0) return -1;
    // Over the limit the node stays on the stack; the walk's reset empties it.
    if (PyList_GET_SIZE(stack) > self->_fMaxRecurseCount) return RaiseDepthLimit();
    int r;
    {
        // The inner block ends the guard's scope before the stack is cleaned up. A refused guard
        // counts as a failed visit, and the node is still popped.
        PyRtRecursionGuard guard(" while walking a parse tree");
        r = guard.ok() ? DW_Dispatch(self, node) : -1;
    }
    // Take the node off the stack however the visit ended.
    PyObject *type, *value, *tb;
    // Sets a pending exception aside so that the list calls below run with a clear error state.
    PyErr_Fetch(&type, &value, &tb);
    Py_ssize_t n = PyList_GET_SIZE(stack);
    // The node on top should be the one pushed above. The check applies only to a successful
    // visit, so it cannot replace an error the visit raised.
    if (n > 0 && PyList_GET_ITEM(stack, n - 1) != node && PyRt_AssertionsEnabled() && r == 0) {
        PyRt_RaiseAssertion(nullptr);
        r = -1;
    }
    if (n > 0 && PyList_SetSlice(stack, n - 1, n, nullptr) < 0) r = -1;
    // A visit that returned 0 but left an exception set is turned into a failure.
    if (type) {
        PyErr_Restore(type, value, tb);
        if (r == 0) r = -1;
    }
    return r;
}

static PyObject *py_DW_Walk(PyObject *self, PyObject *const *argv);

int DispatchWalker_Walk(CDispatchWalker *self, PyObject *node, PyObject *logical, int first_in_def,
                        int skip_dispatch) {
    // A Python override of Walk takes over the entire call. py_DW_Walk passes skip_dispatch as 1,
    // so an override that calls the base method reaches the code below instead of itself.
    if (!skip_dispatch) {
        PyObject *ov;
        PYRT_FIND_OVERRIDE(ov, self, "Walk", py_DW_Walk, return -1);
        if (ov) {
            PyRtRef r(
                PyRt_CallOverride(ov, "(OOO)", node, logical, first_in_def ? Py_True : Py_False));
            return r ? 0 : -1;
        }
    }
    // A logical other than None marks a walk in progress. A nested Walk then fails here, before it
    // can clear the outer walk's stack or counters.
    if (self->_fLogical != Py_None) {
        PyErr_SetString(PyExc_ValueError, "Only one logical may be walked at a time");
        return -1;
    }
    PyTypeObject *stmt_type = duvadera::logicalstmt::CLogicalStmt_Type;
    if (logical != Py_None && !PyObject_TypeCheck(logical, stmt_type))
        return PyRt_RaiseCannotConvert(logical, stmt_type);
    Py_SETREF(self->_fLogical, Py_NewRef(logical));
    int r = ClearStack(self);
    if (r == 0) r = self->vtab->_VisitNode(self, node);
    // A RuntimeError, which includes RecursionError, is reported and the walk still returns
    // success. Other exceptions reach the caller.
    if (r < 0 && PyErr_ExceptionMatches(PyExc_RuntimeError)) {
        ReportWalkRuntimeError();
        r = 0;
    }
    // The error is saved first because releasing the logical and the nodes can run Python code,
    // which must not see or overwrite it.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    Py_SETREF(self->_fLogical, Py_NewRef(Py_None));
    self->_fVisitCount = 0;
    self->_fRecurseCount = 0;
    if (ClearStack(self) < 0) {
        // Only a finalizer run by the release can fail here; the walk's own
        // error, if any, is the one the caller needs.
        if (type) PyRt_ClearError();
        r = -1;
    }
    if (type) PyErr_Restore(type, value, tb);
    return r;
}

static PyObject *py_DW_Walk(PyObject *self, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], CNode_T, true, "node", false) ||
        !PyRt_ArgTypeTest(argv[1], duvadera::logicalstmt::CLogicalStmt_Type, true, "logical",
                          false))
        return nullptr;
    int first_in_def;
    if (PyRt_AsTruth(argv[2], &first_in_def) < 0) return nullptr;
    // Goes through the table so that a derived class's Walk runs.
    if (DW(self)->vtab->Walk(DW(self), argv[0], argv[1], first_in_def, 1) < 0) return nullptr;
    Py_RETURN_NONE;
}

static int DW_Init(PyObject *obj, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 1, "dispatch_dict");
    PyObject *a[1];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    if (a[0] != Py_None && !PyDict_Check(a[0])) return PyRt_RaiseExpected("dict", a[0]);
    CDispatchWalker *self = DW(obj);
    // Allocated before any field changes, so a failure leaves the walker as it was.
    PyObject *stack = PyList_New(0);
    if (!stack) return -1;
    Py_SETREF(self->_fLogical, Py_NewRef(Py_None));
    // None is accepted here, but DW_Dispatch then raises AttributeError on the first node.
    Py_SETREF(self->_fDispatchDict, Py_NewRef(a[0]));
    Py_SETREF(self->_fNodeStack, stack);
    self->_fVisitCount = 0;
    self->_fRecurseCount = 0;
    self->_fMaxVisits = 10000;
    // Compared with the stack length after the push: 40 nested nodes pass and the 41st raises.
    self->_fMaxRecurseCount = 40;
    return 0;
}

static const CDispatchWalker_Table kDispatchWalkerTable = {DispatchWalker_Walk,
                                                           DispatchWalker_VisitNode};

static PyRtFunctionDef kDispatchWalkerMethods[] = {
    PYRT_FUNC("Walk", "node, logical, first_in_def", py_DW_Walk,
              "Walk(node, logical, first_in_def)\n\nVisits the tree through the dispatch "
              "dictionary."),
    PYRT_FUNC_END};

static const PyRtField kDispatchWalkerFields[] = {
    PYRT_FIELD_INSTANCE(CDispatchWalker, _fLogical, &duvadera::logicalstmt::CLogicalStmt_Type,
                        PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CDispatchWalker, _fDispatchDict, PYRT_F_DICT, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CDispatchWalker, _fVisitCount, PYRT_F_INT32, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CDispatchWalker, _fRecurseCount, PYRT_F_INT32, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CDispatchWalker, _fMaxVisits, PYRT_F_INT32, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CDispatchWalker, _fMaxRecurseCount, PYRT_F_INT32, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CDispatchWalker, _fNodeStack, PYRT_F_LIST, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELDS_END};

PyTypeObject CDispatchWalker_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
PyTypeObject *CDispatchWalker_T = &CDispatchWalker_TypeObj;
PyRtClassDef kCDispatchWalkerClass = {
    .name = "CDispatchWalker",
    .size = sizeof(CDispatchWalker),
    .doc =
        "CDispatchWalker(dispatch_dict)\n\nWalks a parse tree through a dictionary of "
        "visit functions keyed by exact node class.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(CDispatchWalker, vtab),
    .table = &kDispatchWalkerTable,
    .table_desc = &CDispatchWalker_Table_desc,
    .fields = kDispatchWalkerFields,
    .methods = kDispatchWalkerMethods,
    .reconstructor = "_ReconstructCDispatchWalker",
    .slots = PYRT_CLASS_SLOTS(kCDispatchWalkerClass),
};

// Must run before the type is readied, because PyType_Ready builds the Python-visible __init__
// from tp_init.
void PrepareDispatchWalkerClass() {
    CDispatchWalker_TypeObj.tp_init = DW_Init;
}

}  // namespace duvadera::treeinspect::impl
