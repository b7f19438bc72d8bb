// duvadera.scopetextcache: what the module's sources share. Statements are
// read by attribute, so any object with the members can stand in a list; an
// exact CLogicalStmt is read through its layout and set through its own
// table slots, which gives the same result without the attribute machinery.
// Every call into a statement may run Python code that edits the list, so
// list items are read with a bounds check each time and held while used.
#ifndef DUVADERA_SCOPETEXTCACHE_INTERNAL_H
#define DUVADERA_SCOPETEXTCACHE_INTERNAL_H

#include "duvadera/_quickops.h"
#include "duvadera/bytestore.h"
#include "duvadera/logicalstmt.h"
#include "duvadera/scopetextcache.h"
#include "duvadera/symboldata.h"
#include "duvadera/utf8text.h"
#include "tarvbase/disposable.h"

#include <cstring>

namespace duvadera::scopetextcache::impl {

namespace td = tarvbase::disposable;
namespace ls = duvadera::logicalstmt;
namespace sd = duvadera::symboldata;
namespace u8 = duvadera::utf8text;

extern PyTypeObject CScopeTextCache_TypeObj;
extern PyTypeObject CChangeFinder_TypeObj;
int ReadyTextCacheClass(PyObject *m);
int ReadyChangeFinderClass(PyObject *m);
extern PyRtFunctionDef kModuleFunctions[];

// The partner modules reached by attribute, kept from the import on, and
// the original functions found there then.
int InitLateBound(PyObject *own_module);

// ---------------------------------------------------------------------------
// Calls by module attribute. Each looks the function up at every call; when
// it is the one the import found, the native equivalent runs instead.

int IsScopeStart(PyObject *logical);  // 1, 0, -1
int IsWhitespace(PyObject *logical);  // 1, 0, -1
// IsWhitespace over the statements of one pass, with the function looked up
// once, by Start.
struct WhitespaceTest {
    PyRtRef fn;
    bool original = false;
    int Start();
    int Is(PyObject *logical);  // 1, 0, -1
};
int LeafHasIndex(PyObject *scope_name);
// The index, or -1 with an exception.
Py_ssize_t IndexForLineno(PyObject *logical_list, PyObject *lineno);
// The index, -1 when absent, -2 with an exception.
Py_ssize_t FindIndexOfLogical(PyObject *logical_list, PyObject *logical);
PyObject *FullNameForScopeDef(PyObject *logical);  // new reference

// The module function itself (for the own attribute's native path).
PyObject *GetFullNameForScopeDefImpl(PyObject *logical);

// ---------------------------------------------------------------------------
// Statement members

inline bool IsExactStmt(PyObject *o) {
    return Py_IS_TYPE(o, ls::CLogicalStmt_Type);
}
inline ls::CLogicalStmt *AsStmt(PyObject *o) {
    return reinterpret_cast<ls::CLogicalStmt *>(o);
}
PyObject *StmtScopeName(PyObject *s);       // new reference
PyObject *StmtLocalScopeName(PyObject *s);  // new reference
PyObject *StmtType(PyObject *s);            // new reference
int StmtIndent(PyObject *s, Py_ssize_t *out);
int StmtSetScopeName(PyObject *s, PyObject *name);
int StmtSetLocalScopeName(PyObject *s, PyObject *name);

// ---------------------------------------------------------------------------
// Small helpers

// The shared start of both constructors: CDisposable.__init__(self), looked
// up on the base by name, then the list argument (a list or None) stored.
int InitWithLogicalList(PyObject *self, PyObject *args, PyObject *kwds, PyObject **list_field);

inline PyObject *ModuleScopeName() {
    return *sd::kModuleScopeName;
}
// a == b as Python compares (1, 0, -1); two exact str compared here.
inline int Eq(PyObject *a, PyObject *b) {
    if (a == b) return 1;
    if (!PyUnicode_CheckExact(a) || !PyUnicode_CheckExact(b))
        return PyObject_RichCompareBool(a, b, Py_EQ);
    Py_ssize_t n = PyUnicode_GET_LENGTH(a);
    int kind = PyUnicode_KIND(a);
    if (n != PyUnicode_GET_LENGTH(b) || kind != static_cast<int>(PyUnicode_KIND(b))) return 0;
    if (PyUnicode_CHECK_INTERNED(a) && PyUnicode_CHECK_INTERNED(b)) return 0;
    return std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b), static_cast<size_t>(n) * kind) == 0;
}
// The length of a list field (TypeError for None, as len() gives).
Py_ssize_t ListLen(PyObject *list);
// A new reference to list[i]; IndexError outside the list.
PyObject *ListItem(PyObject *list, Py_ssize_t i);
// IndexError "<what> index out of range".
int RaiseIndex(const char *what);
// AttributeError "'<type>' object has no attribute '<attr>'".
int RaiseNoAttr(PyObject *o, const char *attr);
// (name without suffixes, index) of SplitScopeNameFromSuffixes; index -2 on error.
PyObject *SplitBareName(PyObject *name, Py_ssize_t *index);
// AppendScopeSuffixes(bare, index, None).
PyObject *AppendIndex(PyObject *bare, Py_ssize_t index);

}  // namespace duvadera::scopetextcache::impl

#endif  // DUVADERA_SCOPETEXTCACHE_INTERNAL_H
