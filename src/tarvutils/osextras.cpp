// tarvutils.osextras: the process's open file descriptors and the general
// pasteboard (several data types at once) through AppKit.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <new>
#include <vector>

#include "tarvutils/objcsend.h"

namespace {

// ---------------------------------------------------------------------------
// Open descriptors

// Keeps a descriptor number from the directory unless it is the reading one
// or at or above the limit. False when memory ran out.
bool KeepFd(const char *name, int own, uint64_t limit, bool unlimited, std::vector<int> *fds) {
    if (*name < '0' || *name > '9') return true;  // ".", ".."
    uint64_t n = 0;
    for (; *name >= '0' && *name <= '9' && n <= INT_MAX; ++name)
        n = n * 10 + (uint64_t)(*name - '0');
    if (*name || n > INT_MAX || (int)n == own) return true;
    if (!unlimited && n >= limit) return true;
    try {
        fds->push_back((int)n);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

#if defined(__linux__)
// The kernel's listing of /proc/self/fd is most of the cost: it is read with
// getdents64 into a large buffer, without the status call and the buffer
// allocation of opendir.
struct LinuxDirent64 {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Reads the descriptor directory: every open descriptor but the one reading
// it, those at or above `limit` left out unless `unlimited`. Returns 1 when
// read, 0 when the directory cannot be read, -1 when memory ran out.
int ReadFdDir(uint64_t limit, bool unlimited, std::vector<int> *fds) {
    int dir = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    alignas(8) char buf[32768];
    int rc = 1;
    for (;;) {
        long n = syscall(SYS_getdents64, dir, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0) rc = 0;
            break;
        }
        for (long pos = 0; pos < n;) {
            const LinuxDirent64 *ent = (const LinuxDirent64 *)(buf + pos);
            pos += ent->d_reclen;
            if (!KeepFd(ent->d_name, dir, limit, unlimited, fds)) {
                rc = -1;
                break;
            }
        }
        if (rc != 1) break;
    }
    close(dir);
    if (rc == 0) fds->clear();
    return rc;
}
#else
// As above, through the C library (macOS lists open descriptors in /dev/fd).
int ReadFdDir(uint64_t limit, bool unlimited, std::vector<int> *fds) {
    DIR *dir = opendir("/dev/fd");
    if (!dir) return 0;
    int own = dirfd(dir);
    int rc = 1;
    for (;;) {
        errno = 0;
        struct dirent *ent = readdir(dir);
        if (!ent) {
            if (errno != 0) rc = 0;
            break;
        }
        if (!KeepFd(ent->d_name, own, limit, unlimited, fds)) {
            rc = -1;
            break;
        }
    }
    closedir(dir);
    if (rc == 0) fds->clear();
    return rc;
}
#endif

// Without the directory: asks fcntl about every number below the limit (an
// int bound), with the interpreter lock released. Returns -1 when memory ran out.
int ProbeFds(uint64_t limit, bool unlimited, std::vector<int> *fds) {
    int bound = (unlimited || limit > (uint64_t)INT_MAX) ? INT_MAX : (int)limit;
    int rc = 0;
    Py_BEGIN_ALLOW_THREADS for (int fd = 0; fd < bound; ++fd) {
        errno = 0;
        fcntl(fd, F_GETFD);
        if (errno == EBADF) continue;
        try {
            fds->push_back(fd);
        } catch (const std::bad_alloc &) {
            rc = -1;
            break;
        }
    }
    Py_END_ALLOW_THREADS return rc;
}

PyObject *GetAllOpenFDs(PyObject *, PyObject *args) {
    if (!PyArg_ParseTuple(args, ":GetAllOpenFDs")) return nullptr;
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return PyErr_SetFromErrno(PyExc_OSError);
    // rlim_t is 64 bits wide: a 32-bit count would make an unlimited or very
    // high limit negative.
    bool unlimited = rl.rlim_cur == RLIM_INFINITY;
    uint64_t limit = (uint64_t)rl.rlim_cur;
    if (!unlimited && limit == 0) return PyList_New(0);

    std::vector<int> fds;
    int rc = ReadFdDir(limit, unlimited, &fds);
    if (rc == 0) rc = ProbeFds(limit, unlimited, &fds);
    if (rc < 0) return PyErr_NoMemory();
    // The directory lists in ascending order on the systems we know; sort only
    // when it did not.
    if (!std::is_sorted(fds.begin(), fds.end())) std::sort(fds.begin(), fds.end());

    PyObject *list = PyList_New((Py_ssize_t)fds.size());
    if (!list) return nullptr;
    for (size_t i = 0; i < fds.size(); ++i) {
        PyObject *n = PyLong_FromLong(fds[i]);
        if (!n) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, (Py_ssize_t)i, n);
    }
    return list;
}

// ---------------------------------------------------------------------------
// General pasteboard

using objcsend::id;
using objcsend::Runtime;

// An autoreleased NSString of a str (as UTF-8) or of bytes taken as UTF-8, up
// to the first NUL; NULL with an exception set.
id NSStringFromPyString(const Runtime *rt, PyObject *obj) {
    const char *utf8;
    if (PyUnicode_Check(obj)) {
        Py_ssize_t size;
        utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
        if (!utf8) return nullptr;
    } else if (PyBytes_Check(obj)) {
        utf8 = PyBytes_AS_STRING(obj);
    } else {
        PyErr_Format(PyExc_SystemError,
                     "bad argument to internal function: a pasteboard text or type must be "
                     "str or bytes, not %.200s",
                     Py_TYPE(obj)->tp_name);
        return nullptr;
    }
    id s = objcsend::SendIdCString(rt, rt->alloc(rt->clsString), rt->selInitWithUTF8String, utf8);
    if (!s) {
        PyErr_SetString(PyExc_SystemError,
                        "cannot make a pasteboard string: the bytes are not valid UTF-8");
        return nullptr;
    }
    return rt->autorelease(s);
}

// The str of an AppKit string, NULL without an exception when it has no UTF-8
// form, NULL with one when the str cannot be made.
PyObject *PyStringFromNSString(const Runtime *rt, id s, bool *no_utf8) {
    const char *utf8 = objcsend::SendCStringUInteger(rt, s, rt->selCStringUsingEncoding,
                                                     objcsend::kNSUTF8StringEncoding);
    *no_utf8 = utf8 == nullptr;
    if (!utf8) return nullptr;
    return PyUnicode_FromString(utf8);
}

id GeneralPasteboard(const Runtime *rt) {
    return objcsend::SendId(rt, rt->clsPasteboard, rt->selGeneralPasteboard);
}

// The type of `type_name` that the pasteboard offers, or nil.
id AvailableType(const Runtime *rt, id pb, id type_name) {
    id arr = objcsend::SendIdId(rt, rt->clsArray, rt->selArrayWithObject, type_name);
    return objcsend::SendIdId(rt, pb, rt->selAvailableTypeFromArray, arr);
}

PyObject *WriteGeneralPasteboard(PyObject *, PyObject *args) {
    PyObject *text, *extra;
    if (!PyArg_ParseTuple(args, "OO:WriteGeneralPasteboard", &text, &extra)) return nullptr;
    const Runtime *rt = objcsend::GetRuntime();
    if (!rt) return nullptr;
    id nstext = NSStringFromPyString(rt, text);
    if (!nstext) return nullptr;

    id pb = GeneralPasteboard(rt);
    id types = objcsend::SendIdId(rt, rt->clsMutableArray, rt->selArrayWithObject,
                                  rt->pasteboardTypeString);
    const bool is_dict = PyDict_Check(extra);
    // Nothing below runs Python code, so the dict cannot change under the walks.
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (is_dict && PyDict_Next(extra, &pos, &key, &value)) {
        if (!PyBytes_Check(value)) continue;
        id nskey = NSStringFromPyString(rt, key);
        if (!nskey) return nullptr;
        objcsend::SendVoidId(rt, types, rt->selAddObject, nskey);
    }

    objcsend::SendIntegerIdId(rt, pb, rt->selDeclareTypesOwner, types, nullptr);
    objcsend::BOOL stored =
        objcsend::SendBoolIdId(rt, pb, rt->selSetStringForType, nstext, rt->pasteboardTypeString);

    pos = 0;
    while (is_dict && PyDict_Next(extra, &pos, &key, &value)) {
        id nskey = NSStringFromPyString(rt, key);
        if (!nskey) return nullptr;
        char *bytes;
        Py_ssize_t len;
        if (PyBytes_AsStringAndSize(value, &bytes, &len) < 0) return nullptr;
        id data =
            objcsend::SendIdBytesUInteger(rt, rt->alloc(rt->clsData), rt->selInitWithBytesLength,
                                          bytes, (objcsend::NSUInteger)len);
        if (!data) return PyErr_NoMemory();
        data = rt->autorelease(data);
        objcsend::SendBoolIdId(rt, pb, rt->selSetDataForType, data, nskey);
    }
    return PyBool_FromLong(stored ? 1 : 0);
}

PyObject *ReadGeneralPasteboard(PyObject *, PyObject *args) {
    PyObject *types_dict;
    if (!PyArg_ParseTuple(args, "O:ReadGeneralPasteboard", &types_dict)) return nullptr;
    const Runtime *rt = objcsend::GetRuntime();
    if (!rt) return nullptr;

    id pb = GeneralPasteboard(rt);
    PyObject *result = nullptr;
    id type = AvailableType(rt, pb, rt->pasteboardTypeString);
    id str = type ? objcsend::SendIdId(rt, pb, rt->selStringForType, type) : nullptr;
    if (str) {
        bool no_utf8;
        result = PyStringFromNSString(rt, str, &no_utf8);
        if (!result) {
            if (no_utf8)
                PyErr_SetString(PyExc_UnicodeError, "the pasteboard's string has no UTF-8 form");
            return nullptr;
        }
    } else {
        result = Py_NewRef(Py_None);
    }
    if (!PyDict_Check(types_dict)) return result;

    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(types_dict, &pos, &key, &value)) {
        // Replacing a value can run a finalizer that edits the dict: the key is
        // held, and PyDict_Next stays within whatever the dict holds then.
        Py_INCREF(key);
        PyObject *data_obj = nullptr;
        id nskey = NSStringFromPyString(rt, key);
        if (!nskey) goto fail;
        type = AvailableType(rt, pb, nskey);
        if (!type) {
            Py_DECREF(key);
            continue;
        }
        {
            id data = objcsend::SendIdId(rt, pb, rt->selDataForType, type);
            if (!data) {
                data_obj = Py_NewRef(Py_None);
            } else {
                const void *bytes = objcsend::SendBytes(rt, data, rt->selBytes);
                objcsend::NSUInteger len = objcsend::SendUInteger(rt, data, rt->selLength);
                if (len > (objcsend::NSUInteger)PY_SSIZE_T_MAX || (!bytes && len)) {
                    PyErr_SetString(PyExc_SystemError, "the pasteboard's data has no bytes");
                    goto fail;
                }
                data_obj = PyBytes_FromStringAndSize((const char *)bytes, (Py_ssize_t)len);
                if (!data_obj) goto fail;
            }
        }
        if (PyDict_SetItem(types_dict, key, data_obj) < 0) goto fail;
        Py_DECREF(data_obj);
        Py_DECREF(key);
        continue;
    fail:
        Py_XDECREF(data_obj);
        Py_DECREF(key);
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

PyObject *GetGeneralPasteboardTypes(PyObject *, PyObject *args) {
    if (!PyArg_ParseTuple(args, ":GetGeneralPasteboardTypes")) return nullptr;
    const Runtime *rt = objcsend::GetRuntime();
    if (!rt) return nullptr;
    PyObject *list = PyList_New(0);
    if (!list) return nullptr;
    id types = objcsend::SendId(rt, GeneralPasteboard(rt), rt->selTypes);
    if (!types) return list;
    for (objcsend::NSUInteger i = 0; i < objcsend::SendUInteger(rt, types, rt->selCount); ++i) {
        id name = objcsend::SendIdUInteger(rt, types, rt->selObjectAtIndex, i);
        bool no_utf8;
        PyObject *s = PyStringFromNSString(rt, name, &no_utf8);
        if (!s) {
            if (no_utf8) continue;  // a name we cannot give as text is left out
            Py_DECREF(list);
            return nullptr;
        }
        int rc = PyList_Append(list, s);
        Py_DECREF(s);
        if (rc < 0) {
            Py_DECREF(list);
            return nullptr;
        }
    }
    return list;
}

PyMethodDef kMethods[] = {
    {"GetAllOpenFDs", GetAllOpenFDs, METH_VARARGS, "Return list of all open file descriptors"},
    {"WriteGeneralPasteboard", WriteGeneralPasteboard, METH_VARARGS, nullptr},
    {"ReadGeneralPasteboard", ReadGeneralPasteboard, METH_VARARGS, nullptr},
    {"GetGeneralPasteboardTypes", GetGeneralPasteboardTypes, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "osextras", nullptr, -1, kMethods,
};

}  // namespace

PyMODINIT_FUNC PyInit_osextras(void) {
    return PyModule_Create(&kModule);
}
