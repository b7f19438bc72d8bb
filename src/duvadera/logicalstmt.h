// Interface of duvadera.logicalstmt: the logical-statement record
// CLogicalStmt, its builder, the embedded-expression record and the
// statement-type strings.
//
// Importing modules include this header and list kBinding in the
// PyRt_BindModules table of their exec function (after publishing their own
// entries). That binds the three classes with their method tables (checked
// slot by slot), the typed entries and the 33 exported statement-type strings.
// The record layouts below are read directly by other modules, so their field
// order and widths are fixed.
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

// Slot results: the object slots a new reference, or null with an exception
// set; the int slots 0, or -1 with an exception set.
// _Init: toks/ttypes/positions are iterables made tuples; line_text, ltype,
// local_scope str or None; end_position tuple or None; embedded any object.
// _GetWords: a tuple (code words, string words, comment words).
#define CLOGICALSTMT_SLOTS(X)                                                                     \
    X(_Init, int,                                                                                 \
      (CLogicalStmt * self, int32_t indent, int32_t start_line, int32_t line_count,               \
       PyObject * toks, PyObject * ttypes, PyObject * positions, int spaces_in_indent,            \
       int tabs_in_indent, int incomplete, PyObject *line_text, PyObject *ltype,                  \
       PyObject *embedded_exp_info, PyObject *end_position, int32_t first_col,                    \
       PyObject *local_scope))                                                                    \
    X(Copy, PyObject *, (CLogicalStmt * self))                                                    \
    X(GetTokenString, PyObject *, (CLogicalStmt * self, Py_ssize_t i, int skip_error_prefix))     \
    X(GetTokenType, PyObject *, (CLogicalStmt * self, Py_ssize_t i, int skip_error_prefix))       \
    X(AppendTypeEquiv, int, (CLogicalStmt * self, PyObject * name, PyObject * ibytes))            \
    X(AppendArgTypeEquiv, int, (CLogicalStmt * self, PyObject * name, PyObject * ibytes))         \
    X(SetLineRange, int, (CLogicalStmt * self, PyObject * first_lineno, PyObject * line_count))   \
    X(SetParsed, int, (CLogicalStmt * self, PyObject * parsed))                                   \
    X(SetScopeName, int, (CLogicalStmt * self, PyObject * scope_name))                            \
    X(SetLocalScopeName, int, (CLogicalStmt * self, PyObject * scope_name))                       \
    X(ClearDerivedInfo, int, (CLogicalStmt * self))                                               \
    X(_GetWords, PyObject *, (CLogicalStmt * self, int include_exp_logicals))                     \
    X(UpdateWordDicts, int,                                                                       \
      (CLogicalStmt * self, Py_ssize_t diff, PyObject * code_word_dict, PyObject * str_word_dict, \
       PyObject * comment_word_dict))                                                             \
    X(_UpdateSingleWordDict, int,                                                                 \
      (CLogicalStmt * self, Py_ssize_t diff, PyObject * word_list, PyObject * word_dict))
PYRT_METHOD_TABLE(CLogicalStmt_Table, CLOGICALSTMT_SLOTS)

struct CLogicalStmt {
    PyObject_HEAD const CLogicalStmt_Table *vtab;
    PyObject *fType;       // str or None
    PyObject *fToks;       // tuple of str
    PyObject *fTokTypes;   // tuple of int
    PyObject *fPositions;  // tuple of (row, utf8 column)
    int8_t fParsed;
    int8_t fTabsInIndent;
    int8_t fSpacesInIndent;
    int8_t fIncomplete;
    int32_t fIndentLevel;
    int32_t fFirstLine;
    int32_t fFirstCol;
    int32_t fLineCount;
    int32_t fTokenCount;
    PyObject *fTypeEquivs;        // list or None
    PyObject *fArgTypeEquivs;     // list or None
    PyObject *fLocalScopeName;    // str or None
    PyObject *fLineText;          // str or None
    PyObject *fScopeName;         // str or None
    PyObject *fEndPosition;       // tuple or None
    PyObject *_fEmbeddedExpInfo;  // _CEmbeddedExpInfo or None
};

// ---------------------------------------------------------------------------
// _CEmbeddedExpInfo: the embedded expression statements of a statement
// (flattened, parent first) and its tokens before f-strings were joined.

struct _CEmbeddedExpInfo;

#define CEMBEDDEDEXPINFO_SLOTS(X) X(Copy, PyObject *, (_CEmbeddedExpInfo * self))
PYRT_METHOD_TABLE(_CEmbeddedExpInfo_Table, CEMBEDDEDEXPINFO_SLOTS)

struct _CEmbeddedExpInfo {
    PyObject_HEAD const _CEmbeddedExpInfo_Table *vtab;
    PyObject *fAllToks;  // tuple or None
    PyObject *fAllTokTypes;
    PyObject *fAllPositions;
    PyObject *fExpLogicals;  // tuple of CLogicalStmt
};

// ---------------------------------------------------------------------------
// _CLogicalStmtBuilder: turns one statement's raw tokens into a CLogicalStmt.

struct _CLogicalStmtBuilder;

// CreateLogical takes the fourteen arguments of the module function; a null
// `local_scope` asks the builder to find it, null optional objects take their
// defaults. _FindLogicalStmtType gives a tuple (type, local scope name);
// _IsTypeHintColonOrArrow 1, 0, or -1 with an exception set; _FindFstringEnd
// the index of the closing end token, -1 when none; _FindCommentedTypeHintOffset
// the offset after "type:", -1 when not a type comment (both -2 with an
// exception set).
#define CLOGICALSTMTBUILDER_SLOTS(X)                                                               \
    X(CreateLogical, PyObject *, (_CLogicalStmtBuilder * self, PyObject *const *args14))           \
    X(_ConvertTokens, int, (_CLogicalStmtBuilder * self, PyObject * toks))                         \
    X(_FindLogicalStmtType, PyObject *, (_CLogicalStmtBuilder * self))                             \
    X(_FindAllExpLogicals, int, (_CLogicalStmtBuilder * self))                                     \
    X(_AddToExpLogicals, int, (_CLogicalStmtBuilder * self, PyObject * to_add_list))               \
    X(_PrepForListChanges, int, (_CLogicalStmtBuilder * self))                                     \
    X(_IsTypeHintColonOrArrow, int,                                                                \
      (_CLogicalStmtBuilder * self, Py_ssize_t token_i, Py_ssize_t sqb_count,                      \
       Py_ssize_t curly_count, Py_ssize_t paren_count))                                            \
    X(_FindFstringFields, PyObject *,                                                              \
      (_CLogicalStmtBuilder * self, Py_ssize_t start_i, Py_ssize_t end_i))                         \
    X(_FindFromSingleFstringField, PyObject *,                                                     \
      (_CLogicalStmtBuilder * self, Py_ssize_t start_i, Py_ssize_t end_i))                         \
    X(_GetSpacePrefix, PyObject *, (_CLogicalStmtBuilder * self, Py_ssize_t row, Py_ssize_t col))  \
    X(_GetBytesForRow, PyObject *, (_CLogicalStmtBuilder * self, Py_ssize_t row))                  \
    X(_GetOrigStrForTokens, PyObject *,                                                            \
      (_CLogicalStmtBuilder * self, Py_ssize_t start_i, Py_ssize_t end_i))                         \
    X(_FindFstringEnd, Py_ssize_t,                                                                 \
      (_CLogicalStmtBuilder * self, PyObject * tok_type_list, Py_ssize_t fstring_start_i))         \
    X(_FindCommentedTypeHintOffset, Py_ssize_t, (_CLogicalStmtBuilder * self, PyObject * s))       \
    X(_CreateCommentedTypeExpLogical, PyObject *, (_CLogicalStmtBuilder * self, Py_ssize_t tok_i)) \
    X(_CreateStringifiedTypeHintExpLogical, PyObject *,                                            \
      (_CLogicalStmtBuilder * self, Py_ssize_t tok_i))                                             \
    X(_CreateExpLogicalFromText, PyObject *,                                                       \
      (_CLogicalStmtBuilder * self, PyObject * text, PyObject * ltype, Py_ssize_t first_lineno,    \
       Py_ssize_t first_col))
PYRT_METHOD_TABLE(_CLogicalStmtBuilder_Table, CLOGICALSTMTBUILDER_SLOTS)

struct _CLogicalStmtBuilder {
    PyObject_HEAD const _CLogicalStmtBuilder_Table *vtab;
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
    int8_t _fInPool;  // private to the module: the builder sits in the pool
};

// ---------------------------------------------------------------------------
// Typed entries and exported variables

PYRT_ENTRY(FindMatchOrCaseType, PyObject *, (PyObject * toks, Py_ssize_t start_i, Py_ssize_t end_i))
PYRT_ENTRY(StripPyQuotes, PyObject *, (PyObject * txt, int unterminated_ok))
PYRT_ENTRY(_GetWordsFromText, PyObject *, (PyObject * txt))
// Where the statement of a line of several that starts at token `from`
// ends: the index of the first ";" outside brackets among the token ids
// `types` (a tuple of int, as fTokTypes holds them) from `from` on and
// before `end`, else `end`; `end` is clipped to the tuple's size. -1 with an
// exception set when an id is no int.
PYRT_ENTRY(NextStatementBreak, Py_ssize_t, (PyObject * types, Py_ssize_t from, Py_ssize_t end))

// The statement-type strings (each bound variable points at the str).
#define LOGICALSTMT_FOR_EACH_TYPE(X)                 \
    X(kUnknown, "unknown")                           \
    X(kClassDef, "class definition")                 \
    X(kFunctionDef, "function definition")           \
    X(kStringExpression, "string expression")        \
    X(kAssignment, "assignment")                     \
    X(kIfBeginning, "if statement start")            \
    X(kElseBeginning, "else statement start")        \
    X(kWhileBeginning, "while statement start")      \
    X(kForBeginning, "for statement start")          \
    X(kPass, "pass")                                 \
    X(kRaise, "raise")                               \
    X(kTry, "try block start")                       \
    X(kExcept, "except block start")                 \
    X(kFinally, "finally block start")               \
    X(kAssert, "assert")                             \
    X(kReturn, "return")                             \
    X(kImport, "import")                             \
    X(kFromImport, "from import")                    \
    X(kPrint, "print")                               \
    X(kDelete, "delete")                             \
    X(kElifBeginning, "elif block start")            \
    X(kComment, "comment")                           \
    X(kBlankLine, "blank line")                      \
    X(kBreak, "break")                               \
    X(kContinue, "continue")                         \
    X(kWith, "with block start")                     \
    X(kMatch, "match")                               \
    X(kCase, "case")                                 \
    X(kFstringFieldExp, "f-string field")            \
    X(kCommentedTypeHint, "commented type hint")     \
    X(kStringifiedTypeHint, "stringified type hint") \
    X(kTypeStatement, "type")                        \
    X(kErrorTokenPrefix, "<errortoken> ")

#define LOGICALSTMT_DECLARE_VAR(name, text) PYRT_VARIABLE(name, PyObject *)
LOGICALSTMT_FOR_EACH_TYPE(LOGICALSTMT_DECLARE_VAR)
#undef LOGICALSTMT_DECLARE_VAR

#define LOGICALSTMT_MODULE_NAME "duvadera.logicalstmt"

// The classes and their method tables, set by the binding row below.
inline PyTypeObject *CLogicalStmt_Type = nullptr;
inline const CLogicalStmt_Table *CLogicalStmt_vtab = nullptr;
inline PyTypeObject *_CEmbeddedExpInfo_Type = nullptr;
inline const _CEmbeddedExpInfo_Table *_CEmbeddedExpInfo_vtab = nullptr;
inline PyTypeObject *_CLogicalStmtBuilder_Type = nullptr;
inline const _CLogicalStmtBuilder_Table *_CLogicalStmtBuilder_vtab = nullptr;

#define LOGICALSTMT_IMPORT_VAR(name, text) PYRT_IMPORT(duvadera::logicalstmt, name),
inline const PyRtImport kEntries[] = {PYRT_IMPORT(duvadera::logicalstmt, FindMatchOrCaseType),
                                      PYRT_IMPORT(duvadera::logicalstmt, StripPyQuotes),
                                      PYRT_IMPORT(duvadera::logicalstmt, _GetWordsFromText),
                                      PYRT_IMPORT(duvadera::logicalstmt, NextStatementBreak),
                                      LOGICALSTMT_FOR_EACH_TYPE(LOGICALSTMT_IMPORT_VAR)
                                          PYRT_IMPORT_END};
#undef LOGICALSTMT_IMPORT_VAR
inline const PyRtClassImport kClasses[] = {
    PYRT_CLASS_IMPORT("CLogicalStmt", CLogicalStmt, CLogicalStmt_Table, &CLogicalStmt_Type,
                      &CLogicalStmt_vtab),
    PYRT_CLASS_IMPORT("_CEmbeddedExpInfo", _CEmbeddedExpInfo, _CEmbeddedExpInfo_Table,
                      &_CEmbeddedExpInfo_Type, &_CEmbeddedExpInfo_vtab),
    PYRT_CLASS_IMPORT("_CLogicalStmtBuilder", _CLogicalStmtBuilder, _CLogicalStmtBuilder_Table,
                      &_CLogicalStmtBuilder_Type, &_CLogicalStmtBuilder_vtab),
    PYRT_CLASS_IMPORT_END};
// The row an importer lists in its PyRt_BindModules table.
inline const PyRtModuleImport kBinding = {LOGICALSTMT_MODULE_NAME, kEntries, kClasses, nullptr};

}  // namespace duvadera::logicalstmt

#endif  // TARV_DUVADERA_LOGICALSTMT_H
