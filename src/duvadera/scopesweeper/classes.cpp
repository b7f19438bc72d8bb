// The classes of duvadera.scopesweeper: field tables, method tables and
// descriptions, and the override dispatch of the whole-file primary
// scanner's slots; the operations live in files of their own.
#include "duvadera/scopesweeper/secondary.h"

// The abstract operations and the default slots take the slots' full
// signatures and need none of them.
#pragma GCC diagnostic ignored "-Wunused-parameter"

namespace duvadera::scopesweeper {

namespace {

// Binds the scanner classes to Python and to their C method tables. A C caller reaches the
// whole-file primary scanner through a slot function that first looks for a Python override and,
// finding none, runs the matching WholeFile_ operation. A call from Python enters by a py_
// wrapper, which unpacks the arguments and calls the same slot function with the lookup turned
// off. The class definitions tie together field table, method list, base and slot table.
// FillTables writes the slot tables and ReadyClasses makes and publishes the types; both must
// handle a base before the classes that build on it.
PyObject *py_CWholeFilePrimaryScanner___PrepareLogicalList(PyObject *self, PyObject *const *a);
// Runs an override if the object has one, else the operation itself. skip_dispatch is 0 for a call
// from C that should respect overrides, and 1 when the call already came through the Python
// method. end_time stays a Python object here, unlike in the scan slots below, which take a
// double, so nothing in this function checks or converts its type.
PyObject *CWholeFilePrimaryScanner___PrepareLogicalList(CWholeFilePrimaryScanner *self,
                                                        PyObject *end_time, int skip_dispatch) {
    // Without this test an override that calls the inherited method would never finish: the
    // wrapper would come back here, find the same override and call it again. With skip_dispatch
    // at 1 the inner call goes straight to WholeFile_PrepareLogicalList.
    if (!skip_dispatch) {
        PyObject *ov;
        // The lookup uses the mangled name, since Python stores a method written as
        // __PrepareLogicalList in class CWholeFilePrimaryScanner under
        // _CWholeFilePrimaryScanner__PrepareLogicalList. A subclass with another class name that
        // writes __PrepareLogicalList gets its own prefix and does not replace this slot; it has
        // to spell out the full mangled name. The wrapper is passed along so that the class's own
        // method is not taken for an override. The last argument is what runs when the lookup
        // itself fails.
        FAMILY_FIND_OVERRIDE(ov, self, "_CWholeFilePrimaryScanner__PrepareLogicalList",
                             py_CWholeFilePrimaryScanner___PrepareLogicalList, return nullptr);
        // The argument list is built from owned references. end_time is only borrowed from the
        // caller, so it needs Py_NewRef before it goes in, just as PyFloat_FromDouble supplies a
        // new reference in the slots that take a double.
        if (ov) return familysupport::CallOverrideArgs(ov, {Py_NewRef(end_time)});
    }
    return WholeFile_PrepareLogicalList(self, end_time);
}
// The wrapper is declared ahead of the slot function because the two refer to each other: the slot
// names the wrapper in its override lookup, and the wrapper calls the slot. The same pairing is
// repeated for the slots that follow.
PyObject *py_CWholeFilePrimaryScanner___GetLogicalCache(PyObject *self, PyObject *const *a);
// Follows the same path as the slot above, with an empty argument list for the override. The
// result is whatever the override or WholeFile_GetLogicalCache returns, and null is also the
// answer when the override lookup fails.
PyObject *CWholeFilePrimaryScanner___GetLogicalCache(CWholeFilePrimaryScanner *self,
                                                     int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "_CWholeFilePrimaryScanner__GetLogicalCache",
                             py_CWholeFilePrimaryScanner___GetLogicalCache, return nullptr);
        if (ov) return familysupport::CallOverrideArgs(ov, {});
    }
    return WholeFile_GetLogicalCache(self);
}
PyObject *py_CWholeFilePrimaryScanner__CB_LogicalCacheModified(PyObject *self, PyObject *const *a);
// The single underscore in the Python name means no mangling, so a subclass replaces this callback
// just by defining _CB_LogicalCacheModified. Both arguments are borrowed and pass through
// untouched to whichever implementation runs.
PyObject *CWholeFilePrimaryScanner__CB_LogicalCacheModified(CWholeFilePrimaryScanner *self,
                                                            PyObject *lline_cache, PyObject *delta,
                                                            int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "_CB_LogicalCacheModified",
                             py_CWholeFilePrimaryScanner__CB_LogicalCacheModified, return nullptr);
        // The order here must stay lline_cache, then delta. It is the order the method list
        // declares and the one in which the wrapper reads a[0] and a[1], so an override sees the
        // same call whether it is reached from C or from Python.
        if (ov)
            return familysupport::CallOverrideArgs(ov, {Py_NewRef(lline_cache), Py_NewRef(delta)});
    }
    return WholeFile_CB_LogicalCacheModified(self, lline_cache, delta);
}
PyObject *py_CWholeFilePrimaryScanner_AbandonScan(PyObject *self, PyObject *const *a);
PyObject *CWholeFilePrimaryScanner_AbandonScan(CWholeFilePrimaryScanner *self, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "AbandonScan", py_CWholeFilePrimaryScanner_AbandonScan,
                             return nullptr);
        if (ov) return familysupport::CallOverrideArgs(ov, {});
    }
    return WholeFile_AbandonScan(self);
}
PyObject *py_CWholeFilePrimaryScanner_GetMatchedDiskMTime(PyObject *self, PyObject *const *a);
PyObject *CWholeFilePrimaryScanner_GetMatchedDiskMTime(CWholeFilePrimaryScanner *self,
                                                       int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "GetMatchedDiskMTime",
                             py_CWholeFilePrimaryScanner_GetMatchedDiskMTime, return nullptr);
        if (ov) return familysupport::CallOverrideArgs(ov, {});
    }
    return WholeFile_GetMatchedDiskMTime(self);
}
PyObject *py_CWholeFilePrimaryScanner___GetClsItemOfLeafMethod(PyObject *self, PyObject *const *a);
// Here too the override is looked up under the mangled name, so a subclass of another name that
// merely writes __GetClsItemOfLeafMethod leaves this slot as it is.
PyObject *CWholeFilePrimaryScanner___GetClsItemOfLeafMethod(CWholeFilePrimaryScanner *self,
                                                            PyObject *method_def,
                                                            int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "_CWholeFilePrimaryScanner__GetClsItemOfLeafMethod",
                             py_CWholeFilePrimaryScanner___GetClsItemOfLeafMethod, return nullptr);
        if (ov) return familysupport::CallOverrideArgs(ov, {Py_NewRef(method_def)});
    }
    return WholeFile_GetClsItemOfLeafMethod(self, method_def);
}
PyObject *py_CWholeFilePrimaryScanner__IsScopeDefForClsName(PyObject *self, PyObject *const *a);
// Returns an int instead of an object, so failure has to be told by value: a failed override
// lookup gives -1, where the object-returning slots give null. A caller must test for a negative
// result before using it as a truth value, because -1 would count as true in a plain if.
int CWholeFilePrimaryScanner__IsScopeDefForClsName(CWholeFilePrimaryScanner *self,
                                                   PyObject *scope_def, PyObject *maybe_cls_name,
                                                   int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "_IsScopeDefForClsName",
                             py_CWholeFilePrimaryScanner__IsScopeDefForClsName, return -1);
        // An override may return any Python object, while this slot owes its C caller an int.
        // OverrideTruth makes that change, so an override need not return a strict bool.
        if (ov)
            return familysupport::OverrideTruth(familysupport::CallOverrideArgs(
                ov, {Py_NewRef(scope_def), Py_NewRef(maybe_cls_name)}));
    }
    return WholeFile_IsScopeDefForClsName(self, scope_def, maybe_cls_name);
}
PyObject *py_CWholeFilePrimaryScanner__ScanCompletedScopes(PyObject *self, PyObject *const *a);
// Takes the time limit as a C double, so a call that meets no override creates no Python float.
// The float is made only on the override path, and the result comes back as an int, with -1 for a
// failed lookup.
int CWholeFilePrimaryScanner__ScanCompletedScopes(CWholeFilePrimaryScanner *self, double end_time,
                                                  int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "_ScanCompletedScopes",
                             py_CWholeFilePrimaryScanner__ScanCompletedScopes, return -1);
        if (ov)
            return familysupport::OverrideTruth(
                familysupport::CallOverrideArgs(ov, {PyFloat_FromDouble(end_time)}));
    }
    return WholeFile_ScanCompletedScopes(self, end_time);
}
PyObject *py_CWholeFilePrimaryScanner__ScanSingleStackItem(PyObject *self, PyObject *const *a);
// Mixes both kinds of argument: item is a borrowed object and needs a new reference for the
// override call, while end_time is a C double and has to be boxed first. The override receives
// them as (item, end_time).
int CWholeFilePrimaryScanner__ScanSingleStackItem(CWholeFilePrimaryScanner *self, PyObject *item,
                                                  double end_time, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "_ScanSingleStackItem",
                             py_CWholeFilePrimaryScanner__ScanSingleStackItem, return -1);
        if (ov)
            return familysupport::OverrideTruth(familysupport::CallOverrideArgs(
                ov, {Py_NewRef(item), PyFloat_FromDouble(end_time)}));
    }
    return WholeFile_ScanSingleStackItem(self, item, end_time);
}
PyObject *py_CWholeFilePrimaryScanner_Scan(PyObject *self, PyObject *const *a);
// self is typed as CScanner because this function is stored in the Scan slot that the CScanner
// table declares, and its signature must match that slot. Code holding just a CScanner pointer can
// therefore start a whole-file scan without knowing the class.
PyObject *CWholeFilePrimaryScanner_Scan(CScanner *self, double end_time, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        FAMILY_FIND_OVERRIDE(ov, self, "Scan", py_CWholeFilePrimaryScanner_Scan, return nullptr);
        if (ov) return familysupport::CallOverrideArgs(ov, {PyFloat_FromDouble(end_time)});
    }
    // The cast back down relies on the function being installed only in the whole-file primary
    // scanner's table and method list. Putting it in the table of another scanner would make it
    // read that object's memory with the wrong layout.
    return WholeFile_Scan(reinterpret_cast<CWholeFilePrimaryScanner *>(self), end_time);
}
// Entry point for Python calls. The arguments arrive as a bare array with no count, so a[0] relies
// on the caller having checked them against the signature text in the method list. The final 1
// turns the override lookup off: Python has already chosen this method, perhaps through super(),
// and looking again could lead back to the override that made the call.
PyObject *py_CWholeFilePrimaryScanner___PrepareLogicalList(PyObject *self, PyObject *const *a) {
    return CWholeFilePrimaryScanner___PrepareLogicalList(
        reinterpret_cast<CWholeFilePrimaryScanner *>(self), a[0], 1);
}
// The method takes no arguments, so the array is left unread; the empty signature text in the
// method list has to agree with that.
PyObject *py_CWholeFilePrimaryScanner___GetLogicalCache(PyObject *self, PyObject *const *a) {
    return CWholeFilePrimaryScanner___GetLogicalCache(
        reinterpret_cast<CWholeFilePrimaryScanner *>(self), 1);
}
PyObject *py_CWholeFilePrimaryScanner__CB_LogicalCacheModified(PyObject *self, PyObject *const *a) {
    return CWholeFilePrimaryScanner__CB_LogicalCacheModified(
        reinterpret_cast<CWholeFilePrimaryScanner *>(self), a[0], a[1], 1);
}
PyObject *py_CWholeFilePrimaryScanner_AbandonScan(PyObject *self, PyObject *const *a) {
    return CWholeFilePrimaryScanner_AbandonScan(reinterpret_cast<CWholeFilePrimaryScanner *>(self),
                                                1);
}
PyObject *py_CWholeFilePrimaryScanner_GetMatchedDiskMTime(PyObject *self, PyObject *const *a) {
    return CWholeFilePrimaryScanner_GetMatchedDiskMTime(
        reinterpret_cast<CWholeFilePrimaryScanner *>(self), 1);
}
PyObject *py_CWholeFilePrimaryScanner___GetClsItemOfLeafMethod(PyObject *self, PyObject *const *a) {
    return CWholeFilePrimaryScanner___GetClsItemOfLeafMethod(
        reinterpret_cast<CWholeFilePrimaryScanner *>(self), a[0], 1);
}
// The slot gives an int, and FlagToPython turns it into the object Python expects. Returning the
// int without that step is not possible here, since the method list needs a function that returns
// PyObject *.
PyObject *py_CWholeFilePrimaryScanner__IsScopeDefForClsName(PyObject *self, PyObject *const *a) {
    return familysupport::FlagToPython(CWholeFilePrimaryScanner__IsScopeDefForClsName(
        reinterpret_cast<CWholeFilePrimaryScanner *>(self), a[0], a[1], 1));
}
// Converts the argument before anything else. For a Python call with 2.5, end_time becomes 2.5,
// the slot function runs with skip_dispatch at 1, and its int result goes back through
// FlagToPython.
PyObject *py_CWholeFilePrimaryScanner__ScanCompletedScopes(PyObject *self, PyObject *const *a) {
    double end_time;
    // A value that cannot be converted ends the call here, before the scanner is touched and while
    // end_time is still unset.
    if (familysupport::DoubleFromPython(a[0], &end_time) < 0) return nullptr;
    return familysupport::FlagToPython(CWholeFilePrimaryScanner__ScanCompletedScopes(
        reinterpret_cast<CWholeFilePrimaryScanner *>(self), end_time, 1));
}
PyObject *py_CWholeFilePrimaryScanner__ScanSingleStackItem(PyObject *self, PyObject *const *a) {
    double end_time;
    // The time limit is the second argument, so it is read from a[1]; a[0] is the stack item and
    // is passed on as it came. Changing the order in the signature text means changing both
    // indexes.
    if (familysupport::DoubleFromPython(a[1], &end_time) < 0) return nullptr;
    return familysupport::FlagToPython(CWholeFilePrimaryScanner__ScanSingleStackItem(
        reinterpret_cast<CWholeFilePrimaryScanner *>(self), a[0], end_time, 1));
}
// Scan already returns an object, so only the argument needs converting and the result is passed
// back unchanged, null included.
PyObject *py_CWholeFilePrimaryScanner_Scan(PyObject *self, PyObject *const *a) {
    double end_time;
    if (familysupport::DoubleFromPython(a[0], &end_time) < 0) return nullptr;
    return CWholeFilePrimaryScanner_Scan(reinterpret_cast<CScanner *>(self), end_time, 1);
}
}  // namespace

// The pointer to the slot table is a member of the CDisposable part of the object. Classes derived
// from CDisposable reuse that one member instead of adding their own, which is why the same offset
// comes back in their definitions.
constexpr Py_ssize_t CScanner_VtabOffset = offsetof(td::CDisposable, vtab);

// Each row ties a struct member to an attribute name, a storage kind and access flags. The kind
// must agree with the member's C type, because it decides how the bytes at that offset are read.
// scope_name is the one row here with neither the private nor the read-only flag. PYRT_FIELDS_END
// closes the table and must remain last.
static const PyRtField k_CScopeStackItemFields[] = {
    PYRT_FIELD(_CScopeStackItem, scope_name, PYRT_F_STR, 0),
    PYRT_FIELD(_CScopeStackItem, scope_def, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeStackItem, decorator_logicals, PYRT_F_LIST, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeStackItem, body, PYRT_F_LIST, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeStackItem, scanner, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeStackItem, child_method_list, PYRT_F_LIST, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeStackItem, is_async_def, PYRT_F_INT32, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeStackItem, not_parsed_count, PYRT_F_INT32, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeStackItem, containing_class_def, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeStackItem, scope_index, PYRT_F_INT32, PYRT_F_PRIVATE),
    PYRT_FIELDS_END};
// The table has static storage, so its slots are empty until FillTables writes them. The class
// definition below needs only its address, which is known from the start, so the definition can be
// a plain initializer.
_CScopeStackItem_Table g_CScopeStackItemTable;
PyTypeObject _CScopeStackItem_Type_obj;
// This class names no base and keeps its table pointer in a member of its own, so its offset is
// taken from _CScopeStackItem and not from CDisposable. tp_flags leaves out Py_TPFLAGS_BASETYPE,
// the flag a type needs before Python code may subclass it.
PyRtClassDef k_CScopeStackItemClass = {
    .name = "_CScopeStackItem",
    .size = sizeof(_CScopeStackItem),
    .doc =
        "_CScopeStackItem()\n--\n\nThe record of one scope while its body is collected and "
        "scanned.",
    .tp_flags = 0,
    .vtab_offset = offsetof(_CScopeStackItem, vtab),
    .table = &g_CScopeStackItemTable,
    .table_desc = &_CScopeStackItem_Table_desc,
    .fields = k_CScopeStackItemFields,
    .methods = k_CScopeStackItemMethods,
    .slots = PYRT_CLASS_SLOTS(k_CScopeStackItemClass),
};
constexpr Py_ssize_t _CScopeStackItem_VtabOffset = offsetof(_CScopeStackItem, vtab);

static const PyRtField kCSweeperTextCacheFields[] = {
    PYRT_FIELD(CSweeperTextCache, _fScopeDependantCache, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELDS_END};
CSweeperTextCache_Table gCSweeperTextCacheTable;
PyTypeObject CSweeperTextCache_Type_obj;
// Python sees this class as CScopeTextCache, although the C type is CSweeperTextCache. The text
// before the "--" line in doc follows CPython's signature convention, which expects it to begin
// with the type's name, so name and doc have to change together.
PyRtClassDef kCSweeperTextCacheClass = {
    .name = "CScopeTextCache",
    .size = sizeof(CSweeperTextCache),
    .doc = "CScopeTextCache()\n--\n\nThe scanners' cache of scope bodies across files.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCSweeperTextCacheTable,
    .table_desc = &CSweeperTextCache_Table_desc,
    .fields = kCSweeperTextCacheFields,
    .methods = kCSweeperTextCacheMethods,
    .slots = PYRT_CLASS_SLOTS(kCSweeperTextCacheClass),
};
constexpr Py_ssize_t CSweeperTextCache_VtabOffset = offsetof(td::CDisposable, vtab);

// The storage kinds differ with the members: _fActiveEditLineno is a 32-bit integer, the two _f
// flags and fPyiFile are bools, and fIncompleteScopeSet is declared as a set, where most other
// rows accept a plain object. A member whose C type changes needs its row changed too.
static const PyRtField k_CPerFileInfoFields[] = {
    PYRT_FIELD(_CPerFileInfo, fLocation, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(_CPerFileInfo, fInfoCache, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(_CPerFileInfo, fAstAnalyzer, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(_CPerFileInfo, fPGenAnalyzer, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(_CPerFileInfo, fPrimaryScanName, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(_CPerFileInfo, fScopeTextCache, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(_CPerFileInfo, _fAnalysis, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(_CPerFileInfo, _fAttemptedToGetAnalysis, PYRT_F_BOOL, PYRT_F_PRIVATE),
    PYRT_FIELD(_CPerFileInfo, _fConnectedToActiveLinenoSignal, PYRT_F_BOOL, PYRT_F_PRIVATE),
    PYRT_FIELD(_CPerFileInfo, _fActiveEditLineno, PYRT_F_INT32, PYRT_F_PRIVATE),
    PYRT_FIELD(_CPerFileInfo, fMatchedDiskMTime, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(_CPerFileInfo, fIncompleteScopeSet, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(_CPerFileInfo, fPyiFile, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELDS_END};
_CPerFileInfo_Table g_CPerFileInfoTable;
PyTypeObject _CPerFileInfo_Type_obj;
// Carries Py_TPFLAGS_BASETYPE, so it may be subclassed from Python. The constructor text in doc
// shows incomplete_scope_set as optional with a default of None; it is a description only and must
// be kept in step with the code that parses the arguments.
PyRtClassDef k_CPerFileInfoClass = {
    .name = "_CPerFileInfo",
    .size = sizeof(_CPerFileInfo),
    .doc =
        "_CPerFileInfo(loc, incomplete_scope_set=None)\n--\n\nWhat the primary scanners of one "
        "file share.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &g_CPerFileInfoTable,
    .table_desc = &_CPerFileInfo_Table_desc,
    .fields = k_CPerFileInfoFields,
    .methods = k_CPerFileInfoMethods,
    .slots = PYRT_CLASS_SLOTS(k_CPerFileInfoClass),
};
constexpr Py_ssize_t _CPerFileInfo_VtabOffset = offsetof(td::CDisposable, vtab);

// The scanner classes share the offset inherited from CScanner, so an object has one table pointer
// however deep its class is. Code that knows only the base can read that pointer because each
// derived table holds its base's table in its base member.
constexpr Py_ssize_t _CScannerBase_VtabOffset = CScanner_VtabOffset;

// PYRT_FIELD_NAMED is used where the attribute name differs from the C member name:
// double-underscore members appear under the mangled name Python would give them, so __fAnalysis
// becomes _CSingleScopePrimaryScanner__fAnalysis. Do not copy rows from the stack item's table:
// not_parsed_count and is_async_def are 32-bit integers there, while __fNotParsedCount is a
// Py_ssize_t and fIsAsyncDef a bool here.
static const PyRtField kCSingleScopePrimaryScannerFields[] = {
    PYRT_FIELD(CSingleScopePrimaryScanner, fScopeDef, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopePrimaryScanner, fContainingClassDef, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopePrimaryScanner, fFileDoesntExist, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopePrimaryScanner, fInfo, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopePrimaryScanner, _fInSimpleConditional, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopePrimaryScanner, fPerFileInfo, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CSingleScopePrimaryScanner, __fAnalysis,
                     "_CSingleScopePrimaryScanner__fAnalysis", PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(CSingleScopePrimaryScanner, fBody, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(CSingleScopePrimaryScanner, fDecoratorLogicals, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(CSingleScopePrimaryScanner, fIsAsyncDef, PYRT_F_BOOL, PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CSingleScopePrimaryScanner, __fNotParsedCount,
                     "_CSingleScopePrimaryScanner__fNotParsedCount", PYRT_F_SSIZE, PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CSingleScopePrimaryScanner, __fSelfDotName,
                     "_CSingleScopePrimaryScanner__fSelfDotName", PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CSingleScopePrimaryScanner, __fLogicalIndex,
                     "_CSingleScopePrimaryScanner__fLogicalIndex", PYRT_F_SSIZE, PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CSingleScopePrimaryScanner, __fTypeEquivs,
                     "_CSingleScopePrimaryScanner__fTypeEquivs", PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CSingleScopePrimaryScanner, __fInstTypeEquivs,
                     "_CSingleScopePrimaryScanner__fInstTypeEquivs", PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CSingleScopePrimaryScanner, __fDomains,
                     "_CSingleScopePrimaryScanner__fDomains", PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CSingleScopePrimaryScanner, __fBodyLogicalsScanned,
                     "_CSingleScopePrimaryScanner__fBodyLogicalsScanned", PYRT_F_BOOL,
                     PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CSingleScopePrimaryScanner, __fScopeDefScanned,
                     "_CSingleScopePrimaryScanner__fScopeDefScanned", PYRT_F_BOOL, PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CSingleScopePrimaryScanner, __fFirstNameSet,
                     "_CSingleScopePrimaryScanner__fFirstNameSet", PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CSingleScopePrimaryScanner, __fFirstNameGet,
                     "_CSingleScopePrimaryScanner__fFirstNameGet", PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CSingleScopePrimaryScanner, __fFirstAttribSet,
                     "_CSingleScopePrimaryScanner__fFirstAttribSet", PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CSingleScopePrimaryScanner, __fFirstTypeHintSet,
                     "_CSingleScopePrimaryScanner__fFirstTypeHintSet", PYRT_F_OBJECT,
                     PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CSingleScopePrimaryScanner, __fFirstAttribTypeHintSet,
                     "_CSingleScopePrimaryScanner__fFirstAttribTypeHintSet", PYRT_F_OBJECT,
                     PYRT_F_PRIVATE),
    PYRT_FIELD(CSingleScopePrimaryScanner, _fStackItem, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(CSingleScopePrimaryScanner, _fNotFound, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CSingleScopePrimaryScanner_Table gCSingleScopePrimaryScannerTable;
PyTypeObject CSingleScopePrimaryScanner_Type_obj;
// Not open to subclassing from Python, since tp_flags is 0, in contrast to the whole-file primary
// scanner. base_def names the base's definition alongside the pointer to its type, as the other
// classes built on _CScannerBase also do; the classes built directly on CDisposable give no
// base_def.
PyRtClassDef kCSingleScopePrimaryScannerClass = {
    .name = "CSingleScopePrimaryScanner",
    .size = sizeof(CSingleScopePrimaryScanner),
    .doc = "CSingleScopePrimaryScanner",
    .tp_flags = 0,
    .base = &_CScannerBase_Type,
    .base_def = &k_CScannerBaseClass,
    .vtab_offset = _CScannerBase_VtabOffset,
    .table = &gCSingleScopePrimaryScannerTable,
    .table_desc = &CSingleScopePrimaryScanner_Table_desc,
    .fields = kCSingleScopePrimaryScannerFields,
    .methods = kCSingleScopePrimaryScannerMethods,
    .slots = PYRT_CLASS_SLOTS(kCSingleScopePrimaryScannerClass),
};
constexpr Py_ssize_t CSingleScopePrimaryScanner_VtabOffset = _CScannerBase_VtabOffset;

// The positions, indent and counter are 32-bit integers, and the working collections are declared
// as lists, not as plain objects. All rows are private, so the finder's state is not offered as
// public attributes.
static const PyRtField k_CScopeBodyFinderFields[] = {
    PYRT_FIELD(_CScopeBodyFinder, fCompletedScopeList, PYRT_F_LIST, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeBodyFinder, _fLogicalList, PYRT_F_LIST, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeBodyFinder, _fScanPos, PYRT_F_INT32, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeBodyFinder, _fScopeStack, PYRT_F_LIST, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeBodyFinder, _fIgnoreSubScopes, PYRT_F_INT32, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeBodyFinder, _fIgnoredIndent, PYRT_F_INT32, PYRT_F_PRIVATE),
    PYRT_FIELD(_CScopeBodyFinder, _fPendingCommentLogicals, PYRT_F_LIST, PYRT_F_PRIVATE),
    PYRT_FIELDS_END};
_CScopeBodyFinder_Table g_CScopeBodyFinderTable;
PyTypeObject _CScopeBodyFinder_Type_obj;
PyRtClassDef k_CScopeBodyFinderClass = {
    .name = "_CScopeBodyFinder",
    .size = sizeof(_CScopeBodyFinder),
    .doc =
        "_CScopeBodyFinder(logical_list, scope_def_i, top_scope_only)\n--\n\nFinds scope bodies by "
        "indentation.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &g_CScopeBodyFinderTable,
    .table_desc = &_CScopeBodyFinder_Table_desc,
    .fields = k_CScopeBodyFinderFields,
    .methods = k_CScopeBodyFinderMethods,
    .slots = PYRT_CLASS_SLOTS(k_CScopeBodyFinderClass),
};
constexpr Py_ssize_t _CScopeBodyFinder_VtabOffset = offsetof(td::CDisposable, vtab);

// Three of the names start with the class's mangled prefix. __fAnalysis also exists in the
// single-scope scanner, but there it has that class's prefix, so the two attributes never share a
// name.
static const PyRtField kCWholeFilePrimaryScannerFields[] = {
    PYRT_FIELD(CWholeFilePrimaryScanner, fPerFileInfo, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CWholeFilePrimaryScanner, __fLogicalCache,
                     "_CWholeFilePrimaryScanner__fLogicalCache", PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CWholeFilePrimaryScanner, __fDestroyLogicalCache,
                     "_CWholeFilePrimaryScanner__fDestroyLogicalCache", PYRT_F_BOOL,
                     PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CWholeFilePrimaryScanner, __fAnalysis, "_CWholeFilePrimaryScanner__fAnalysis",
                     PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(CWholeFilePrimaryScanner, _fBodyFinder, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CWholeFilePrimaryScanner, __fUpdateFromCacheCalled,
                     "_CWholeFilePrimaryScanner__fUpdateFromCacheCalled", PYRT_F_BOOL,
                     PYRT_F_PRIVATE),
    PYRT_FIELD(CWholeFilePrimaryScanner, _fAllScopeNames, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CWholeFilePrimaryScanner_Table gCWholeFilePrimaryScannerTable;
PyTypeObject CWholeFilePrimaryScanner_Type_obj;
// Each entry joins a Python name, a signature text, a wrapper and a doc string. Name and wrapper
// must be the same pair that the slot function gives to FAMILY_FIND_OVERRIDE, and the parameters
// must stand in the order in which the wrapper indexes its array. In "item, end_time", for
// example, item is a[0] and end_time is a[1]. PYRT_FUNC_END must stay last.
PyRtFunctionDef kCWholeFilePrimaryScannerMethods[] = {
    PYRT_FUNC("_CWholeFilePrimaryScanner__PrepareLogicalList", "end_time",
              py_CWholeFilePrimaryScanner___PrepareLogicalList,
              "CWholeFilePrimaryScanner.__PrepareLogicalList."),
    PYRT_FUNC("_CWholeFilePrimaryScanner__GetLogicalCache", "",
              py_CWholeFilePrimaryScanner___GetLogicalCache,
              "CWholeFilePrimaryScanner.__GetLogicalCache."),
    PYRT_FUNC("_CB_LogicalCacheModified", "lline_cache, delta",
              py_CWholeFilePrimaryScanner__CB_LogicalCacheModified,
              "CWholeFilePrimaryScanner._CB_LogicalCacheModified."),
    PYRT_FUNC("AbandonScan", "", py_CWholeFilePrimaryScanner_AbandonScan,
              "CWholeFilePrimaryScanner.AbandonScan."),
    PYRT_FUNC("GetMatchedDiskMTime", "", py_CWholeFilePrimaryScanner_GetMatchedDiskMTime,
              "CWholeFilePrimaryScanner.GetMatchedDiskMTime."),
    PYRT_FUNC("_CWholeFilePrimaryScanner__GetClsItemOfLeafMethod", "method_def",
              py_CWholeFilePrimaryScanner___GetClsItemOfLeafMethod,
              "CWholeFilePrimaryScanner.__GetClsItemOfLeafMethod."),
    PYRT_FUNC("_IsScopeDefForClsName", "scope_def, maybe_cls_name",
              py_CWholeFilePrimaryScanner__IsScopeDefForClsName,
              "CWholeFilePrimaryScanner._IsScopeDefForClsName."),
    PYRT_FUNC("_ScanCompletedScopes", "end_time", py_CWholeFilePrimaryScanner__ScanCompletedScopes,
              "CWholeFilePrimaryScanner._ScanCompletedScopes."),
    PYRT_FUNC("_ScanSingleStackItem", "item, end_time",
              py_CWholeFilePrimaryScanner__ScanSingleStackItem,
              "CWholeFilePrimaryScanner._ScanSingleStackItem."),
    PYRT_FUNC("Scan", "end_time", py_CWholeFilePrimaryScanner_Scan,
              "CWholeFilePrimaryScanner.Scan."),
    PYRT_FUNC_END};
// Py_TPFLAGS_BASETYPE matters here: the override lookup in the slot functions has a purpose only
// because Python code may derive from this class.
PyRtClassDef kCWholeFilePrimaryScannerClass = {
    .name = "CWholeFilePrimaryScanner",
    .size = sizeof(CWholeFilePrimaryScanner),
    .doc = "CWholeFilePrimaryScanner",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &_CScannerBase_Type,
    .base_def = &k_CScannerBaseClass,
    .vtab_offset = _CScannerBase_VtabOffset,
    .table = &gCWholeFilePrimaryScannerTable,
    .table_desc = &CWholeFilePrimaryScanner_Table_desc,
    .fields = kCWholeFilePrimaryScannerFields,
    .methods = kCWholeFilePrimaryScannerMethods,
    .slots = PYRT_CLASS_SLOTS(kCWholeFilePrimaryScannerClass),
};
constexpr Py_ssize_t CWholeFilePrimaryScanner_VtabOffset = _CScannerBase_VtabOffset;

static const PyRtField k_CSharedObjectsForSecondaryScannersFields[] = {
    PYRT_FIELD(_CSharedObjectsForSecondaryScanners, fAnalysisMgr, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CSharedObjectsForSecondaryScanners, fInfoCache, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(_CSharedObjectsForSecondaryScanners, fInferenceCore, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(_CSharedObjectsForSecondaryScanners, fTypingSupport, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CSharedObjectsForSecondaryScanners, fLocCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CSharedObjectsForSecondaryScanners, fScanFunctionCalls, PYRT_F_BOOL,
               PYRT_F_READONLY),
    PYRT_FIELD(_CSharedObjectsForSecondaryScanners, fDerivedScanName, PYRT_F_OBJECT,
               PYRT_F_READONLY),
    PYRT_FIELDS_END};
PyTypeObject _CSharedObjectsForSecondaryScanners_Type_obj;
// The class has no methods, but the list still needs its end marker so that a reader of it stops
// at once.
PyRtFunctionDef k_CSharedObjectsForSecondaryScannersMethods[] = {PYRT_FUNC_END};
// A plain holder of shared objects: it has no base, no slot table and no table offset. That is why
// FillTables has no lines for it and ReadyClasses publishes its type pointer without a table
// pointer.
PyRtClassDef k_CSharedObjectsForSecondaryScannersClass = {
    .name = "_CSharedObjectsForSecondaryScanners",
    .size = sizeof(_CSharedObjectsForSecondaryScanners),
    .doc =
        "_CSharedObjectsForSecondaryScanners(ana_mgr=None)\n--\n\n"
        "The services every secondary scanner of one scan shares.",
    .tp_flags = 0,
    .fields = k_CSharedObjectsForSecondaryScannersFields,
    .methods = k_CSharedObjectsForSecondaryScannersMethods,
    .slots = PYRT_CLASS_SLOTS(k_CSharedObjectsForSecondaryScannersClass),
};

// _fSharedObjects and fDerivedInfoDict are among the read-only rows, while the work state, such as
// _fItemsToScan and _fInterruptedItem, is private. fDerivedInfoDict is declared as a dict and
// _fItemsToScan as a list, so the members must hold those types.
static const PyRtField kCSingleScopeSecondaryScannerFields[] = {
    PYRT_FIELD(CSingleScopeSecondaryScanner, fPrimaryInfo, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(CSingleScopeSecondaryScanner, fDerivedInfoDict, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeSecondaryScanner, _fItemsToScan, PYRT_F_LIST, PYRT_F_PRIVATE),
    PYRT_FIELD(CSingleScopeSecondaryScanner, _fInterruptedItem, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(CSingleScopeSecondaryScanner, _fFinalTry, PYRT_F_BOOL, PYRT_F_PRIVATE),
    PYRT_FIELD(CSingleScopeSecondaryScanner, _fCutByTime, PYRT_F_BOOL, PYRT_F_PRIVATE),
    PYRT_FIELD(CSingleScopeSecondaryScanner, _fSharedObjects, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeSecondaryScanner, _fScanningWholeFile, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeSecondaryScanner, _fScopesRead, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(CSingleScopeSecondaryScanner, _fNamesMissed, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(CSingleScopeSecondaryScanner, _fRowsNoted, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELDS_END};
CSingleScopeSecondaryScanner_Table gCSingleScopeSecondaryScannerTable;
PyTypeObject CSingleScopeSecondaryScanner_Type_obj;
// Takes its base from _CScannerBase, and so shares the table offset and the Scan slot with the
// primary scanners. With tp_flags at 0 it cannot be subclassed from Python, while the whole-file
// secondary scanner can.
PyRtClassDef kCSingleScopeSecondaryScannerClass = {
    .name = "CSingleScopeSecondaryScanner",
    .size = sizeof(CSingleScopeSecondaryScanner),
    .doc =
        "CSingleScopeSecondaryScanner(primary_info, log, shared_objects=None, ana_mgr=None, "
        "scanning_whole_file=False)\n--\n\n"
        "Derives information for other scopes from one scope's primary record.",
    .tp_flags = 0,
    .base = &_CScannerBase_Type,
    .base_def = &k_CScannerBaseClass,
    .vtab_offset = _CScannerBase_VtabOffset,
    .table = &gCSingleScopeSecondaryScannerTable,
    .table_desc = &CSingleScopeSecondaryScanner_Table_desc,
    .fields = kCSingleScopeSecondaryScannerFields,
    .methods = kCSingleScopeSecondaryScannerMethods,
    .slots = PYRT_CLASS_SLOTS(kCSingleScopeSecondaryScannerClass),
};
constexpr Py_ssize_t CSingleScopeSecondaryScanner_VtabOffset = _CScannerBase_VtabOffset;

// fIncompleteCount is a 64-bit integer, unlike the 32-bit counters in the tables above, and its C
// member must keep that width.
static const PyRtField kCWholeFileSecondaryScannerFields[] = {
    PYRT_FIELD(CWholeFileSecondaryScanner, _fActiveScopeSweeper, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(CWholeFileSecondaryScanner, fToScan, PYRT_F_LIST, PYRT_F_PRIVATE),
    PYRT_FIELD(CWholeFileSecondaryScanner, fToScanSet, PYRT_F_SET, PYRT_F_PRIVATE),
    PYRT_FIELD(CWholeFileSecondaryScanner, fScanCompletedCount, PYRT_F_DICT, PYRT_F_PRIVATE),
    PYRT_FIELD(CWholeFileSecondaryScanner, _fSharedObjects, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CWholeFileSecondaryScanner, fDiskMTime, PYRT_F_OBJECT, PYRT_F_PRIVATE),
    PYRT_FIELD(CWholeFileSecondaryScanner, fIncompleteCount, PYRT_F_INT64, PYRT_F_PRIVATE),
    PYRT_FIELDS_END};
CWholeFileSecondaryScanner_Table gCWholeFileSecondaryScannerTable;
PyTypeObject CWholeFileSecondaryScanner_Type_obj;
PyRtClassDef kCWholeFileSecondaryScannerClass = {
    .name = "CWholeFileSecondaryScanner",
    .size = sizeof(CWholeFileSecondaryScanner),
    .doc =
        "CWholeFileSecondaryScanner(loc, scan_name, log)\n--\n\n"
        "Runs the secondary scan of every scope of a file.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &_CScannerBase_Type,
    .base_def = &k_CScannerBaseClass,
    .vtab_offset = _CScannerBase_VtabOffset,
    .table = &gCWholeFileSecondaryScannerTable,
    .table_desc = &CWholeFileSecondaryScanner_Table_desc,
    .fields = kCWholeFileSecondaryScannerFields,
    .methods = kCWholeFileSecondaryScannerMethods,
    .slots = PYRT_CLASS_SLOTS(kCWholeFileSecondaryScannerClass),
};
constexpr Py_ssize_t CWholeFileSecondaryScanner_VtabOffset = _CScannerBase_VtabOffset;

// A derived table starts as a copy of its base's; then the class's own slots.
void FillTables() {
    // Copies the table by value through the pointer, so td::CDisposable_vtab must already be set
    // when FillTables runs. Because it is a copy, a slot changed in the base table afterwards does
    // not reach this one.
    gCScannerTable.base = *td::CDisposable_vtab;
    gCScannerTable.Scan = CScanner_Scan;
    // No base table is copied first, since the stack item class has no base; Clear is the only
    // slot set for it here.
    g_CScopeStackItemTable.Clear = _CScopeStackItem_Clear;
    gCSweeperTextCacheTable.base = *td::CDisposable_vtab;
    gCSweeperTextCacheTable.GetBody = CSweeperTextCache_GetBody;
    gCSweeperTextCacheTable.SetScopeBodyInCache = CSweeperTextCache_SetScopeBodyInCache;
    gCSweeperTextCacheTable._FindScope = CSweeperTextCache__FindScope;
    gCSweeperTextCacheTable._StripComments = CSweeperTextCache__StripComments;
    g_CPerFileInfoTable.base = *td::CDisposable_vtab;
    g_CPerFileInfoTable.GetAnalysis = _CPerFileInfo_GetAnalysis;
    g_CPerFileInfoTable.GetActiveEditLineno = _CPerFileInfo_GetActiveEditLineno;
    g_CPerFileInfoTable._CB_ActiveEditLinenoChanged = _CPerFileInfo__CB_ActiveEditLinenoChanged;
    // gCScannerTable must be complete at this point, with its Scan slot set, because its present
    // contents are what the four scanner tables below receive through g_CScannerBaseTable.
    g_CScannerBaseTable.base = gCScannerTable;
    g_CScannerBaseTable._SetScanState = _CScannerBase__SetScanState;
    gCSingleScopePrimaryScannerTable.base = g_CScannerBaseTable;
    // Runs after the base copy on purpose. In the opposite order the copy would overwrite every
    // inherited slot that the helper had replaced, and the scanner would fall back to the base's
    // functions. The two secondary scanners further down depend on the same order.
    FillSingleScopePrimaryTable(&gCSingleScopePrimaryScannerTable);
    g_CScopeBodyFinderTable.base = *td::CDisposable_vtab;
    // _destroy_impl is set in the finder's own table and not in the base part, so the slots copied
    // from CDisposable on the line before stay as they were.
    g_CScopeBodyFinderTable._destroy_impl = _CScopeBodyFinder__destroy_impl;
    g_CScopeBodyFinderTable.PopCompletedScopeBody = _CScopeBodyFinder_PopCompletedScopeBody;
    g_CScopeBodyFinderTable.ProcessNextLogical = _CScopeBodyFinder_ProcessNextLogical;
    g_CScopeBodyFinderTable.ProcessUntilEnd = _CScopeBodyFinder_ProcessUntilEnd;
    g_CScopeBodyFinderTable._MaybeEndNestedScope = _CScopeBodyFinder__MaybeEndNestedScope;
    g_CScopeBodyFinderTable._MaybeStartNestedScope = _CScopeBodyFinder__MaybeStartNestedScope;
    g_CScopeBodyFinderTable._DiscardIgnoredComments = _CScopeBodyFinder__DiscardIgnoredComments;
    g_CScopeBodyFinderTable._FindLastPendingCommentForIndent =
        _CScopeBodyFinder__FindLastPendingCommentForIndent;
    g_CScopeBodyFinderTable._CompleteScope = _CScopeBodyFinder__CompleteScope;
    g_CScopeBodyFinderTable._FindPriorScopeDefIndex = _CScopeBodyFinder__FindPriorScopeDefIndex;
    g_CScopeBodyFinderTable._NewStackItemForScopeDef = _CScopeBodyFinder__NewStackItemForScopeDef;
    gCWholeFilePrimaryScannerTable.base = g_CScannerBaseTable;
    // The slots hold the dispatching functions and not the WholeFile_ operations. Pointing a slot
    // straight at an operation would make C callers pass over Python overrides, and the signatures
    // would no longer match, since the operations have no skip_dispatch parameter.
    gCWholeFilePrimaryScannerTable.__PrepareLogicalList =
        CWholeFilePrimaryScanner___PrepareLogicalList;
    gCWholeFilePrimaryScannerTable.__GetLogicalCache = CWholeFilePrimaryScanner___GetLogicalCache;
    gCWholeFilePrimaryScannerTable._CB_LogicalCacheModified =
        CWholeFilePrimaryScanner__CB_LogicalCacheModified;
    gCWholeFilePrimaryScannerTable.AbandonScan = CWholeFilePrimaryScanner_AbandonScan;
    gCWholeFilePrimaryScannerTable.GetMatchedDiskMTime =
        CWholeFilePrimaryScanner_GetMatchedDiskMTime;
    gCWholeFilePrimaryScannerTable.__GetClsItemOfLeafMethod =
        CWholeFilePrimaryScanner___GetClsItemOfLeafMethod;
    gCWholeFilePrimaryScannerTable._IsScopeDefForClsName =
        CWholeFilePrimaryScanner__IsScopeDefForClsName;
    gCWholeFilePrimaryScannerTable._ScanCompletedScopes =
        CWholeFilePrimaryScanner__ScanCompletedScopes;
    gCWholeFilePrimaryScannerTable._ScanSingleStackItem =
        CWholeFilePrimaryScanner__ScanSingleStackItem;
    // Scan is declared by CScanner, two levels down: base is the _CScannerBase table and base.base
    // the CScanner table inside it. The copy above left CScanner_Scan in that place, so without
    // this line a scan started from C would run the base version. Only this table's copy changes;
    // the other scanners are unaffected.
    gCWholeFilePrimaryScannerTable.base.base.Scan = CWholeFilePrimaryScanner_Scan;
    gCSingleScopeSecondaryScannerTable.base = g_CScannerBaseTable;
    FillSingleScopeSecondaryTable(&gCSingleScopeSecondaryScannerTable);
    gCWholeFileSecondaryScannerTable.base = g_CScannerBaseTable;
    FillWholeFileSecondaryTable(&gCWholeFileSecondaryScannerTable);
}

// Returns 0 when all classes are ready and -1 at the first failure. A failure stops the sequence,
// so the type pointers of the classes that come later are not set by this call.
int ReadyClasses(PyObject *m) {
    // The Init calls all come before the first PyRt_ReadyClass, so the class definitions are set
    // up before any type is made from them.
    InitScannerBaseClass();
    InitSingleScopePrimaryClass();
    InitWholeFilePrimaryClass();
    InitBodyFinderClass();
    InitPerFileInfoClass();
    InitBodyCacheClass();
    InitSecondaryClasses();
    // The one Init call here whose result is tested. It still precedes the first type, so a
    // failure at this point leaves no class made ready by this function.
    if (InitStackItemClass() < 0) return -1;
    if (PyRt_ReadyClass(m, &CScanner_Type_obj, &kCScannerClass) < 0) return -1;
    // The type and table pointers are set only after PyRt_ReadyClass has succeeded, so this
    // function never publishes a type whose setup failed. The same order is kept for each class
    // below.
    CScanner_Type = &CScanner_Type_obj;
    CScanner_vtab = &gCScannerTable;
    if (PyRt_ReadyClass(m, &_CScopeStackItem_Type_obj, &k_CScopeStackItemClass) < 0) return -1;
    _CScopeStackItem_Type = &_CScopeStackItem_Type_obj;
    _CScopeStackItem_vtab = &g_CScopeStackItemTable;
    if (PyRt_ReadyClass(m, &CSweeperTextCache_Type_obj, &kCSweeperTextCacheClass) < 0) return -1;
    CSweeperTextCache_Type = &CSweeperTextCache_Type_obj;
    CSweeperTextCache_vtab = &gCSweeperTextCacheTable;
    if (PyRt_ReadyClass(m, &_CPerFileInfo_Type_obj, &k_CPerFileInfoClass) < 0) return -1;
    _CPerFileInfo_Type = &_CPerFileInfo_Type_obj;
    _CPerFileInfo_vtab = &g_CPerFileInfoTable;
    if (PyRt_ReadyClass(m, &_CScannerBase_Type_obj, &k_CScannerBaseClass) < 0) return -1;
    // Must happen before the two primary and two secondary scanners are made ready, because their
    // definitions hold the address of this pointer as their base. Moving one of those classes
    // above this line would let it be set up while its base pointer is still unset.
    _CScannerBase_Type = &_CScannerBase_Type_obj;
    _CScannerBase_vtab = &g_CScannerBaseTable;
    if (PyRt_ReadyClass(m, &CSingleScopePrimaryScanner_Type_obj,
                        &kCSingleScopePrimaryScannerClass) < 0)
        return -1;
    CSingleScopePrimaryScanner_Type = &CSingleScopePrimaryScanner_Type_obj;
    CSingleScopePrimaryScanner_vtab = &gCSingleScopePrimaryScannerTable;
    // The finder builds on CDisposable and not on _CScannerBase, so its place between the scanner
    // classes is not forced by a base in this list.
    if (PyRt_ReadyClass(m, &_CScopeBodyFinder_Type_obj, &k_CScopeBodyFinderClass) < 0) return -1;
    _CScopeBodyFinder_Type = &_CScopeBodyFinder_Type_obj;
    _CScopeBodyFinder_vtab = &g_CScopeBodyFinderTable;
    if (PyRt_ReadyClass(m, &CWholeFilePrimaryScanner_Type_obj, &kCWholeFilePrimaryScannerClass) < 0)
        return -1;
    CWholeFilePrimaryScanner_Type = &CWholeFilePrimaryScanner_Type_obj;
    CWholeFilePrimaryScanner_vtab = &gCWholeFilePrimaryScannerTable;
    if (PyRt_ReadyClass(m, &_CSharedObjectsForSecondaryScanners_Type_obj,
                        &k_CSharedObjectsForSecondaryScannersClass) < 0)
        return -1;
    // Only the type is published, because this class has no slot table.
    _CSharedObjectsForSecondaryScanners_Type = &_CSharedObjectsForSecondaryScanners_Type_obj;
    if (PyRt_ReadyClass(m, &CSingleScopeSecondaryScanner_Type_obj,
                        &kCSingleScopeSecondaryScannerClass) < 0)
        return -1;
    CSingleScopeSecondaryScanner_Type = &CSingleScopeSecondaryScanner_Type_obj;
    CSingleScopeSecondaryScanner_vtab = &gCSingleScopeSecondaryScannerTable;
    // Like the scanners before it, this class needs _CScannerBase_Type to be set already. It is
    // the last step that can fail; once its two pointers are published, the function reports
    // success.
    if (PyRt_ReadyClass(m, &CWholeFileSecondaryScanner_Type_obj,
                        &kCWholeFileSecondaryScannerClass) < 0)
        return -1;
    CWholeFileSecondaryScanner_Type = &CWholeFileSecondaryScanner_Type_obj;
    CWholeFileSecondaryScanner_vtab = &gCWholeFileSecondaryScannerTable;
    return 0;
}

}  // namespace duvadera::scopesweeper
