// duvadera.treeinspect, statement nodes: what the sources of the statement,
// argument, parameter, import, pattern and type-parameter classes share
// beyond the module's internal header: child access with the messages of
// the family's conventions, and the list functions the accessors call.
#ifndef DUVADERA_TREEINSPECT_STMTNODES_H
#define DUVADERA_TREEINSPECT_STMTNODES_H

#include "duvadera/treeinspect/internal.h"

#include <cstring>

namespace duvadera::treeinspect::impl {

// None passes; an instance of `t` passes; else "Cannot convert". 0 or -1.
inline int Convert(PyObject *o, PyTypeObject *t) {
    if (o == Py_None || PyObject_TypeCheck(o, t)) return 0;
    return PyRt_RaiseCannotConvert(o, t);
}

// The `fText` of a child that passed the conversion to CNode (borrowed, may
// be null for a node whose text was never set); *failed with the
// AttributeError of a None child.
inline PyObject *TextOf(PyObject *child, bool *failed) {
    *failed = child == Py_None;
    if (*failed) return RaiseNoneAttribute("fText");
    return AsNode(child)->fText;
}

// Exact comparison of a text object (or null) with an ASCII C string: the
// length first, which settles nearly every test of a token text.
inline bool TextIs(PyObject *text, const char *s) {
    if (!text || !PyUnicode_Check(text)) return false;
    Py_ssize_t n = static_cast<Py_ssize_t>(std::strlen(s));
    return PyUnicode_GET_LENGTH(text) == n && PyUnicode_IS_ASCII(text) &&
           std::memcmp(PyUnicode_DATA(text), s, n) == 0;
}

// len(self.fChildren): TypeError for a leaf. 0 or -1.
inline int ChildCount(CNode *n, Py_ssize_t *out) {
    Py_ssize_t c = ChildCountOrRaise(n);
    if (c < 0) return -1;
    *out = c;
    return 0;
}

// Each returns a new reference, or null with the error set.
// self.fChildren[i] converted to `t` (None passes).
PyObject *ChildAs(CNode *n, Py_ssize_t i, PyTypeObject *t);
// The node core's slots through the node's table (a Python override
// counts): GetChild(i), GetChildText(i), GetChildCount().
PyObject *GetChild(CNode *n, Py_ssize_t i);
PyObject *GetChildText(CNode *n, Py_ssize_t i);
int GetChildCount(CNode *n, Py_ssize_t *out);
// _GetChildText(i): no table call.
PyObject *ChildText(CNode *n, Py_ssize_t i);
// `t` (a new reference, or null for a failure) compared with `text` and
// released: 1, 0, or -1.
int TextMatches(PyObject *t, const char *text);
// GetChildText(i) compared with `text`: 1, 0, or -1.
int ChildTextIs(CNode *n, Py_ssize_t i, const char *text);
// A walk over the children: the list itself, "not iterable" for a leaf. A
// walk re-reads the size on every step and holds each child it works on.
PyObject *IterableChildren(CNode *n);

// A new list holding `item` (a new reference, stolen; null passes through).
PyObject *ListOfOne(PyObject *item);

// Stores `v` in a record's node field (None or a node, else TypeError) or
// text field (None or an exact str, else TypeError). 0 or -1.
int SetRecordNode(PyObject **slot, PyObject *v);
int SetRecordText(PyObject **slot, PyObject *v);
// A new CArgInfo with every field None, or null.
CArgInfo *NewArgInfo();

// The list functions in the form the accessors call (no argument checks).
PyObject *GetUsedArgInfoList(PyObject *node);
PyObject *GetDefiningArgInfoList(PyObject *node);
PyObject *ProcessAsNamesList(PyObject *node);
PyObject *ProcessSingleModuleNameAs(PyObject *node);
PyObject *TextForImportName(PyObject *node_list);
Py_ssize_t GetMatchingChildToken(PyObject *node, PyObject *text);  // -2 on error

// The records and the module functions, readied by ReadyStatementNodes.
extern PyTypeObject CArgInfo_TypeObj;
extern PyRtClassDef kCArgInfoClass;
extern PyTypeObject CAsName_TypeObj;
extern PyRtClassDef kCAsNameClass;
extern PyRtFunctionDef kArgFunctions[];
extern PyRtFunctionDef kParamFunctions[];
extern PyRtFunctionDef kImportFunctions[];

// A Python-visible method without arguments that calls slot `Slot` of the
// node's table `Table`.
#define TI_VISIBLE(Table, Slot)                                    \
    [](PyObject *self_, PyObject *const *) -> PyObject * {         \
        return TableOf<Table>(AsNode(self_))->Slot(AsNode(self_)); \
    }

}  // namespace duvadera::treeinspect::impl

#endif  // DUVADERA_TREEINSPECT_STMTNODES_H
