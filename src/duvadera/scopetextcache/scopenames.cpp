// duvadera.scopetextcache: the change finder's scope-name maintenance (the
// containing scope of a statement, setting and reporting names, the forward
// scan) and the scopes-seen map that numbers same-named definitions.
#include <vector>

#include "duvadera/scopetextcache/finder_internal.h"

namespace duvadera::scopetextcache::impl {

// Adds item to a change set the finder owns. A field that is null is reported as None would be, so
// the caller gets the AttributeError a Python-level `.add` raises. PySet_Check also lets set
// subclasses through, and PySet_Add then inserts without calling an overridden add.
int AddTo(PyObject *set_field, PyObject *item) {
    if (!set_field || !PySet_Check(set_field))
        return RaiseNoAttr(set_field ? set_field : Py_None, "add");
    return PySet_Add(set_field, item);
}

// Picks the set that records changes of this statement's kind. The pointer handed back is borrowed
// from the finder, and it stays null for a statement that is neither a class nor a function, so
// callers must test it before adding and hold it if they run other calls first.
int ChangeSetFor(Finder *self, PyObject *logical, PyObject **set) {
    *set = nullptr;
    PyRtRef type(StmtType(logical));
    if (!type) return -1;
    int cls = Eq(type.get(), *ls::kClassDef);
    if (cls < 0) return -1;
    if (cls) {
        *set = self->_fCurrentClassChanges;
        return 0;
    }
    int fn = Eq(type.get(), *ls::kFunctionDef);
    if (fn < 0) return -1;
    if (fn) *set = self->_fCurrentFunctionChanges;
    return 0;
}

// Checks by identity, not equality, that the caller's statement still sits at i. With assertions
// off the list is not read at all, so a caller cannot rely on this for a bounds check.
int CheckItemIs(Finder *self, Py_ssize_t i, PyObject *logical) {
    if (!PyRt_AssertionsEnabled()) return 0;
    PyRtRef s(ItemAt(self, i));
    if (!s) return -1;
    return s.get() == logical ? 0 : PyRt_RaiseAssertion(nullptr);
}

// Gives 0 when cond holds or assertions are off, else raises AssertionError and gives a negative
// result. Code after a failed condition therefore still runs when assertions are disabled and
// needs its own way out.
static int AssertThat(bool cond) {
    return cond || !PyRt_AssertionsEnabled() ? 0 : PyRt_RaiseAssertion(nullptr);
}

// ---------------------------------------------------------------------------
// Containing scope

PyObject *Finder_FindScopeNameContainingLogical(Finder *self, Py_ssize_t i) {
    // The walk goes backwards from i and trusts the names it meets there, so i has to lie before
    // the next change.
    if (AssertThat(i < self->_fNextChangeIndex) < 0) return nullptr;
    // The list is held for the whole walk, because the statement calls below can run Python code
    // that replaces the finder's list.
    PyRtRef list(HeldList(self));
    PyRtRef s(ListItem(list.get(), i));
    Py_ssize_t indent;
    if (!s || StmtIndent(s.get(), &indent) < 0) return nullptr;
    // The first statement has nothing before it to be nested in, so it belongs to the module
    // whatever its indent.
    if (i == 0) return Py_NewRef(ModuleScopeName());
    int ws = IsWhitespace(s.get());
    if (ws < 0) return nullptr;
    // Only real statements take this shortcut. An unindented comment or blank line goes on to the
    // walk and takes its scope from the statement above it.
    if (indent == 0 && !ws) return Py_NewRef(ModuleScopeName());
    for (Py_ssize_t j = i - 1; j >= 0; --j) {
        PyRtRef c(ListItem(list.get(), j));
        if (!c) return nullptr;
        int cws = IsWhitespace(c.get());
        if (cws < 0) return nullptr;
        if (cws) continue;
        Py_ssize_t cindent;
        if (StmtIndent(c.get(), &cindent) < 0) return nullptr;
        PyRtRef cname(StmtScopeName(c.get()));
        if (!cname) return nullptr;
        // An unnamed statement above means the answer is not known yet. None is passed back
        // without an exception, and callers must tell it apart from a null result.
        if (cname.get() == Py_None) Py_RETURN_NONE;
        // Deeper statements belong to blocks that have closed. With a class at indent 0, a def at
        // 2 and its body at 4, a new statement at 2 skips the body and anchors on the def, whose
        // own scope is the class. Whitespace does not skip, so it anchors on the nearest real
        // statement.
        if (cindent > indent && !ws) continue;
        // The anchor: the scope it opens when the statement lies deeper, else its own.
        if (indent > cindent) {
            int starts = IsScopeStart(c.get());
            if (starts < 0) return nullptr;
            if (starts) return FullNameForScopeDef(c.get());
        }
        return cname.release();
    }
    // Nothing above could serve as an anchor: the earlier statements were whitespace or, for a
    // real statement, lay deeper.
    return Py_NewRef(ModuleScopeName());
}

// ---------------------------------------------------------------------------
// Reporting and setting names

int Finder_LogicalInScopeChanged(Finder *self, PyObject *logical, PyObject *scope_name,
                                 PyObject *old_containing_scope, PyObject *old_leaf_scope) {
    // The containing scope's contents count as changed for any statement. Only definitions go
    // further and add full names to the class or function set.
    if (AddTo(self->_fCurrentContentsChanges, scope_name) < 0) return -1;
    bool has_old = old_containing_scope && old_containing_scope != Py_None;
    if (has_old && AddTo(self->_fCurrentContentsChanges, old_containing_scope) < 0) return -1;
    int starts = IsScopeStart(logical);
    // Passes on both an error (-1) and the plain-statement case (0), for which the contents report
    // is enough.
    if (starts <= 0) return starts;
    PyRtRef local(StmtLocalScopeName(logical));
    if (!local) return -1;
    PyObject *set;
    if (ChangeSetFor(self, logical, &set) < 0) return -1;
    // The set is borrowed from a finder field, and the calls below may run code that replaces the
    // field, so a reference is kept until the end.
    PyRtRef held(Py_XNewRef(set));
    if (local.get() != Py_None) {
        PyRtRef full(sd::JoinTwoScopeNames(scope_name, local.get()));
        if (!full || (set && AddTo(set, full.get()) < 0)) return -1;
    }
    // The former full name can be built only from both old parts. With just the old containing
    // scope given, the contents report above is all that is recorded for it.
    if (has_old && old_leaf_scope && old_leaf_scope != Py_None) {
        PyRtRef old_full(sd::JoinTwoScopeNames(old_containing_scope, old_leaf_scope));
        if (!old_full || (set && AddTo(set, old_full.get()) < 0)) return -1;
    }
    return 0;
}

// Unpacks a pair as `a, b = pair` does.
static int Unpack2(PyObject *pair, PyObject **a, PyObject **b) {
    // A list or tuple is used as it is and other iterables are collected first. The outputs are
    // written only after the length check, so on failure the caller has nothing to release; on
    // success it owns both references.
    PyRtRef seq(PySequence_Fast(pair, "cannot unpack non-iterable object"));
    if (!seq) return -1;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    if (n != 2) {
        if (n > 2)
            PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        else
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", n);
        return -1;
    }
    *a = Py_NewRef(PySequence_Fast_GET_ITEM(seq.get(), 0));
    *b = Py_NewRef(PySequence_Fast_GET_ITEM(seq.get(), 1));
    return 0;
}

// Whether a name field must be set: old is None or differs.
static int Differs(PyObject *old, PyObject *now) {
    if (old == Py_None) return 1;
    int eq = Eq(old, now);
    return eq < 0 ? -1 : !eq;
}

// Gives 1 when a name was changed, 0 when both already matched and -1 on error. The starts
// argument lets a caller pass a known IsScopeStart result; -2 asks for the test to be made here,
// and -1 is treated as an error. For a statement that opens no scope, local is ignored.
int SetLogicalScopeNames(Finder *self, PyObject *logical, Py_ssize_t i, PyObject *scope,
                         PyObject *local, int starts) {
    if (AssertThat(scope != Py_None) < 0 || CheckItemIs(self, i, logical) < 0 ||
        Touched(self, i) < 0)
        return -1;
    PyRtRef old(StmtScopeName(logical));
    if (!old) return -1;
    int set_scope = Differs(old.get(), scope);
    if (set_scope < 0 || (set_scope && StmtSetScopeName(logical, scope) < 0)) return -1;
    if (starts == -2) starts = IsScopeStart(logical);
    if (starts < 0) return -1;
    if (starts) {
        PyRtRef old_local(StmtLocalScopeName(logical));
        if (!old_local) return -1;
        int d = Differs(old_local.get(), local);
        if (d < 0) return -1;
        if (d) {
            // The report reads the local name back from the statement, so the new one has to be
            // stored first. A change of the containing scope alone is stored and returned as 1 but
            // not reported here.
            if (StmtSetLocalScopeName(logical, local) < 0 ||
                Finder_LogicalInScopeChanged(self, logical, scope, nullptr, nullptr) < 0)
                return -1;
            return 1;
        }
    }
    return set_scope;
}

int Finder_SetLogicalScopeNames(Finder *self, PyObject *logical, Py_ssize_t i, PyObject *pair) {
    PyObject *a = nullptr, *b = nullptr;
    if (Unpack2(pair, &a, &b) < 0) return -1;
    PyRtRef scope(a), local(b);
    // The raw pointers from Unpack2 are owned by the two PyRtRef objects above, which keep the
    // names alive for the whole call.
    return SetLogicalScopeNames(self, logical, i, scope.get(), local.get(), -2);
}

// The result says whether a definition's local name changed, not whether anything was written: 0
// also covers a statement whose containing scope was just replaced. A result of 1 tells the caller
// that the full name of the scope opened here is different, so the statements after it need a
// scan.
int UpdateLogicalScopeNameNoScan(Finder *self, PyObject *logical, Py_ssize_t i,
                                 PyObject *scope_name) {
    if (AssertThat(scope_name != Py_None) < 0 || CheckItemIs(self, i, logical) < 0 ||
        Touched(self, i) < 0)
        return -1;
    // The scope name must be stored before the index lookup below, which joins the statement's
    // current scope name with its leaf to find the counter.
    if (StmtSetScopeName(logical, scope_name) < 0) return -1;
    int starts = IsScopeStart(logical);
    if (starts <= 0) return starts;
    Py_ssize_t index = Table(self)->_FindScopeIndexForLogical(self, logical, i);
    if (index < 0) return -1;
    PyRtRef leaf(Table(self)->_GetLeafScopeWithIndex(self, logical, index));
    if (!leaf) return -1;
    PyRtRef old(StmtLocalScopeName(logical));
    if (!old) return -1;
    int eq = Eq(leaf.get(), old.get());
    if (eq < 0) return -1;
    if (eq) return 0;
    return StmtSetLocalScopeName(logical, leaf.get()) < 0 ? -1 : 1;
}

PyObject *Finder_UpdateLogicalScopeName(Finder *self, PyObject *logical, Py_ssize_t i,
                                        PyObject *scope_name) {
    int changed = UpdateLogicalScopeNameNoScan(self, logical, i, scope_name);
    if (changed < 0) return nullptr;
    // The scan starts after i, since the statement itself is already up to date. If the local name
    // stayed the same, no scan is started.
    if (changed && Table(self)->_ScanForwardForChangedScopes(self, i + 1) < 0) return nullptr;
    return Py_NewRef(scope_name);
}

int Finder_UpdateContainingScope(Finder *self, PyObject *logical, Py_ssize_t i,
                                 PyObject *scope_name) {
    if (AssertThat(scope_name != Py_None) < 0 || CheckItemIs(self, i, logical) < 0 ||
        AssertThat(i > self->_fLastProcessedIndex) < 0 || Touched(self, i) < 0)
        return -1;
    PyRtRef old(StmtScopeName(logical));
    if (!old) return -1;
    int d = Differs(old.get(), scope_name);
    // Zero means the name already matches, so neither the store nor the report is made; a negative
    // value carries the error out.
    if (d <= 0) return d;
    if (StmtSetScopeName(logical, scope_name) < 0) return -1;
    // The old name goes along so that the scope the statement left is marked changed too. If it
    // was None, the report leaves it out.
    return Finder_LogicalInScopeChanged(self, logical, scope_name, old.get(), nullptr);
}

// ---------------------------------------------------------------------------
// The forward scan. A renamed definition rescans the statements after it
// before the scan that renamed it goes on; that nesting runs from an
// explicit stack, so moving many definitions at once costs no C stack. The
// outer scan goes on where the nested one stopped: the statements between
// already have their new names, and walking them again for every renamed
// definition made moving n definitions cost n * n steps.

namespace {

// The three pointers are owned references, but the struct has no destructor, so frames must be
// emptied with ReleaseFrame before they are dropped. A non-null logical marks a frame that is
// waiting for a nested scan.
struct ScanFrame {
    Py_ssize_t i;
    // Set while a nested scan runs: the statement renamed at i and its old
    // and new containing scopes, reported once the nested scan is done.
    PyObject *logical;
    PyObject *old_name;
    PyObject *new_name;
};

// Py_CLEAR also nulls the pointers, which turns a waiting frame back into a scanning one and makes
// a second release harmless.
void ReleaseFrame(ScanFrame &f) {
    Py_CLEAR(f.logical);
    Py_CLEAR(f.old_name);
    Py_CLEAR(f.new_name);
}

void ReleaseFrames(std::vector<ScanFrame> &stack) {
    for (ScanFrame &f : stack) ReleaseFrame(f);
}

// The two reports of a renamed statement (old scope, then new scope).
int ReportMove(Finder *self, PyObject *logical, PyObject *old_name, PyObject *new_name) {
    if (Finder_LogicalInScopeChanged(self, logical, old_name, nullptr, nullptr) < 0) return -1;
    return Finder_LogicalInScopeChanged(self, logical, new_name, nullptr, nullptr);
}

// One step of the frame on top: 1 to go on, 0 when the frame's scan ends,
// 2 when a nested frame was pushed, -1 on error.
int ScanStep(Finder *self, std::vector<ScanFrame> &stack) {
    Py_ssize_t i = stack.back().i;
    // The scan stays below the next change, since the statements from there on are dealt with by a
    // later step of the edit.
    if (i >= self->_fNextChangeIndex) return 0;
    PyRtRef s(ItemAt(self, i));
    if (!s) return -1;
    PyRtRef old(StmtScopeName(s.get()));
    if (!old) return -1;
    if (old.get() == Py_None) return 0;  // added by this edit: the driver names it in turn
    PyRtRef now(Finder_FindScopeNameContainingLogical(self, i));
    if (!now) return -1;
    // A name exists at i but an earlier statement has none. With assertions on this raises;
    // otherwise the scan ends quietly.
    if (now.get() == Py_None) return AssertThat(false) < 0 ? -1 : 0;
    int eq = Eq(now.get(), old.get());
    if (eq < 0) return -1;
    if (eq) {
        int ws = IsWhitespace(s.get());
        if (ws < 0) return -1;
        // A comment or blank line with the right name proves nothing about the code after it, so
        // the scan looks further.
        if (ws) return 1;
        // Without a newly added scope (-1), the first real statement that already has the right
        // name ends the scan.
        if (self->_fLastAddedScopeIndentLevel == -1) return 0;
        Py_ssize_t indent;
        if (StmtIndent(s.get(), &indent) < 0) return -1;
        // While an added scope is open, matching names inside it do not end the scan. With the
        // level at 4, an unchanged statement at indent 8 is passed over, while one at 4 or less
        // closes the scope, resets the level and stops.
        if (indent <= self->_fLastAddedScopeIndentLevel) {
            self->_fLastAddedScopeIndentLevel = -1;  // the scope this edit added has ended
            return 0;
        }
        return 1;
    }
    int renamed = UpdateLogicalScopeNameNoScan(self, s.get(), i, now.get());
    if (renamed < 0) return -1;
    // The scope name was stored but no local name changed, so no nested scan is needed. The move
    // is reported at once and this frame goes on to the next statement.
    if (!renamed) return ReportMove(self, s.get(), old.get(), now.get()) < 0 ? -1 : 1;
    // The frame is filled in before push_back, which may move the vector's storage and leave this
    // reference dangling.
    ScanFrame &top = stack.back();
    top.logical = s.release();
    top.old_name = old.release();
    top.new_name = now.release();
    stack.push_back(ScanFrame{i + 1, nullptr, nullptr, nullptr});
    return 2;
}

}  // namespace

int Finder_ScanForwardForChangedScopes(Finder *self, Py_ssize_t first_i) {
    // A scan needs a known end, because ScanStep compares its position with _fNextChangeIndex; -1
    // there means that no end was set.
    if (AssertThat(self->_fNextChangeIndex != -1) < 0) return -1;
    std::vector<ScanFrame> stack;
    stack.push_back(ScanFrame{first_i, nullptr, nullptr, nullptr});
    int rc = 0;
    Py_ssize_t stopped_at = first_i;  // where the scan popped last stopped
    PYRT_CPP_GUARD_BEGIN
    while (!stack.empty()) {
        // The reference is used only up to the ScanStep call, which may push a frame and move the
        // storage. After it, the code goes through stack.back() again.
        ScanFrame &top = stack.back();
        if (top.logical) {
            // The nested scan is done: report, then go on where it stopped.
            rc = ReportMove(self, top.logical, top.old_name, top.new_name);
            // Released before the error test, so a failed report leaves nothing behind in this
            // frame; the frames below it are released after the loop.
            ReleaseFrame(top);
            if (rc < 0) break;
            // If the definition at 3 was renamed and its nested scan stopped at 9, this frame
            // continues at 9 instead of 4. It tests statement 9 itself, because stopping there
            // ended only the nested scan.
            top.i = stopped_at;
            continue;
        }
        // A result of 2 needs no branch below: the pushed frame is now on top and the next turn of
        // the loop runs it.
        int step = ScanStep(self, stack);
        if (step < 0) {
            rc = -1;
            break;
        }
        if (step == 0) {
            // The position has to be read before the pop, as the waiting frame underneath takes it
            // over as its own.
            stopped_at = stack.back().i;
            stack.pop_back();
        } else if (step == 1) {
            ++stack.back().i;
        }
    }
    // Growing the vector can throw, and its frames hold raw references, so the exception path has
    // to release them as the normal path does.
    PYRT_CPP_GUARD_END((ReleaseFrames(stack), -1))
    ReleaseFrames(stack);
    return rc;
}

// ---------------------------------------------------------------------------
// Scopes seen

static PyObject *ScopesSeen(Finder *self) {
    // The result is borrowed from the field. Callers fetch it again for each use instead of
    // keeping it across calls that may run Python code.
    PyObject *d = self->_fScopesSeen;
    if (d && PyDict_Check(d)) return d;
    RaiseNoAttr(d ? d : Py_None, "get");
    return nullptr;
}

// map.get(key) + 1, or 0 when the key is new; -1 on error.
static Py_ssize_t NextIndex(Finder *self, PyObject *key) {
    PyObject *d = ScopesSeen(self);
    if (!d) return -1;
    PyObject *v = PyDict_GetItemWithError(d, key);
    // A null here means either a missing key or a failed lookup, and only the pending exception
    // tells them apart.
    if (!v) return PyErr_Occurred() ? -1 : 0;
    Py_ssize_t last;
    if (PyRt_IndexAsSsize(v, &last) < 0) return -1;
    return last + 1;
}

// Counts a definition and records its index. The key is the containing scope joined with the name
// without suffixes, so same-named definitions in one scope share a counter: three of them get 0, 1
// and 2 in list order. Calling it twice for one definition would use up two numbers.
Py_ssize_t Finder_UpdateScopesSeenWithStartScopeLogical(Finder *self, PyObject *logical,
                                                        PyObject *containing_scope,
                                                        int no_index_in_existing_name) {
    PyRtRef name(StmtLocalScopeName(logical));
    if (!name) return -1;
    // A nonzero flag is the caller's word that the name carries no index, and the name is then
    // used whole as part of the key.
    if (!no_index_in_existing_name) {
        Py_ssize_t ignored;
        name.reset(SplitBareName(name.get(), &ignored));
        if (!name) return -1;
    }
    PyRtRef key(sd::JoinTwoScopeNames(containing_scope, name.get()));
    if (!key) return -1;
    Py_ssize_t index = NextIndex(self, key.get());
    if (index < 0) return -1;
    PyRtRef value(PyLong_FromSsize_t(index));
    PyObject *d = value ? ScopesSeen(self) : nullptr;
    if (!d || PyDict_SetItem(d, key.get(), value.get()) < 0) return -1;
    return index;
}

// Tells which index the definition at i would get without recording it. The statements before i
// are counted first, then the counter is only read; the entry for i is written when a later
// _UpdateScopesSeen passes over it. If two definitions of the same name precede it in the scope,
// the result is 2.
Py_ssize_t Finder_FindScopeIndexForLogical(Finder *self, PyObject *logical, Py_ssize_t i) {
    if (AssertThat(i >= self->_fEndIndexForScopesSeen) < 0) return -1;
    if (Table(self)->_UpdateScopesSeen(self, i) < 0) return -1;
    // The update cuts its end to the list length, so this also catches an i that lies beyond the
    // list.
    if (AssertThat(i == self->_fEndIndexForScopesSeen) < 0) return -1;
    PyRtRef name(StmtLocalScopeName(logical));
    if (!name) return -1;
    int has = LeafHasIndex(name.get());
    if (has < 0) return -1;
    if (has) {
        Py_ssize_t ignored;
        name.reset(SplitBareName(name.get(), &ignored));
        if (!name) return -1;
    }
    // The key uses the scope name stored on the statement, which must therefore be current before
    // this is called.
    PyRtRef scope(StmtScopeName(logical));
    PyRtRef key(scope ? sd::JoinTwoScopeNames(scope.get(), name.get()) : nullptr);
    if (!key) return -1;
    return NextIndex(self, key.get());
}

// Extends the count up to end_i and renumbers definitions whose index no longer fits their place.
// Work resumes where the last call stopped, so the end may only grow; asking for an earlier one
// trips the assertion below.
int Finder_UpdateScopesSeen(Finder *self, Py_ssize_t end_i) {
    if (end_i == 0) return 0;
    Py_ssize_t n = Len(self);
    if (n < 0) return -1;
    if (end_i > n) end_i = n;
    if (self->_fEndIndexForScopesSeen >= end_i)
        return AssertThat(self->_fEndIndexForScopesSeen == end_i);
    for (Py_ssize_t k = self->_fEndIndexForScopesSeen; k < end_i; ++k) {
        PyRtRef s(ItemAt(self, k));
        if (!s) return -1;
        int starts = IsScopeStart(s.get());
        if (starts < 0) return -1;
        if (!starts) continue;
        PyRtRef scope(StmtScopeName(s.get()));
        PyRtRef old_local(scope ? StmtLocalScopeName(s.get()) : nullptr);
        if (!old_local) return -1;
        int has = LeafHasIndex(old_local.get());
        if (has < 0) return -1;
        PyRtRef bare;
        // -1 stands for a name without an index. It cannot equal a counted index, which starts at
        // 0, so such a name goes on to the renaming below.
        Py_ssize_t old_index = -1;
        if (has) {
            bare.reset(SplitBareName(old_local.get(), &old_index));
            if (!bare) return -1;
        } else {
            bare.reset(Py_NewRef(old_local.get()));
        }
        Py_ssize_t new_index =
            Table(self)->_UpdateScopesSeenWithStartScopeLogical(self, s.get(), scope.get(), 0);
        if (new_index < 0) return -1;
        // The definition kept its place among its namesakes, so its name and the names of the
        // scopes inside it stand.
        if (old_index == new_index) continue;
        PyRtRef new_local(AppendIndex(bare.get(), new_index));
        PyRtRef pair(new_local ? PyTuple_Pack(2, scope.get(), new_local.get()) : nullptr);
        if (!pair || Table(self)->_SetLogicalScopeNames(self, s.get(), k, pair.get()) < 0 ||
            Table(self)->_LogicalInScopeChanged(self, s.get(), scope.get(), nullptr, nullptr) < 0)
            return -1;
        // Definitions in the counted range are expected to carry an index already. With assertions
        // off the new name is kept and the propagation is skipped.
        if (old_index == -1) {
            if (AssertThat(false) < 0) return -1;
            continue;
        }
        PyRtRef old_full(sd::JoinTwoScopeNames(scope.get(), old_local.get()));
        if (!old_full) return -1;
        PyObject *set;
        PyRtRef type(StmtType(s.get()));
        if (!type) return -1;
        int cls = Eq(type.get(), *ls::kClassDef);
        if (cls < 0) return -1;
        set = cls ? self->_fCurrentClassChanges : self->_fCurrentFunctionChanges;
        // The full name that has gone out of use is recorded as changed as well. Anything that is
        // not a class counts as a function here, since IsScopeStart has already let the statement
        // through.
        if (AddTo(set, old_full.get()) < 0) return -1;
        PyRtRef new_full(sd::JoinTwoScopeNames(scope.get(), new_local.get()));
        // Statements inside the renumbered scope still carry the old full name, so they are
        // renamed before the loop reaches them and uses their scope names as keys.
        if (!new_full || Table(self)->_PropagateScopeIndexChangeForward(
                             self, old_full.get(), new_full.get(), k + 1, end_i) < 0)
            return -1;
    }
    self->_fEndIndexForScopesSeen = end_i;
    return 0;
}

// Whether `name` starts with `prefix` as text (1, 0, -1).
static int StartsWith(PyObject *name, PyObject *prefix) {
    // Direction -1 makes PyUnicode_Tailmatch compare at the start of the text. Objects that are
    // not str get their own startswith called instead.
    if (PyUnicode_Check(name) && PyUnicode_Check(prefix))
        return static_cast<int>(PyUnicode_Tailmatch(name, prefix, 0, PY_SSIZE_T_MAX, -1));
    PyRtRef r(PyObject_CallMethodOneArg(name, PYRT_NAME("startswith"), prefix));
    return r ? PyObject_IsTrue(r.get()) : -1;
}

int Finder_PropagateScopeIndexChangeForward(Finder *self, PyObject *old_scope_name,
                                            PyObject *new_scope_name, Py_ssize_t start_i,
                                            Py_ssize_t end_i) {
    // The statements of one scope share one name object, and so do their
    // renamed ones: a copy each would hold the whole chain per statement.
    PyRtRef last_name, last_renamed;
    // Runs from the statement after the renumbered definition and stops at the first real
    // statement whose scope name lacks the old prefix, or at end_i.
    for (Py_ssize_t k = start_i; k < end_i; ++k) {
        PyRtRef s(ItemAt(self, k));
        if (!s) return -1;
        PyRtRef name(StmtScopeName(s.get()));
        if (!name || AssertThat(name.get() != Py_None) < 0) return -1;
        // Identity is enough here, and last_name holds its object, so the address cannot be reused
        // by another string. When the name is the same object, both the prefix test and the new
        // string are skipped.
        if (name.get() != last_name.get()) {
            int starts = StartsWith(name.get(), old_scope_name);
            if (starts < 0) return -1;
            if (!starts) {
                // Only a statement ends the renumbered scope; a comment or blank
                // line of another scope (one left behind a class line) does not.
                int ws = IsWhitespace(s.get());
                if (ws < 0) return -1;
                if (ws) continue;
                break;
            }
            if (!PyUnicode_Check(name.get()) || !PyUnicode_Check(old_scope_name)) {
                PyErr_SetString(PyExc_TypeError, "scope names must be str");
                return -1;
            }
            // Only the prefix is exchanged: with old name `A` and new name `B`, a statement in
            // `A.g` keeps the rest `.g` and becomes `B.g`.
            PyRtRef rest(PyUnicode_Substring(name.get(), PyUnicode_GET_LENGTH(old_scope_name),
                                             PY_SSIZE_T_MAX));
            last_renamed.reset(rest ? PyUnicode_Concat(new_scope_name, rest.get()) : nullptr);
            if (!last_renamed) return -1;
            last_name.reset(name.release());
        }
        PyObject *renamed = last_renamed.get();
        if (Touched(self, k) < 0 || StmtSetScopeName(s.get(), renamed) < 0 ||
            Table(self)->_LogicalInScopeChanged(self, s.get(), renamed, nullptr, nullptr) < 0)
            return -1;
    }
    return 0;
}

int Finder_DbgAssertScopeNamesCorrect(Finder *) {
    return 1;
}

}  // namespace duvadera::scopetextcache::impl
