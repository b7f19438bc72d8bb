// Parameter lists of def and lambda: the parameters node, the parameter-list
// node, the single-parameter node and GetDefiningArgInfoList, which lists the
// parameters as argument records (Python 2 tuple parameters as nested lists).
#include "duvadera/treeinspect/stmtnodes.h"

namespace duvadera::treeinspect::impl {

using ParamTable = CFunctionParameterDef_Table;

// Child `i` converted to CNode when the node has three children and the
// text of child `at` is `text` (no table calls); else None.
static PyObject *ChildOfThreeAfter(CNode *self, Py_ssize_t at, const char *text, Py_ssize_t i) {
    // Null means a Python error is set, while None means the node has another shape; callers
    // depend on that difference.
    Py_ssize_t n = _GetChildCount(self);
    if (n < 0) return nullptr;
    // The count is tested before the text, so the child positions used below (0 to 2 at the call
    // sites) are in range.
    if (n != 3) Py_RETURN_NONE;
    int is = TextMatches(ChildText(self, at), text);
    if (is < 0) return nullptr;
    if (!is) Py_RETURN_NONE;
    return ChildAs(self, i, CNode_T);
}

// A tuple parameter has the children "(", list, ")", so the list is child 1. For `a: int` child 0
// is "a" and the answer is None.
static PyObject *Param_GetNestedListNode(CNode *self) {
    return ChildOfThreeAfter(self, 0, "(", 1);
}

// Asks through the node's table whether this is a tuple parameter, which has no name and gives
// None. Otherwise child 0 is the name, as `x` in `x: int`.
static PyObject *Param_GetName(CNode *self) {
    PyObject *nested = TableOf<ParamTable>(self)->GetNestedListNode(self);
    if (!nested) return nullptr;
    if (nested != Py_None) {
        Py_DECREF(nested);
        Py_RETURN_NONE;
    }
    Py_DECREF(nested);
    return GetChild(self, 0);
}

// For `x: int` the children are `x`, ":" and `int`, so the annotation is child 2; a node of
// another shape gives None.
static PyObject *Param_GetTypeExpr(CNode *self) {
    return ChildOfThreeAfter(self, 1, ":", 2);
}

static const ParamTable kParamTable = {kCNodeTable, Param_GetNestedListNode, Param_GetName,
                                       Param_GetTypeExpr};

static PyRtFunctionDef kParamMethods[] = {
    PYRT_FUNC("GetNestedListNode", "", TI_VISIBLE(ParamTable, GetNestedListNode), nullptr),
    PYRT_FUNC("GetName", "", TI_VISIBLE(ParamTable, GetName), nullptr),
    PYRT_FUNC("GetTypeExpr", "", TI_VISIBLE(ParamTable, GetTypeExpr), nullptr), PYRT_FUNC_END};

// This class brings a table and methods of its own. The two after it add nothing to CNode and
// serve as types that GetDefiningArgInfoList can test for.
TREEINSPECT_NODE_CLASS(CFunctionParameterDef, CNode, &kParamTable,
                       &CFunctionParameterDef_Table_desc, kParamMethods, Py_TPFLAGS_BASETYPE,
                       nullptr)
TREEINSPECT_NODE_CLASS(CDefiningArglistNode, CNode, &kCNodeTable, &CNode_Table_desc, nullptr,
                       Py_TPFLAGS_BASETYPE, nullptr)
TREEINSPECT_NODE_CLASS(CParametersNode, CNode, &kCNodeTable, &CNode_Table_desc, nullptr,
                       Py_TPFLAGS_BASETYPE, nullptr)

// ---------------------------------------------------------------------------
// GetDefiningArgInfoList

// A record of a single parameter node that is no tuple parameter.
static PyObject *RecordOfParameter(CNode *param) {
    // Callers have ruled out a nested list before this, since GetName would answer None for one.
    // Prefix and value stay as NewArgInfo made them.
    const ParamTable *t = TableOf<ParamTable>(param);
    PyRtRef rec(reinterpret_cast<PyObject *>(NewArgInfo()));
    if (!rec) return nullptr;
    CArgInfo *r = reinterpret_cast<CArgInfo *>(rec.get());
    PyRtRef name(t->GetName(param));
    if (!name || SetRecordNode(&r->name, name.get()) < 0) return nullptr;
    PyRtRef type_expr(t->GetTypeExpr(param));
    if (!type_expr || SetRecordNode(&r->type_expr, type_expr.get()) < 0) return nullptr;
    return rec.release();
}

static int RaiseAssertionWith(PyObject *arg) {  // steals `arg`
    if (!arg) return -1;
    // The exception is built first because PyErr_SetObject spreads a bare tuple into several
    // constructor arguments; this way the tuple stays the single argument.
    PyObject *exc = PyObject_CallOneArg(PyExc_AssertionError, arg);
    Py_DECREF(arg);
    if (!exc) return -1;
    PyErr_SetObject(PyExc_AssertionError, exc);
    Py_DECREF(exc);
    return -1;
}

// Tells a started record from an untouched one. The bare `*` of `def f(a, *, b)` has a prefix but
// no name and still counts.
static bool HasNameOrPrefix(PyObject *rec) {
    CArgInfo *r = reinterpret_cast<CArgInfo *>(rec);
    return r->name != Py_None || r->prefix != Py_None;
}

// Walks the flat children and fills one pending record until a comma closes it. For `a, *b, c=1`
// the records are name a; prefix * with name b; name c with value 1.
static PyObject *ScanArglist(CNode *node) {
    PyRtRef children(IterableChildren(node));
    if (!children) return nullptr;
    PyRtRef result(PyList_New(0));
    PyRtRef pending(reinterpret_cast<PyObject *>(NewArgInfo()));
    if (!result || !pending) return nullptr;
    bool equals = false, colon = false;
    PyObject *list = children.get();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyRtRef child(Py_NewRef(PyList_GET_ITEM(list, i)));
        PyObject *c = child.get();
        if (Convert(c, CNode_T) < 0) return nullptr;
        // Fetched anew on each turn, because a comma replaces the pending record and would leave
        // an older pointer dangling.
        CArgInfo *rec = reinterpret_cast<CArgInfo *>(pending.get());
        if (c != Py_None && PyObject_TypeCheck(c, &CFunctionParameterDef_TypeObj)) {
            const ParamTable *t = TableOf<ParamTable>(AsNode(c));
            PyRtRef nested(t->GetNestedListNode(AsNode(c)));
            if (!nested) return nullptr;
            if (nested.get() != Py_None) {
                // The inner list goes straight into the result and the pending record stays
                // untouched, so the comma after it adds nothing: `(a, b), c` gives [[a, b], c].
                PyRtRef sub(GetDefiningArgInfoList(nested.get()));
                if (!sub || PyList_Append(result.get(), sub.get()) < 0) return nullptr;
                continue;
            }
            PyRtRef name(t->GetName(AsNode(c)));
            if (!name || SetRecordNode(&rec->name, name.get()) < 0) return nullptr;
            PyRtRef type_expr(t->GetTypeExpr(AsNode(c)));
            if (!type_expr || SetRecordNode(&rec->type_expr, type_expr.get()) < 0) return nullptr;
            continue;
        }
        bool failed;
        // A null text is a valid answer here, so failure is reported through the separate flag.
        PyObject *text = TextOf(c, &failed);
        if (failed) return nullptr;
        if (TextIs(text, ",")) {
            if (HasNameOrPrefix(pending.get()) && PyList_Append(result.get(), pending.get()) < 0)
                return nullptr;
            pending.reset(reinterpret_cast<PyObject *>(NewArgInfo()));
            if (!pending) return nullptr;
            // Without this reset the next parameter's name would be stored as a value or an
            // annotation.
            equals = colon = false;
        } else if (TextIs(text, "*") || TextIs(text, "**")) {
            if (SetRecordText(&rec->prefix, text) < 0) return nullptr;
        } else if (TextIs(text, "=")) {
            equals = true;
        } else if (TextIs(text, ":")) {
            colon = true;
        } else if (TextIs(text, "/")) {
        } else if (equals) {
            // Tested before `colon` because both flags can be set: in a flat `a: int = 1`, `int`
            // arrives with only colon set and 1 with both.
            if (SetRecordNode(&rec->value, c) < 0) return nullptr;
        } else if (colon) {
            if (SetRecordNode(&rec->type_expr, c) < 0) return nullptr;
        } else if (PyObject_TypeCheck(c, CNameLiteral_T)) {
            // Reached only with both flags off, so the `b` of `a=b` cannot overwrite the name.
            if (SetRecordNode(&rec->name, c) < 0) return nullptr;
        } else if (!TextIs(text, "(") && !TextIs(text, ")") && PyRt_AssertionsEnabled()) {
            // Parentheses are passed over. Another unexpected child raises only while assertions
            // are enabled and is otherwise ignored.
            PyRtRef msg(PyUnicode_FromFormat("Text is not ( or ): text = %R, type(child) = %R",
                                             text ? text : Py_None,
                                             reinterpret_cast<PyObject *>(Py_TYPE(c))));
            if (msg) PyErr_SetObject(PyExc_AssertionError, msg.get());
            return nullptr;
        }
    }
    // The last parameter has no comma to close it. After a trailing comma the pending record is
    // untouched and is not added.
    if (HasNameOrPrefix(pending.get()) && PyList_Append(result.get(), pending.get()) < 0)
        return nullptr;
    return result.release();
}

PyObject *GetDefiningArgInfoList(PyObject *node) {
    // Nested tuple parameters come back into this function, so the depth is bounded here.
    PyRtRecursionGuard guard(" while listing parameters");
    if (!guard.ok()) return nullptr;
    PyRtRef replaced;
    if (node != Py_None && PyObject_TypeCheck(node, &CParametersNode_TypeObj)) {
        Py_ssize_t n;
        if (ChildCount(AsNode(node), &n) < 0) return nullptr;
        // Two children are just "(" and ")", an empty parameter list; otherwise child 1 is what
        // stands between them.
        if (n == 2) return PyList_New(0);
        replaced.reset(ChildAs(AsNode(node), 1, CNode_T));
        if (!replaced) return nullptr;
        // `replaced` owns the node from here on, while `node` only borrows it.
        node = replaced.get();
    }
    if (node != Py_None && PyObject_TypeCheck(node, &CDefiningArglistNode_TypeObj))
        return ScanArglist(AsNode(node));
    if (node != Py_None && PyObject_TypeCheck(node, &CFunctionParameterDef_TypeObj)) {
        CNode *param = AsNode(node);
        PyRtRef nested(TableOf<ParamTable>(param)->GetNestedListNode(param));
        if (!nested) return nullptr;
        // The nested list becomes one element of the outer one: a sole parameter `(a, b)` gives
        // [[a, b]].
        if (nested.get() != Py_None) return ListOfOne(GetDefiningArgInfoList(nested.get()));
        return ListOfOne(RecordOfParameter(param));
    }
    if (PyRt_AssertionsEnabled() && !PyObject_TypeCheck(node, CNameLiteral_T)) {
        // None has no fText to report, so it gets the attribute error in place of the assertion.
        if (node == Py_None) return RaiseNoneAttribute("fText"), nullptr;
        PyObject *text = AsNode(node)->fText;
        RaiseAssertionWith(PyTuple_Pack(2, node, text ? text : Py_None));
        return nullptr;
    }
    // A bare name, as in `lambda x: x`, gives a list with one record. With assertions disabled
    // other nodes also end up here and are stored as the name.
    PyRtRef rec(reinterpret_cast<PyObject *>(NewArgInfo()));
    if (!rec || SetRecordNode(&reinterpret_cast<CArgInfo *>(rec.get())->name, node) < 0)
        return nullptr;
    return ListOfOne(rec.release());
}

static PyObject *py_GetDefiningArgInfoList(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], CNode_T, true, "node", false)) return nullptr;
    return GetDefiningArgInfoList(argv[0]);
}

PyRtFunctionDef kParamFunctions[] = {
    PYRT_FUNC("GetDefiningArgInfoList", "node", py_GetDefiningArgInfoList,
              "GetDefiningArgInfoList(node)\n--\n\n Get arg info list from a node that defines "
              "args, i.e. def(<arg-list>) or lambda <arg-list> "),
    PYRT_FUNC_END};

}  // namespace duvadera::treeinspect::impl
