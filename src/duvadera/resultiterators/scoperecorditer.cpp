// CScopeRecordIter: set-up and the order in which scope records are handed
// out (leaf, enclosing scopes, module, builtins; queued extras first while
// no record is held), with the visibility flags of each record.
#include "duvadera/resultiterators/internal.h"

namespace duvadera::resultiterators {

namespace sd = symboldata;
namespace ic = inferencecore;
namespace is = inferencestate;
namespace sr = scoperecord;

namespace {

CScopeRecordIter *AsIter(PyObject *o) {
    return reinterpret_cast<CScopeRecordIter *>(o);
}

// A scope name as the iterator keeps it: str stays, UTF-8 bytes are decoded,
// None stays None.
PyObject *ScopeText(PyObject *scope) {
    // A str subclass is not exact, so it takes the same path as bytes and goes through AsStr;
    // anything that is neither str nor bytes raises.
    if (scope == Py_None || PyUnicode_CheckExact(scope)) return Py_NewRef(scope);
    if (!PyUnicode_Check(scope) && !PyBytes_Check(scope)) {
        PyRt_RaiseExpected("unicode", scope);
        return nullptr;
    }
    return utf8text::AsStr(scope, nullptr);
}

// Drops a result that is not needed (new reference or null). 0 or -1.
int Discard(PyObject *r) {
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// Sets up a blank walk through the table. With loc and scope None the leaf is not set up, so the
// references to engine, context, records and lists are dropped and _fNextScope is None. GetNext on
// such an iterator gives the end sentinel each time it is called.
PyObject *Reset(CScopeRecordIter *self) {
    return self->vtab->_Init(self, Py_None, Py_None, Py_None, Py_None, 0, 0, 0, 0, Py_None);
}

// Assigns the whole state of a walk, so an iterator taken from the pool keeps nothing of its last
// use. Fields are stored one by one: an error partway returns null and leaves the new values
// stored so far beside the old ones, so the iterator needs another _Init before it is used.
PyObject *CScopeRecordIter__Init(CScopeRecordIter *self, PyObject *loc, PyObject *scope,
                                 PyObject *engine, PyObject *ctx, int include_builtins,
                                 int attrib_resolution, int leaf_only, int skip_import_star,
                                 PyObject *fallback_leaf_loc) {
    SetField(&self->fLeafLoc, loc);
    SetField(&self->fFallbackLeafLoc, fallback_leaf_loc);
    PyObject *leaf = ScopeText(scope);
    if (!leaf) return nullptr;
    Py_SETREF(self->fLeafScope, leaf);
    self->fLeafIsInstance = self->fLeafIsClass = self->fLeafIsDefLine = 0;
    // Attribute lookup switches the built-ins off whatever the caller asked: include_builtins=1
    // with attrib_resolution=1 stores 0, and _GetNextScope then does not offer "<builtins>".
    self->_fIncludeBuiltins = include_builtins && !attrib_resolution;
    if (CheckInstance(engine, ic::CInferenceCore_Type) < 0) return nullptr;
    SetField(&self->_fEngine, engine);
    if (CheckInstance(ctx, is::CInferContext_Type) < 0) return nullptr;
    SetField(&self->_fCtx, ctx);
    // The scope is stored twice because the two fields part ways: _fNextScope moves outwards as
    // the walk goes on, while fLeafScope stays put and is compared with it later.
    PyObject *next = ScopeText(scope);
    if (!next) return nullptr;
    Py_SETREF(self->_fNextScope, next);
    SetField(&self->_fInfoForNextScope, Py_None);
    SetField(&self->_fPendingNextInfoList, Py_None);
    self->_fAttribResolution = attrib_resolution != 0;
    SetField(&self->_fRemainingClassScopeList, Py_None);
    self->_fLeafOnly = leaf_only != 0;
    self->_fSkipImportStar = skip_import_star != 0;
    SetField(&self->_fPairsSeen, Py_None);
    self->_fLexicalDefSeen = 0;
    SetField(&self->fCurrScopeRecord, Py_None);
    self->fCurrIncludeNames = self->fCurrIncludeTypeParams = 0;
    // This comes last because _InitNonBlank reads the fields set above. A None scope leaves
    // _fNextScope None as well, so the walk is over before it starts.
    if (self->fLeafLoc != Py_None && self->fLeafScope != Py_None)
        return self->vtab->_InitNonBlank(self);
    Py_RETURN_NONE;
}

// Looks at the leaf and leaves the iterator in one of two states. Either _fNextScope names a
// scope, normally with its record held in _fInfoForNextScope, and GetNext walks outwards from
// there; or _fNextScope is None and GetNext only empties the queues filled here. Every path that
// wants no lexical walk must therefore set _fNextScope to None.
PyObject *CScopeRecordIter__InitNonBlank(CScopeRecordIter *self) {
    PyRtRef leaf(Py_NewRef(self->fLeafScope));
    bool module_leaf = IsEmptyStr(leaf.get());
    if (self->_fAttribResolution && !module_leaf) {
        // The scope predicates answer 0 or 1, and -2 with an error set, so -2 has to be tested
        // before the result is used as a truth value.
        int inst = sd::IsInstanceScope(leaf.get());
        if (inst == -2) return nullptr;
        if (inst) {
            self->fLeafIsInstance = 1;
            if (Discard(self->vtab->_AddInstanceScopesToExtraList(self, self->fLeafLoc, leaf.get(),
                                                                  self->fFallbackLeafLoc)) < 0)
                return nullptr;
            // The instance scopes were queued by the call above. With no next scope, GetNext hands
            // out the queues and then ends.
            SetField(&self->_fNextScope, Py_None);
            Py_RETURN_NONE;
        }
    }
    int def_line = sd::IsDefLineScope(leaf.get());
    if (def_line == -2) return nullptr;
    // A def-line leaf starts its walk at the parent scope. fLeafScope still names the def line,
    // which LexicalFlags needs to recognise the scope that belongs to it.
    self->fLeafIsDefLine = def_line;
    if (def_line) {
        PyObject *parent = sd::ParentScopeName(leaf.get());
        if (!parent) return nullptr;
        Py_SETREF(self->_fNextScope, parent);
    }
    // The local reference keeps the name alive through the fetch even if the field is replaced
    // meanwhile.
    PyRtRef next(Py_NewRef(self->_fNextScope));
    PyRtRef record(self->vtab->_FetchScope(self, self->fLeafLoc, next.get(), 1));
    if (!record) return nullptr;
    // Read after the fetch, so that records queued by it count: a leaf without a record of its own
    // is missing only if nothing was queued either.
    PyObject *pending = self->_fPendingNextInfoList;
    if (record.get() == Py_None && (pending == Py_None || PyList_GET_SIZE(pending) == 0)) {
        // A missing leaf: one None, then the end.
        if (Discard(self->vtab->_AddToPendingList(self, Py_None, 0)) < 0) return nullptr;
        // The queued None comes out of the first GetNext; the second finds no queue and no next
        // scope and returns the end sentinel. A caller can so tell a missing leaf (None, then the
        // end) from a blank iterator (the end at once).
        SetField(&self->_fNextScope, Py_None);
        Py_RETURN_NONE;
    }
    // Holding the record spares the first GetNext a second fetch, and it puts the leaf ahead of
    // its extras, since pending records wait while one is held.
    SetField(&self->_fInfoForNextScope, record.get());
    // A module is neither def nor class, so the tests below do not apply; its walk goes on
    // lexically even for attribute lookup.
    if (module_leaf) Py_RETURN_NONE;
    if (!def_line) {
        int is_def = self->vtab->_IsDefScope(self, record.get());
        if (is_def == -2) return nullptr;
        // Only a leaf that is not a def line gets here, so whatever is not a def counts as a
        // class.
        self->fLeafIsClass = !is_def;
        if (!is_def) {
            if (!self->_fAttribResolution) Py_RETURN_NONE;  // the class body is walked
            // The hold must go before the lists are used: GetNext passes over the pending list
            // while _fInfoForNextScope is set, and with _fNextScope None it would reach the end
            // with those records still queued. The local reference keeps the record alive for the
            // call below.
            SetField(&self->_fInfoForNextScope, Py_None);
            if (Discard(self->vtab->_InitForClassAttribResolution(self, record.get())) < 0)
                return nullptr;
            SetField(&self->_fNextScope, Py_None);
            Py_RETURN_NONE;
        }
        // The leaf itself is a def, so every class scope met further out hides its names, as in
        // Python, where a method does not see the names of its class body.
        self->_fLexicalDefSeen = 1;
    }
    if (self->_fAttribResolution) {
        SetField(&self->_fInfoForNextScope, Py_None);
        // A function object's attributes are those of its type: the names
        // its def binds are locals, so a def's records are not walked.
        if (!def_line) SetField(&self->_fPendingNextInfoList, Py_None);
        // For a def line, the parent's record goes behind the extras its fetch queued. It is added
        // with add_extra 0 because that fetch was already asked for them. The bases' scopes are
        // queued after it, with is_def 1.
        if ((def_line && Discard(self->vtab->_AddToPendingList(self, record.get(), 0)) < 0) ||
            Discard(self->vtab->_AddNonInstanceScopeBasesToExtraList(self, 1)) < 0)
            return nullptr;
        SetField(&self->_fNextScope, Py_None);
    }
    Py_RETURN_NONE;
}

// Answers 1, 0, or -2 with an error set. A record that carries a scope kind is decided by it
// alone; kind 0 means the record does not say, and the engine's GetIsDef is asked by name with the
// leaf's location and the record's for_scope.
int CScopeRecordIter__IsDefScope(CScopeRecordIter *self, PyObject *info) {
    if (info == Py_None) {
        RaiseNoneAttribute("scope_kind");
        return -2;
    }
    char kind = reinterpret_cast<sr::CScopeRecord *>(info)->scope_kind;
    if (kind != 0)
        return kind == *sd::kFunctionKind || kind == *sd::kMethodKind ||
               kind == *sd::kUnboundMethodKind;
    PyRtRef for_scope(KeyForScope(info));
    if (!for_scope) return -2;
    PyRtRef engine(Py_NewRef(self->_fEngine)), loc(Py_NewRef(self->fLeafLoc)),
        ctx(Py_NewRef(self->_fCtx));
    // The object whose method is called is args[0], so the count of 4 includes the engine. The
    // offset flag lets the callee overwrite that slot for a while.
    PyObject *args[] = {engine.get(), loc.get(), for_scope.get(), ctx.get()};
    PyRtRef r(PyObject_VectorcallMethod(PYRT_NAME("GetIsDef"), args,
                                        4 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!r) return -2;
    // PyObject_IsTrue reports errors as -1, while this method's callers test for -2.
    int t = PyObject_IsTrue(r.get());
    return t < 0 ? -2 : t;
}

// Returns (next scope name, held record) from two new references.
PyObject *NextPair(PyObject *scope, PyObject *held) {
    // Takes over both references, also when the tuple cannot be made, so callers pass new
    // references and release nothing themselves.
    PyObject *pair = PyTuple_New(2);
    if (!pair) {
        Py_DECREF(scope);
        Py_DECREF(held);
        return nullptr;
    }
    PyTuple_SET_ITEM(pair, 0, scope);
    PyTuple_SET_ITEM(pair, 1, held);
    return pair;
}

// Finds what follows `scope` outwards, as a pair. A name with a record is an enclosing scope
// already fetched; a name with None is one GetNext must still fetch (module or built-ins); None
// with None ends the lexical walk. It also marks _fLexicalDefSeen while climbing and may queue the
// implicit bases, so calling it has effects beyond its result.
PyObject *CScopeRecordIter__GetNextScope(CScopeRecordIter *self, PyObject *scope) {
    if (StrIs(scope, "<builtins>")) return NextPair(Py_NewRef(Py_None), Py_NewRef(Py_None));
    if (!self->_fAttribResolution && !IsEmptyStr(scope)) {
        // Climb: an enclosing scope without record is skipped.
        PyRtRef name(Py_NewRef(scope));
        // Each round moves one scope out. `name` owns the parent, which keeps the plain pointer
        // valid for the rest of the round. The loop ends at the latest at the module, whose name
        // is empty.
        for (;;) {
            PyObject *parent = sd::ParentScopeName(name.get());
            if (!parent) return nullptr;
            name.reset(parent);
            if (!PyUnicode_Check(parent)) return PyRt_RaiseExpected("unicode", parent), nullptr;
            if (PyUnicode_GET_LENGTH(parent) == 0)
                return NextPair(Py_NewRef(*sd::kModuleScopeName), Py_NewRef(Py_None));
            PyRtRef leaf_loc(Py_NewRef(self->fLeafLoc));
            PyRtRef record(FetchRecord(self, leaf_loc.get(), parent));
            if (!record) return nullptr;
            // `name` has already moved out, so the next round asks for the parent of the scope
            // without a record.
            if (record.get() == Py_None) continue;
            int is_def = self->vtab->_IsDefScope(self, record.get());
            if (is_def == -2) return nullptr;
            // Set when the def is found, before it is handed out. The def still shows its own
            // names, as LexicalFlags lets defs through; the flag affects the classes outside it.
            if (is_def) self->_fLexicalDefSeen = 1;
            return NextPair(name.release(), record.release());
        }
    }
    if (self->_fIncludeBuiltins) {
        PyRtRef cache(reinterpret_cast<PyObject *>(EngineLocCache(self->_fEngine, "IsBuiltinLoc")));
        if (!cache) return nullptr;
        auto *lc = reinterpret_cast<sd::CLocationCache *>(cache.get());
        PyRtRef leaf_loc(Py_NewRef(self->fLeafLoc));
        // The built-ins are not offered after themselves: if the leaf's location is the built-ins
        // module, the walk ends here. A negative answer is an error only when an exception is set.
        int builtin = lc->Table()->IsBuiltinLoc(lc, leaf_loc.get());
        if (builtin < 0 && PyErr_Occurred()) return nullptr;
        if (!builtin) return NextPair(Py_NewRef(PYRT_NAME("<builtins>")), Py_NewRef(Py_None));
    }
    // In GetNext's walk, attribute lookup gets here for a module leaf, as _InitNonBlank clears
    // _fNextScope for the others. The implicit bases queued now still come out after the returned
    // None, because GetNext looks at the pending list before it tests for the end.
    if (self->_fAttribResolution) {
        int inst = 0;
        if (self->fLeafScope != Py_None && (inst = sd::IsInstanceScope(self->fLeafScope)) == -2)
            return nullptr;
        if (!inst && Discard(self->vtab->_AddNonInstanceScopeBasesToExtraList(self, 0)) < 0)
            return nullptr;
    }
    return NextPair(Py_NewRef(Py_None), Py_NewRef(Py_None));
}

PyObject *CScopeRecordIter__AddToPendingList(CScopeRecordIter *self, PyObject *info,
                                             int add_extra) {
    // The record goes in before its extras, and the queue is emptied from the front, so it is also
    // handed out before them. With add_extra 0, `info` may be None, as for a missing leaf.
    if (AppendPending(self, info) < 0) return nullptr;
    if (add_extra) return self->vtab->_AddExtraToPendingList(self, info);
    Py_RETURN_NONE;
}

// The current record and its flags.
PyObject *SetCurrent(CScopeRecordIter *self, PyObject *record, int names, int type_params) {
    // The result is borrowed: fCurrScopeRecord owns the reference, and a caller that returns the
    // record to others takes its own.
    SetField(&self->fCurrScopeRecord, record);
    self->fCurrIncludeNames = names;
    self->fCurrIncludeTypeParams = type_params;
    return record;
}

// The queue fields hold None until they are first needed, which counts as empty here.
bool NonEmptyList(PyObject *list) {
    return PyList_Check(list) && PyList_GET_SIZE(list) > 0;
}

// The flags of a record handed out by the lexical walk: 0, or -1.
int LexicalFlags(CScopeRecordIter *self, PyObject *record, int *names, int *type_params) {
    *names = *type_params = 0;
    // A scope that gave no record shows neither names nor type parameters.
    if (record == Py_None) return 0;
    PyRtRef for_scope(KeyForScope(record));
    if (!for_scope) return -1;
    // The module scope has the empty name: its names are visible and it has no type parameters.
    if (IsEmptyStr(for_scope.get())) {
        *names = 1;
        return 0;
    }
    if (self->fLeafIsDefLine) {
        // _fNextScope still names the scope of the record being handed out, since GetNext moves it
        // on only after the flags are set. The scope that the def line belongs to shows its type
        // parameters but not its names.
        int own = sd::IsParentOfDefLineScope(self->_fNextScope, self->fLeafScope);
        if (own == -2) return -1;
        if (own) {
            *type_params = 1;
            return 0;
        }
    }
    // For a method f in a class C in a def g: f is a def, so names=1; C is no def and one has been
    // seen, so names=0; g is a def again, names=1. All three show type parameters. With C itself
    // as the leaf no def has been seen yet, so C gets names=1.
    int is_def = self->vtab->_IsDefScope(self, record);
    if (is_def == -2) return -1;
    *names = is_def || !self->_fLexicalDefSeen;
    *type_params = 1;
    return 0;
}

// Tries its sources in a fixed order: pending records if no record is held, then the remaining
// class scopes, then the lexical walk. It returns a new reference to a record, to None for a scope
// without one, or to gExhaustedIterValue at the end; null means only an error. Callers must
// therefore compare with the sentinel and not take None for the end.
PyObject *CScopeRecordIter_GetNext(CScopeRecordIter *self) {
    // While the climb finds records it holds each for the next call, so extras wait. For a def g
    // in a def f the order is g, f, the extras of g, those of f, and then the module, whose record
    // is not held but fetched when its turn comes.
    if (self->_fInfoForNextScope == Py_None && NonEmptyList(self->_fPendingNextInfoList)) {
        PyRtRef record(PopFront(&self->_fPendingNextInfoList));
        if (!record) return nullptr;
        return Py_NewRef(SetCurrent(self, record.get(), 1, 0));
    }
    if (NonEmptyList(self->_fRemainingClassScopeList)) {
        PyObject *list = self->_fRemainingClassScopeList;
        // The calls below may replace the field, so the list is kept alive here. The pair needs
        // its own reference too, as removing it from the list drops the list's.
        PyRtRef keep(Py_NewRef(list));
        PyRtRef pair(Py_NewRef(PyList_GET_ITEM(list, 0)));
        if (PyList_SetSlice(list, 0, 1, nullptr) < 0) return nullptr;
        if (!PyTuple_CheckExact(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2)
            return PyRt_RaiseExpected("tuple", pair.get()), nullptr;
        // Taking the last pair queues the implicit bases. They still come after this class scope,
        // whose record is returned directly and not queued. The emptied list stays in the field,
        // so this happens once.
        if (PyList_GET_SIZE(list) == 0 &&
            Discard(self->vtab->_AddNonInstanceScopeBasesToExtraList(self, 0)) < 0)
            return nullptr;
        PyRtRef record(self->vtab->_FetchScope(self, PyTuple_GET_ITEM(pair.get(), 0),
                                               PyTuple_GET_ITEM(pair.get(), 1), 0));
        if (!record) return nullptr;
        // Records from either queue are handed out with names visible and without type parameters;
        // the lexical rules do not apply to them.
        return Py_NewRef(SetCurrent(self, record.get(), 1, 0));
    }
    if (self->_fNextScope == Py_None) {
        // Clears the current record and flags and lets go of the engine and context. The iterator
        // stays usable: another GetNext ends up here again.
        if (Discard(Reset(self)) < 0) return nullptr;
        return Py_NewRef(gExhaustedIterValue);
    }
    // The lexical step.
    PyRtRef record;
    if (self->_fInfoForNextScope != Py_None) {
        // The extras of a held record were queued when it was stored, so it is used as it is. The
        // other branch fetches with add_extra 1 instead.
        record.reset(Py_NewRef(self->_fInfoForNextScope));
        SetField(&self->_fInfoForNextScope, Py_None);
    } else {
        PyRtRef next(Py_NewRef(self->_fNextScope));
        record.reset(self->vtab->_FetchScope(self, self->fLeafLoc, next.get(), 1));
        if (!record) return nullptr;
    }
    // Past the class body the names found are the enclosing scopes' and the
    // built-ins', none of them an attribute of the class.
    if (self->fLeafIsClass) {
        // A class leaf matches on the first step, where _fNextScope is still the leaf. On the next
        // step the name differs and the flag goes off for the rest of the walk.
        int own = PyObject_RichCompareBool(self->_fNextScope, self->fLeafScope, Py_EQ);
        if (own < 0) return nullptr;
        if (!own) self->fLeafIsClass = 0;
    }
    int names, type_params;
    // Must run before _GetNextScope, which may set _fLexicalDefSeen for a scope further out. For a
    // class inside a def, the reverse order would hide the names of the class's own body.
    if (LexicalFlags(self, record.get(), &names, &type_params) < 0) return nullptr;
    SetCurrent(self, record.get(), names, type_params);
    if (self->_fLeafOnly) {
        // Ends the lexical walk only; extras queued for the leaf are still handed out by later
        // calls.
        SetField(&self->_fNextScope, Py_None);
    } else {
        PyRtRef current(Py_NewRef(self->_fNextScope));
        PyRtRef pair(self->vtab->_GetNextScope(self, current.get()));
        if (!pair) return nullptr;
        if (!PyTuple_CheckExact(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2)
            return PyRt_RaiseExpected("tuple", pair.get()), nullptr;
        // Borrowed from the pair, which lives to the end of this block; the two fields take their
        // own references.
        PyObject *held = PyTuple_GET_ITEM(pair.get(), 1);
        SetField(&self->_fNextScope, PyTuple_GET_ITEM(pair.get(), 0));
        SetField(&self->_fInfoForNextScope, held);
        // The climb got this record from FetchRecord, which queues nothing, so its extras are
        // added here. A None means that the next call fetches the scope along with its extras.
        if (held != Py_None && Discard(self->vtab->_AddExtraToPendingList(self, held)) < 0)
            return nullptr;
    }
    return record.release();
}

// The reset comes first, so a pooled iterator keeps no engine, context or record alive, and one
// whose reset failed is not pooled. After Done the caller must not use the iterator, as the pool
// may hand it to somebody else. If the pool is full the iterator is simply not kept.
PyObject *CScopeRecordIter_Done(CScopeRecordIter *self) {
    if (Discard(Reset(self)) < 0) return nullptr;
    if (PoolGiveBack(gUnusedScopeRecordIterList, reinterpret_cast<PyObject *>(self)) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// The Python forms: typed arguments are tested, flags taken by truth value.
int Truth(PyObject *o, int *out) {
    return familysupport::FlagFromPython(o, out);
}
bool RecordArg(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, sr::CScopeRecord_Type, true, name, false);
}
bool ScopeArg(PyObject *o) {
    return PyRt_ArgTypeTest(o, &PyUnicode_Type, true, "scope", true);
}

PyObject *py_Done(PyObject *self, PyObject *const *) {
    // Like the other Python forms, this goes through the object's own table and not straight to
    // the C++ function, so it runs whatever the table holds.
    return AsIter(self)->vtab->Done(AsIter(self));
}
PyObject *py__Init(PyObject *self, PyObject *const *a) {
    // The arguments arrive in the order of the signature string in the method table: four objects,
    // four flags at a[4] to a[7], and the fallback location at a[8]. All flags are converted
    // before _Init runs, so a failing truth test leaves the iterator as it was.
    int flags[4];
    for (int i = 0; i < 4; ++i)
        if (Truth(a[4 + i], &flags[i]) < 0) return nullptr;
    return AsIter(self)->vtab->_Init(AsIter(self), a[0], a[1], a[2], a[3], flags[0], flags[1],
                                     flags[2], flags[3], a[8]);
}
PyObject *py__InitNonBlank(PyObject *self, PyObject *const *) {
    return AsIter(self)->vtab->_InitNonBlank(AsIter(self));
}
PyObject *py__AddInstanceScopesToExtraList(PyObject *self, PyObject *const *a) {
    return AsIter(self)->vtab->_AddInstanceScopesToExtraList(AsIter(self), a[0], a[1], a[2]);
}
PyObject *py__InitForClassAttribResolution(PyObject *self, PyObject *const *a) {
    if (!RecordArg(a[0], "maybe_leaf_info")) return nullptr;
    return AsIter(self)->vtab->_InitForClassAttribResolution(AsIter(self), a[0]);
}
PyObject *py_GetNext(PyObject *self, PyObject *const *) {
    return AsIter(self)->vtab->GetNext(AsIter(self));
}
PyObject *py__IsDefScope(PyObject *self, PyObject *const *a) {
    if (!RecordArg(a[0], "info")) return nullptr;
    int r = AsIter(self)->vtab->_IsDefScope(AsIter(self), a[0]);
    // Turns the three-way result into Python terms: -2 becomes null with the error already set,
    // and anything else a bool.
    return r == -2 ? nullptr : Py_NewRef(r ? Py_True : Py_False);
}
PyObject *py__GetNextScope(PyObject *self, PyObject *const *a) {
    if (!ScopeArg(a[0])) return nullptr;
    return AsIter(self)->vtab->_GetNextScope(AsIter(self), a[0]);
}
PyObject *py__AddNonInstanceScopeBasesToExtraList(PyObject *self, PyObject *const *a) {
    int is_def;
    if (Truth(a[0], &is_def) < 0) return nullptr;
    return AsIter(self)->vtab->_AddNonInstanceScopeBasesToExtraList(AsIter(self), is_def);
}
PyObject *py__FetchScope(PyObject *self, PyObject *const *a) {
    int add_extra;
    // The location in a[0] is passed on unchecked. The scope is tested before the flag, so a wrong
    // scope is reported first.
    if (!ScopeArg(a[1]) || Truth(a[2], &add_extra) < 0) return nullptr;
    return AsIter(self)->vtab->_FetchScope(AsIter(self), a[0], a[1], add_extra);
}
PyObject *py__FetchNonGlobalNoIndexScope(PyObject *self, PyObject *const *a) {
    int add_extra;
    if (!ScopeArg(a[1]) || Truth(a[2], &add_extra) < 0) return nullptr;
    return AsIter(self)->vtab->_FetchNonGlobalNoIndexScope(AsIter(self), a[0], a[1], add_extra);
}
PyObject *py__AddToPendingList(PyObject *self, PyObject *const *a) {
    int add_extra;
    if (!RecordArg(a[0], "info") || Truth(a[1], &add_extra) < 0) return nullptr;
    return AsIter(self)->vtab->_AddToPendingList(AsIter(self), a[0], add_extra);
}
PyObject *py__AddExtraToPendingList(PyObject *self, PyObject *const *a) {
    if (!RecordArg(a[0], "info")) return nullptr;
    return AsIter(self)->vtab->_AddExtraToPendingList(AsIter(self), a[0]);
}
PyObject *py__FetchBuiltins(PyObject *self, PyObject *const *) {
    return AsIter(self)->vtab->_FetchBuiltins(AsIter(self));
}
PyObject *py__AddImportStarInfoToExtraList(PyObject *self, PyObject *const *a) {
    if (!RecordArg(a[0], "info")) return nullptr;
    return AsIter(self)->vtab->_AddImportStarInfoToExtraList(AsIter(self), a[0]);
}
PyObject *py__GetScopeRecordForImportStar(PyObject *self, PyObject *const *a) {
    if (!RecordArg(a[1], "info")) return nullptr;
    return AsIter(self)->vtab->_GetScopeRecordForImportStar(AsIter(self), a[0], a[1]);
}
PyObject *py__AddImplicitPackageInfoToExtraList(PyObject *self, PyObject *const *a) {
    if (!RecordArg(a[1], "init_info")) return nullptr;
    return AsIter(self)->vtab->_AddImplicitPackageInfoToExtraList(AsIter(self), a[0], a[1]);
}

// Python code can read the state of the walk but not set it; the fields change only through the
// methods.
const PyRtField kCScopeRecordIterFields[] = {
    PYRT_FIELD(CScopeRecordIter, _fEngine, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fCtx, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fLeafLoc, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fLeafScope, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fLeafIsInstance, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fLeafIsClass, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fLeafIsDefLine, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fFallbackLeafLoc, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fIncludeBuiltins, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fNextScope, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fInfoForNextScope, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fPendingNextInfoList, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fAttribResolution, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fRemainingClassScopeList, PYRT_F_LIST, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fLeafOnly, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fSkipImportStar, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fLexicalDefSeen, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, _fPairsSeen, PYRT_F_SET, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fCurrScopeRecord, PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fCurrIncludeNames, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELD(CScopeRecordIter, fCurrIncludeTypeParams, PYRT_F_BOOL, PYRT_F_READONLY),
    PYRT_FIELDS_END};
// The order of the names in each signature string is the order in which the py_ function indexes
// its argument array, so the two must be changed together.
PyRtFunctionDef kCScopeRecordIterMethods[] = {
    PYRT_FUNC("Done", "", py_Done, "Hands the iterator back to its pool."),
    PYRT_FUNC("_Init",
              "loc, scope, engine, ctx, include_builtins, attrib_resolution, leaf_only, "
              "skip_import_star, fallback_leaf_loc",
              py__Init, "Sets the walk up."),
    PYRT_FUNC("_InitNonBlank", "", py__InitNonBlank, "Sets up the leaf."),
    PYRT_FUNC("_AddInstanceScopesToExtraList", "loc, leaf_scope, fallback_leaf_loc",
              py__AddInstanceScopesToExtraList, "Queues the instance scopes of a class."),
    PYRT_FUNC("_InitForClassAttribResolution", "maybe_leaf_info", py__InitForClassAttribResolution,
              "Lists a class's scopes and its bases'."),
    PYRT_FUNC("GetNext", "", py_GetNext, "The next record, None, or the end sentinel."),
    PYRT_FUNC("_IsDefScope", "info", py__IsDefScope, "Whether a record is a def scope."),
    PYRT_FUNC("_GetNextScope", "scope", py__GetNextScope,
              "The next lexical scope name and its record."),
    PYRT_FUNC("_AddNonInstanceScopeBasesToExtraList", "is_def",
              py__AddNonInstanceScopeBasesToExtraList, "Queues the implicit bases' scopes."),
    PYRT_FUNC("_FetchScope", "loc, scope, add_extra", py__FetchScope, "One scope's record."),
    PYRT_FUNC("_FetchNonGlobalNoIndexScope", "loc, scope, add_extra",
              py__FetchNonGlobalNoIndexScope, "The indexed scopes of a name without index."),
    PYRT_FUNC("_AddToPendingList", "info, add_extra", py__AddToPendingList, "Queues a record."),
    PYRT_FUNC("_AddExtraToPendingList", "info", py__AddExtraToPendingList,
              "Queues a record's extras."),
    PYRT_FUNC("_FetchBuiltins", "", py__FetchBuiltins, "The builtins module's record."),
    PYRT_FUNC("_AddImportStarInfoToExtraList", "info", py__AddImportStarInfoToExtraList,
              "Queues a record's star-import targets."),
    PYRT_FUNC("_GetScopeRecordForImportStar", "imp_loc, info", py__GetScopeRecordForImportStar,
              "A star-import target's view."),
    PYRT_FUNC("_AddImplicitPackageInfoToExtraList", "init_loc, init_info",
              py__AddImplicitPackageInfoToExtraList, "Queues a package's implicit record."),
    PYRT_FUNC_END};

}  // namespace

PyObject *FetchRecord(CScopeRecordIter *self, PyObject *loc, PyObject *scope) {
    // Raises the error Python gives for an attribute lookup on None. The test must come first,
    // because CoreTable reads the table out of the object without looking at its type.
    if (self->_fEngine == Py_None) {
        RaiseNoneAttribute("GetScopeRecord");
        return nullptr;
    }
    // The engine and context are held locally, so they outlive the call even if the iterator is
    // reset during it.
    PyRtRef engine(Py_NewRef(self->_fEngine)), ctx(Py_NewRef(self->_fCtx));
    ic::CInferenceCore_GetScopeRecord_opt opt = {1, ctx.get(), 0};
    return familysupport::CheckInstanceOrNone(
        CoreTable(engine.get())
            ->GetScopeRecord(reinterpret_cast<ic::CInferenceCore *>(engine.get()), loc, scope, 0,
                             &opt),
        sr::CScopeRecord_Type);
}

PyObject *KeyForScope(PyObject *record) {
    PyObject *key = reinterpret_cast<sr::CScopeRecord *>(record)->key;
    // A key of exactly this type is read straight from its field; a subclass or any other object
    // goes through the normal attribute lookup, which may run Python code and fail.
    if (Py_IS_TYPE(key, sr::CScopeRecordKey_Type))
        return Py_NewRef(reinterpret_cast<sr::CScopeRecordKey *>(key)->for_scope);
    return PyObject_GetAttr(key, PYRT_NAME("for_scope"));
}

int AppendPending(CScopeRecordIter *self, PyObject *info) {
    // The field is None at the start of a walk and again whenever PopFront takes the last item, so
    // one walk may create this list more than once.
    if (!PyList_Check(self->_fPendingNextInfoList)) {
        PyObject *list = PyList_New(0);
        if (!list) return -1;
        Py_SETREF(self->_fPendingNextInfoList, list);
    }
    return PyList_Append(self->_fPendingNextInfoList, info);
}

// Empty until FillScopeRecordIterTable runs; the class definition below only records its address.
CScopeRecordIter_Table gCScopeRecordIterTable;
PyTypeObject CScopeRecordIter_Type_obj;
PyRtClassDef kCScopeRecordIterClass = {
    .name = "CScopeRecordIter",
    .size = sizeof(CScopeRecordIter),
    .doc = "CScopeRecordIter",
    .tp_flags = 0,
    .vtab_offset = offsetof(CScopeRecordIter, vtab),
    .table = &gCScopeRecordIterTable,
    .table_desc = &CScopeRecordIter_Table_desc,
    .fields = kCScopeRecordIterFields,
    .methods = kCScopeRecordIterMethods,
    .slots = PYRT_CLASS_SLOTS(kCScopeRecordIterClass),
};

// Sets the slots for the functions defined above and leaves the fetch and queue steps to
// FillScopeRecordFetchSlots. Both parts must be in place before an iterator is used, since
// _InitNonBlank and GetNext call _FetchScope and the queueing steps through this table.
void FillScopeRecordIterTable() {
    gCScopeRecordIterTable.Done = CScopeRecordIter_Done;
    gCScopeRecordIterTable._Init = CScopeRecordIter__Init;
    gCScopeRecordIterTable._InitNonBlank = CScopeRecordIter__InitNonBlank;
    gCScopeRecordIterTable.GetNext = CScopeRecordIter_GetNext;
    gCScopeRecordIterTable._IsDefScope = CScopeRecordIter__IsDefScope;
    gCScopeRecordIterTable._GetNextScope = CScopeRecordIter__GetNextScope;
    gCScopeRecordIterTable._AddToPendingList = CScopeRecordIter__AddToPendingList;
    FillScopeRecordFetchSlots();
}

}  // namespace duvadera::resultiterators
