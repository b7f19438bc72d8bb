// The statement node family as a whole: the rule texts its classes claim,
// the two records, the module functions, and the pointers the interface
// header gives importers, set for the module's own inline code.
#include "duvadera/treeinspect/stmtnodes.h"

namespace duvadera::treeinspect::impl {

namespace {

// Each of these arrays must end in a null pointer, since PlaceStatementRules walks the texts until
// it meets one.
const char *const kParameterRules[] = {"fpdef: NAME | '(' fplist ')'", "tfpdef: NAME [':' test]",
                                       nullptr};
const char *const kSubListRules[] = {"fplist: fpdef (',' fpdef)* [',']", nullptr};
const char *const kIfRules[] = {
    "if_stmt: 'if' test ':' suite ('elif' test ':' suite)* ['else' ':' suite]", nullptr};
const char *const kDelRules[] = {"del_stmt: 'del' exprlist", nullptr};
const char *const kDecoratorRules[] = {"decorator: '@' dotted_name [ '(' [arglist] ')' ] NEWLINE",
                                       nullptr};
const char *const kDottedNameRules[] = {"dotted_name: NAME ('.' NAME)*", nullptr};
const char *const kDecoratorsRules[] = {"decorators: decorator+", nullptr};
// Two spellings of one rule: the first also allows a comma before the target, as in Python 2, the
// second only a name after as.
const char *const kExceptRules[] = {"except_clause: 'except' [test [('as' | ',') test]]",
                                    "except_clause: 'except' [test ['as' NAME]]", nullptr};
const char *const kAnnAssignRules[] = {"annassign: ':' test ['=' test]", nullptr};

// Pairs a class with its null-ended texts. Both pointers refer to static data, so nothing is
// owned.
struct StmtRules {
    PyTypeObject *type;
    const char *const *texts;
};
// The classes of the family with rule texts of their own (CYieldArg's are
// with the expression classes).
const StmtRules kStmtRules[] = {
    {&CFunctionParameterDef_TypeObj, kParameterRules},
    {&CDefiningArglistNode_TypeObj, kSubListRules},
    {&CIfStmt_TypeObj, kIfRules},
    {&CDelStmt_TypeObj, kDelRules},
    {&CSingleDecorator_TypeObj, kDecoratorRules},
    {&CDottedName_TypeObj, kDottedNameRules},
    {&CMultipleDecorators_TypeObj, kDecoratorsRules},
    {&CExceptClause_TypeObj, kExceptRules},
    {&CAnnotatedAssignNode_TypeObj, kAnnAssignRules},
};

// Gives each class in the table a fresh list of its texts as kSupportedRules. The entry goes
// straight into tp_dict, so the classes must have been readied before.
int PlaceStatementRules() {
    for (const StmtRules &row : kStmtRules) {
        PyRtRef list(PyList_New(0));
        if (!list) return -1;
        for (const char *const *t = row.texts; *t; ++t) {
            PyRtRef text(PyUnicode_FromString(*t));
            if (!text || PyList_Append(list.get(), text.get()) < 0) return -1;
        }
        if (PyDict_SetItemString(row.type->tp_dict, "kSupportedRules", list.get()) < 0) return -1;
        // A direct write to tp_dict bypasses the attribute cache of the type; without this call, a
        // lookup could return a stale result.
        PyType_Modified(row.type);
    }
    return 0;
}

}  // namespace

int ReadyStatementNodes(PyObject *m) {
    // The chain stops at the first failure, so the pointers below are bound only after the records
    // and the rule lists are in place.
    if (PyRt_ReadyClass(m, &CArgInfo_TypeObj, &kCArgInfoClass) < 0 ||
        PyRt_ReadyClass(m, &CAsName_TypeObj, &kCAsNameClass) < 0 || PlaceStatementRules() < 0)
        return -1;
// Applied to every class in the list, this copies the class pointer and its method table into the
// variables that inline code reads. The table is fetched untyped, so the type named in the list
// must match the class.
#define TREEINSPECT_STMT_BIND(Name, Table) \
    Name##_Type = Name##_T;                \
    Name##_vtab = static_cast<const Table *>(PyRt_GetMethodTable(Name##_T));
    TREEINSPECT_STMT_CLASSES(TREEINSPECT_STMT_BIND)
#undef TREEINSPECT_STMT_BIND
    PyRtFunctionDef *const tables[] = {kArgFunctions, kParamFunctions, kImportFunctions};
    for (PyRtFunctionDef *table : tables)
        if (PyRt_AddFunctions(m, table) < 0) return -1;
    return 0;
}

}  // namespace duvadera::treeinspect::impl
