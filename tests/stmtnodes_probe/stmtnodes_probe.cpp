// Test-only client of the statement nodes of duvadera.treeinspect: binds the
// statement classes the way later modules do (kBinding and
// kStatementBinding), calls their method-table slots natively (the
// table-only operations among them), reads the records through the header's
// checked readers, and writes node fields directly so that tests can build
// the trees the hand parser builds, and hostile ones.
#include "duvadera/treeinspect.h"

#include <cstring>

namespace {

namespace ti = duvadera::treeinspect;
using ti::CNode;

PyObject *gArgInfoType = nullptr;  // the record classes, kept for the process
PyObject *gAsNameType = nullptr;

bool IsNode(PyObject *o) {
    return PyObject_TypeCheck(o, ti::CNode_Type);
}

// SetFields(node, children, text, context): stores the three fields as they
// are (children a list or None), the way the factory and the hand parser do.
PyObject *py_SetFields(PyObject *, PyObject *const *argv) {
    if (!IsNode(argv[0])) return PyErr_Format(PyExc_TypeError, "not a node");
    if (argv[1] != Py_None && !PyList_CheckExact(argv[1]))
        return PyErr_Format(PyExc_TypeError, "children must be a list or None");
    CNode *n = reinterpret_cast<CNode *>(argv[0]);
    Py_SETREF(n->fChildren, Py_NewRef(argv[1]));
    Py_SETREF(n->fText, Py_NewRef(argv[2]));
    Py_SETREF(n->fContext, Py_NewRef(argv[3]));
    Py_RETURN_NONE;
}

PyObject *Truth(int r) {
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

// The instance test of the bound class `name`, with its table.
template <typename Table>
const Table *Bound(PyObject *o, PyTypeObject *type, const Table *vtab) {
    if (!PyObject_TypeCheck(o, type) || !vtab) {
        PyErr_Format(PyExc_TypeError, "not a %s", type->tp_name);
        return nullptr;
    }
    return reinterpret_cast<const Table *>(reinterpret_cast<CNode *>(o)->vtab);
}

#define PROBE_SLOT0(Class, Slot)                                                      \
    if (std::strcmp(cls, #Class) == 0 && std::strcmp(slot, #Slot) == 0) {             \
        const ti::Class##_Table *t = Bound(node, ti::Class##_Type, ti::Class##_vtab); \
        return t ? PROBE_WRAP(t->Slot(n)) : nullptr;                                  \
    }

// Slot(cls, slot, node[, arg]): calls the slot of the class's table.
PyObject *py_Slot(PyObject *, PyObject *const *argv) {
    const char *cls = PyUnicode_AsUTF8(argv[0]);
    const char *slot = cls ? PyUnicode_AsUTF8(argv[1]) : nullptr;
    if (!slot) return nullptr;
    PyObject *node = argv[2];
    CNode *n = reinterpret_cast<CNode *>(node);
#define PROBE_WRAP(x) (x)
    PROBE_SLOT0(CSingleUsedArgumentNode, GetPrefix)
    PROBE_SLOT0(CSingleUsedArgumentNode, GetName)
    PROBE_SLOT0(CSingleUsedArgumentNode, GetValue)
    PROBE_SLOT0(CSingleUsedArgumentNode, GetNameAssigned)
    PROBE_SLOT0(CSingleUsedArgumentNode, GetNamedRightHandExpression)
    PROBE_SLOT0(CFunctionParameterDef, GetNestedListNode)
    PROBE_SLOT0(CFunctionParameterDef, GetName)
    PROBE_SLOT0(CFunctionParameterDef, GetTypeExpr)
    PROBE_SLOT0(CClassdefStmt, GetClassName)
    PROBE_SLOT0(CClassdefStmt, GetBaseClassList)
    PROBE_SLOT0(CFuncdefStmt, GetFunctionName)
    PROBE_SLOT0(CFuncdefStmt, GetParameters)
    PROBE_SLOT0(CFuncdefStmt, GetReturnType)
    PROBE_SLOT0(CFuncdefStmt, GetSuite)
    PROBE_SLOT0(CIfStmt, GetTestExpression)
    PROBE_SLOT0(CMatchStmt, GetTestExpression)
    PROBE_SLOT0(CCaseStmt, GetPattern)
    PROBE_SLOT0(CCaseStmt, GetGuard)
    PROBE_SLOT0(CCaseStmt, GetBody)
    PROBE_SLOT0(CDelStmt, GetExpressions)
    PROBE_SLOT0(CSingleDecorator, GetDottedName)
    PROBE_SLOT0(CSingleDecorator, GetUsedArgList)
    PROBE_SLOT0(CGlobalStmt, GetUtf8NameList)
    PROBE_SLOT0(CNonlocalStmt, GetUtf8NameList)
    PROBE_SLOT0(CForStmt, GetTarget)
    PROBE_SLOT0(CForStmt, GetInExpression)
    PROBE_SLOT0(CForStmt, GetBody)
    PROBE_SLOT0(CForStmt, GetElseBody)
    PROBE_SLOT0(CWithStmt, GetWithItems)
    PROBE_SLOT0(CWithItem, GetExpression)
    PROBE_SLOT0(CWithItem, GetTarget)
    PROBE_SLOT0(CExceptClause, GetExceptionType)
    PROBE_SLOT0(CExceptClause, GetTarget)
    PROBE_SLOT0(CExprStmt, GetAnnotatedAssignNode)
    PROBE_SLOT0(CExprStmt, GetInitialTestExpr)
    PROBE_SLOT0(CAnnotatedAssignNode, GetTypeHintNode)
    PROBE_SLOT0(CAnnotatedAssignNode, GetPostEqualsTestExpr)
    PROBE_SLOT0(CReturnStmt, GetValue)
#undef PROBE_WRAP
#define PROBE_WRAP(x) Truth(x)
    PROBE_SLOT0(CSingleUsedArgumentNode, IsUnparenthesizedGenExpr)
#undef PROBE_WRAP
    if (std::strcmp(cls, "CExprStmt") == 0 && std::strcmp(slot, "GetEqualCount") == 0) {
        const ti::CExprStmt_Table *t = Bound(node, ti::CExprStmt_Type, ti::CExprStmt_vtab);
        if (!t) return nullptr;
        Py_ssize_t c = t->GetEqualCount(n);
        return c < 0 ? nullptr : PyLong_FromSsize_t(c);
    }
    if (std::strcmp(cls, "CExprStmt") == 0 && std::strcmp(slot, "GetPostEqualsTestExpr") == 0) {
        const ti::CExprStmt_Table *t = Bound(node, ti::CExprStmt_Type, ti::CExprStmt_vtab);
        return t ? t->GetPostEqualsTestExpr(n, argv[3] ? argv[3] : Py_None) : nullptr;
    }
    return PyErr_Format(PyExc_LookupError, "no slot %s.%s", cls, slot);
}

// ArgInfo(rec): (prefix, name, value, type_expr) through the checked readers.
PyObject *py_ArgInfo(PyObject *, PyObject *const *argv) {
    if (reinterpret_cast<PyObject *>(Py_TYPE(argv[0])) != gArgInfoType)
        return PyErr_Format(PyExc_TypeError, "not a CArgInfo");
    ti::CArgInfo *r = reinterpret_cast<ti::CArgInfo *>(argv[0]);
    PyObject *prefix = ti::StmtRecordText(r->prefix);
    PyObject *name = prefix ? ti::StmtRecordNode(r->name) : nullptr;
    PyObject *value = name ? ti::StmtRecordNode(r->value) : nullptr;
    PyObject *type_expr = value ? ti::StmtRecordNode(r->type_expr) : nullptr;
    return type_expr ? PyTuple_Pack(4, prefix, name, value, type_expr) : nullptr;
}

// AsName(rec): (module_name, as_name) through the checked readers.
PyObject *py_AsName(PyObject *, PyObject *const *argv) {
    if (reinterpret_cast<PyObject *>(Py_TYPE(argv[0])) != gAsNameType)
        return PyErr_Format(PyExc_TypeError, "not a CAsName");
    ti::CAsName *r = reinterpret_cast<ti::CAsName *>(argv[0]);
    PyObject *module = ti::StmtRecordText(r->module_name);
    PyObject *as = module ? ti::StmtRecordText(r->as_name) : nullptr;
    return as ? PyTuple_Pack(2, module, as) : nullptr;
}

// RecordLists(sizes): for each size k a new list of k new CArgInfo records
// with every field None, made as the list functions make theirs: the
// allocation any builder of those lists pays, for the benchmark's floor.
PyObject *py_RecordLists(PyObject *, PyObject *const *argv) {
    PyRtRef sizes(PySequence_Fast(argv[0], "sizes must be a sequence"));
    if (!sizes) return nullptr;
    PyTypeObject *type = reinterpret_cast<PyTypeObject *>(gArgInfoType);
    Py_ssize_t n = PySequence_Fast_GET_SIZE(sizes.get());
    PyRtRef out(PyList_New(n));
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_ssize_t k = PyLong_AsSsize_t(PySequence_Fast_GET_ITEM(sizes.get(), i));
        if (k < 0) return PyErr_Occurred() ? nullptr : PyErr_Format(PyExc_ValueError, "size < 0");
        PyObject *list = PyList_New(k);
        if (!list) return nullptr;
        PyList_SET_ITEM(out.get(), i, list);
        for (Py_ssize_t j = 0; j < k; ++j) {
            PyObject *o = type->tp_alloc(type, 0);
            if (!o) return nullptr;
            ti::CArgInfo *r = reinterpret_cast<ti::CArgInfo *>(o);
            r->name = Py_NewRef(Py_None);
            r->value = Py_NewRef(Py_None);
            r->prefix = Py_NewRef(Py_None);
            r->type_expr = Py_NewRef(Py_None);
            PyList_SET_ITEM(list, j, o);
        }
    }
    return out.release();
}

// The texts of the children and grandchildren of a node, read natively: the
// memory any reader of an argument or parameter list touches.
Py_ssize_t TouchLevels(PyObject *o, int levels) {
    if (!IsNode(o)) return 0;
    CNode *n = reinterpret_cast<CNode *>(o);
    Py_ssize_t seen = n->fText != Py_None ? PyUnicode_GET_LENGTH(n->fText) : 0;
    if (levels == 0 || !PyList_Check(n->fChildren)) return seen;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(n->fChildren); ++i)
        seen += TouchLevels(PyList_GET_ITEM(n->fChildren, i), levels - 1);
    return seen;
}

// TouchTrees(nodes): TouchLevels(node, 2) for each node; the sum.
PyObject *py_TouchTrees(PyObject *, PyObject *const *argv) {
    PyRtRef nodes(PySequence_Fast(argv[0], "nodes must be a sequence"));
    if (!nodes) return nullptr;
    Py_ssize_t seen = 0;
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(nodes.get()); ++i)
        seen += TouchLevels(PySequence_Fast_GET_ITEM(nodes.get(), i), 2);
    return PyLong_FromSsize_t(seen);
}

PyRtFunctionDef kFuncs[] = {
    PYRT_FUNC("SetFields", "node, children, text, context", py_SetFields, nullptr),
    PYRT_FUNC("Slot", "cls, slot, node, arg=None", py_Slot, nullptr),
    PYRT_FUNC("ArgInfo", "rec", py_ArgInfo, nullptr),
    PYRT_FUNC("AsName", "rec", py_AsName, nullptr),
    PYRT_FUNC("RecordLists", "sizes", py_RecordLists, nullptr),
    PYRT_FUNC("TouchTrees", "nodes", py_TouchTrees, nullptr),
    PYRT_FUNC_END};

int probe_exec(PyObject *m) {
    static const PyRtModuleImport kBindings[] = {ti::kBinding, ti::kStatementBinding,
                                                 PYRT_BINDING_END};
    if (PyRt_BindModules(kBindings) < 0) return -1;
    PyRtRef ti_mod(PyRt_ImportModule("duvadera.treeinspect"));
    if (!ti_mod) return -1;
    gArgInfoType = PyObject_GetAttrString(ti_mod.get(), "CArgInfo");
    gAsNameType = gArgInfoType ? PyObject_GetAttrString(ti_mod.get(), "CAsName") : nullptr;
    if (!gAsNameType) return -1;
    return PyRt_AddFunctions(m, kFuncs);
}

}  // namespace

PYRT_MODULE(stmtnodes_probe, "stmtnodes_probe", "Test client of the statement nodes.", probe_exec)
