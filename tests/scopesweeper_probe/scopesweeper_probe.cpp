// scopesweeper_probe: binds duvadera.scopesweeper from its header, as the
// primary scanners and the scan scheduler will, and reaches natively what
// Python cannot: the fields of the body finder, the stack items and the
// per-file data, the finder driven as the whole-file scanner drives it, and
// the scan operations and the body cache's GetBody through the tables.
#include "duvadera/inferfamily.h"

namespace {

namespace ss = duvadera::scopesweeper;

template <typename T>
T *Checked(PyObject *o, PyTypeObject *type) {
    if (PyObject_TypeCheck(o, type)) return reinterpret_cast<T *>(o);
    PyErr_Format(PyExc_TypeError, "not a %s", type->tp_name);
    return nullptr;
}

PyObject *Obj(PyObject *o) {
    return Py_NewRef(o ? o : Py_None);
}

// The seven fields of a finder, by name.
PyObject *py_finder_fields(PyObject *, PyObject *const *a) {
    auto *f = Checked<ss::_CScopeBodyFinder>(a[0], ss::_CScopeBodyFinder_Type);
    if (!f) return nullptr;
    return Py_BuildValue("{sNsNsisNsisisN}", "fCompletedScopeList", Obj(f->fCompletedScopeList),
                         "_fLogicalList", Obj(f->_fLogicalList), "_fScanPos", f->_fScanPos,
                         "_fScopeStack", Obj(f->_fScopeStack), "_fIgnoreSubScopes",
                         f->_fIgnoreSubScopes, "_fIgnoredIndent", f->_fIgnoredIndent,
                         "_fPendingCommentLogicals", Obj(f->_fPendingCommentLogicals));
}

// The ten fields of a stack item, by name.
PyObject *py_item_fields(PyObject *, PyObject *const *a) {
    auto *it = Checked<ss::_CScopeStackItem>(a[0], ss::_CScopeStackItem_Type);
    if (!it) return nullptr;
    return Py_BuildValue("{sNsNsNsNsNsNsisisNsi}", "scope_name", Obj(it->scope_name), "scope_def",
                         Obj(it->scope_def), "decorator_logicals", Obj(it->decorator_logicals),
                         "body", Obj(it->body), "scanner", Obj(it->scanner), "child_method_list",
                         Obj(it->child_method_list), "is_async_def", it->is_async_def,
                         "not_parsed_count", it->not_parsed_count, "containing_class_def",
                         Obj(it->containing_class_def), "scope_index", it->scope_index);
}

// What the whole-file scanner sets on an item: its scanner, the containing
// class, a method record and the two counters.
PyObject *py_item_set(PyObject *, PyObject *const *a) {
    auto *it = Checked<ss::_CScopeStackItem>(a[0], ss::_CScopeStackItem_Type);
    if (!it) return nullptr;
    PyObject *methods = it->child_method_list;
    if (PyList_Check(methods) && PyList_Append(methods, a[3]) < 0) return nullptr;
    Py_SETREF(it->scanner, Py_NewRef(a[1]));
    Py_SETREF(it->containing_class_def, Py_NewRef(a[2]));
    it->not_parsed_count = 7;
    it->scope_index = 3;
    Py_RETURN_NONE;
}

// The thirteen fields of per-file data, by name.
PyObject *py_per_file_fields(PyObject *, PyObject *const *a) {
    auto *p = Checked<ss::_CPerFileInfo>(a[0], ss::_CPerFileInfo_Type);
    if (!p) return nullptr;
    return Py_BuildValue(
        "{sNsNsNsNsNsNsNsisisisNsNsi}", "fLocation", Obj(p->fLocation), "fInfoCache",
        Obj(p->fInfoCache), "fAstAnalyzer", Obj(p->fAstAnalyzer), "fPGenAnalyzer",
        Obj(p->fPGenAnalyzer), "fPrimaryScanName", Obj(p->fPrimaryScanName), "fScopeTextCache",
        Obj(p->fScopeTextCache), "_fAnalysis", Obj(p->_fAnalysis), "_fAttemptedToGetAnalysis",
        p->_fAttemptedToGetAnalysis, "_fConnectedToActiveLinenoSignal",
        p->_fConnectedToActiveLinenoSignal, "_fActiveEditLineno", p->_fActiveEditLineno,
        "fMatchedDiskMTime", Obj(p->fMatchedDiskMTime), "fIncompleteScopeSet",
        Obj(p->fIncompleteScopeSet), "fPyiFile", p->fPyiFile);
}

// The whole-file scanner's loop: a statement at a time through the table;
// whenever a scope completes, the item at the front is taken (scope name,
// a copy of its body, the async flag and a copy of its decorators) and
// removed and given back.
PyObject *py_drive_whole_file(PyObject *, PyObject *const *a) {
    auto *f = Checked<ss::_CScopeBodyFinder>(a[0], ss::_CScopeBodyFinder_Type);
    if (!f) return nullptr;
    PyObject *module = PyImport_ImportModule("duvadera.scopesweeper");
    PyObject *del = module ? PyObject_GetAttrString(module, "_DelStackItem") : nullptr;
    Py_XDECREF(module);
    PyObject *out = del ? PyList_New(0) : nullptr;
    auto *vt = reinterpret_cast<const ss::_CScopeBodyFinder_Table *>(f->base.vtab);
    bool more = out != nullptr;
    while (more) {
        PyObject *r = vt->ProcessNextLogical(f, 0);
        if (!r) {
            Py_CLEAR(out);
            break;
        }
        more = r != Py_None;
        Py_DECREF(r);
        while (out && PyList_Check(f->fCompletedScopeList) &&
               PyList_GET_SIZE(f->fCompletedScopeList) > 0) {
            PyObject *item = Py_NewRef(PyList_GET_ITEM(f->fCompletedScopeList, 0));
            auto *it = reinterpret_cast<ss::_CScopeStackItem *>(item);
            PyObject *body = PySequence_List(it->body);
            PyObject *decorators = body ? PySequence_List(it->decorator_logicals) : nullptr;
            PyObject *row = decorators ? Py_BuildValue("(ONiN)", it->scope_name, body,
                                                       it->is_async_def, decorators)
                                       : nullptr;
            if (body && !decorators) Py_DECREF(body);
            PyObject *done = nullptr;
            if (row && PyList_Append(out, row) == 0 &&
                PyList_SetSlice(f->fCompletedScopeList, 0, 1, nullptr) == 0)
                done = PyObject_CallOneArg(del, item);
            Py_XDECREF(row);
            Py_DECREF(item);
            if (!done) Py_CLEAR(out);
            Py_XDECREF(done);
        }
        if (!out) break;
    }
    Py_XDECREF(del);
    return out;
}

PyObject *py_scan(PyObject *, PyObject *const *a) {
    auto *s = Checked<ss::CScanner>(a[0], ss::CScanner_Type);
    double end_time = PyFloat_AsDouble(a[1]);
    if (!s || (end_time == -1.0 && PyErr_Occurred())) return nullptr;
    auto *vt = reinterpret_cast<const ss::CScanner_Table *>(s->base.vtab);
    return vt->Scan(s, end_time, 0);
}

PyObject *py_set_scan_state(PyObject *, PyObject *const *a) {
    auto *s = Checked<ss::_CScannerBase>(a[0], ss::_CScannerBase_Type);
    if (!s) return nullptr;
    auto *vt = reinterpret_cast<const ss::_CScannerBase_Table *>(s->base.base.vtab);
    return vt->_SetScanState(s, a[1], 0);
}

// GetBody through the table with a leading part of its optional arguments.
PyObject *py_get_body(PyObject *, PyObject *const *a) {
    auto *c = Checked<ss::CSweeperTextCache>(a[0], ss::CSweeperTextCache_Type);
    if (!c) return nullptr;
    ss::CSweeperTextCache_GetBody_opt opt = {0, 0, 0};
    if (a[3]) {
        opt.n = 1;
        opt.include_comments = PyObject_IsTrue(a[3]);
    }
    if (a[4]) {
        opt.n = 2;
        opt.create = PyObject_IsTrue(a[4]);
    }
    auto *vt = reinterpret_cast<const ss::CSweeperTextCache_Table *>(c->base.vtab);
    return vt->GetBody(c, a[1], a[2], 0, &opt);
}

PyObject *py_active_lineno(PyObject *, PyObject *const *a) {
    auto *p = Checked<ss::_CPerFileInfo>(a[0], ss::_CPerFileInfo_Type);
    if (!p) return nullptr;
    auto *vt = reinterpret_cast<const ss::_CPerFileInfo_Table *>(p->base.vtab);
    int32_t n = vt->GetActiveEditLineno(p, 0);
    if (n == -1 && PyErr_Occurred()) return nullptr;
    return PyLong_FromLong(n);
}

// The least any finder does per statement: read its type and indentation
// and take a reference (its place in a body). For the benchmark's floor.
PyObject *py_touch_statements(PyObject *, PyObject *const *a) {
    if (!PyList_Check(a[0])) return PyErr_Format(PyExc_TypeError, "a list of lists");
    long sum = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(a[0]); ++i) {
        PyObject *list = PyList_GET_ITEM(a[0], i);
        if (!PyList_Check(list)) return PyErr_Format(PyExc_TypeError, "a list of lists");
        for (Py_ssize_t j = 0; j < PyList_GET_SIZE(list); ++j) {
            PyObject *o = PyList_GET_ITEM(list, j);
            if (!PyObject_TypeCheck(o, duvadera::logicalstmt::CLogicalStmt_Type)) continue;
            auto *stmt = reinterpret_cast<duvadera::logicalstmt::CLogicalStmt *>(o);
            Py_INCREF(o);
            sum += stmt->fIndentLevel + (stmt->fType == Py_None);
            Py_DECREF(o);
        }
    }
    return PyLong_FromLong(sum);
}

PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("finder_fields", "finder", py_finder_fields, "A finder's fields."),
    PYRT_FUNC("item_fields", "item", py_item_fields, "A stack item's fields."),
    PYRT_FUNC("item_set", "item, scanner, class_def, method_record", py_item_set,
              "What the whole-file scanner sets on an item."),
    PYRT_FUNC("per_file_fields", "info", py_per_file_fields, "Per-file data's fields."),
    PYRT_FUNC(
        "drive_whole_file", "finder", py_drive_whole_file,
        "[(scope name, body, is_async_def, decorators)] in completion order, as the whole-file "
        "scanner takes them."),
    PYRT_FUNC("scan", "scanner, end_time", py_scan, "Scan through the table."),
    PYRT_FUNC("set_scan_state", "scanner, state", py_set_scan_state,
              "_SetScanState through the table."),
    PYRT_FUNC("get_body", "cache, loc, scope_name, include_comments=None, create=None", py_get_body,
              "GetBody through the table."),
    PYRT_FUNC("active_lineno", "info", py_active_lineno, "GetActiveEditLineno through the table."),
    PYRT_FUNC("touch_statements", "lists", py_touch_statements,
              "Reads every statement's type and indentation once."),
    PYRT_FUNC_END};

int Exec(PyObject *m) {
    static const PyRtModuleImport kBindings[] = {
        INFERFAMILY_BASE_BINDINGS, duvadera::scopesweeper::kBinding, PYRT_BINDING_END};
    if (PyRt_BindModules(kBindings) < 0) return -1;
    return PyRt_AddFunctions(m, kFunctions);
}

}  // namespace

PYRT_MODULE(scopesweeper_probe, "scopesweeper_probe",
            "Test-only client of duvadera.scopesweeper's scanner base and scope bodies.", Exec)
