// duvadera.treeinspect: initialisation. The import publishes the typed
// entries, makes the classes ready (a class after its base), binds the
// neighbours, then makes the constants and places the class attributes and
// module functions.
#include "duvadera/_quickops.h"
#include "duvadera/bytestore.h"
#include "duvadera/logicalstmt.h"
#include "duvadera/symboldata.h"
#include "duvadera/treeinspect/internal.h"
#include "duvadera/treeinspect/matchcase.h"
#include "duvadera/treeinspect/parser.h"
#include "duvadera/treeinspect/hintwalker.h"
#include "duvadera/utf8text.h"
#include "optpgen/optpgen.h"
#include "tarvbase/disposable.h"

namespace duvadera::treeinspect::impl {

// Builds the treeinspect extension module. TreeInspectExec runs a fixed chain of steps, and the
// first one to fail ends the import with -1. It exports entries, binds the engine, makes the
// classes ready, binds the other partners, imports Python modules and then places constants, class
// attributes and functions. The order matters: the analyzer classes need the engine's base class,
// the constants need symboldata, and class attributes are written into the dicts of ready types.
// The three globals here are filled on the way, and gModule also lets other files look up names in
// the module.
PyObject *gModule = nullptr;
// Null before the import, None while it runs, then the frozenset of "None", "True" and "False"
// that MakeConstants builds.
PyObject *gNamedLiterals = nullptr;
// Holds the same object as the module's kLiteralPrefix attribute; rebinding that attribute from
// Python does not change this pointer.
PyObject *gLiteralPrefix = nullptr;

// The module-internal entry a test probe reaches ExpandSeqLiteral through.
using ExpandSeqLiteral_fn = PyObject *(PyObject *node);
// The compiler does not compare this text with ExpandSeqLiteral_fn, so the two have to be edited
// together.
static constexpr const char kExpandSeqLiteralSig[] = "PyObject * (PyObject * node)";

// The inner static_cast makes the compiler check each function against its declared type;
// reinterpret_cast alone would accept a function whose signature has changed. The first row is
// written out because its published name differs from the function's.
static const PyRtExport kExports[] = {
    PyRtExport{
        "__FinishedWithNode", FinishedWithNodeAtDepth_sig,
        reinterpret_cast<void *>(static_cast<FinishedWithNodeAtDepth_fn *>(FinishedWithNodeImpl))},
    PYRT_EXPORT(duvadera::treeinspect, IsTupleLiteralNode, IsTupleLiteralNodeImpl),
    PyRtExport{"ExpandSeqLiteral", kExpandSeqLiteralSig,
               reinterpret_cast<void *>(static_cast<ExpandSeqLiteral_fn *>(ExpandSeqLiteral))},
    PYRT_EXPORT_END};

// ---------------------------------------------------------------------------
// Classes

struct ClassRow {
    PyTypeObject *type;
    PyRtClassDef *def;
};
// The row ends in its own comma, so rows stand side by side without separators and the macro can
// be handed to the class-list macros. TREEINSPECT_ROW(CNode) gives ClassRow{&CNode_TypeObj,
// &kCNodeClass} and a comma.
#define TREEINSPECT_ROW(Name) ClassRow{&Name##_TypeObj, &k##Name##Class},

// The order the classes are made ready in: the node core, then the
// remaining node classes grouped by base, then the converter. The parser's
// converter base CPGenAnalyzer joins after COperatorExpression, the walker
// and parser classes after CNodeToTextConverterImpl.
static const ClassRow kClassOrder[] = {
    TREEINSPECT_ROW(CNodeClassInfo)       // no base
    TREEINSPECT_ROW(CNode)                //
    TREEINSPECT_ROW(CExpression)          // base CNode
    TREEINSPECT_ROW(CAtom)                // base CExpression
    TREEINSPECT_ROW(COperatorExpression)  //
    TREEINSPECT_ROW(CPGenAnalyzer)        // base NodeConverter of the engine
    TREEINSPECT_ROW(CNodeToTextConverter) TREEINSPECT_ROW(CNodeFactory) TREEINSPECT_ROW(CStmt)
    // Base CNode.
    TREEINSPECT_STMT_CLASSES_BASE_CNODE(TREEINSPECT_ROW) TREEINSPECT_ROW(CBinaryOp)
        TREEINSPECT_ROW(CYieldArg) TREEINSPECT_ROW(CCompForNode) TREEINSPECT_ROW(CListmakerNode)
            TREEINSPECT_ROW(CTrailer)
    // Base CExpression.
    TREEINSPECT_ROW(CIfElseExpression) TREEINSPECT_ROW(CStarExpression) TREEINSPECT_ROW(CLambdaExpr)
        TREEINSPECT_ROW(CTestExpr) TREEINSPECT_ROW(CYieldExpr) TREEINSPECT_ROW(CTestListStarExpr)
            TREEINSPECT_ROW(CNameLiteral) TREEINSPECT_ROW(CKeywordLiteral)
                TREEINSPECT_ROW(CAtomExpr) TREEINSPECT_ROW(CPower) TREEINSPECT_ROW(CNumberLiteral)
                    TREEINSPECT_ROW(CStringLiteral) TREEINSPECT_ROW(CFactorExpr)
                        TREEINSPECT_ROW(CNamedExpr)
                            TREEINSPECT_STMT_CLASSES_BASE_CEXPRESSION(TREEINSPECT_ROW)
    // Base CStmt, then the pattern classes.
    TREEINSPECT_STMT_CLASSES_BASE_CSTMT(TREEINSPECT_ROW)
        TREEINSPECT_STMT_CLASSES_BASE_CPATTERNNODE(TREEINSPECT_ROW)
            TREEINSPECT_ROW(CNodeToTextConverterImpl)
    // The walkers.
    TREEINSPECT_ROW(CNodeWalker) TREEINSPECT_ROW(CDispatchWalker) TREEINSPECT_ROW(CTypeHintWalker)
    // The parser and the analyzer.
    TREEINSPECT_ROW(CMatchCaseStatementParser) TREEINSPECT_ROW(CPGenParserImpl)
        TREEINSPECT_ROW(CPGenAnalyzerImpl)};

static int ReadyClasses(PyObject *m) {
    // The Prepare calls all come before the loop because slots such as tp_init must be in place
    // when a class is made ready.
    PrepareNodeCoreClasses();
    PrepareFactoryClass();
    PrepareConverterClasses();
    PrepareParserClasses();
    PrepareWalkerClasses();
    PrepareTypeHintWalkerClass();
    // The table order matters here: CExpression must be ready before CAtom, which derives from it.
    // The first failure ends the import.
    for (const ClassRow &row : kClassOrder)
        if (PyRt_ReadyClass(m, row.type, row.def) < 0) return -1;
    // The module's own inline operations reach the classes through the same
    // pointers importers bind.
    CNodeClassInfo_Type = CNodeClassInfo_T;
    CNode_Type = CNode_T;
    CNode_vtab = &kCNodeTable;
    CExpression_Type = CExpression_T;
    CExpression_vtab = &kCExpressionTable;
    CAtom_Type = CAtom_T;
    // The compiler cannot check this cast, so the table type and the class named in each of these
    // assignments must belong together.
    CAtom_vtab = static_cast<const CAtom_Table *>(PyRt_GetMethodTable(CAtom_T));
    COperatorExpression_Type = COperatorExpression_T;
    COperatorExpression_vtab =
        static_cast<const COperatorExpression_Table *>(PyRt_GetMethodTable(COperatorExpression_T));
    CNodeToTextConverter_Type = CNodeToTextConverter_T;
    CNodeToTextConverter_vtab = static_cast<const CNodeToTextConverter_Table *>(
        PyRt_GetMethodTable(CNodeToTextConverter_T));
    CNodeWalker_Type = CNodeWalker_T;
    CNodeWalker_vtab = static_cast<const CNodeWalker_Table *>(PyRt_GetMethodTable(CNodeWalker_T));
    CDispatchWalker_Type = CDispatchWalker_T;
    CDispatchWalker_vtab =
        static_cast<const CDispatchWalker_Table *>(PyRt_GetMethodTable(CDispatchWalker_T));
    CNodeFactory_Type = CNodeFactory_T;
    CNodeFactory_vtab =
        static_cast<const CNodeFactory_Table *>(PyRt_GetMethodTable(CNodeFactory_T));
    return 0;
}

// ---------------------------------------------------------------------------
// Class attributes

// kSupportedRules: the grammar rule texts each class serves (only the name
// before the first ":" counts). Statement classes add their rows here.
struct RulesRow {
    PyTypeObject *type;
    const char *const *texts;  // null-terminated
};

// Holds only the terminator, so the loop in PlaceSupportedRules ends at once and the class gets an
// empty list.
static const char *const kNoRules[] = {nullptr};
static const char *const kIfElseRules[] = {"test: or_test ['if' or_test 'else' test] | lambdef",
                                           nullptr};
static const char *const kOperatorRules[] = {"or_test: and_test ('or' and_test)*",
                                             "and_test: not_test ('and' not_test)*",
                                             "not_test: 'not' not_test | comparison",
                                             "comparison: expr (comp_op expr)*",
                                             "expr: xor_expr ('|' xor_expr)*",
                                             "xor_expr: and_expr ('^' and_expr)*",
                                             "and_expr: shift_expr ('&' shift_expr)*",
                                             "shift_expr: arith_expr (('<<'|'>>') arith_expr)*",
                                             "arith_expr: term (('+'|'-') term)*",
                                             "term: factor (('*'|'/'|'%'|'//') factor)*",
                                             nullptr};
static const char *const kStarRules[] = {"star_expr: '*' expr", nullptr};
// Both texts have the same name before the colon, so for the lookup by name they count as one rule
// in two spellings.
static const char *const kYieldRules[] = {"yield_expr: 'yield' [testlist]",
                                          "yield_expr: 'yield' [yield_arg]", nullptr};
static const char *const kYieldArgRules[] = {"yield_arg: 'from' test | testlist", nullptr};
// The last rule is one text split over two adjacent literals. A comma between them would turn its
// tail into a rule of its own.
static const char *const kListRules[] = {
    "exprlist: expr (',' expr)* [',']",
    "testlist: test (',' test)* [',']",
    "testlist_star_expr: (test|star_expr) (',' (test|star_expr))* [',']",
    "testlist_comp: test ( comp_for | (',' test)* [','] )",
    "testlist_comp: (namedexpr_test|star_expr) ( comp_for | (',' (namedexpr_test|star_expr))* "
    "[','] )",
    nullptr};
static const char *const kListmakerRules[] = {"listmaker: test ( list_for | (',' test)* [','] )",
                                              nullptr};
static const char *const kAtomExprRules[] = {"atom_expr: [AWAIT] atom trailer*", nullptr};
static const char *const kPowerRules[] = {"power: atom trailer* ['**' factor]",
                                          "power: atom_expr ['**' factor]", nullptr};
static const char *const kNamedExprRules[] = {"namedexpr_test: test [':=' test]", nullptr};

// A class without a row gets no attribute from this table, and reading kSupportedRules on it goes
// on to its bases.
static const RulesRow kRules[] = {
    {&CNode_TypeObj, kNoRules},
    {&CExpression_TypeObj, kNoRules},
    {&CIfElseExpression_TypeObj, kIfElseRules},
    {&COperatorExpression_TypeObj, kOperatorRules},
    {&CStarExpression_TypeObj, kStarRules},
    {&CYieldExpr_TypeObj, kYieldRules},
    {&CYieldArg_TypeObj, kYieldArgRules},
    {&CTestListStarExpr_TypeObj, kListRules},
    {&CListmakerNode_TypeObj, kListmakerRules},
    {&CAtomExpr_TypeObj, kAtomExprRules},
    {&CPower_TypeObj, kPowerRules},
    {&CNamedExpr_TypeObj, kNamedExprRules},
};

static int SetClassAttribute(PyTypeObject *type, const char *name, PyObject *value) {
    // Python refuses ordinary attribute assignment on static types such as these, so the value
    // goes straight into the type's dict, which exists only once the class is ready.
    if (PyDict_SetItemString(type->tp_dict, name, value) < 0) return -1;
    // A write to the dict goes past the interpreter's attribute cache; without this call a lookup
    // cached earlier could keep giving the old answer.
    PyType_Modified(type);
    return 0;
}

static int PlaceSupportedRules() {
    for (const RulesRow &row : kRules) {
        // Each class gets a list of its own. CNode and CExpression share kNoRules, yet appending
        // to the list of one does not change the other's.
        PyRtRef list(PyList_New(0));
        if (!list) return -1;
        for (const char *const *t = row.texts; *t; ++t) {
            PyRtRef text(PyUnicode_FromString(*t));
            if (!text || PyList_Append(list.get(), text.get()) < 0) return -1;
        }
        if (SetClassAttribute(row.type, "kSupportedRules", list.get()) < 0) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Constants

static const char *const kInstanceNames[][2] = {
    {"kListInstanceName", "list"},   {"kDictInstanceName", "dict"},
    {"kSetInstanceName", "set"},     {"kTupleInstanceName", "tuple"},
    {"kStringInstanceName", "str"},  {"kUnicodeInstanceName", "unicode"},
    {"kBytesInstanceName", "bytes"}, {"kIntLiteralName", "int"},
    {"kFloatLiteralName", "float"},
};

static int MakeConstants(PyObject *m) {
    if (PyModule_AddStringConstant(m, "kPy2DefaultGrammar", "Python-Grammar-2.7") < 0 ||
        PyModule_AddStringConstant(m, "kPy3DefaultGrammar", "Python-Grammar-3.8") < 0)
        return -1;
    // If the list cannot be made the set stays null as well, so the one test below covers both
    // failures.
    PyRtRef named(Py_BuildValue("[sss]", "None", "True", "False"));
    PyObject *set = named ? PyFrozenSet_New(named.get()) : nullptr;
    if (!set) return -1;
    // Takes over the new set and releases the None that TreeInspectExec stored earlier.
    Py_XSETREF(gNamedLiterals, set);
    // This reads through a pointer that binding symboldata fills in, so MakeConstants must not run
    // before kBindings has been bound.
    Py_XSETREF(gLiteralPrefix, Py_NewRef(*duvadera::symboldata::kTypedLiteralPrefix));
    // These functions are added here, ahead of the other tables, so that _GetBuiltinInstanceName
    // is in place for the lookup that follows.
    if (PyRt_AddFunctions(m, kInstanceNameFunctions) < 0) return -1;
    PyRtRef make(PyObject_GetAttrString(m, "_GetBuiltinInstanceName"));
    if (!make) return -1;
    // The values come from calling the module's own function: the first row stores the result of
    // _GetBuiltinInstanceName("list") as kListInstanceName.
    for (const auto &row : kInstanceNames) {
        PyRtRef cls_name(PyUnicode_FromString(row[1]));
        PyRtRef value(cls_name ? PyObject_CallOneArg(make.get(), cls_name.get()) : nullptr);
        if (!value || PyModule_AddObjectRef(m, row[0], value.get()) < 0) return -1;
    }
    // Adding the object takes a new reference, so the global keeps its own.
    return PyModule_AddObjectRef(m, "kLiteralPrefix", gLiteralPrefix);
}

// ---------------------------------------------------------------------------
// Imports

// The modules the body imports, in order, and the name each is bound to.
// "os.path" binds the package `os`; the others bind the named module itself.
struct ImportRow {
    const char *module;
    const char *bound_as;
};

// RunImports also chooses by the bound name: "pgen" is imported with warnings off and "os" is
// fetched a second time, so changing either name changes how the module is imported.
static const ImportRow kImports[] = {
    {"keyword", "keyword"},
    {"re", "re"},
    {"sys", "sys"},
    {"token", "token"},
    {"os.path", "os"},
    {"time", "time"},
    {"lib2to3.pgen2.pgen", "pgen"},
    {"duvadera._quickops", "_quickops"},
    {"duvadera.utf8text", "utf8text"},
    {"config", "config"},
    {"duvadera.logicalstmt", "logicalstmt"},
    {"duvadera.symboldata", "symboldata"},
    {"duvadera.logicalinspect", "logicalinspect"},
    {"tarvutils.reflect", "reflect"},
    {"duvadera.optpgen", "optpgen"},
    {"duvadera.utils", "utils"},
};

// lib2to3 warns that it is deprecated when first imported; only its operator
// map is read, so the warning would reach the user's stderr for nothing.
static PyObject *ImportQuietly(const char *name) {
    // catch_warnings saves the filters on entry and puts them back on exit, so the ignore rule
    // added below lasts for this one import.
    PyRtRef warnings(PyImport_ImportModule("warnings"));
    PyRtRef guard(warnings ? PyObject_CallMethod(warnings.get(), "catch_warnings", nullptr)
                           : nullptr);
    PyRtRef entered(guard ? PyObject_CallMethod(guard.get(), "__enter__", nullptr) : nullptr);
    // Nothing has been changed yet when entering fails, so there is no filter to restore.
    if (!entered) return nullptr;
    // Only DeprecationWarning is silenced; this filter does not touch other kinds of warning
    // raised by the import.
    PyRtRef ignored(PyObject_CallMethod(warnings.get(), "simplefilter", "sO", "ignore",
                                        PyExc_DeprecationWarning));
    PyObject *module = ignored ? PyImport_ImportModule(name) : nullptr;
    PyObject *type, *value, *tb;
    // An error from the filter call or the import is set aside, because __exit__ should not be
    // called with an exception pending. After a good import all three pointers are null.
    PyErr_Fetch(&type, &value, &tb);
    // This runs whether or not the import worked, so the filters are restored either way. The
    // three None arguments tell the guard that no exception is passing through it.
    PyRtRef left(PyObject_CallMethod(guard.get(), "__exit__", "OOO", Py_None, Py_None, Py_None));
    // A failing __exit__ replaces the import's own error. The module and the saved error are raw
    // pointers here, so they must be released by hand.
    if (!left) {
        Py_XDECREF(module);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        return nullptr;
    }
    // Puts back the import's error, if there was one; with three nulls it leaves no error set.
    PyErr_Restore(type, value, tb);
    return module;
}

static int RunImports(PyObject *m) {
    for (const ImportRow &row : kImports) {
        PyRtRef module(strcmp(row.bound_as, "pgen") == 0 ? ImportQuietly(row.module)
                                                         : PyImport_ImportModule(row.module));
        if (!module) return -1;
        // PyImport_ImportModule gives the submodule for a dotted name, whereas the statement
        // "import os.path" binds the package. The second import gets that package, and the first
        // still makes sure that os.path loads.
        if (strcmp(row.bound_as, "os") == 0) module.reset(PyImport_ImportModule("os"));
        if (!module || PyModule_AddObjectRef(m, row.bound_as, module.get()) < 0) return -1;
    }
    return 0;
}

// The standard module's array type, bound first among the partners' classes
// (it has no method table to check): a module without it fails the import,
// named as a missing partner class is.
static PyObject *gArrayType = nullptr;

static int BindArrayType() {
    PyRtRef module(PyImport_ImportModule("array"));
    if (!module) return -1;
    PyRtRef cls(PyObject_GetAttrString(module.get(), "array"));
    if (!cls) {
        // Only a missing attribute is turned into the ImportError; other failures of the lookup go
        // out as they are.
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyRt_ClearError();
        PyErr_SetString(PyExc_ImportError, "module 'array' has no class 'array'");
        return -1;
    }
    // The name could be bound to anything, so it is checked before it is kept as a type.
    if (!PyType_Check(cls.get())) {
        PyErr_SetString(PyExc_TypeError, "array.array is not a class");
        return -1;
    }
    Py_XSETREF(gArrayType, cls.release());
    return 0;
}

// ---------------------------------------------------------------------------
// Initialisation

static int TreeInspectExec(PyObject *m) {
    // The globals get real objects before any other step, so code that reads them during the
    // import finds None and not a null pointer. Values from an earlier run are released.
    Py_XSETREF(gModule, Py_NewRef(m));
    Py_XSETREF(gNamedLiterals, Py_NewRef(Py_None));
    Py_XSETREF(gLiteralPrefix, Py_NewRef(Py_None));
    // The engine first: the analyzer classes derive from its NodeConverter.
    static const PyRtModuleImport kEngineBinding[] = {OPTPGEN_BINDING, PYRT_BINDING_END};
    // The conditions run from left to right and stop at the first failure. The engine has to be
    // bound before ReadyClasses, or CPGenAnalyzer would have no base class.
    if (PyRt_ExportEntries(m, kExports) < 0 || PyRt_BindModules(kEngineBinding) < 0 ||
        ReadyClasses(m) < 0)
        return -1;
    // This group can wait until the classes are ready, but not longer than MakeConstants, which
    // reads from symboldata.
    static const PyRtModuleImport kBindings[] = {duvadera::bytestore::kBinding,
                                                 duvadera::utf8text::kBinding,
                                                 duvadera::_quickops::kBinding,
                                                 duvadera::logicalstmt::kBinding,
                                                 tarvbase::disposable::kBinding,
                                                 duvadera::symboldata::kBinding,
                                                 PYRT_BINDING_END};
    // The array type is looked up first, so if it is missing that is the error reported, ahead of
    // any from the other partners.
    if (BindArrayType() < 0 || PyRt_BindModules(kBindings) < 0 ||
        PyRt_ImportEntries(m, kEntries) < 0)
        return -1;
    // RunImports puts "optpgen" among the module's globals, where _ParseExceptionAt looks for
    // ParseError.
    if (TreeInspect_AddHelperFunctions(m) < 0 || RunImports(m) < 0) return -1;
    // PlaceSupportedRules writes into type dicts, so it relies on ReadyClasses having finished
    // above.
    if (MakeConstants(m) < 0 || PlaceSupportedRules() < 0 || ReadyStatementNodes(m) < 0 ||
        PlaceParserAttributes(m) < 0)
        return -1;
    // kInstanceNameFunctions is not listed because MakeConstants has already added it.
    PyRtFunctionDef *const tables[] = {kNodeCoreFunctions, kExprTestFunctions,
                                       kSyntaxErrorFunctions, kConverterFunctions,
                                       kHintWalkerFunctions};
    for (PyRtFunctionDef *table : tables)
        if (PyRt_AddFunctions(m, table) < 0) return -1;
    return 0;
}

}  // namespace duvadera::treeinspect::impl

// The last argument is the function that does all the set-up above; the quoted name is the dotted
// name the module is imported under.
PYRT_MODULE(treeinspect, "duvadera.treeinspect",
            "Parse-tree nodes: the node records, the node factory and its free lists, the "
            "expression node classes and the node-to-text converter.",
            duvadera::treeinspect::impl::TreeInspectExec)
