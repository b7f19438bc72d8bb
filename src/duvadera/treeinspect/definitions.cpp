// Class and function definitions: their names, base-class arguments,
// parameters, return annotation and body, by child position.
#include "duvadera/treeinspect/stmtnodes.h"

namespace duvadera::treeinspect::impl {

using ClassTable = CClassdefStmt_Table;
using FuncTable = CFuncdefStmt_Table;

// Answers questions about class and function definitions by looking at fixed child positions and
// comparing the punctuation there. The getters sit in kClassTable and kFuncTable behind the
// inherited node slots, and the method arrays expose them to Python.
static PyObject *Class_GetClassName(CNode *self) {
    return GetChildText(self, 1);
}

// The fText of child `i` (converted to CNode; a None child raises) compared
// with `text`: 1, 0 or -1.
static int ChildFieldTextIs(CNode *self, Py_ssize_t i, const char *text) {
    PyRtRef c(ChildAs(self, i, CNode_T));
    if (!c) return -1;
    bool failed;
    PyObject *t = TextOf(c.get(), &failed);
    return failed ? -1 : TextIs(t, text) ? 1 : 0;
}

// "class C:" has ":" at child 2 and "class C():" has ")" at child 3; both give an empty list. Only
// "class C(A):" reaches GetUsedArgInfoList.
static PyObject *Class_GetBaseClassList(CNode *self) {
    Py_ssize_t n;
    if (ChildCount(self, &n) < 0) return nullptr;
    if (n <= 3) return PyList_New(0);
    int open = ChildFieldTextIs(self, 2, "(");
    if (open <= 0) return open < 0 ? nullptr : PyList_New(0);
    PyRtRef args(ChildAs(self, 3, CNode_T));
    if (!args) return nullptr;
    bool failed;
    PyObject *t = TextOf(args.get(), &failed);
    if (failed) return nullptr;
    if (TextIs(t, ")")) return PyList_New(0);
    return GetUsedArgInfoList(args.get());
}

// Initialised by position: the base table comes first, then the getters in the order the table
// type declares them.
static const ClassTable kClassTable = {kCNodeTable, Class_GetClassName, Class_GetBaseClassList};

static PyObject *Func_GetFunctionName(CNode *self) {
    return ChildText(self, 1);
}
static PyObject *Func_GetParameters(CNode *self) {
    return ChildAs(self, 2, &CParametersNode_TypeObj);
}
// In "def f() -> int:" child 3 is "->" and child 4 the annotation; without the arrow child 3 is
// ":", and the result is None.
static PyObject *Func_GetReturnType(CNode *self) {
    int arrow = TextMatches(ChildText(self, 3), "->");
    if (arrow < 0) return nullptr;
    Py_ssize_t n = _GetChildCount(self);
    if (!arrow || n < 5) Py_RETURN_NONE;
    return ChildAs(self, 4, CExpression_T);
}
static PyObject *Func_GetSuite(CNode *self) {
    if (_GetChildCount(self) == 0) Py_RETURN_NONE;
    // Counted from the end because an annotation moves the body: it is child 4 in "def f(): ..."
    // and child 6 with "-> int".
    return ChildAs(self, -1, CNode_T);
}

static const FuncTable kFuncTable = {kCNodeTable, Func_GetFunctionName, Func_GetParameters,
                                     Func_GetReturnType, Func_GetSuite};

static PyRtFunctionDef kClassMethods[] = {
    PYRT_FUNC("GetClassName", "", TI_VISIBLE(ClassTable, GetClassName), nullptr),
    PYRT_FUNC("GetBaseClassList", "", TI_VISIBLE(ClassTable, GetBaseClassList), nullptr),
    PYRT_FUNC_END};
// GetFunctionName is not listed here; it is filled in only as a slot of kFuncTable.
static PyRtFunctionDef kFuncMethods[] = {
    PYRT_FUNC("GetParameters", "", TI_VISIBLE(FuncTable, GetParameters), nullptr),
    PYRT_FUNC("GetReturnType", "", TI_VISIBLE(FuncTable, GetReturnType), nullptr),
    PYRT_FUNC("GetSuite", "", TI_VISIBLE(FuncTable, GetSuite), nullptr), PYRT_FUNC_END};

TREEINSPECT_NODE_CLASS(CClassdefStmt, CStmt, &kClassTable, &CClassdefStmt_Table_desc, kClassMethods,
                       Py_TPFLAGS_BASETYPE, nullptr)
TREEINSPECT_NODE_CLASS(CFuncdefStmt, CStmt, &kFuncTable, &CFuncdefStmt_Table_desc, kFuncMethods,
                       Py_TPFLAGS_BASETYPE, nullptr)

}  // namespace duvadera::treeinspect::impl
