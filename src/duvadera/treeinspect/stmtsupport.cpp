// Child access of the statement nodes, with the messages a reader of the
// children list would get from the interpreter itself.
#include "duvadera/treeinspect/stmtnodes.h"

namespace duvadera::treeinspect::impl {

// When the conversion fails, the reference to the child is dropped and null goes back with the
// TypeError set.
PyObject *ChildAs(CNode *n, Py_ssize_t i, PyTypeObject *t) {
    PyObject *c = ChildAt(n, i);
    if (c && Convert(c, t) < 0) Py_CLEAR(c);
    return c;
}

PyObject *GetChild(CNode *n, Py_ssize_t i) {
    return n->vtab->GetChild(n, static_cast<int>(i), 0);
}

PyObject *GetChildText(CNode *n, Py_ssize_t i) {
    return n->vtab->GetChildText(n, i, 0);
}

int GetChildCount(CNode *n, Py_ssize_t *out) {
    Py_ssize_t c = n->vtab->GetChildCount(n, 0);
    // A -1 is a failure only with an error pending; otherwise it is passed on as the count.
    if (c == -1 && PyErr_Occurred()) return -1;
    *out = c;
    return 0;
}

PyObject *ChildText(CNode *n, Py_ssize_t i) {
    return _GetChildText(n, i);
}

// Taking over the reference lets ChildTextIs pass a fresh result straight in. An object that is
// not a str compares as 0.
int TextMatches(PyObject *t, const char *text) {
    if (!t) return -1;
    bool is = TextIs(t, text);
    Py_DECREF(t);
    return is ? 1 : 0;
}

int ChildTextIs(CNode *n, Py_ssize_t i, const char *text) {
    return TextMatches(GetChildText(n, i), text);
}

PyObject *ListOfOne(PyObject *item) {
    if (!item) return nullptr;
    PyObject *list = PyList_New(1);
    if (!list) {
        // The item was handed over, so it is released even when no list could be made.
        Py_DECREF(item);
        return nullptr;
    }
    PyList_SET_ITEM(list, 0, item);
    return list;
}

PyObject *IterableChildren(CNode *n) {
    // None in place of a list marks a leaf.
    if (n->fChildren == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
        return nullptr;
    }
    return Py_NewRef(n->fChildren);
}

}  // namespace duvadera::treeinspect::impl
