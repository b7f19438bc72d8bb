// Test hook of the GUI module: delivers, from native code, the events that Qt
// on this system never sends (native key events, file-open events), and
// destroys objects after the interpreter has finalized.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "nativeevent.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QFileOpenEvent>
#include <QKeyEvent>
#include <QObject>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// UTF-16 code units of a str, lone surrogates included.
bool ToUtf16(PyObject *text, std::u16string &units) {
    PyObject *bytes = PyUnicode_AsEncodedString(text, "utf-16-le", "surrogatepass");
    if (bytes == nullptr) return false;
    const char *data = PyBytes_AS_STRING(bytes);
    const Py_ssize_t size = PyBytes_GET_SIZE(bytes);
    units.clear();
    for (Py_ssize_t i = 0; i + 1 < size; i += 2)
        units.push_back(char16_t(uint8_t(data[i]) | (uint8_t(data[i + 1]) << 8)));
    Py_DECREF(bytes);
    return true;
}

// send_key_event(type, key_code, modifier_flags, characters,
//                characters_ignoring_modifiers, target=0) -> consumed
// Offers a native key event to the application's native filters, as the
// window system would. An event nobody consumed goes on to the object at the
// address target (if any) as Qt's own key press or release.
PyObject *SendKeyEvent(PyObject *, PyObject *args) {
    unsigned long long type, modifierFlags;
    unsigned short keyCode;
    PyObject *characters, *ignoringModifiers;
    unsigned long long target = 0;
    if (!PyArg_ParseTuple(args, "KHKUU|K:send_key_event", &type, &keyCode, &modifierFlags,
                          &characters, &ignoringModifiers, &target))
        return nullptr;
    std::u16string chars, plain;
    if (!ToUtf16(characters, chars) || !ToUtf16(ignoringModifiers, plain)) return nullptr;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "no event dispatcher");
        return nullptr;
    }
    TGuiSyntheticKeyEvent event{type,         keyCode,      modifierFlags, chars.data(),
                                chars.size(), plain.data(), plain.size()};
    bool consumed;
    Py_BEGIN_ALLOW_THREADS qintptr result = 0;
    consumed = dispatcher->filterNativeEvent(kTGuiSyntheticKeyEventType, &event, &result);
    if (!consumed && target != 0 && (type == 10 || type == 11)) {
        const QString text = QString::fromUtf16(chars.data(), qsizetype(chars.size()));
        const int key = text.isEmpty() ? int(Qt::Key_unknown) : int(text.at(0).toUpper().unicode());
        QKeyEvent keyEvent(type == 10 ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier,
                           text);
        QCoreApplication::sendEvent(reinterpret_cast<QObject *>(target), &keyEvent);
    }
    Py_END_ALLOW_THREADS return PyBool_FromLong(consumed);
}

// send_file_open(path) -> the application's answer to the event
PyObject *SendFileOpen(PyObject *, PyObject *args) {
    PyObject *path;
    if (!PyArg_ParseTuple(args, "U:send_file_open", &path)) return nullptr;
    std::u16string units;
    if (!ToUtf16(path, units)) return nullptr;
    QCoreApplication *app = QCoreApplication::instance();
    if (app == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "no application");
        return nullptr;
    }
    bool handled;
    Py_BEGIN_ALLOW_THREADS QFileOpenEvent event(
        QString::fromUtf16(units.data(), qsizetype(units.size())));
    handled = QCoreApplication::sendEvent(app, &event);
    Py_END_ALLOW_THREADS return PyBool_FromLong(handled);
}

std::vector<QObject *> gDeleteAtExit;

void DeleteAtExit() {
    for (QObject *object : gDeleteAtExit) delete object;
}

// delete_at_exit(address): the QObject at address is deleted by a C exit
// handler, that is after the interpreter has finalized.
PyObject *DeleteAtExitHook(PyObject *, PyObject *args) {
    unsigned long long address;
    if (!PyArg_ParseTuple(args, "K:delete_at_exit", &address)) return nullptr;
    if (gDeleteAtExit.empty() && std::atexit(DeleteAtExit) != 0) {
        PyErr_SetString(PyExc_RuntimeError, "atexit failed");
        return nullptr;
    }
    gDeleteAtExit.push_back(reinterpret_cast<QObject *>(address));
    Py_RETURN_NONE;
}

PyMethodDef gMethods[] = {
    {"send_key_event", SendKeyEvent, METH_VARARGS, nullptr},
    {"send_file_open", SendFileOpen, METH_VARARGS, nullptr},
    {"delete_at_exit", DeleteAtExitHook, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef gModule = {PyModuleDef_HEAD_INIT,
                       "guinative_testhook",
                       nullptr,
                       -1,
                       gMethods,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_guinative_testhook() {
    return PyModule_Create(&gModule);
}
