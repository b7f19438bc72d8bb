/*
 * Ties the life of a Python wrapper to its QObject: a holder is stored in a dynamic property, and
 * when Qt drops the property with the object, the holder's destructor tells sip that the C++ side
 * is gone. Marking can start from one object, from its subtree, or while collecting the wrappers
 * of its descendants. Both tree operations share one walk. Only the holder's destructor takes the
 * interpreter lock itself, so callers of the other Python-facing functions must already hold it.
 */
#include "wrapperinvalidation.h"

#include "pythoncalls.h"
#include "sipAPITGuiCppImpl.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QVariant>

#include <vector>

using tgui::PrintAndClearError;
using tgui::PythonLock;

const char *const TARV_ENSURE_WRAPPER_INVALIDATION = "TARV_ENSURE_WRAPPER_INVALIDATION";

namespace {

// Kept for the life of the process once found.
const sipTypeDef *gQObjectTypeDef;
PyObject *gSetDeleted;

// Marks one object unless its property holds any value already.
void MarkForInvalidation(QObject *o) {
    if (o->property(TARV_ENSURE_WRAPPER_INVALIDATION).isValid()) return;
    // The property keeps the last reference once this local goes, so the holder dies with the
    // property.
    QSharedPointer<CInvalidateWrapperOnDel> holder(
        new CInvalidateWrapperOnDel(o, GetQObjectTypeDef()));
    o->setProperty(TARV_ENSURE_WRAPPER_INVALIDATION, QVariant::fromValue(holder));
}

QList<QPointer<QObject>> ChildrenOf(QObject *o) {
    QList<QPointer<QObject>> children;
    for (QObject *child : o->children()) children.append(child);
    return children;
}

// Visits the descendants of root depth first, parents before their children,
// each once. The walk keeps its own stack, so a deep tree cannot exhaust the
// native one, and guarded pointers, since marking sends an event that Python
// code may answer by deleting objects. Stops when visit answers false.
template <typename Visit>
bool WalkDescendants(QObject *root, QSet<QObject *> &visited, Visit visit) {
    struct Level {
        QList<QPointer<QObject>> children;
        qsizetype next;
    };
    std::vector<Level> stack;
    stack.push_back(Level{ChildrenOf(root), 0});
    while (!stack.empty()) {
        Level &top = stack.back();
        if (top.next >= top.children.size()) {
            stack.pop_back();
            continue;
        }
        // The index advances before anything is pushed, because push_back may move the levels and
        // leave top dangling. With children A and B, and C under A, the order is A, C, B.
        QPointer<QObject> child = top.children[top.next++];
        if (child.isNull() || visited.contains(child.data())) continue;
        visited.insert(child.data());
        if (!visit(child.data())) return false;
        if (!child.isNull()) stack.push_back(Level{ChildrenOf(child.data()), 0});
    }
    return true;
}

void EnsureInvalidateOnDeleteRecurse(QObject *o) {
    QSet<QObject *> visited{o};
    WalkDescendants(o, visited, [](QObject *child) {
        MarkForInvalidation(child);
        return true;
    });
}

bool GetWrappedDescendentsRecurse(QObject *o, PyObject *list) {
    QSet<QObject *> visited;
    return WalkDescendants(o, visited, [list](QObject *child) {
        MarkForInvalidation(child);
        PyObject *wrapper = sipGetPyObject(child, GetQObjectTypeDef());
        // An object without a wrapper is skipped; only a failed append ends the walk, with its
        // exception set.
        return wrapper == nullptr || PyList_Append(list, wrapper) == 0;
    });
}

}  // namespace

const sipTypeDef *GetQObjectTypeDef() {
    if (gQObjectTypeDef == nullptr) gQObjectTypeDef = sipFindType("QObject");
    return gQObjectTypeDef;
}

void RegisterWrapperInvalidationMetaType() {
    qRegisterMetaType<QSharedPointer<CInvalidateWrapperOnDel>>(
        "QSharedPointer<CInvalidateWrapperOnDel>");
}

CInvalidateWrapperOnDel::~CInvalidateWrapperOnDel() {
    PythonLock lock;
    if (!lock.held() || fType == nullptr) return;
    // Looked up at deletion, so a wrapper made after marking is found too.
    PyObject *wrapper = sipGetPyObject(fObject, fType);
    if (wrapper == nullptr) return;
    // sip returns a borrowed reference, and writing to sys.stdout can run Python code that drops
    // the last one.
    Py_INCREF(wrapper);
    // PySys_WriteStdout truncates beyond 1000 bytes; 31 bytes of text, 900 of name and the newline
    // make 932.
    PySys_WriteStdout("Calling InvalidatSipWrapper on %.900s\n", Py_TYPE(wrapper)->tp_name);
    InvalidateSipWrapper(wrapper);
    Py_DECREF(wrapper);
}

void InvalidateSipWrapper(PyObject *wrapper) {
    if (gSetDeleted == nullptr) {
        PyObject *sip = PyImport_ImportModule("PyQt6.sip");
        if (sip != nullptr) {
            gSetDeleted = PyObject_GetAttrString(sip, "setdeleted");
            Py_DECREF(sip);
        }
        // A failed lookup is not cached, so the next call tries again.
        if (gSetDeleted == nullptr) {
            PrintAndClearError();
            return;
        }
    }
    PyObject *result = PyObject_CallOneArg(gSetDeleted, wrapper);
    if (result == nullptr) PrintAndClearError();
    Py_XDECREF(result);
}

void EnsureInvalidateOnDelete(QObject *o, bool descendants) {
    if (o == nullptr) return;
    // Marking sends an event whose handlers may delete o.
    QPointer<QObject> guard(o);
    MarkForInvalidation(o);
    if (descendants && !guard.isNull()) EnsureInvalidateOnDeleteRecurse(o);
}

PyObject *GetWrappedDescendents(QObject *o) {
    PyObject *list = PyList_New(0);
    // A null object gives an empty list, not an error.
    if (list == nullptr || o == nullptr) return list;
    if (!GetWrappedDescendentsRecurse(o, list)) {
        Py_DECREF(list);
        return nullptr;
    }
    return list;
}
