// Invalidation of Python wrappers when Qt deletes their objects on its own
// (a child destroyed with its parent, say), so that the wrapper raises instead
// of reaching freed memory.
#ifndef TARV_GUINATIVE_WRAPPERINVALIDATION_H
#define TARV_GUINATIVE_WRAPPERINVALIDATION_H

#include <Python.h>

#include <QMetaType>
#include <QObject>
#include <QSharedPointer>

struct _sipTypeDef;

// Name of the dynamic property that marks an object; also exported as text.
extern const char *const TARV_ENSURE_WRAPPER_INVALIDATION;

// Held through a QSharedPointer in the marked object's dynamic property: when
// the object dies Qt destroys its properties, and this destructor invalidates
// the object's wrapper.
class CInvalidateWrapperOnDel {
  public:
    CInvalidateWrapperOnDel(QObject *object, const _sipTypeDef *type)
        : fObject(object), fType(type) {}
    ~CInvalidateWrapperOnDel();
    CInvalidateWrapperOnDel(const CInvalidateWrapperOnDel &) = delete;
    CInvalidateWrapperOnDel &operator=(const CInvalidateWrapperOnDel &) = delete;

  private:
    QObject *fObject;  // a lookup key only: the object is being destroyed
    const _sipTypeDef *fType;
};

Q_DECLARE_METATYPE(QSharedPointer<CInvalidateWrapperOnDel>)

// The binding runtime's type record of QObject, found by name on first need.
const _sipTypeDef *GetQObjectTypeDef();

// Marks the wrapper deleted through PyQt6.sip.setdeleted; errors are printed
// and cleared. Needs the interpreter lock.
void InvalidateSipWrapper(PyObject *wrapper);

void EnsureInvalidateOnDelete(QObject *o, bool descendants);

// Marks every descendant of o and returns a new list of the existing wrappers
// of the descendants, parents before their children; null with an exception
// set on failure.
PyObject *GetWrappedDescendents(QObject *o);

// Registers the property's value type with Qt's meta-type system.
void RegisterWrapperInvalidationMetaType();

#endif
