// The classes of duvadera.completionsmaker: field tables, method tables,
// Python forms of the operations and descriptions.
#include "duvadera/completionsmaker/internal.h"

namespace duvadera::completionsmaker {

namespace {

namespace fs = familysupport;

// The cast checks nothing, so the object must already be a CCompletionsMaker. The wrappers below
// get theirs as the self of a method listed for that class.
CCompletionsMaker *Maker(PyObject *self) {
    return reinterpret_cast<CCompletionsMaker *>(self);
}
// This is the same unchecked cast. An instance of a Python subclass is valid here too, because its
// memory starts with the CSingleScopeNameFinder layout.
CSingleScopeNameFinder *Finder(PyObject *self) {
    return reinterpret_cast<CSingleScopeNameFinder *>(self);
}

// ---------------------------------------------------------------------------
// CCompletionsMaker

PyObject *py_Maker_init(PyObject *self, PyObject *const *a) {
    // The same steps as the constructor, with the arguments as given.
    PyRtRef args(PyTuple_New(0)), kwds(PyDict_New());
    // The positional tuple stays empty because every argument given travels by keyword. If just
    // one of the two allocations succeeds, its PyRtRef releases it on return.
    if (!args || !kwds) return nullptr;
    // Names pair with arguments by index, so the order must match the parameter string of
    // `__init__` in kCCompletionsMakerMethods. For example, a[7] is passed on as
    // "fully_scoped_dict". Swapping two rows would silently hand a value to the wrong option.
    static const char *const kNames[] = {"engine",
                                         "visible_from",
                                         "for_attrib",
                                         "leaf_only",
                                         "invocation_keyword_args_only",
                                         "include_builtins",
                                         "include_used",
                                         "fully_scoped_dict",
                                         "resolved_dict",
                                         "incomplete_dict",
                                         "rewrite_scope_if_instance_scope"};
    // A null entry is an argument the caller left out. Leaving it out of the dict as well lets the
    // constructor apply its own default, whereas an explicit None is stored and passed on. The
    // bound 11 is the length of kNames and has to change with it.
    for (int i = 0; i < 11; ++i)
        if (a[i] && PyDict_SetItemString(kwds.get(), kNames[i], a[i]) < 0) return nullptr;
    // This is the function ReadyClasses installs as tp_init, so an explicit `__init__` call and
    // ordinary construction share one implementation. Its int status is turned into None or null
    // here.
    if (CCompletionsMaker_Init(self, args.get(), kwds.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}
// The Build slot holds the same Maker_Build, so Python and native callers run the same code. As in
// the other wrappers, a[] follows the order of the parameter string in the method table: resolved,
// then ctx.
PyObject *py_Maker_Build(PyObject *self, PyObject *const *a) {
    return Maker_Build(Maker(self), a[0], a[1]);
}
PyObject *py_Maker_FindInvocationKeywordArgs(PyObject *self, PyObject *const *a) {
    return Maker_FindInvocationKeywordArgs(Maker(self), a[0], a[1]);
}
// This operation has no slot in CCompletionsMaker_Table, so a native caller cannot reach it
// through the table.
PyObject *py_Maker_KeywordParameters(PyObject *self, PyObject *const *a) {
    // Any object with `__index__` is accepted. A value too large for Py_ssize_t raises
    // OverflowError instead of being clipped to the limit.
    Py_ssize_t positional = PyNumber_AsSsize_t(a[1], PyExc_OverflowError);
    // -1 is also a legal converted value, so the pending exception is what tells a failure from a
    // caller who really passed -1.
    if (positional == -1 && PyErr_Occurred()) return nullptr;
    return Maker_KeywordParameters(Maker(self), a[0], positional, a[2], a[3]);
}
PyObject *py_Maker_AddAllNamesFromResolved(PyObject *self, PyObject *const *a) {
    // Only whether depth equals 0, by Python equality, counts.
    PyRtRef zero(PyLong_FromLong(0));
    if (!zero) return nullptr;
    // The comparison can run Python code and fail, which gives -1. Comparing instead of converting
    // to an integer means a depth of any size or type is accepted without overflow.
    int top = PyObject_RichCompareBool(a[1], zero.get(), Py_EQ);
    if (top < 0) return nullptr;
    // Depth is reduced to two values: 0, False and 0.0 all arrive as 0, while 3 or -1 arrive as 1.
    // The native function therefore cannot learn the real nesting level from a Python caller.
    return Maker_AddAllNamesFromResolved(Maker(self), a[0], top ? 0 : 1, a[2]);
}
// There is no slot for this in the class table. Other modules have the header's GetScopeIter entry
// for the same purpose, which also accepts builders of other classes.
PyObject *py_Maker_GetScopeIter(PyObject *self, PyObject *const *a) {
    return Maker_GetScopeIter(Maker(self), a[0], a[1]);
}
// The method takes no arguments, so the array parameter is left unnamed and is not read.
PyObject *py_Maker_GetCompletionsDict(PyObject *self, PyObject *const *) {
    return Maker_GetCompletionsDict(Maker(self));
}
PyObject *py_Maker_AddToCompletionNames(PyObject *self, PyObject *const *a) {
    return Maker_AddToCompletionNames(Maker(self), a[0], a[1]);
}
PyObject *py_Maker_AddNamesFromInfoBytesDict(PyObject *self, PyObject *const *a) {
    int inst_names, include_private;
    // If the first conversion fails, the second is skipped and its variable stays unset, which is
    // harmless because the function returns before reading either. The same holds for the three
    // flags in py_Maker_MaybeAddSingleName.
    if (fs::FlagFromPython(a[2], &inst_names) < 0 || fs::FlagFromPython(a[3], &include_private) < 0)
        return nullptr;
    // Here `imported` (a[4]) is handed on as an object, not converted to a flag. In
    // _MaybeAddSingleName the parameter of the same name is an int, so the two cannot be passed
    // through alike.
    return Maker_AddNamesFromInfoBytesDict(Maker(self), a[0], a[1], inst_names, include_private,
                                           a[4], a[5]);
}
PyObject *py_Maker_MaybeAddSingleName(PyObject *self, PyObject *const *a) {
    int inst_names, imported, from_base_cls;
    // The flags are not adjacent in the argument list: inst_names is a[4], imported is a[6] and
    // from_base_cls is a[7], with the object `scope` between them at a[5]. Inserting a parameter
    // means renumbering both these reads and the call below.
    if (fs::FlagFromPython(a[4], &inst_names) < 0 || fs::FlagFromPython(a[6], &imported) < 0 ||
        fs::FlagFromPython(a[7], &from_base_cls) < 0)
        return nullptr;
    return Maker_MaybeAddSingleName(Maker(self), a[0], a[1], a[2], a[3], inst_names, a[5], imported,
                                    from_base_cls, a[8]);
}
PyObject *py_Maker_AddFullyScopedToDicts(PyObject *self, PyObject *const *a) {
    return Maker_AddFullyScopedToDicts(Maker(self), a[0], a[1], a[2], a[3]);
}
PyObject *py_Maker_AddToDomainsFromSingleNameResolved(PyObject *self, PyObject *const *a) {
    return Maker_AddToDomainsFromSingleNameResolved(Maker(self), a[0], a[1]);
}

// ---------------------------------------------------------------------------
// CSingleScopeNameFinder

PyObject *py_Finder_init(PyObject *self, PyObject *const *a) {
    // An omitted engine becomes None here, matching the `engine=None` default in the method table.
    // PyTuple_Pack takes its own reference, so the borrowed argument needs no extra one.
    PyRtRef args(PyTuple_Pack(1, a[0] ? a[0] : Py_None));
    // Null keywords is the usual tp_init convention for a call that gave none, so no empty dict is
    // needed.
    if (!args || CSingleScopeNameFinder_Init(self, args.get(), nullptr) < 0) return nullptr;
    Py_RETURN_NONE;
}
// Like GetNamesForKinds, this has no table slot. GetNamesForKinds calls it by name, so a subclass
// that overrides it also changes the union.
PyObject *py_Finder_GetNamesForKind(PyObject *self, PyObject *const *a) {
    return Finder_GetNamesForKind(Finder(self), a[0]);
}
// The union of the kinds' names: a single non-empty kind gives its stored
// set, two or more a new set; the method is looked up on the object.
PyObject *py_Finder_GetNamesForKinds(PyObject *self, PyObject *const *a) {
    // The signature `kind, *kinds` collects the extra arguments in one tuple. The unchecked
    // PyTuple macros below depend on that; with a single kind the tuple is empty and the loop does
    // not run.
    PyObject *more = a[1];
    PyRtRef result(PyObject_CallMethodOneArg(self, PYRT_NAME("GetNamesForKind"), a[0]));
    if (!result) return nullptr;
    // Tells whether `result` is a set created by this call. While it is false, `result` may be a
    // set the finder still keeps, and updating that in place would add other kinds' names to it.
    // With sets {a}, {b} and {c}, the first is held as it is, the second makes a new {a, b} by
    // union, and the third is added to that new set.
    bool merged = false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(more); ++i) {
        PyRtRef names(PyObject_CallMethodOneArg(self, PYRT_NAME("GetNamesForKind"),
                                                PyTuple_GET_ITEM(more, i)));
        if (!names) return nullptr;
        // None stands for a kind without names and is skipped. If every kind gives None, the
        // method returns None, not an empty set.
        if (names.get() == Py_None) continue;
        if (result.get() == Py_None) {
            // The first set found after leading Nones is adopted without copying, so `merged`
            // stays false. For None, {x}, None the caller receives the very {x} object that
            // GetNamesForKind returned and must not modify it.
            result.reset(names.release());
        } else if (!merged) {
            // The union is computed while `result` still holds the old set, and only then is the
            // old reference dropped. On failure `result` becomes null and the exception stays set.
            result.reset(PyObject_CallMethodOneArg(result.get(), PYRT_NAME("union"), names.get()));
            if (!result) return nullptr;
            merged = true;
        } else {
            // In-place update is allowed now because the union above made a private set. It avoids
            // building another set for each further kind. The returned None is held just so that
            // failure can be tested and the reference released.
            PyRtRef r(PyObject_CallMethodOneArg(result.get(), PYRT_NAME("update"), names.get()));
            if (!r) return nullptr;
        }
    }
    return result.release();
}

}  // namespace

PyObject *py_Finder_Find(PyObject *self, PyObject *const *a) {
    int inst_names;
    if (fs::FlagFromPython(a[1], &inst_names) < 0) return nullptr;
    // The final 1 is skip_dispatch: Python's attribute lookup has already picked this method. With
    // 0, a subclass whose Find calls super().Find would be sent back to its own override and
    // recurse without end. The two wrappers below pass 1 for the same reason.
    return Finder_Find(Finder(self), a[0], inst_names, a[2], 1);
}
PyObject *py_Finder_MaybeAddSingleName(PyObject *self, PyObject *const *a) {
    return Finder_MaybeAddSingleName(Finder(self), a[0], a[1], a[2], a[3], a[4], 1);
}
PyObject *py_Finder_IsFromFutureImportName(PyObject *self, PyObject *const *a) {
    // The result is not tested here, so FlagToPython receives the failure value -1 as well as 0
    // and 1.
    return fs::FlagToPython(Finder_IsFromFutureImportName(Finder(self), a[0], 1));
}

// Each row must agree with the struct in the header: int flags use PYRT_F_BOOL, and object
// pointers use the object, set or dict kind. The fields inside `base` are not repeated here. The
// read-only mark is for Python code; native code writes the struct directly.
static const PyRtField kCCompletionsMakerFields[] = {
    PYRT_FIELD(CCompletionsMaker, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fVisibleFrom, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fForAttrib, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fLeafOnly, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fInvocationKeywordArgsOnly, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fIncludeBuiltins, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fIncludeUsed, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fIncludePosOnlyArgs, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fOnlyTheseNames, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fFullyScopedDict, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fResolvedDict, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fCompletionsDict, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fIncompleteDict, PYRT_F_DICT, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fRewriteScopesIfInstanceScope, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CCompletionsMaker, _fIsDefinedSupport, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
// Static storage starts this table with null slots, and FillTables puts the functions in. A slot
// added to the header but not assigned there would stay null and crash the first native call
// through it.
CCompletionsMaker_Table gCCompletionsMakerTable;
PyTypeObject CCompletionsMaker_Type_obj;
// The parameter string in each row fixes what the wrapper finds at each index of a[], so a change
// to a string and to its wrapper must go together.
PyRtFunctionDef kCCompletionsMakerMethods[] = {
    PYRT_FUNC("__init__",
              "engine, visible_from=None, for_attrib=None, leaf_only=None, "
              "invocation_keyword_args_only=False, include_builtins=None, include_used=False, "
              "fully_scoped_dict=None, resolved_dict=None, incomplete_dict=None, "
              "rewrite_scope_if_instance_scope=True",
              py_Maker_init,
              "\n    \n"
              "    If rewrite_scope_if_instance_scope is true, a fully_scoped for a child\n"
              "    of an instance scope will have it's name rewritten to the instance scope\n"
              "    (it could be the class scope). Note that this a bit of a hack but trying\n"
              "    to eliminate it in all cases is likely to be more work that it's worth\n"
              "    "),
    PYRT_FUNC("Build", "resolved, ctx", py_Maker_Build,
              " Called to fill in the completion dict with names from resolved "),
    PYRT_FUNC("_FindInvocationKeywordArgs", "reduced, ctx", py_Maker_FindInvocationKeywordArgs,
              " Remove all arg names that can't be used as keyword= names when\n"
              "    invoking the a call: position only args, *<name>, **<kw> can't be\n"
              "    used.  In .pyi files __<name> args are considered position only -- this\n"
              "    is / was the typeshed convention before / syntax is used. "),
    PYRT_FUNC("KeywordParameters", "callee, positional, keywords, ctx", py_Maker_KeywordParameters,
              " The parameter names that a call of callee (a resolved set) may still\n"
              "    pass by keyword after `positional` positional arguments and the keyword\n"
              "    arguments named in `keywords`: those of every def the call runs (for a\n"
              "    class, the constructors of the nearest class of its bases that defines\n"
              "    __init__ or __new__; for an instance, its __call__), each overload and\n"
              "    each definition (source and stub) counted, that some definition leaves\n"
              "    open. Never self or cls, starred or positional-only parameters; the\n"
              "    built-in module's constructors keep the keywords their stub declares. "),
    PYRT_FUNC("_AddAllNamesFromResolved", "resolved, depth, ctx", py_Maker_AddAllNamesFromResolved,
              nullptr),
    PYRT_FUNC("_GetScopeIter", "single_r, ctx", py_Maker_GetScopeIter,
              " Returns scope iter for given SingleResolvedInfo or None if can't iterate\n"
              "    through scopes "),
    PYRT_FUNC("GetCompletionsDict", "", py_Maker_GetCompletionsDict,
              " Get the return dice.  Should be called after Build is complete "),
    PYRT_FUNC("_AddToCompletionNames", "info_iter, ctx", py_Maker_AddToCompletionNames, nullptr),
    PYRT_FUNC("_AddNamesFromInfoBytesDict",
              "info_iter, info, inst_names, include_private, imported, ctx",
              py_Maker_AddNamesFromInfoBytesDict, nullptr),
    PYRT_FUNC("_MaybeAddSingleName",
              "info_iter, info, name, compound_ibytes, inst_names, scope, imported, "
              "from_base_cls, ctx",
              py_Maker_MaybeAddSingleName,
              " Decide whether to add a name and add it if appropriate.  The name and\n"
              "    compound_ibytes come out of info and in turn info came from the info_iter.\n"
              "    The inst_names is true if the name came from info.inst_type_equivs. "),
    PYRT_FUNC("_AddFullyScopedToDicts", "fully_scoped, domains, resolved, incomplete_reason",
              py_Maker_AddFullyScopedToDicts,
              " Add fully_scoped.name & domains, merging domains with any existing values "),
    PYRT_FUNC("_AddToDomainsFromSingleNameResolved", "domains, resolved",
              py_Maker_AddToDomainsFromSingleNameResolved,
              " Add info from the resolved for a single name to the domains set "),
    PYRT_FUNC_END};
// Without Py_TPFLAGS_BASETYPE, Python code cannot subclass this type. That is why its slots need
// no skip_dispatch argument, unlike those of the finder. The table pointer lives in the
// CDisposable part of the object, so the offset is taken from that struct and the derived table
// must begin with the base's slots.
PyRtClassDef kCCompletionsMakerClass = {
    .name = "CCompletionsMaker",
    .size = sizeof(CCompletionsMaker),
    .doc = " Used to implement GetCompletionNames() ",
    .tp_flags = 0,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCCompletionsMakerTable,
    .table_desc = &CCompletionsMaker_Table_desc,
    .fields = kCCompletionsMakerFields,
    .methods = kCCompletionsMakerMethods,
    .slots = PYRT_CLASS_SLOTS(kCCompletionsMakerClass),
};

static const PyRtField k_CIsDefinedSupportFields[] = {
    PYRT_FIELD(_CIsDefinedSupport, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CIsDefinedSupport, _fLocCache, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(_CIsDefinedSupport, _fInfoFilterList, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELDS_END};
_CIsDefinedSupport_Table g_CIsDefinedSupportTable;
PyTypeObject _CIsDefinedSupport_Type_obj;
// No methods are offered to Python; the operations of this class are reached through its native
// table.
PyRtFunctionDef k_CIsDefinedSupportMethods[] = {PYRT_FUNC_END};
// This class names no base and has its own `vtab` member directly after the object header, so the
// offset comes from its own struct.
PyRtClassDef k_CIsDefinedSupportClass = {
    .name = "_CIsDefinedSupport",
    .size = sizeof(_CIsDefinedSupport),
    .doc = "_CIsDefinedSupport",
    .tp_flags = 0,
    .vtab_offset = offsetof(_CIsDefinedSupport, vtab),
    .table = &g_CIsDefinedSupportTable,
    .table_desc = &_CIsDefinedSupport_Table_desc,
    .fields = k_CIsDefinedSupportFields,
    .methods = k_CIsDefinedSupportMethods,
    .slots = PYRT_CLASS_SLOTS(k_CIsDefinedSupportClass),
};

// The rows follow the finder's struct as the maker's do, including the list kind for
// _fNamesForKind.
static const PyRtField kCSingleScopeNameFinderFields[] = {
    PYRT_FIELD(CSingleScopeNameFinder, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, fNamesUsed, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, fDefinedNames, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, fFromFutureNames, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, _fNamesForKind, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, _fIncludeDotted, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, _fIncludeSubscripted, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, _fIncludePrivate, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, _fNamesToSkip, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CSingleScopeNameFinder, _fIsDefinedSupport, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELDS_END};
CSingleScopeNameFinder_Table gCSingleScopeNameFinderTable;
PyTypeObject CSingleScopeNameFinder_Type_obj;
// The first four rows and the last two differ for native callers: Find, _MaybeAddSingleName and
// _IsFromFutureImportName also have table slots, while GetNamesForKind and GetNamesForKinds do
// not.
PyRtFunctionDef kCSingleScopeNameFinderMethods[] = {
    PYRT_FUNC("__init__", "engine=None", py_Finder_init, nullptr),
    PYRT_FUNC("Find", "info, inst_names, ctx", py_Finder_Find, nullptr),
    PYRT_FUNC("_MaybeAddSingleName", "info, name, compound_ibytes, scope, ctx",
              py_Finder_MaybeAddSingleName, nullptr),
    PYRT_FUNC("_IsFromFutureImportName", "ibytes", py_Finder_IsFromFutureImportName, nullptr),
    PYRT_FUNC("GetNamesForKind", "kind", py_Finder_GetNamesForKind, nullptr),
    PYRT_FUNC("GetNamesForKinds", "kind, *kinds", py_Finder_GetNamesForKinds, nullptr),
    PYRT_FUNC_END};
// Py_TPFLAGS_BASETYPE permits Python subclasses, so a method here may be overridden. The
// skip_dispatch argument on the finder's slots exists to deal with that.
PyRtClassDef kCSingleScopeNameFinderClass = {
    .name = "CSingleScopeNameFinder",
    .size = sizeof(CSingleScopeNameFinder),
    .doc =
        " Used to find all names in a single scope.  For code warning scanner now\n"
        "  and later for CCompletionsMaker.\n"
        "  \n"
        "  from __future__ import <name> defined names are put in fDefinedNames and\n"
        "  in fNamesUsed.  They aren't really used but should not be marked as unused\n"
        "  and it's more practical to put them in fNamesUsed than to special case\n"
        "  them elsewhere\n"
        "  ",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gCSingleScopeNameFinderTable,
    .table_desc = &CSingleScopeNameFinder_Table_desc,
    .fields = kCSingleScopeNameFinderFields,
    .methods = kCSingleScopeNameFinderMethods,
    .slots = PYRT_CLASS_SLOTS(kCSingleScopeNameFinderClass),
};

// A derived table starts as a copy of its base's; then the class's own slots.
void FillTables() {
    // This dereferences the pointer to the base's table, so tarvbase::disposable must be bound
    // before FillTables runs. The copy is by value and has to precede any change to an inherited
    // slot, which it would otherwise overwrite.
    gCCompletionsMakerTable.base = *td::CDisposable_vtab;
    gCCompletionsMakerTable.Build = Maker_Build;
    gCCompletionsMakerTable._FindInvocationKeywordArgs = Maker_FindInvocationKeywordArgs;
    gCCompletionsMakerTable._AddAllNamesFromResolved = Maker_AddAllNamesFromResolved;
    gCCompletionsMakerTable.GetCompletionsDict = Maker_GetCompletionsDict;
    gCCompletionsMakerTable._AddToCompletionNames = Maker_AddToCompletionNames;
    gCCompletionsMakerTable._AddNamesFromInfoBytesDict = Maker_AddNamesFromInfoBytesDict;
    gCCompletionsMakerTable._MaybeAddSingleName = Maker_MaybeAddSingleName;
    gCCompletionsMakerTable._AddFullyScopedToDicts = Maker_AddFullyScopedToDicts;
    gCCompletionsMakerTable._AddToDomainsFromSingleNameResolved =
        Maker_AddToDomainsFromSingleNameResolved;
    // _CIsDefinedSupport has no base table to copy, and its slots are assigned in a function of
    // their own.
    FillIsDefinedTable();
    gCSingleScopeNameFinderTable.base = *td::CDisposable_vtab;
    // These slots hold the native functions even for a Python subclass. A native caller passes 0
    // for skip_dispatch to let an override win, or 1 to insist on this implementation.
    gCSingleScopeNameFinderTable.Find = Finder_Find;
    gCSingleScopeNameFinderTable._MaybeAddSingleName = Finder_MaybeAddSingleName;
    gCSingleScopeNameFinderTable._IsFromFutureImportName = Finder_IsFromFutureImportName;
}

int ReadyClasses(PyObject *m) {
    // The constructors are set before the types are readied, because readying a type completes its
    // slots, and an empty tp_init would be inherited from the base type.
    CCompletionsMaker_Type_obj.tp_init = CCompletionsMaker_Init;
    _CIsDefinedSupport_Type_obj.tp_init = _CIsDefinedSupport_Init;
    CSingleScopeNameFinder_Type_obj.tp_init = CSingleScopeNameFinder_Init;
    if (PyRt_ReadyClass(m, &CCompletionsMaker_Type_obj, &kCCompletionsMakerClass) < 0) return -1;
    // The shared pointers are set after the type is ready, so a failure above leaves this class's
    // pointers null. If a later class fails, those already set are not cleared again.
    CCompletionsMaker_Type = &CCompletionsMaker_Type_obj;
    CCompletionsMaker_vtab = &gCCompletionsMakerTable;
    if (PyRt_ReadyClass(m, &_CIsDefinedSupport_Type_obj, &k_CIsDefinedSupportClass) < 0) return -1;
    _CIsDefinedSupport_Type = &_CIsDefinedSupport_Type_obj;
    // Only the table's address is stored here. Its contents come from FillTables, which must have
    // run before anything calls through the pointer.
    _CIsDefinedSupport_vtab = &g_CIsDefinedSupportTable;
    if (PyRt_ReadyClass(m, &CSingleScopeNameFinder_Type_obj, &kCSingleScopeNameFinderClass) < 0)
        return -1;
    CSingleScopeNameFinder_Type = &CSingleScopeNameFinder_Type_obj;
    CSingleScopeNameFinder_vtab = &gCSingleScopeNameFinderTable;
    return 0;
}

}  // namespace duvadera::completionsmaker
