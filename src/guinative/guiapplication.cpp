#include "guiapplication.h"

#include "macnsevent.h"
#include "nativeevent.h"
#include "pythoncalls.h"
#include "sipAPITGuiCppImpl.h"
#include "wrapperinvalidation.h"

#include <QFileOpenEvent>
#include <QPointer>

#include <climits>
#include <cstdlib>
#include <cstring>

using tgui::PrintAndClearError;
using tgui::PythonLock;

namespace {

// Process-wide state of CreateInstance, never freed: Qt keeps the argument
// count by reference and may remove the options it consumes.
int gArgc;
char **gArgv;
TGuiApplication *gInstance;
// Set once the single instance was made: a later call never makes another,
// and answers None once that one has been deleted (sip.delete, say).
bool gInstanceMade;

// The argument count of applications made without an argument list.
int gNoArgc = 0;

char *CopyString(const char *text) {
    const size_t length = std::strlen(text);
    char *copy = new (std::nothrow) char[length + 1];
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

void FreeArgv(char **argv, Py_ssize_t count) {
    for (Py_ssize_t i = 0; i < count; ++i) delete[] argv[i];
    std::free(argv);
}

// A heap copy of one item: bytes up to its first NUL byte, anything else
// encoded as UTF-8 text. Null with an exception set on failure.
char *CopyArgument(PyObject *item) {
    if (PyBytes_Check(item)) {
        char *copy = CopyString(PyBytes_AS_STRING(item));
        if (copy == nullptr) PyErr_NoMemory();
        return copy;
    }
    PyObject *encoded = PyUnicode_AsUTF8String(item);
    if (encoded == nullptr) return nullptr;
    char *copy = CopyString(PyBytes_AS_STRING(encoded));
    Py_DECREF(encoded);
    if (copy == nullptr) PyErr_NoMemory();
    return copy;
}

// Replaces an owned callback: kept only when it can be called.
void ReplaceCallback(PyObject *&slot, PyObject *callback) {
    PyObject *old = slot;
    slot = nullptr;
    if (callback != nullptr && PyCallable_Check(callback)) {
        Py_INCREF(callback);
        slot = callback;
    }
    Py_XDECREF(old);
}

}  // namespace

TGuiNativeEventFilter::~TGuiNativeEventFilter() = default;

bool TGuiNativeEventFilter::nativeEventFilter(const QByteArray &eventType, void *message,
                                              qintptr *) {
    void *event = tgui_native::KeyEventFromMessage(eventType, message);
    if (event == nullptr) return false;
    return fApplication->macEventFilter(nullptr, event);
}

TGuiApplication::TGuiApplication() : QApplication(gNoArgc, nullptr) {}

TGuiApplication::TGuiApplication(int &argc, char **argv)
    : QApplication(argc, argv), fNativeFilter(new TGuiNativeEventFilter(this)) {
    installNativeEventFilter(fNativeFilter);
}

TGuiApplication::~TGuiApplication() {
    {
        PythonLock lock;
        PyObject *keyEventCallback = fKeyEventCallback;
        PyObject *fileOpenCallback = fFileOpenCallback;
        fKeyEventCallback = nullptr;
        fFileOpenCallback = nullptr;
        if (lock.held()) {
            Py_XDECREF(keyEventCallback);
            Py_XDECREF(fileOpenCallback);
        }
    }
    delete fNativeFilter;  // removes itself from the application
    if (gInstance == this) gInstance = nullptr;
}

TGuiApplication *TGuiApplication::CreateInstance(PyObject *argv) {
    if (gInstanceMade) return gInstance;
    const Py_ssize_t count = PySequence_Size(argv);
    if (count < 0) return nullptr;
    if (count >= INT_MAX) {
        PyErr_SetString(PyExc_OverflowError, "too many arguments");
        return nullptr;
    }
    // calloc: a sequence that claims a huge length costs no memory before its
    // items are fetched.
    char **array = static_cast<char **>(std::calloc(size_t(count) + 1, sizeof(char *)));
    if (array == nullptr) return nullptr;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *item = PySequence_GetItem(argv, i);
        char *copy = item != nullptr ? CopyArgument(item) : nullptr;
        Py_XDECREF(item);
        if (copy == nullptr) {
            FreeArgv(array, i);
            return nullptr;
        }
        array[i] = copy;
    }
    // Fetching an item runs Python code, which may have made the instance.
    if (gInstanceMade) {
        FreeArgv(array, count);
        return gInstance;
    }
    gArgc = int(count);
    gArgv = array;
    TGuiApplication *instance;
    Py_BEGIN_ALLOW_THREADS
        // No C++ exception may reach the interpreter: a failure answers None, as
        // when the array cannot be allocated.
        try {
        instance = new TGuiApplication(gArgc, gArgv);
    } catch (...) {
        instance = nullptr;
    }
    Py_END_ALLOW_THREADS if (instance == nullptr) {
        gArgv = nullptr;
        FreeArgv(array, gArgc);
        gArgc = 0;
        return nullptr;
    }
    gInstance = instance;
    gInstanceMade = true;
    return gInstance;
}

void TGuiApplication::SetFileOpenCallback(PyObject *callback) {
    ReplaceCallback(fFileOpenCallback, callback);
}

void TGuiApplication::SetNativeKeyEventCallback(PyObject *callback) {
    ReplaceCallback(fKeyEventCallback, callback);
}

bool TGuiApplication::event(QEvent *event) {
    // Python may call event(None); Qt's own handler would dereference it.
    if (event == nullptr) return false;
    if (fFileOpenCallback != nullptr && event->type() == QEvent::FileOpen) {
        const QByteArray file = static_cast<QFileOpenEvent *>(event)->file().toUtf8();
        // The callback may delete the application (sip.delete): Qt's handling
        // of the event is then skipped.
        QPointer<QObject> alive(this);
        PythonLock lock;
        if (lock.held() && fFileOpenCallback != nullptr) {
            // The callback may replace itself while it runs.
            PyObject *callback = fFileOpenCallback;
            Py_INCREF(callback);
            PyObject *name = PyUnicode_FromStringAndSize(file.constData(), file.size());
            PyObject *result = nullptr;
            if (name != nullptr) {
                result = PyObject_CallOneArg(callback, name);
                Py_DECREF(name);
            }
            // The result does not count, but testing it may raise.
            if (result == nullptr || PyObject_IsTrue(result) < 0) PrintAndClearError();
            Py_XDECREF(result);
            Py_DECREF(callback);
        }
        if (alive.isNull()) return false;
    }
    return QApplication::event(event);
}

bool TGuiApplication::macEventFilter(void *, void *event) {
    if (fKeyEventCallback == nullptr) return false;
    const uint64_t type = tgui_native::EventType(event);
    if (type != MacNSKeyDown && type != MacNSKeyUp) return false;
    PythonLock lock;
    if (!lock.held() || fKeyEventCallback == nullptr) return false;
    PyObject *callback = fKeyEventCallback;
    Py_INCREF(callback);
    // A failure anywhere swallows the event.
    bool consumed = true;
    MacNSEventScope live(event);
    // On the heap, not the stack: Python may delete what the wrapper points at
    // (sip.delete) during the call, and the runtime then frees it.
    MacNSEventRef *ref = new (std::nothrow) MacNSEventRef(event);
    PyObject *wrapper = nullptr;
    if (ref == nullptr)
        PyErr_NoMemory();
    else
        wrapper = sipConvertFromType(ref, sipType_MacNSEventRef, nullptr);
    if (wrapper != nullptr) {
        PyObject *result = PyObject_CallOneArg(callback, wrapper);
        const int truth = result != nullptr ? PyObject_IsTrue(result) : -1;
        if (truth < 0)
            PrintAndClearError();
        else
            consumed = truth > 0;
        // The reference dies with this call: a wrapper the callback kept raises.
        // One that Python already deleted or detached is left alone; one that
        // could not be invalidated keeps its (no longer live) reference.
        auto *simple = reinterpret_cast<sipSimpleWrapper *>(wrapper);
        if (sipGetAddress(simple) == ref) {
            InvalidateSipWrapper(wrapper);
            if (sipGetAddress(simple) == nullptr) delete ref;
        }
        Py_DECREF(wrapper);
        Py_XDECREF(result);
    } else {
        PrintAndClearError();
        delete ref;
    }
    Py_DECREF(callback);
    return consumed;
}
