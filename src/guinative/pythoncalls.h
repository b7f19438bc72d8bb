// Calls from Qt into Python: the interpreter lock and the handling of errors
// raised by the Python side.
#ifndef TARV_GUINATIVE_PYTHONCALLS_H
#define TARV_GUINATIVE_PYTHONCALLS_H

#include <Python.h>

namespace tgui {

// Holds the interpreter lock for the time of one call from Qt into Python.
// Qt may destroy objects after the interpreter has finalized (atexit handlers,
// static destructors of the process); then there is no lock to take, held()
// answers false and the caller skips its Python work. An exception that was
// already pending when the lock was taken is put aside and restored on exit,
// so that the callback runs on a clean error state.
class PythonLock {
  public:
    PythonLock() : fHeld(Py_IsInitialized() != 0) {
        if (!fHeld) return;
        fState = PyGILState_Ensure();
        PyErr_Fetch(&fType, &fValue, &fTraceback);
    }
    ~PythonLock() {
        if (!fHeld) return;
        if (fType != nullptr) PyErr_Restore(fType, fValue, fTraceback);
        PyGILState_Release(fState);
    }
    PythonLock(const PythonLock &) = delete;
    PythonLock &operator=(const PythonLock &) = delete;

    bool held() const { return fHeld; }

  private:
    bool fHeld;
    PyGILState_STATE fState{};
    PyObject *fType = nullptr;
    PyObject *fValue = nullptr;
    PyObject *fTraceback = nullptr;
};

// Prints the pending exception with its traceback and clears it, so that a
// failure on the Python side never reaches Qt.
inline void PrintAndClearError() {
    if (PyErr_Occurred() != nullptr) PyErr_PrintEx(1);
}

}  // namespace tgui

#endif
