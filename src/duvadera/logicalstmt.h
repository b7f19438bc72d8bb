// Interface of duvadera.logicalstmt: the logical-statement record
// CLogicalStmt, its builder, the embedded-expression record and the
// statement-type strings.
//
// Importing modules include this header and call LogicalStmt_Import() once in
// their exec function (after publishing their own entries). That binds the
// three classes with their method tables, the typed entries and the 33
// exported statement-type strings. The record layouts below are read directly
// by other modules, so their field order and widths are fixed.
#ifndef TARV_DUVADERA_LOGICALSTMT_H
#define TARV_DUVADERA_LOGICALSTMT_H

#include "pyrt/pyrt.h"

#include <cstdint>

namespace duvadera::logicalstmt {

// ---------------------------------------------------------------------------
// CLogicalStmt: one logical statement. Every object field holds a reference
// (None when unset); nothing here is ever null after allocation. Records made
// from Python or unpickled may hold other values than the comments name (a
// blank record's tuples are None, tokens need not be str, fTokenCount is
// restored as stored): a reader checks the types and bounds reads of a tuple
// by the tuple's own size.

struct CLogicalStmt;

struct CLogicalStmt_MethodTable {
    // 0, or -1 with an exception set. toks/ttypes/positions: iterables made
    // tuples; line_text, ltype, local_scope: str or None; end_position: tuple
    // or None; embedded: any object.
    int (*_Init)(CLogicalStmt *self, int32_t indent, int32_t start_line, int32_t line_count,
                 PyObject *toks, PyObject *ttypes, PyObject *positions, int spaces_in_indent,
                 int tabs_in_indent, int incomplete, PyObject *line_text, PyObject *ltype,
                 PyObject *embedded_exp_info, PyObject *end_position, int32_t first_col,
                 PyObject *local_scope);
    // A new record, or null with an exception set.
    PyObject *(*Copy)(CLogicalStmt *self);
    // New references, or null with an exception set.
    PyObject *(*GetTokenString)(CLogicalStmt *self, Py_ssize_t i, int skip_error_prefix);
    PyObject *(*GetTokenType)(CLogicalStmt *self, Py_ssize_t i, int skip_error_prefix);
    // The rest: 0, or -1 with an exception set.
    int (*AppendTypeEquiv)(CLogicalStmt *self, PyObject *name, PyObject *ibytes);
    int (*AppendArgTypeEquiv)(CLogicalStmt *self, PyObject *name, PyObject *ibytes);
    int (*SetLineRange)(CLogicalStmt *self, PyObject *first_lineno, PyObject *line_count);
    int (*SetParsed)(CLogicalStmt *self, PyObject *parsed);
    int (*SetScopeName)(CLogicalStmt *self, PyObject *scope_name);
    int (*SetLocalScopeName)(CLogicalStmt *self, PyObject *scope_name);
    int (*ClearDerivedInfo)(CLogicalStmt *self);
    // A tuple (code words, string words, comment words), or null.
    PyObject *(*_GetWords)(CLogicalStmt *self, int include_exp_logicals);
    int (*UpdateWordDicts)(CLogicalStmt *self, Py_ssize_t diff, PyObject *code_word_dict,
                           PyObject *str_word_dict, PyObject *comment_word_dict);
    int (*_UpdateSingleWordDict)(CLogicalStmt *self, Py_ssize_t diff, PyObject *word_list,
                                 PyObject *word_dict);
};

struct CLogicalStmt {
    PyObject_HEAD
    const CLogicalStmt_MethodTable *vtab;
    PyObject *fType;             // str or None
    PyObject *fToks;             // tuple of str
    PyObject *fTokTypes;         // tuple of int
    PyObject *fPositions;        // tuple of (row, utf8 column)
    int8_t fParsed;
    int8_t fTabsInIndent;
    int8_t fSpacesInIndent;
    int8_t fIncomplete;
    int32_t fIndentLevel;
    int32_t fFirstLine;
    int32_t fFirstCol;
    int32_t fLineCount;
    int32_t fTokenCount;
    PyObject *fTypeEquivs;       // list or None
    PyObject *fArgTypeEquivs;    // list or None
    PyObject *fLocalScopeName;   // str or None
    PyObject *fLineText;         // str or None
    PyObject *fScopeName;        // str or None
    PyObject *fEndPosition;      // tuple or None
    PyObject *_fEmbeddedExpInfo; // _CEmbeddedExpInfo or None
};

// ---------------------------------------------------------------------------
// _CEmbeddedExpInfo: the embedded expression statements of a statement
// (flattened, parent first) and its tokens before f-strings were joined.

struct _CEmbeddedExpInfo;

struct _CEmbeddedExpInfo_MethodTable {
    PyObject *(*Copy)(_CEmbeddedExpInfo *self);
};

struct _CEmbeddedExpInfo {
    PyObject_HEAD
    const _CEmbeddedExpInfo_MethodTable *vtab;
    PyObject *fAllToks;          // tuple or None
    PyObject *fAllTokTypes;
    PyObject *fAllPositions;
    PyObject *fExpLogicals;      // tuple of CLogicalStmt
};

// ---------------------------------------------------------------------------
// _CLogicalStmtBuilder: turns one statement's raw tokens into a CLogicalStmt.

struct _CLogicalStmtBuilder;

struct _CLogicalStmtBuilder_MethodTable {
    // The fourteen arguments of CreateLogical; a null `local_scope` asks the
    // builder to find it, null optional objects take their defaults.
    PyObject *(*CreateLogical)(_CLogicalStmtBuilder *self, PyObject *const *args14);
    int (*_ConvertTokens)(_CLogicalStmtBuilder *self, PyObject *toks);
    // A new tuple (type, local scope name), or null.
    PyObject *(*_FindLogicalStmtType)(_CLogicalStmtBuilder *self);
    int (*_FindAllExpLogicals)(_CLogicalStmtBuilder *self);
    int (*_AddToExpLogicals)(_CLogicalStmtBuilder *self, PyObject *to_add_list);
    int (*_PrepForListChanges)(_CLogicalStmtBuilder *self);
    // 1, 0, or -1 with an exception set.
    int (*_IsTypeHintColonOrArrow)(_CLogicalStmtBuilder *self, Py_ssize_t token_i,
                                   Py_ssize_t sqb_count, Py_ssize_t curly_count,
                                   Py_ssize_t paren_count);
    PyObject *(*_FindFstringFields)(_CLogicalStmtBuilder *self, Py_ssize_t start_i,
                                    Py_ssize_t end_i);
    PyObject *(*_FindFromSingleFstringField)(_CLogicalStmtBuilder *self, Py_ssize_t start_i,
                                             Py_ssize_t end_i);
    PyObject *(*_GetSpacePrefix)(_CLogicalStmtBuilder *self, Py_ssize_t row, Py_ssize_t col);
    PyObject *(*_GetBytesForRow)(_CLogicalStmtBuilder *self, Py_ssize_t row);
    PyObject *(*_GetOrigStrForTokens)(_CLogicalStmtBuilder *self, Py_ssize_t start_i,
                                      Py_ssize_t end_i);
    // Index of the closing end token, -1 when none, -2 with an exception set.
    Py_ssize_t (*_FindFstringEnd)(_CLogicalStmtBuilder *self, PyObject *tok_type_list,
                                  Py_ssize_t fstring_start_i);
    // Offset after "type:", -1 when not a type comment, -2 with an exception.
    Py_ssize_t (*_FindCommentedTypeHintOffset)(_CLogicalStmtBuilder *self, PyObject *s);
    PyObject *(*_CreateCommentedTypeExpLogical)(_CLogicalStmtBuilder *self, Py_ssize_t tok_i);
    PyObject *(*_CreateStringifiedTypeHintExpLogical)(_CLogicalStmtBuilder *self,
                                                      Py_ssize_t tok_i);
    PyObject *(*_CreateExpLogicalFromText)(_CLogicalStmtBuilder *self, PyObject *text,
                                           PyObject *ltype, Py_ssize_t first_lineno,
                                           Py_ssize_t first_col);
};

struct _CLogicalStmtBuilder {
    PyObject_HEAD
    const _CLogicalStmtBuilder_MethodTable *vtab;
    PyObject *fOrigToks;
    PyObject *fOrigTokTypes;
    PyObject *fOrigPositions;
    PyObject *fToks;
    PyObject *fTokTypes;
    PyObject *fPositions;
    Py_ssize_t fFirstLine;
    PyObject *fLineText;
    PyObject *fListOfBytesForLineText;
    PyObject *_fExpLogicals;
};

// ---------------------------------------------------------------------------
// Typed entries and exported variables

PYRT_ENTRY(FindMatchOrCaseType, PyObject *, (PyObject * toks, Py_ssize_t start_i, Py_ssize_t end_i))
PYRT_ENTRY(StripPyQuotes, PyObject *, (PyObject * txt, int unterminated_ok))
PYRT_ENTRY(_GetWordsFromText, PyObject *, (PyObject * txt))

// The statement-type strings (each bound variable points at the str).
#define LOGICALSTMT_FOR_EACH_TYPE(X)                                                    \
    X(kUnknown, "unknown")                                                            \
    X(kClassDef, "class definition")                                                  \
    X(kFunctionDef, "function definition")                                            \
    X(kStringExpression, "string expression")                                         \
    X(kAssignment, "assignment")                                                      \
    X(kIfBeginning, "if statement start")                                             \
    X(kElseBeginning, "else statement start")                                         \
    X(kWhileBeginning, "while statement start")                                       \
    X(kForBeginning, "for statement start")                                           \
    X(kPass, "pass")                                                                  \
    X(kRaise, "raise")                                                                \
    X(kTry, "try block start")                                                        \
    X(kExcept, "except block start")                                                  \
    X(kFinally, "finally block start")                                                \
    X(kAssert, "assert")                                                              \
    X(kReturn, "return")                                                              \
    X(kImport, "import")                                                              \
    X(kFromImport, "from import")                                                     \
    X(kPrint, "print")                                                                \
    X(kDelete, "delete")                                                              \
    X(kElifBeginning, "elif block start")                                             \
    X(kComment, "comment")                                                            \
    X(kBlankLine, "blank line")                                                       \
    X(kBreak, "break")                                                                \
    X(kContinue, "continue")                                                          \
    X(kWith, "with block start")                                                      \
    X(kMatch, "match")                                                                \
    X(kCase, "case")                                                                  \
    X(kFstringFieldExp, "f-string field")                                             \
    X(kCommentedTypeHint, "commented type hint")                                      \
    X(kStringifiedTypeHint, "stringified type hint")                                  \
    X(kTypeStatement, "type")                                                         \
    X(kErrorTokenPrefix, "<errortoken> ")

#define LOGICALSTMT_DECLARE_VAR(name, text) PYRT_VARIABLE(name, PyObject *)
LOGICALSTMT_FOR_EACH_TYPE(LOGICALSTMT_DECLARE_VAR)
#undef LOGICALSTMT_DECLARE_VAR

#define LOGICALSTMT_MODULE_NAME "duvadera.logicalstmt"

inline PyTypeObject *LogicalStmt_CLogicalStmt_Type = nullptr;
inline const CLogicalStmt_MethodTable *LogicalStmt_CLogicalStmt_vtab = nullptr;
inline PyTypeObject *LogicalStmt_CEmbeddedExpInfo_Type = nullptr;
inline PyTypeObject *LogicalStmt_CLogicalStmtBuilder_Type = nullptr;

// Binds the module. 0, or -1 with an exception set.
#define LOGICALSTMT_IMPORT_VAR(name, text) PYRT_IMPORT(duvadera::logicalstmt, name),
inline const PyRtImport kEntries[] = {
    PYRT_IMPORT(duvadera::logicalstmt, FindMatchOrCaseType),
    PYRT_IMPORT(duvadera::logicalstmt, StripPyQuotes),
    PYRT_IMPORT(duvadera::logicalstmt, _GetWordsFromText),
    LOGICALSTMT_FOR_EACH_TYPE(LOGICALSTMT_IMPORT_VAR) PYRT_IMPORT_END};
#undef LOGICALSTMT_IMPORT_VAR
inline const PyRtClassImport kClasses[] = {
    PyRtClassImport{"CLogicalStmt", sizeof(CLogicalStmt), nullptr, &LogicalStmt_CLogicalStmt_Type,
                    reinterpret_cast<const void **>(&LogicalStmt_CLogicalStmt_vtab)},
    PyRtClassImport{"_CEmbeddedExpInfo", sizeof(_CEmbeddedExpInfo), nullptr,
                    &LogicalStmt_CEmbeddedExpInfo_Type, nullptr},
    PyRtClassImport{"_CLogicalStmtBuilder", sizeof(_CLogicalStmtBuilder), nullptr,
                    &LogicalStmt_CLogicalStmtBuilder_Type, nullptr},
    PYRT_CLASS_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {LOGICALSTMT_MODULE_NAME, kEntries, kClasses, nullptr};

inline int LogicalStmt_Import() {
    const PyRtModuleImport bindings[] = {kBinding, PYRT_BINDING_END};
    return PyRt_BindModules(bindings);
}

}  // namespace duvadera::logicalstmt

#endif  // TARV_DUVADERA_LOGICALSTMT_H
