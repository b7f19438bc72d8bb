// CWholeFilePrimaryScanner: every scope of one file in one resumable scan.
// The body finder walks the statements; each scope it completes (nested
// scopes first) is scanned by a single-scope scanner fed from the scope's
// stack item and saved at once; a class's methods are collected on its item
// for its instance record. A change of the content or an ethereal analysis
// object abandons the scan, also from inside a call.
#include "duvadera/scopesweeper/internal.h"

namespace duvadera::scopesweeper {

namespace fs = familysupport;
namespace sd = duvadera::symboldata;
namespace qo = duvadera::_quickops;
namespace ls = duvadera::logicalstmt;
namespace sr = duvadera::scoperecord;

using WholeFile = CWholeFilePrimaryScanner;

namespace {

// Calls go through the object's own method table, so an entry that a subclass replaces is the one
// that runs. The base field is typed for the base class, hence the cast.
inline const CWholeFilePrimaryScanner_Table *Vt(WholeFile *s) {
    return reinterpret_cast<const CWholeFilePrimaryScanner_Table *>(s->base.base.base.vtab);
}
// The per-file data, or null with an error (a scanner made without its
// constructor has none).
inline _CPerFileInfo *PerFile(WholeFile *s) {
    // The result is borrowed from the field, so it lasts only as long as something holds a
    // reference to that object.
    if (PyObject_TypeCheck(s->fPerFileInfo, &_CPerFileInfo_Type_obj))
        return reinterpret_cast<_CPerFileInfo *>(s->fPerFileInfo);
    PyRt_RaiseCannotConvert(s->fPerFileInfo, &_CPerFileInfo_Type_obj);
    return nullptr;
}
// An unchecked cast: callers test IsStmt first, since the fields of an object of another type
// would be read at the wrong places.
inline ls::CLogicalStmt *L(PyObject *o) {
    return reinterpret_cast<ls::CLogicalStmt *>(o);
}
inline bool IsStmt(PyObject *o) {
    return PyObject_TypeCheck(o, ls::CLogicalStmt_Type);
}
inline _CScopeStackItem *Item(PyObject *o) {
    return reinterpret_cast<_CScopeStackItem *>(o);
}
inline _CScopeBodyFinder *Finder(WholeFile *s) {
    return reinterpret_cast<_CScopeBodyFinder *>(s->_fBodyFinder);
}
// A borrowed reference to one of the shared state objects. States are compared by identity, so
// these very objects must be stored and returned. Here 0 lets Scan go on, 1 waits for the logical
// cache to change, 2 is a finished scan, 3 is returned when time runs out and 4 is an abandoned
// scan.
inline PyObject *State(int i) {
    return gScanStates[i];
}
inline bool Abandoned(WholeFile *s) {
    return s->base.fScanState == State(4);
}
// Returns a new reference that the caller must release, or null with an error set when the change
// of state failed.
PyObject *SetState(WholeFile *self, PyObject *state) {
    return Vt(self)->base._SetScanState(&self->base, state, 0);
}

// `callable` wrapped so that it is called without the signal's arguments.
PyObject *NoArgCallback(PyObject *callable) {
    PyRtRef tgtk(PyImport_ImportModule("guiutils.tgtk"));
    return tgtk ? PyObject_CallMethodOneArg(tgtk.get(), PYRT_NAME("NoArgCallback"), callable)
                : nullptr;
}

// Whether the finder has reported the end of the file: every statement
// handed to it and no scope open. Its end is then not asked for again, so
// a call whose end time has passed still reaches the end of the scan.
bool FinderAtEnd(_CScopeBodyFinder *f) {
    // Both conditions are needed: with 10 statements, a position of 10 and one scope still open,
    // the answer is false and the finder is asked again. The type checks come first because the
    // size macros accept nothing but real lists.
    return PyList_Check(f->_fLogicalList) && PyList_Check(f->_fScopeStack) &&
           f->_fScanPos >= PyList_GET_SIZE(f->_fLogicalList) &&
           PyList_GET_SIZE(f->_fScopeStack) == 0;
}

// The base part is initialised first, under the wildcard scope name because this scanner covers
// the whole file. The signal connection further down is a method of the object itself and comes
// after that.
int WholeFile_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 2, "loc", "scan_name", "incomplete_scope_set", "log");
    PyObject *a[4];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    PyObject *loc = a[0], *log = a[3] ? a[3] : Py_None;
    WholeFile *self = reinterpret_cast<WholeFile *>(o);
    {
        PyRtRef base_args(PyTuple_Pack(4, loc, *sd::kWildcardScope, a[1], log));
        if (!base_args || _CScannerBase_Type_obj.tp_init(o, base_args.get(), nullptr) < 0)
            return -1;
    }
    // An omitted set and None both become a new empty set. Scan looks at the per-file set at its
    // end: only when that is None or empty does it report the scans as done.
    PyRtRef incomplete(a[2] && a[2] != Py_None ? Py_NewRef(a[2]) : PySet_New(nullptr));
    if (!incomplete) return -1;
    PyRtRef pfi(PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject *>(&_CPerFileInfo_Type_obj),
                                             loc, incomplete.get(), nullptr));
    if (!pfi) return -1;
    SetField(&self->fPerFileInfo, pfi.get());
    // Ties the per-file data to the scanner: when the scanner emits its destroy signal, the data's
    // own destroy runs. The wrapper drops the signal's arguments, which that method is not meant
    // to receive.
    PyRtRef destroy(PyObject_GetAttr(pfi.get(), PYRT_NAME("destroy")));
    PyRtRef wrap(destroy ? NoArgCallback(destroy.get()) : nullptr);
    PyRtRef r(wrap ? PyObject_CallMethodObjArgs(o, PYRT_NAME("connect"), PYRT_NAME("destroy"),
                                                wrap.get(), nullptr)
                   : nullptr);
    if (!r) return -1;
    // None means not made yet. PrepareLogicalList tests the cache field and Scan tests the finder
    // field, and each fills its own on first use, so these must be None before the first scan.
    SetField(&self->_fBodyFinder, Py_None);
    SetField(&self->__fLogicalCache, Py_None);
    SetField(&self->__fAnalysis, Py_None);
    self->__fDestroyLogicalCache = 0;
    self->__fUpdateFromCacheCalled = 0;
    PyRtRef names(PySet_New(nullptr));
    if (!names) return -1;
    SetField(&self->_fAllScopeNames, names.get());
    return 0;
}

}  // namespace

void InitWholeFilePrimaryClass() {
    CWholeFilePrimaryScanner_Type_obj.tp_init = WholeFile_tp_init;
}

// Returns a new reference to the cache of a lasting analysis object, or else to a private cache
// made here. It also sets __fAnalysis and __fDestroyLogicalCache, which later decide who updates
// the cache and whether Scan destroys it.
PyObject *WholeFile_GetLogicalCache(WholeFile *self) {
    PyObject *me = reinterpret_cast<PyObject *>(self);
    PyRtRef get(PyObject_GetAttr(gSingletonModule, PYRT_NAME("GetSingletons")));
    PyRtRef singletons(get ? PyObject_CallNoArgs(get.get()) : nullptr);
    PyRtRef cache_mgr(singletons ? PyObject_GetAttr(singletons.get(), PYRT_NAME("fCacheMgr"))
                                 : nullptr);
    PyRtRef ana(cache_mgr ? PyObject_CallMethodObjArgs(cache_mgr.get(), PYRT_NAME("GetAnalysis"),
                                                       self->base.fLocation, Py_False, nullptr)
                          : nullptr);
    if (!ana) return nullptr;
    SetField(&self->__fAnalysis, ana.get());
    PyRtRef analysis_mod(PyImport_ImportModule("duvadera.analysis"));
    PyRtRef cls(analysis_mod ? PyObject_GetAttr(analysis_mod.get(), PYRT_NAME("CDuVaderaAnalysis"))
                             : nullptr);
    if (!cls) return nullptr;
    int is_ana = PyObject_IsInstance(ana.get(), cls.get());
    if (is_ana < 0) return nullptr;
    if (is_ana) {
        PyRtRef ethereal(PyObject_GetAttr(ana.get(), PYRT_NAME("fEthereal")));
        int t = ethereal ? PyObject_IsTrue(ethereal.get()) : -1;
        if (t < 0) return nullptr;
        // Only an analysis that is not ethereal lends its cache. Should it become ethereal later,
        // its signal abandons the scan. The destroy flag stays 0 on this path, because the cache
        // belongs to the analysis.
        if (!t) {
            PyRtRef abandon(PyObject_GetAttr(me, PYRT_NAME("AbandonScan")));
            PyRtRef wrap(abandon ? NoArgCallback(abandon.get()) : nullptr);
            PyRtRef r(wrap ? PyObject_CallMethodObjArgs(ana.get(), PYRT_NAME("connect"),
                                                        PYRT_NAME("etherealized"), wrap.get(), me,
                                                        nullptr)
                           : nullptr);
            if (!r) return nullptr;
            return PyObject_GetAttr(ana.get(), PYRT_NAME("fLogicalCache"));
        }
    }
    // Without an analysis, PrepareLogicalList calls Update on the cache itself, and the
    // single-scope scanners are given None in its place.
    SetField(&self->__fAnalysis, Py_None);
    PyRtRef llinecache(PyImport_ImportModule("duvadera.llinecache"));
    PyRtRef cache_cls(
        llinecache ? PyObject_GetAttr(llinecache.get(), PYRT_NAME("CLogicalStmtCache")) : nullptr);
    PyRtRef size(cache_cls ? PyLong_FromLong(300) : nullptr);
    PyRtRef cache(size ? PyObject_CallFunctionObjArgs(cache_cls.get(), cache_mgr.get(),
                                                      self->base.fLocation, size.get(), nullptr)
                       : nullptr);
    if (!cache) return nullptr;
    // Set only once the private cache exists. Scan then saves its words and destroys it at the
    // end.
    self->__fDestroyLogicalCache = 1;
    return cache.release();
}

// Returns state 0 when Scan may go on, otherwise the state Scan must return. The work is split so
// that it can resume: if time runs out right after the cache is connected, the call gives state 3,
// and the next call finds the cache set and goes straight to the update.
PyObject *WholeFile_PrepareLogicalList(WholeFile *self, PyObject *end_time_o) {
    double end_time;
    if (fs::DoubleFromPython(end_time_o, &end_time) < 0) return nullptr;
    PyObject *me = reinterpret_cast<PyObject *>(self);
    PyRtRef hold(Py_NewRef(me));
    if (self->__fLogicalCache == Py_None) {
        PyRtRef cache(Vt(self)->__GetLogicalCache(self, 0));
        if (!cache) return nullptr;
        SetField(&self->__fLogicalCache, cache.get());
        PyRtRef handler(PyObject_GetAttr(me, PYRT_NAME("_CB_LogicalCacheModified")));
        PyRtRef r(
            handler ? PyObject_CallMethodObjArgs(cache.get(), PYRT_NAME("connect_while_alive"),
                                                 PYRT_NAME("modified"), handler.get(), me, nullptr)
                    : nullptr);
        if (!r) return nullptr;
        // OutOfTime can also be true because of a Python error, so the error indicator decides
        // between null and state 3.
        if (qo::OutOfTime(end_time)) return PyErr_Occurred() ? nullptr : Py_NewRef(State(3));
    }
    if (self->__fUpdateFromCacheCalled) return Py_NewRef(self->base.fScanState);
    PyRtRef cache(Py_NewRef(self->__fLogicalCache));
    PyRtRef ready_o;
    if (self->__fAnalysis != Py_None) {
        PyRtRef ana(Py_NewRef(self->__fAnalysis));
        ready_o.reset(PyObject_CallMethodNoArgs(ana.get(), PYRT_NAME("UpdateFromCache")));
    } else {
        ready_o.reset(PyObject_CallMethodNoArgs(cache.get(), PYRT_NAME("Update")));
    }
    // The update is requested once per scanner. After an answer of not ready, the modified handler
    // puts the state back to 0, and the next Scan passes the test above without asking again.
    self->__fUpdateFromCacheCalled = 1;
    if (!ready_o) return nullptr;
    int ready = PyObject_IsTrue(ready_o.get());
    if (ready < 0) return nullptr;
    if (!ready) {
        // A handler run by the update may have abandoned the scan already.
        if (Abandoned(self)) return Py_NewRef(State(4));
        // In state 1 each Scan call returns at once, until _CB_LogicalCacheModified moves the
        // state back to 0.
        PyRtRef r(SetState(self, State(1)));
        return r ? Py_NewRef(State(1)) : nullptr;
    }
    // This is the disk time the statements belong to. The modified handler compares later times
    // with it, and Scan hands it to ChangeScansDone.
    PyRtRef mtime(PyObject_GetAttr(cache.get(), PYRT_NAME("fMatchedDiskMTime")));
    if (!mtime) return nullptr;
    _CPerFileInfo *pfi = PerFile(self);
    if (!pfi) return nullptr;
    SetField(&pfi->fMatchedDiskMTime, mtime.get());
    if (qo::OutOfTime(end_time)) return PyErr_Occurred() ? nullptr : Py_NewRef(State(3));
    return Py_NewRef(self->base.fScanState);
}

// While no disk time is recorded, a modification only records one. After that, a different time or
// a changed set of statements abandons the scan, and a signal with neither leaves the collected
// results in use.
PyObject *WholeFile_CB_LogicalCacheModified(WholeFile *self, PyObject *lline_cache,
                                            PyObject *delta) {
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(self)));
    // The attribute reads and comparisons below can run Python code that replaces the field, so
    // the per-file data is held for the whole call.
    PyRtRef pfi_hold(Py_NewRef(self->fPerFileInfo));
    _CPerFileInfo *pfi = PerFile(self);
    if (!pfi) return nullptr;
    PyRtRef mtime(PyObject_GetAttr(lline_cache, PYRT_NAME("fMatchedDiskMTime")));
    if (!mtime) return nullptr;
    if (pfi->fMatchedDiskMTime == Py_None) {
        SetField(&pfi->fMatchedDiskMTime, mtime.get());
    } else {
        int same = PyObject_RichCompareBool(mtime.get(), pfi->fMatchedDiskMTime, Py_EQ);
        if (same < 0) return nullptr;
        bool changed = !same;
        // Reached with equal times too: nothing added and 2 statements removed still counts as a
        // change. When the times already differ, the delta is not read at all.
        for (const char *field : {"added", "removed"}) {
            if (changed) break;
            PyRtRef seq(PyObject_GetAttrString(delta, field));
            Py_ssize_t n = seq ? PyObject_Length(seq.get()) : -1;
            if (n < 0) return nullptr;
            changed = n > 0;
        }
        // Returning here keeps the block below from acting on a scan that has just been abandoned.
        if (changed) return Vt(self)->AbandonScan(self, 0);
    }
    // Only a waiting scan is woken. A finished or abandoned one keeps its state.
    if (self->base.fScanState == State(1)) {
        PyRtRef cache_mtime(
            PyObject_GetAttr(self->__fLogicalCache, PYRT_NAME("fMatchedDiskMTime")));
        if (!cache_mtime) return nullptr;
        SetField(&pfi->fMatchedDiskMTime, cache_mtime.get());
        PyRtRef r(SetState(self, State(0)));
        if (!r) return nullptr;
    }
    Py_RETURN_NONE;
}

PyObject *WholeFile_GetMatchedDiskMTime(WholeFile *self) {
    _CPerFileInfo *pfi = PerFile(self);
    return pfi ? Py_NewRef(pfi->fMatchedDiskMTime) : nullptr;
}

// This only sets the state. A Scan call in progress notices it by reading fScanState again after
// its steps, so new steps in Scan need the same test.
PyObject *WholeFile_AbandonScan(WholeFile *self) {
    return SetState(self, State(4));
}

// Gives 1 when scope_def is the class statement whose full name is maybe_cls_name, 0 when it is
// not and -1 on an error. None as the definition is simply no match.
int WholeFile_IsScopeDefForClsName(WholeFile *, PyObject *scope_def, PyObject *maybe_cls_name) {
    if (scope_def == Py_None) return 0;
    if (!IsStmt(scope_def))
        return PyRt_ArgTypeTest(scope_def, ls::CLogicalStmt_Type, true, "scope_def", false) ? 0
                                                                                            : -1;
    if (!PyUnicode_Check(maybe_cls_name))
        return PyRt_ArgTypeTest(maybe_cls_name, &PyUnicode_Type, true, "maybe_cls_name", true) ? 0
                                                                                               : -1;
    if (TypeEquals(L(scope_def)->fType, *ls::kClassDef) != 1) return 0;
    PyObject *local = L(scope_def)->fLocalScopeName;
    // An empty local name must stop here, since every string ends with the empty string and the
    // tail test below would let it through.
    if (local == Py_None || !PyUnicode_Check(local) || PyUnicode_GET_LENGTH(local) == 0) return 0;
    // A cheap filter before a name is built: for a class Foo, the candidate Bar fails here, while
    // XFoo passes and is left to the full comparison. A negative result is an error and is passed
    // on.
    int ends = PyUnicode_Tailmatch(maybe_cls_name, local, 0, PY_SSIZE_T_MAX, 1);
    if (ends <= 0) return ends;
    PyRtRef full(sd::JoinTwoScopeNames(L(scope_def)->fScopeName, local));
    if (!full) return -1;
    return PyObject_RichCompareBool(full.get(), maybe_cls_name, Py_EQ);
}

// The scope name of a def statement is that of the scope around it, so it is looked up as a full
// class name. A function that is not directly inside a class finds no match and gives None.
PyObject *WholeFile_GetClsItemOfLeafMethod(WholeFile *self, PyObject *method_def) {
    if (method_def == Py_None || !IsStmt(method_def) ||
        TypeEquals(L(method_def)->fType, *ls::kFunctionDef) != 1)
        Py_RETURN_NONE;
    PyRtRef name(Py_NewRef(L(method_def)->fScopeName));
    if (name.get() == Py_None || !PyUnicode_Check(name.get()) ||
        PyUnicode_GET_LENGTH(name.get()) == 0)
        Py_RETURN_NONE;
    if (!PyObject_TypeCheck(self->_fBodyFinder, &_CScopeBodyFinder_Type_obj)) Py_RETURN_NONE;
    PyRtRef finder(Py_NewRef(self->_fBodyFinder));
    auto *f = reinterpret_cast<_CScopeBodyFinder *>(finder.get());
    // Nested scopes complete before the scope around them, so while a method is scanned its class
    // is either later in the completed list or still open on the stack. Both have to be searched.
    for (PyObject *list : {f->fCompletedScopeList, f->_fScopeStack}) {
        if (!PyList_Check(list)) return PyRt_RaiseExpected("list", list), nullptr;
        PyRtRef items(Py_NewRef(list));
        // An override may change the list: its length is read at each step.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
            PyRtRef item(Py_NewRef(PyList_GET_ITEM(items.get(), i)));
            if (!PyObject_TypeCheck(item.get(), &_CScopeStackItem_Type_obj)) continue;
            int is_cls =
                Vt(self)->_IsScopeDefForClsName(self, Item(item.get())->scope_def, name.get(), 0);
            if (is_cls < 0) return nullptr;
            if (is_cls) return item.release();
        }
    }
    Py_RETURN_NONE;
}

// Returns 0 when the scope is dealt with, 1 when the caller must stop and come back later, and -1
// on an error.
int WholeFile_ScanSingleStackItem(WholeFile *self, PyObject *item_o, double end_time) {
    if (!PyObject_TypeCheck(item_o, &_CScopeStackItem_Type_obj))
        return PyRt_ArgTypeTest(item_o, &_CScopeStackItem_Type_obj, false, "item", false) ? 0 : -1;
    PyRtRef item_hold(Py_NewRef(item_o));
    _CScopeStackItem *item = Item(item_o);
    const CWholeFilePrimaryScanner_Table *vt = Vt(self);
    bool asserts = PyRt_AssertionsEnabled();
    if (asserts) {
        // Instance scopes have no stack item of their own: their records are made further down
        // from the class record and its methods.
        int inst = sd::IsInstanceScope(item->scope_name);
        if (inst < 0) return -1;
        if (inst) return PyRt_RaiseAssertion(nullptr);
    }
    // The scanner stays on the item, so a scope interrupted by the end time goes on with the same
    // scanner in the next call instead of starting over.
    if (item->scanner == Py_None) {
        PyRtRef cls_item(vt->__GetClsItemOfLeafMethod(self, item->scope_def, 0));
        if (!cls_item) return -1;
        // Filled in before the scanner is constructed, because the constructor receives the item
        // and may read it.
        SetField(&item->containing_class_def,
                 cls_item.get() == Py_None ? Py_None : Item(cls_item.get())->scope_def);
        PyRtRef args(PyTuple_Pack(5, self->base.fLocation, item->scope_name, self->__fAnalysis,
                                  self->fPerFileInfo, item_o));
        PyRtRef kw(args ? Py_BuildValue("{sO}", "log", self->base._fLog) : nullptr);
        PyRtRef scanner(
            kw ? PyObject_Call(reinterpret_cast<PyObject *>(&CSingleScopePrimaryScanner_Type_obj),
                               args.get(), kw.get())
               : nullptr);
        if (!scanner) return -1;
        SetField(&item->scanner, scanner.get());
    }
    PyRtRef scanner(Py_NewRef(item->scanner));
    if (!PyObject_TypeCheck(scanner.get(), &CSingleScopePrimaryScanner_Type_obj))
        return PyRt_RaiseCannotConvert(scanner.get(), &CSingleScopePrimaryScanner_Type_obj);
    auto *single = reinterpret_cast<CSingleScopePrimaryScanner *>(scanner.get());
    auto *single_vt =
        reinterpret_cast<const CSingleScopePrimaryScanner_Table *>(single->base.base.base.vtab);
    PyRtRef state(single_vt->base.base.Scan(&single->base.base, end_time, 0));
    if (!state) return -1;
    // States 2 and 4 both end this scope. On another state the item stays first in the completed
    // list, scanner included, and the next Scan resumes there.
    if (state.get() != State(2) && state.get() != State(4)) {
        if (asserts && state.get() == State(1)) return PyRt_RaiseAssertion(nullptr);
        return 1;
    }
    // Tested before the record is saved, so that with assertions on, a record with None among its
    // type_equivs keys does not reach the cache.
    if (asserts && state.get() == State(2) &&
        PyObject_TypeCheck(single->fInfo, sr::CScopeRecord_Type)) {
        PyObject *te = reinterpret_cast<sr::CScopeRecord *>(single->fInfo)->type_equivs;
        if (PyDict_Check(te)) {
            int has_none = PyDict_Contains(te, Py_None);
            if (has_none < 0) return -1;
            if (has_none) return PyRt_RaiseAssertion(nullptr);
        }
    }
    PyRtRef saved(single_vt->SaveToInfoCache(single, 1));
    if (!saved) return -1;
    // The name is noted for an abandoned scope as well. The class work below needs state 2.
    if (PySet_Add(self->_fAllScopeNames, item->scope_name) < 0) return -1;
    if (state.get() == State(2)) {
        // Looked up again because the item itself is needed here, while containing_class_def keeps
        // only its statement, and the scanner may have been made in an earlier call.
        PyRtRef cls_item(vt->__GetClsItemOfLeafMethod(self, item->scope_def, 0));
        if (!cls_item) return -1;
        if (cls_item.get() != Py_None) {
            PyObject *methods = Item(cls_item.get())->child_method_list;
            if (!PyList_Check(methods)) return PyRt_RaiseExpected("list", methods);
            if (PyList_Append(methods, single->fInfo) < 0) return -1;
        } else if (item->scope_def != Py_None && IsStmt(item->scope_def) &&
                   TypeEquals(L(item->scope_def)->fType, *ls::kClassDef) == 1) {
            // The methods were scanned before their class, so the list is filled by now: a class
            // with two finished methods arrives here with two records appended by the branch
            // above.
            PyObject *methods = item->child_method_list;
            if (!PyList_Check(methods)) return PyRt_RaiseExpected("list", methods);
            PyRtRef methods_hold(Py_NewRef(methods));
            _CPerFileInfo *pfi = PerFile(self);
            if (!pfi) return -1;
            PyRtRef inst(CreateClassInstInfo(single->fInfo, methods, pfi->fPrimaryScanName));
            if (!inst) return -1;
            // None means that there is no instance record for this class, and nothing is stored.
            if (inst.get() != Py_None) {
                PyRtRef cache(Py_NewRef(pfi->fInfoCache));
                if (!PyObject_TypeCheck(cache.get(), sr::CInfoCache_Type))
                    return PyRt_RaiseCannotConvert(cache.get(), sr::CInfoCache_Type);
                auto *c = reinterpret_cast<sr::CInfoCache *>(cache.get());
                PyRtRef r(reinterpret_cast<const sr::CInfoCache_Table *>(c->base.vtab)
                              ->AddScopeRecord(c, reinterpret_cast<sr::CScopeRecord *>(inst.get()),
                                               1, 0));
                if (!r) return -1;
                auto *key = reinterpret_cast<sr::CScopeRecordKey *>(
                    reinterpret_cast<sr::CScopeRecord *>(inst.get())->key);
                // The instance scope never passes through the completed list, so its name has to
                // be added here, taken from the record's key.
                if (PySet_Add(self->_fAllScopeNames, key->for_scope) < 0) return -1;
            }
        }
    }
    return 0;
}

// Returns 0 once the list is empty, 1 when the walk must stop and -1 on an error. It takes the
// first entry each time, which keeps the finder's order and with it the rule that methods come
// before their class.
int WholeFile_ScanCompletedScopes(WholeFile *self, double end_time) {
    if (!PyObject_TypeCheck(self->_fBodyFinder, &_CScopeBodyFinder_Type_obj))
        return PyRt_RaiseCannotConvert(self->_fBodyFinder, &_CScopeBodyFinder_Type_obj);
    PyRtRef finder(Py_NewRef(self->_fBodyFinder));
    auto *f = reinterpret_cast<_CScopeBodyFinder *>(finder.get());
    for (;;) {
        PyRtRef completed(Py_NewRef(f->fCompletedScopeList));
        if (!PyList_Check(completed.get())) return PyRt_RaiseExpected("list", completed.get());
        if (PyList_GET_SIZE(completed.get()) == 0) return 0;
        PyRtRef item(Py_NewRef(PyList_GET_ITEM(completed.get(), 0)));
        int more = Vt(self)->_ScanSingleStackItem(self, item.get(), end_time, 0);
        if (more < 0) return -1;
        if (more) return 1;
        // The item may have been taken out by code the scan ran.
        if (PyList_GET_SIZE(completed.get()) > 0 &&
            PyList_GET_ITEM(completed.get(), 0) == item.get() &&
            PySequence_DelItem(completed.get(), 0) < 0)
            return -1;
        // This must follow the removal from the list: a released item goes on the free list and
        // could be handed out for a new scope while still listed here. Clearing it also destroys
        // its scanner and empties its method list, so the scope's results must be stored by then.
        PyRtRef r(DelStackItem(item.get()));
        if (!r) return -1;
        // An abandonment from a handler the scope's scan ran ends the walk.
        if (Abandoned(self)) return 1;
    }
}

PyObject *WholeFile_Scan(WholeFile *self, double end_time) {
    PyObject *me = reinterpret_cast<PyObject *>(self);
    PyRtRef hold(Py_NewRef(me));
    // Only state 0 does any work. A finished, waiting or abandoned scanner just reports its state,
    // so repeated calls do no harm.
    if (self->base.fScanState != State(0)) return Py_NewRef(self->base.fScanState);
    const CWholeFilePrimaryScanner_Table *vt = Vt(self);
    {
        PyRtRef end(PyFloat_FromDouble(end_time));
        PyRtRef r(end ? vt->__PrepareLogicalList(self, end.get(), 0) : nullptr);
        if (!r) return nullptr;
        if (r.get() != State(0)) return r.release();
        if (Abandoned(self)) return Py_NewRef(State(4));
    }
    // Made once. The finder's position and open scopes are the progress of the scan, and a resumed
    // call must go on with the same object.
    if (self->_fBodyFinder == Py_None) {
        PyRtRef list(CachedLogicals(self->__fLogicalCache));
        if (!list) return nullptr;
        if (!PyList_Check(list.get())) return PyRt_RaiseExpected("list", list.get()), nullptr;
        PyRtRef finder(
            PyObject_CallFunction(reinterpret_cast<PyObject *>(&_CScopeBodyFinder_Type_obj), "OiO",
                                  list.get(), -1, Py_False));
        if (!finder) return nullptr;
        SetField(&self->_fBodyFinder, finder.get());
    }
    // The state is read again after each step: a handler run inside the
    // step (by the finder, an analyzer or the record cache) may abandon.
    auto stopped = [self](int more) -> PyObject * {
        if (more < 0) return nullptr;
        // A result of 1 covers both a lack of time and an abandonment, and only the stored state
        // tells them apart. State 3 is returned but not stored, so fScanState stays 0 and the next
        // call continues.
        return Py_NewRef(Abandoned(self) ? State(4) : State(3));
    };
    // Scopes left over from an earlier call are finished before the finder moves on.
    int more = vt->_ScanCompletedScopes(self, end_time, 0);
    if (more) return stopped(more);
    if (Abandoned(self)) return Py_NewRef(State(4));
    PyRtRef finder(Py_NewRef(self->_fBodyFinder));
    auto *f = reinterpret_cast<_CScopeBodyFinder *>(finder.get());
    auto *fvt = reinterpret_cast<const _CScopeBodyFinder_Table *>(f->base.vtab);
    bool at_end = FinderAtEnd(f);
    while (!at_end) {
        PyRtRef r(fvt->ProcessNextLogical(f, 0));
        if (!r) return nullptr;
        // Set before the time check, while the scopes closed by this last step are still scanned
        // below. If time runs out first, the next call scans them before the loop, and FinderAtEnd
        // then skips the loop.
        at_end = r.get() == Py_None;
        if (Abandoned(self)) return Py_NewRef(State(4));
        // The check comes after the step, so once the leftover scopes are done, even a call whose
        // end time has passed moves the finder on by one statement.
        if (qo::OutOfTime(end_time)) {
            if (PyErr_Occurred()) return nullptr;
            return Py_NewRef(State(3));
        }
        more = vt->_ScanCompletedScopes(self, end_time, 0);
        if (more) return stopped(more);
        if (Abandoned(self)) return Py_NewRef(State(4));
    }
    _CPerFileInfo *pfi = PerFile(self);
    if (!pfi) return nullptr;
    PyRtRef pfi_hold(Py_NewRef(self->fPerFileInfo));
    // Only a private cache is closed here; one lent by an analysis stays with its owner. The words
    // are saved first, while the cache still exists.
    if (self->__fDestroyLogicalCache && self->__fLogicalCache != Py_None) {
        PyRtRef cache(Py_NewRef(self->__fLogicalCache));
        PyRtRef r(PyObject_CallMethodNoArgs(cache.get(), PYRT_NAME("SaveWordsToDb")));
        if (!r) return nullptr;
        r.reset(PyObject_CallMethodNoArgs(cache.get(), PYRT_NAME("destroy")));
        if (!r) return nullptr;
        if (Abandoned(self)) return Py_NewRef(State(4));
    }
    PyRtRef cache(Py_NewRef(pfi->fInfoCache));
    PyObject *incomplete = pfi->fIncompleteScopeSet;
    // With scopes still marked incomplete, the records are written below but the scans are not
    // reported as done for this location and scan name.
    if (incomplete == Py_None || PySet_GET_SIZE(incomplete) == 0) {
        PyRtRef r(PyObject_CallMethodObjArgs(cache.get(), PYRT_NAME("ChangeScansDone"),
                                             self->base.fLocation, self->base.fScanName, Py_True,
                                             pfi->fMatchedDiskMTime, nullptr));
        if (!r) return nullptr;
    }
    if (!PyObject_TypeCheck(cache.get(), sr::CInfoCache_Type))
        return PyRt_RaiseCannotConvert(cache.get(), sr::CInfoCache_Type), nullptr;
    auto *c = reinterpret_cast<sr::CInfoCache *>(cache.get());
    PyRtRef locs(PyList_New(1));
    if (!locs) return nullptr;
    // The macro takes over the reference it is given, so the location needs a new one of its own.
    PyList_SET_ITEM(locs.get(), 0, Py_NewRef(self->base.fLocation));
    PyRtRef r(reinterpret_cast<const sr::CInfoCache_Table *>(c->base.vtab)
                  ->WriteToDatabase(c, locs.get(), 0));
    if (!r) return nullptr;
    // State 2 comes last, after the write has succeeded, so an error in the steps above does not
    // leave the scanner looking finished.
    r.reset(SetState(self, State(2)));
    if (!r) return nullptr;
    // Reads the field again instead of assuming state 2, so the caller gets whatever the setter
    // left there.
    return Py_NewRef(self->base.fScanState);
}

}  // namespace duvadera::scopesweeper
