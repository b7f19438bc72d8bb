// Test-only client of duvadera.treeinspect: binds it through its interface
// header (the rows later analysis modules list), derives FactoryConverter
// from optpgen's NodeConverter so that a parser builds typed nodes, and
// calls one method-table slot per function.
#include "duvadera/treeinspect.h"
#include "optpgen/optpgen.h"

namespace {

namespace ti = duvadera::treeinspect;
using namespace duvadera::optpgen;

// ExpandSeqLiteral is module-internal: bound by name for the tests only.
using ExpandSeqLiteral_fn = PyObject *(PyObject *node);
// Stays null until Exec imports the entry. The row below holds the address of this pointer, which
// is where the import stores the function. The signature text there repeats the alias above, so
// change both together.
ExpandSeqLiteral_fn *ExpandSeqLiteral = nullptr;
const PyRtImport kInternalEntries[] = {
    PyRtImport{"ExpandSeqLiteral", "PyObject * (PyObject * node)",
               reinterpret_cast<void **>(&ExpandSeqLiteral)},
    PYRT_IMPORT_END};

// CLambdaExpr's operations are reached through its table only; the probe
// binds the class with the table as the module declares it.
using duvadera::treeinspect::CExpression_Table;
using duvadera::treeinspect::CExpression_Table_desc;
using duvadera::treeinspect::CNode;
// Slots that CLambdaExpr adds after the inherited expression slots. A slot is reached by its
// position in the struct, so order and signatures here must match the table the module itself
// builds.
#define CLAMBDAEXPR_SLOTS(X)                                           \
    X(GetArgumentsNode, PyObject *, (CNode * self, int skip_dispatch)) \
    X(GetBodyExpr, PyObject *, (CNode * self, int skip_dispatch))
PYRT_METHOD_TABLE_EXTENDS(CLambdaExpr_Table, CExpression_Table, CLAMBDAEXPR_SLOTS)
PyTypeObject *CLambdaExpr_Type = nullptr;
const CLambdaExpr_Table *CLambdaExpr_vtab = nullptr;
// Instances are described with the CNode struct, since the probe needs no lambda fields of its
// own, only the extended table.
const PyRtClassImport kLambdaClass[] = {PYRT_CLASS_IMPORT("CLambdaExpr", CNode, CLambdaExpr_Table,
                                                          &CLambdaExpr_Type, &CLambdaExpr_vtab),
                                        PYRT_CLASS_IMPORT_END};

// Gate for the functions that take a factory: returns the argument retyped and still borrowed, or
// null with the conversion error set. Subclasses of CNodeFactory are accepted.
ti::CNodeFactory *AsFactory(PyObject *o) {
    if (!PyObject_TypeCheck(o, ti::CNodeFactory_Type)) {
        PyRt_RaiseCannotConvert(o, ti::CNodeFactory_Type);
        return nullptr;
    }
    return reinterpret_cast<ti::CNodeFactory *>(o);
}

// ---------------------------------------------------------------------------
// FactoryConverter(factory): slot 0 is the factory's ConvertSingleNode.

struct FactoryConverter {
    // Has to stay the first member: a NodeConverter pointer to this object and a FactoryConverter
    // pointer must be the same address for the casts below to hold.
    NodeConverter base;
    // Owned reference, set by FactoryConverter_Init and readable but not writable from Python.
    PyObject *fFactory;  // CNodeFactory
};

// Called through the converter's table with raw node data. A Python subclass's convert gets the
// call if there is one; otherwise the factory builds the node. An error during the lookup returns
// nullptr at once.
PyObject *FactoryConverter_convert(NodeConverter *self, PyObject *arg, int type, PyObject *value,
                                   PyObject *context, PyObject *children) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "convert", PYRT_HIDDEN_SLOT, return nullptr);
    if (ov) return PyRt_CallOverride(ov, "(OiOOO)", arg, type, value, context, children);
    // None when made without __init__, or once the collector cleared it.
    ti::CNodeFactory *f = AsFactory(reinterpret_cast<FactoryConverter *>(self)->fFactory);
    // arg is not forwarded: ConvertSingleNode takes only the type, value, context and children,
    // whereas an override receives all five.
    return f ? f->vtab->ConvertSingleNode(f, type, value, context, children) : nullptr;
}

const NodeConverter_Table kFactoryConverterTable = {FactoryConverter_convert};

// Checks the factory before touching the field, so a failed second __init__ leaves the earlier
// factory in place.
int FactoryConverter_Init(PyObject *self, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 1, "factory");
    PyObject *a[1];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0 || !AsFactory(a[0])) return -1;
    // Py_SETREF stores the new reference before releasing the old one, so code run by that release
    // never sees a dangling field.
    Py_SETREF(reinterpret_cast<FactoryConverter *>(self)->fFactory, Py_NewRef(a[0]));
    return 0;
}

const PyRtField kFactoryConverterFields[] = {
    PYRT_FIELD(FactoryConverter, fFactory, PYRT_F_OBJECT, PYRT_F_READONLY), PYRT_FIELDS_END};

PyTypeObject FactoryConverterType = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
// The table pointer sits where NodeConverter keeps its own, so calls made through the base type
// land in kFactoryConverterTable. BASETYPE permits Python subclasses, which is what makes the
// override lookup in FactoryConverter_convert matter. The initializer is not listed here; Exec
// sets it.
PyRtClassDef kFactoryConverterClass = {
    .name = "FactoryConverter",
    .size = sizeof(FactoryConverter),
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &NodeConverter_Type,
    .vtab_offset = offsetof(NodeConverter, vtab),
    .table = &kFactoryConverterTable,
    .table_desc = &NodeConverter_Table_desc,
    .fields = kFactoryConverterFields,
    .slots = PYRT_CLASS_SLOTS(kFactoryConverterClass),
};

// ---------------------------------------------------------------------------
// One slot call each.

PyObject *py_RecursiveConvert(PyObject *, PyObject *const *argv) {
    ti::CNodeFactory *f = AsFactory(argv[0]);
    return f ? f->vtab->RecursiveConvert(f, argv[1]) : nullptr;
}

PyObject *py_ConvertSingleNode(PyObject *, PyObject *const *argv) {
    ti::CNodeFactory *f = AsFactory(argv[0]);
    int type;
    // The type is converted only once the factory is known to be good, so at most one error is
    // raised.
    if (!f || PyRt_IntAsInt(argv[1], &type) < 0) return nullptr;
    return f->vtab->ConvertSingleNode(f, type, argv[2], argv[3], argv[4]);
}

PyObject *py_NewNode(PyObject *, PyObject *const *argv) {
    ti::CNodeFactory *f = AsFactory(argv[0]);
    int type;
    if (!f || PyRt_IntAsInt(argv[2], &type) < 0) return nullptr;
    // None is a valid class info here and goes through to the slot unchanged; any other object
    // must be a CNodeClassInfo. The comma expression raises the error and then yields nullptr as
    // the return value.
    if (argv[1] != Py_None && !PyObject_TypeCheck(argv[1], ti::CNodeClassInfo_Type))
        return PyRt_RaiseCannotConvert(argv[1], ti::CNodeClassInfo_Type), nullptr;
    return f->vtab->NewNode(f, argv[1], type, argv[3], argv[4], argv[5]);
}

PyObject *py_NewKeywordNode(PyObject *, PyObject *const *argv) {
    ti::CNodeFactory *f = AsFactory(argv[0]);
    return f ? f->vtab->NewKeywordNode(f, argv[1], argv[2]) : nullptr;
}

PyObject *py_NewNameNode(PyObject *, PyObject *const *argv) {
    ti::CNodeFactory *f = AsFactory(argv[0]);
    return f ? f->vtab->NewNameNode(f, argv[1], argv[2]) : nullptr;
}

PyObject *py_CreateOperatorNode(PyObject *, PyObject *const *argv) {
    ti::CNodeFactory *f = AsFactory(argv[0]);
    return f ? f->vtab->CreateOperatorNode(f, argv[1], argv[2]) : nullptr;
}

PyObject *py_DiscardNodes(PyObject *, PyObject *const *argv) {
    ti::CNodeFactory *f = AsFactory(argv[0]);
    if (!f) return nullptr;
    // The slot takes a typed CNode pointer, so the check has to come before the cast. Unlike the
    // class info in py_NewNode, None is not accepted.
    if (!PyObject_TypeCheck(argv[1], ti::CNode_Type))
        return PyRt_RaiseCannotConvert(argv[1], ti::CNode_Type), nullptr;
    return f->vtab->DiscardNodes(f, reinterpret_cast<ti::CNode *>(argv[1]));
}

PyObject *py_ConverterTextForNode(PyObject *, PyObject *const *argv) {
    if (!PyObject_TypeCheck(argv[0], ti::CNodeToTextConverter_Type))
        return PyRt_RaiseCannotConvert(argv[0], ti::CNodeToTextConverter_Type), nullptr;
    // The flags follow conv and node in argv, so flags[0] comes from argv[2] and flags[2] from
    // argv[4]. A truth test can raise, in which case the converter is not called.
    int flags[3];
    for (int i = 0; i < 3; ++i)
        if (PyRt_AsTruth(argv[2 + i], &flags[i]) < 0) return nullptr;
    auto *conv = reinterpret_cast<ti::CNodeToTextConverter *>(argv[0]);
    return conv->vtab->TextForNode(conv, argv[1], flags[0], flags[1], flags[2], 0);
}

PyObject *py_ExpandSeqLiteral(PyObject *, PyObject *const *argv) {
    // The entry is declared with a plain object parameter, so None may be passed to it as well as
    // a node.
    if (argv[0] != Py_None && !PyObject_TypeCheck(argv[0], ti::CNode_Type))
        return PyRt_RaiseCannotConvert(argv[0], ti::CNode_Type), nullptr;
    return ExpandSeqLiteral(argv[0]);
}

PyObject *py_IsTupleLiteralNodeEntry(PyObject *, PyObject *const *argv) {
    if (!PyObject_TypeCheck(argv[0], ti::CNode_Type))
        return PyRt_RaiseCannotConvert(argv[0], ti::CNode_Type), nullptr;
    int r = ti::IsTupleLiteralNode(reinterpret_cast<ti::CNode *>(argv[0]), 0);
    // -2 is the error value; other results are returned as ints, not as bools, so tests see the
    // exact number.
    return r == -2 ? nullptr : PyLong_FromLong(r);
}

// LambdaParts(node): (GetArgumentsNode, GetBodyExpr) through the node's table.
PyObject *py_LambdaParts(PyObject *, PyObject *const *argv) {
    // The cast of the table below is valid only for lambda nodes, because other expression tables
    // need not have the two extra slots.
    if (!PyObject_TypeCheck(argv[0], CLambdaExpr_Type))
        return PyRt_RaiseCannotConvert(argv[0], CLambdaExpr_Type), nullptr;
    CNode *node = reinterpret_cast<CNode *>(argv[0]);
    auto *table = reinterpret_cast<const CLambdaExpr_Table *>(node->vtab);
    // PyRtRef owns each result, so args is released if fetching the body fails. The 0 leaves
    // skip_dispatch off for both calls.
    PyRtRef args(table->GetArgumentsNode(node, 0));
    if (!args) return nullptr;
    PyRtRef body(table->GetBodyExpr(node, 0));
    if (!body) return nullptr;
    // PyTuple_Pack takes its own references, so the two held here can be dropped on return.
    return PyTuple_Pack(2, args.get(), body.get());
}

// The inline slots 1 and 3, compiled in here.
PyObject *py_InlineChildCount(PyObject *, PyObject *const *argv) {
    if (!PyObject_TypeCheck(argv[0], ti::CNode_Type))
        return PyRt_RaiseCannotConvert(argv[0], ti::CNode_Type), nullptr;
    return PyLong_FromSsize_t(ti::_GetChildCount(reinterpret_cast<ti::CNode *>(argv[0])));
}

PyObject *py_InlineChildText(PyObject *, PyObject *const *argv) {
    Py_ssize_t i;
    if (!PyObject_TypeCheck(argv[0], ti::CNode_Type))
        return PyRt_RaiseCannotConvert(argv[0], ti::CNode_Type), nullptr;
    // The index is converted but not range checked here; it goes to _GetChildText as given.
    if (PyRt_IndexAsSsize(argv[1], &i) < 0) return nullptr;
    return ti::_GetChildText(reinterpret_cast<ti::CNode *>(argv[0]), i);
}

// The walkers' Walk through their method tables, as the analyzer calls it:
// a Python subclass's Walk is called instead.
PyObject *py_NodeWalkerWalk(PyObject *, PyObject *const *argv) {
    if (!PyObject_TypeCheck(argv[0], ti::CNodeWalker_Type))
        return PyRt_RaiseCannotConvert(argv[0], ti::CNodeWalker_Type), nullptr;
    auto *walker = reinterpret_cast<ti::CNodeWalker *>(argv[0]);
    // Walk reports through an int, so success is turned into None here and a negative value into
    // the pending exception.
    if (walker->vtab->Walk(walker, argv[1], argv[2], 0) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *py_DispatchWalkerWalk(PyObject *, PyObject *const *argv) {
    if (!PyObject_TypeCheck(argv[0], ti::CDispatchWalker_Type))
        return PyRt_RaiseCannotConvert(argv[0], ti::CDispatchWalker_Type), nullptr;
    auto *walker = reinterpret_cast<ti::CDispatchWalker *>(argv[0]);
    int first = PyObject_IsTrue(argv[3]);
    // The short circuit matters: if the truth test raised, Walk must not run with that exception
    // pending.
    if (first < 0 || walker->vtab->Walk(walker, argv[1], argv[2], first, 0) < 0) return nullptr;
    Py_RETURN_NONE;
}

// As none of these parameters has a default, the functions index argv without testing for null.
// The order of names in a row is the order of the argv entries.
PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("RecursiveConvert", "f, raw", py_RecursiveConvert, nullptr),
    PYRT_FUNC("ConvertSingleNode", "f, type, value, context, children", py_ConvertSingleNode,
              nullptr),
    PYRT_FUNC("NewNode", "f, cls_info, type, value, context, children", py_NewNode, nullptr),
    PYRT_FUNC("NewKeywordNode", "f, text, context", py_NewKeywordNode, nullptr),
    PYRT_FUNC("NewNameNode", "f, text, context", py_NewNameNode, nullptr),
    PYRT_FUNC("CreateOperatorNode", "f, text, context", py_CreateOperatorNode, nullptr),
    PYRT_FUNC("DiscardNodes", "f, node", py_DiscardNodes, nullptr),
    PYRT_FUNC("ConverterTextForNode",
              "conv, node, dotted_name_only, discard_simple_parens, literal_only",
              py_ConverterTextForNode, nullptr),
    PYRT_FUNC("ExpandSeqLiteral", "node", py_ExpandSeqLiteral, nullptr),
    PYRT_FUNC("IsTupleLiteralNodeEntry", "node", py_IsTupleLiteralNodeEntry, nullptr),
    PYRT_FUNC("LambdaParts", "node", py_LambdaParts, nullptr),
    PYRT_FUNC("InlineChildCount", "node", py_InlineChildCount, nullptr),
    PYRT_FUNC("InlineChildText", "node, child_i", py_InlineChildText, nullptr),
    PYRT_FUNC("NodeWalkerWalk", "walker, node, logical", py_NodeWalkerWalk, nullptr),
    PYRT_FUNC("DispatchWalkerWalk", "walker, node, logical, first_in_def", py_DispatchWalkerWalk,
              nullptr),
    PYRT_FUNC_END};

// The steps depend on each other: binding supplies the types that the class and the slot functions
// use, FactoryConverter is readied next, and the functions are published last. Any failure returns
// -1 with the later steps undone.
int Exec(PyObject *m) {
    // The fourth row is the probe's own and names the same module again, to reach CLambdaExpr. The
    // optpgen row brings in the NodeConverter that FactoryConverter derives from.
    static const PyRtModuleImport kBindings[] = {
        ti::kBinding,       ti::kFactoryBinding,
        ti::kWalkerBinding, {"duvadera.treeinspect", nullptr, kLambdaClass, nullptr},
        OPTPGEN_BINDING,    PYRT_BINDING_END};
    if (PyRt_BindModules(kBindings) < 0) return -1;
    PyRtRef mod(PyImport_ImportModule("duvadera.treeinspect"));
    if (!mod || PyRt_ImportEntries(mod.get(), kInternalEntries) < 0) return -1;
    // Must come before the class is readied, since that is when a type with an empty tp_init
    // inherits the one of its base.
    FactoryConverterType.tp_init = FactoryConverter_Init;
    if (PyRt_ReadyClass(m, &FactoryConverterType, &kFactoryConverterClass) < 0) return -1;
    if (ti::TreeInspect_AddHelperFunctions(m) < 0) return -1;
    return PyRt_AddFunctions(m, kFunctions);
}

}  // namespace

PYRT_MODULE(treeinspect_probe, "treeinspect_probe",
            "Test-only native client of duvadera.treeinspect.", Exec)
