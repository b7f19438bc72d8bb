// tarvbase.fsprobe: the status of many files in one call, reduced to one
// chosen value each, and directory listings split into files and directories.
#include "pyrt/pyrt.h"

#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <new>
#include <vector>

namespace {

// `os.stat` as set at import: while the module's `stat` is still this object,
// a status value is taken from the system stat the batch has just made.
PyObject *gOsStat = nullptr;
PyObject *gStatName = nullptr;
PyObject *gMtimeName = nullptr;
// The file-system encoding when it is not UTF-8 (NULL when it is), for
// decoding entry names with errors "strict".
char *gFsEncoding = nullptr;

const long kHidden = -2;
const long kMtime = 8;
// Deeper return value specifications are left to the generic path, whose
// recursion guard reports them.
const int kNativeSpecDepth = 32;

#if defined(__APPLE__)
#define TARV_MTIME_NSEC(st) ((st).st_mtimespec.tv_nsec)
#else
#define TARV_MTIME_NSEC(st) ((st).st_mtim.tv_nsec)
#endif

// ---------------------------------------------------------------------------
// Paths

// A path in the file-system encoding, kept alive by `owner`.
struct EncodedPath {
    PyObject *owner = nullptr;
    const char *data = nullptr;
    Py_ssize_t size = 0;
    // Made by the interpreter's file-system codec, whose lone surrogates
    // stand for bytes that do not decode: the data need not be UTF-8.
    bool escaped = false;

    ~EncodedPath() {
        if (!PyRt_ThreadMayNotRun()) Py_XDECREF(owner);
    }
    // A C path names no file when it holds a NUL before its end.
    bool HasNul() const { return (Py_ssize_t)strlen(data) != size; }
};

// Encodes as os.fsencode does: a name that os.listdir could not decode comes
// as lone surrogates, which stand for its original bytes.
int EncodePath(PyObject *text, EncodedPath *out) {
    if (!gFsEncoding) {
        // The str caches its UTF-8 form: no bytes object per path.
        out->data = PyUnicode_AsUTF8AndSize(text, &out->size);
        if (out->data) {
            out->owner = Py_NewRef(text);
            return 0;
        }
        if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return -1;
        PyRt_ClearError();
    }
    out->escaped = true;
    PyObject *bytes = PyUnicode_EncodeFSDefault(text);
    if (!bytes) return -1;
    out->owner = bytes;
    out->data = PyBytes_AS_STRING(bytes);
    out->size = PyBytes_GET_SIZE(bytes);
    return 0;
}

// Prints the pending decoding error as an uncaught exception, then the bytes,
// to sys.stderr if there is one, and clears it.
void ReportUndecodable(PyObject *bytes) {
    PyObject *err = PySys_GetObject("stderr");
    if (!err || err == Py_None) {
        PyRt_ClearError();
        return;
    }
    Py_INCREF(err);
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    PyErr_Display(type, value, tb);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);
    if (PyFile_WriteString("Input string is: ", err) < 0 || PyFile_WriteObject(bytes, err, 0) < 0 ||
        PyFile_WriteString("\n", err) < 0)
        PyRt_ClearError();
    Py_DECREF(err);
}

// str unchanged; bytes decoded as UTF-8, undecodable ones reported and
// decoded with replacement characters. A new reference.
PyObject *TextOf(PyObject *obj) {
    if (PyUnicode_Check(obj)) return Py_NewRef(obj);
    if (!PyBytes_Check(obj)) {
        PyErr_SetString(PyExc_TypeError,
                        "arg must be an unicode object or a utf8 encoded str object");
        return nullptr;
    }
    const char *data = PyBytes_AS_STRING(obj);
    Py_ssize_t size = PyBytes_GET_SIZE(obj);
    PyObject *text = PyUnicode_DecodeUTF8(data, size, "strict");
    if (text || !PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) return text;
    ReportUndecodable(obj);
    return PyUnicode_DecodeUTF8(data, size, "replace");
}

// The last part of the path starts with "." and is not "..".
bool IsHidden(const char *path, Py_ssize_t size) {
    const char *p = path + size;
    while (p > path && p[-1] != '/') --p;
    return p > path && p[0] == '.' && p[1] != '.';
}

// ---------------------------------------------------------------------------
// Return value specifications

// Whether `spec` asks only for values that os.stat derives from the system
// status without any choice of its own (mode, size, whole-second access and
// change times, the float modification time, the hidden flag), so that the
// values can be made here identically.
bool IsNativeSpec(PyObject *spec, int depth) {
    if (PyLong_Check(spec)) {
        int overflow;
        long v = PyLong_AsLongAndOverflow(spec, &overflow);
        if (overflow || (v == -1 && PyErr_Occurred())) {
            PyRt_ClearError();
            return false;
        }
        switch (v) {
        case kHidden:
        case kMtime:
        case 0:
        case -10:  // st_mode
        case 6:
        case -4:  // st_size
        case 7:
        case -3:  // st_atime, whole seconds
        case 9:
        case -1:  // st_ctime, whole seconds
            return true;
        default:
            return false;
        }
    }
    if (!PyTuple_Check(spec) || depth >= kNativeSpecDepth) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(spec); ++i)
        if (!IsNativeSpec(PyTuple_GET_ITEM(spec, i), depth + 1)) return false;
    return true;
}

// Only for a specification that passed IsNativeSpec.
PyObject *NativeValue(PyObject *spec, const struct stat &st, bool hidden) {
    if (PyTuple_Check(spec)) {
        Py_ssize_t n = PyTuple_GET_SIZE(spec);
        PyObject *tuple = PyTuple_New(n);
        if (!tuple) return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject *v = NativeValue(PyTuple_GET_ITEM(spec, i), st, hidden);
            if (!v) {
                Py_DECREF(tuple);
                return nullptr;
            }
            PyTuple_SET_ITEM(tuple, i, v);
        }
        return tuple;
    }
    switch (PyLong_AsLong(spec)) {
    case kHidden:
        return PyBool_FromLong(hidden);
    case kMtime:
        // As os.stat computes st_mtime.
        return PyFloat_FromDouble((double)st.st_mtime + (double)TARV_MTIME_NSEC(st) * 1e-9);
    case 0:
    case -10:
        return PyLong_FromLong((long)st.st_mode);
    case 6:
    case -4:
        return PyLong_FromLongLong((long long)st.st_size);
    case 7:
    case -3:
        return PyLong_FromLongLong((long long)st.st_atime);
    default:
        return PyLong_FromLongLong((long long)st.st_ctime);
    }
}

PyObject *ApplySpec(PyObject *spec, PyObject *status, bool hidden) {
    if (PyLong_Check(spec)) {
        long v = PyLong_AsLong(spec);
        if (v == -1 && PyErr_Occurred()) return nullptr;
        if (v == kHidden) return PyBool_FromLong(hidden);
        if (v == kMtime) return PyObject_GetAttr(status, gMtimeName);
        return PySequence_GetItem(status, (Py_ssize_t)v);
    }
    if (!PyTuple_Check(spec)) {
        PyErr_SetString(PyExc_TypeError, "Invalid return value specification");
        return nullptr;
    }
    if (Py_EnterRecursiveCall(" in a return value specification")) return nullptr;
    Py_ssize_t n = PyTuple_GET_SIZE(spec);
    PyObject *tuple = PyTuple_New(n);
    for (Py_ssize_t i = 0; tuple && i < n; ++i) {
        PyObject *v = ApplySpec(PyTuple_GET_ITEM(spec, i), status, hidden);
        if (!v) {
            Py_CLEAR(tuple);
            break;
        }
        PyTuple_SET_ITEM(tuple, i, v);
    }
    Py_LeaveRecursiveCall();
    return tuple;
}

// ---------------------------------------------------------------------------
// Batch stat

// The value of one path, a new reference (None when there is none), or NULL
// with the exception that ends the batch.
PyObject *StatValue(PyObject *module, PyObject *elem, PyObject *spec, bool native_spec) {
    PyObject *text;
    if (PyUnicode_Check(elem)) {
        text = Py_NewRef(elem);
    } else if (PyBytes_Check(elem)) {
        text = TextOf(elem);
        if (!text) return nullptr;
    } else {
        PyErr_SetString(PyExc_TypeError, "every element of seq must be a string");
        return nullptr;
    }
    EncodedPath path;
    int rc = EncodePath(text, &path);
    Py_DECREF(text);
    if (rc < 0) return nullptr;

    struct stat st;
    if (path.HasNul()) {
        rc = -1;
    } else {
        Py_BEGIN_ALLOW_THREADS rc = stat(path.data, &st);
        Py_END_ALLOW_THREADS
    }
    if (rc != 0) Py_RETURN_NONE;

    bool hidden = IsHidden(path.data, path.size);
    PyObject *stat_fn = PyObject_GetAttr(module, gStatName);
    if (!stat_fn) goto call_failed;
    if (native_spec && stat_fn == gOsStat) {
        Py_DECREF(stat_fn);
        return NativeValue(spec, st, hidden);
    }
    {
        PyObject *arg = PyBytes_FromStringAndSize(path.data, path.size);
        if (!arg) {
            Py_DECREF(stat_fn);
            return nullptr;
        }
        PyObject *status = PyObject_CallOneArg(stat_fn, arg);
        Py_DECREF(arg);
        Py_DECREF(stat_fn);
        if (!status) goto call_failed;
        PyObject *value = ApplySpec(spec, status, hidden);
        Py_DECREF(status);
        return value;
    }
call_failed:
    if (!PyErr_ExceptionMatches(PyExc_OSError)) return nullptr;
    PyRt_ClearError();
    Py_RETURN_NONE;
}

// One batch over `paths` (a list); with `old` (a list), only the changed
// entries as (path, new, old).
PyObject *RunBatch(PyObject *module, PyObject *paths, PyObject *spec, PyObject *dflt,
                   PyObject *old) {
    PyObject *result = PyList_New(0);
    if (!result) return nullptr;
    const bool native_spec = IsNativeSpec(spec, 0);
    // The list may change while the lock is released: its size is read anew
    // and each element is held while in use.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(paths); ++i) {
        PyObject *elem = Py_NewRef(PyList_GET_ITEM(paths, i));
        PyObject *value = StatValue(module, elem, spec, native_spec);
        if (!value) goto fail;
        if (value == Py_None) Py_SETREF(value, Py_NewRef(dflt));
        {
            int rc;
            if (!old) {
                rc = PyList_Append(result, value);
            } else {
                PyObject *prev =
                    Py_NewRef(i < PyList_GET_SIZE(old) ? PyList_GET_ITEM(old, i) : dflt);
                rc = PyObject_RichCompareBool(value, prev, Py_NE);
                if (rc > 0) {
                    PyObject *entry = PyTuple_Pack(3, elem, value, prev);
                    rc = entry ? PyList_Append(result, entry) : -1;
                    Py_XDECREF(entry);
                }
                Py_DECREF(prev);
            }
            Py_DECREF(value);
            if (rc < 0) goto fail;
        }
        Py_DECREF(elem);
        continue;
    fail:
        Py_DECREF(elem);
        Py_DECREF(result);
        return nullptr;
    }
    return result;
}

// A list (or subclass) as it is, any other sequence copied into one.
PyObject *AsList(PyObject *seq, const char *name) {
    if (PyList_Check(seq)) return Py_NewRef(seq);
    if (!PySequence_Check(seq)) {
        PyErr_Format(PyExc_TypeError, "%s must be a sequence", name);
        return nullptr;
    }
    return PySequence_List(seq);
}

PyObject *StatFileSeq(PyObject *module, PyObject *args) {
    PyObject *seq, *spec, *dflt;
    if (!PyArg_ParseTuple(args, "OOO:StatFileSeq", &seq, &spec, &dflt)) return nullptr;
    PyObject *paths = AsList(seq, "file_seq");
    if (!paths) return nullptr;
    PyObject *result = RunBatch(module, paths, spec, dflt, nullptr);
    Py_DECREF(paths);
    return result;
}

PyObject *StatAndCompareFileSeq(PyObject *module, PyObject *args) {
    PyObject *seq, *spec, *dflt, *old_seq;
    if (!PyArg_ParseTuple(args, "OOOO:StatAndCompareFileSeq", &seq, &spec, &dflt, &old_seq))
        return nullptr;
    PyObject *paths = AsList(seq, "file_seq");
    if (!paths) return nullptr;
    PyObject *old = AsList(old_seq, "old_val_seq");
    if (!old) {
        Py_DECREF(paths);
        return nullptr;
    }
    PyObject *result = RunBatch(module, paths, spec, dflt, old);
    Py_DECREF(old);
    Py_DECREF(paths);
    return result;
}

// ---------------------------------------------------------------------------
// Directory listing

// The entries of one directory still to be handled: each is a type byte, the
// name and a NUL, in the order the file system gave them. A directory is read
// whole and closed before its entries are handled, so a deep tree holds one
// descriptor at a time and no C stack.
struct DirFrame {
    PyObject *path;  // str, owned
    EncodedPath enc;
    std::vector<char> entries;
    size_t next = 0;

    explicit DirFrame(PyObject *p) : path(Py_NewRef(p)) {}
    DirFrame(DirFrame &&o) noexcept : path(o.path), entries(std::move(o.entries)), next(o.next) {
        enc.owner = o.enc.owner;
        enc.data = o.enc.data;
        enc.size = o.enc.size;
        enc.escaped = o.enc.escaped;
        o.path = nullptr;
        o.enc.owner = nullptr;
    }
    DirFrame(const DirFrame &) = delete;
    ~DirFrame() {
        if (!PyRt_ThreadMayNotRun()) Py_XDECREF(path);
    }
};

void RaiseCannotRead(const char *path) {
    PyErr_Format(PyExc_OSError, "Cannot read directory: %s", path);
}

// Encodes the frame's directory and reads its entries. 0 or -1 with an exception.
int ReadDirFrame(DirFrame *f, bool include_hidden) {
    if (EncodePath(f->path, &f->enc) < 0) return -1;
    DIR *dir = f->enc.HasNul() ? nullptr : opendir(f->enc.data);
    if (!dir) {
        RaiseCannotRead(f->enc.data);
        return -1;
    }
    int rc = 0;
    try {
        for (;;) {
            errno = 0;
            struct dirent *ent = readdir(dir);
            if (!ent) {
                // A read error would silently cut the listing short.
                if (errno != 0) {
                    RaiseCannotRead(f->enc.data);
                    rc = -1;
                }
                break;
            }
            const char *name = ent->d_name;
            if (name[0] == '\0') continue;
            if (name[0] == '.' &&
                (!include_hidden || name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            f->entries.push_back((char)ent->d_type);
            f->entries.insert(f->entries.end(), name, name + strlen(name) + 1);
        }
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        rc = -1;
    }
    closedir(dir);
    return rc;
}

// The str of `dir`/`name`, with `joined` holding the encoded dir, "/" and the
// raw name. NULL without an exception for a name that does not decode.
PyObject *EntryPath(const DirFrame &f, const char *joined, Py_ssize_t joined_len, const char *name,
                    Py_ssize_t name_len) {
    PyObject *res;
    if (!f.enc.escaped) {
        // The directory part is UTF-8 made from text, so only the name can
        // fail to decode.
        res = PyUnicode_DecodeUTF8(joined, joined_len, "strict");
    } else {
        PyObject *decoded =
            PyUnicode_Decode(name, name_len, gFsEncoding ? gFsEncoding : "utf-8", "strict");
        if (!decoded) {
            res = nullptr;
        } else {
            res = PyUnicode_FromFormat("%U/%U", f.path, decoded);
            Py_DECREF(decoded);
        }
    }
    if (!res && PyErr_ExceptionMatches(PyExc_UnicodeDecodeError)) PyRt_ClearError();
    return res;
}

// Whether an entry whose type the directory did not tell is a directory; the
// system stat follows links.
bool StatIsDir(const char *joined) {
    struct stat st;
    if (stat(joined, &st) == 0) return S_ISDIR(st.st_mode);
    int err = errno;
    if (err != ENOENT)
        PySys_FormatStdout("failed stat in fsprobe.IsDir: errno = %d, filename = %s\n", err,
                           joined);
    return false;
}

// Handles the next entry of the top frame: appends it to files or dirs and,
// when it is a directory to descend into, pushes its frame.
int HandleEntry(std::vector<DirFrame> *stack, PyObject *files, PyObject *dirs, bool recurse,
                bool include_hidden) {
    DirFrame &f = stack->back();
    const unsigned char type = (unsigned char)f.entries[f.next];
    const char *name = &f.entries[f.next + 1];
    const size_t name_len = strlen(name);
    f.next += name_len + 2;

    // The whole joined length chooses the buffer: a deep directory must not
    // overflow the fixed one.
    char fixed[2000];
    const size_t joined_len = (size_t)f.enc.size + 1 + name_len;
    char *joined = joined_len + 1 <= sizeof(fixed) ? fixed : (char *)PyMem_Malloc(joined_len + 1);
    if (!joined) {
        PyErr_NoMemory();
        return -1;
    }
    memcpy(joined, f.enc.data, (size_t)f.enc.size);
    joined[f.enc.size] = '/';
    memcpy(joined + f.enc.size + 1, name, name_len + 1);

    int rc = 0;
    PyObject *path = EntryPath(f, joined, (Py_ssize_t)joined_len, name, (Py_ssize_t)name_len);
    if (!path) {
        rc = PyErr_Occurred() ? -1 : 0;
    } else {
        bool is_dir;
        if (type == DT_DIR)
            is_dir = true;
        else if (type == DT_REG)
            is_dir = false;
        else
            is_dir = StatIsDir(joined);
        rc = PyList_Append(is_dir ? dirs : files, path);
        if (rc == 0 && is_dir && recurse) {
            // Links to directories are listed but not descended into.
            struct stat st;
            if (lstat(joined, &st) != 0) {
                PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
                rc = -1;
            } else if (!S_ISLNK(st.st_mode)) {
                try {
                    stack->emplace_back(path);
                    rc = ReadDirFrame(&stack->back(), include_hidden);
                } catch (const std::bad_alloc &) {
                    PyErr_NoMemory();
                    rc = -1;
                }
            }
        }
        Py_DECREF(path);
    }
    if (joined != fixed) PyMem_Free(joined);
    return rc;
}

PyObject *ListFilesAndDirs(PyObject *, PyObject *args) {
    PyObject *dir_arg, *extra1 = nullptr, *extra2 = nullptr;
    int recurse, include_hidden;
    if (!PyArg_ParseTuple(args, "Oii|OO:ListFilesAndDirs", &dir_arg, &recurse, &include_hidden,
                          &extra1, &extra2))
        return nullptr;
    PyObject *dir = TextOf(dir_arg);
    if (!dir) return nullptr;
    PyObject *files = PyList_New(0);
    PyObject *dirs = PyList_New(0);
    int rc = files && dirs ? 0 : -1;
    if (rc == 0) {
        try {
            std::vector<DirFrame> stack;
            stack.emplace_back(dir);
            rc = ReadDirFrame(&stack.back(), include_hidden != 0);
            while (rc == 0 && !stack.empty()) {
                if (stack.back().next >= stack.back().entries.size())
                    stack.pop_back();
                else
                    rc = HandleEntry(&stack, files, dirs, recurse != 0, include_hidden != 0);
            }
        } catch (const std::bad_alloc &) {
            PyErr_NoMemory();
            rc = -1;
        }
    }
    Py_DECREF(dir);
    PyObject *result = rc == 0 ? PyTuple_Pack(2, files, dirs) : nullptr;
    Py_XDECREF(files);
    Py_XDECREF(dirs);
    return result;
}

PyMethodDef kMethods[] = {
    {"StatFileSeq", StatFileSeq, METH_VARARGS,
     "Calls stat for each file in sequence and return list of values for each where value is "
     "the index_to_return'd element of the stat value for the file or default_value if the stat "
     "failed.  Signature is: statFileSeq(file_seq, index_to_return, default_value) -> [] "},
    {"StatAndCompareFileSeq", StatAndCompareFileSeq, METH_VARARGS,
     "Like StatFileSeq, but returns only the files whose value differs from the value at the "
     "same position of old_val_seq (default_value past its end), as (file, new_value, "
     "old_value) tuples.  Signature is: StatAndCompareFileSeq(file_seq, index_to_return, "
     "default_value, old_val_seq) -> [] "},
    {"ListFilesAndDirs", ListFilesAndDirs, METH_VARARGS,
     "Recursively list all files in directory.  Does not follow symlinks"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "fsprobe", nullptr, -1, kMethods,
};

// Remembers the file-system encoding unless it is UTF-8.
int InitFsEncoding() {
    PyObject *sys = PyImport_ImportModule("sys");
    if (!sys) return -1;
    PyObject *enc = PyObject_CallMethod(sys, "getfilesystemencoding", nullptr);
    Py_DECREF(sys);
    if (!enc) return -1;
    const char *name = PyUnicode_AsUTF8(enc);
    int rc = 0;
    if (!name) {
        rc = -1;
    } else if (strcmp(name, "utf-8") != 0 && strcmp(name, "utf8") != 0) {
        free(gFsEncoding);
        gFsEncoding = strdup(name);
        if (!gFsEncoding) {
            PyErr_NoMemory();
            rc = -1;
        }
    }
    Py_DECREF(enc);
    return rc;
}

}  // namespace

PyMODINIT_FUNC PyInit_fsprobe(void) {
    // Calls that release the interpreter lock may be ended by shutdown.
    if (PyRt_WatchExit() < 0) return nullptr;
    if (!gStatName && !(gStatName = PyUnicode_InternFromString("stat"))) return nullptr;
    if (!gMtimeName && !(gMtimeName = PyUnicode_InternFromString("st_mtime"))) return nullptr;
    PyObject *module = PyModule_Create(&kModule);
    if (!module) return nullptr;
    PyObject *os = nullptr, *os_stat = nullptr, *os_lstat = nullptr;
    if (PyModule_AddIntConstant(module, "HIDDEN", kHidden) < 0 ||
        !(os = PyImport_ImportModule("os")) || !(os_stat = PyObject_GetAttrString(os, "stat")) ||
        PyModule_AddObjectRef(module, "stat", os_stat) < 0 ||
        !(os_lstat = PyObject_GetAttrString(os, "lstat")) ||
        PyModule_AddObjectRef(module, "lstat", os_lstat) < 0 || InitFsEncoding() < 0) {
        Py_XDECREF(os);
        Py_XDECREF(os_stat);
        Py_XDECREF(os_lstat);
        Py_DECREF(module);
        return nullptr;
    }
    Py_XSETREF(gOsStat, os_stat);
    Py_DECREF(os_lstat);
    Py_DECREF(os);
    return module;
}
