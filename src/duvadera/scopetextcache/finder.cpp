// duvadera.scopetextcache: CChangeFinder, its driver FindChanges, the pass
// over a wholly new list, removed and added statements, single statement
// updates and runs of dedented comments.
#include <utility>
#include <vector>

#include "duvadera/scopetextcache/finder_internal.h"

namespace duvadera::scopetextcache::impl {

// Keeps the scope names of a list of statements current after an edit and collects the scopes that
// changed. FindChanges walks the whole list with a stack of open scopes when as many statements
// were added as the list holds; otherwise it visits the places the edit touched and scans on from
// there. Both routes report into the same change sets on the Finder, which _PrepareForFind creates
// and _Clear drops, and None in the contents set marks the object as idle. The operations call one
// another through the class table, and the py_ functions near the end check arguments and offer
// the same operations to Python.
PyTypeObject CChangeFinder_TypeObj;

namespace {

// Returns 0 both when cond holds and when assertions are switched off, so a caller goes on after a
// failed check in that mode and needs its own answer for that case.
int Assertion(bool cond) {
    return cond || !PyRt_AssertionsEnabled() ? 0 : PyRt_RaiseAssertion(nullptr);
}

// Takes over the caller's reference to value. Py_SETREF stores the new value before it releases
// the old one, so code run by that release already sees the field updated.
void SetField(PyObject **field, PyObject *value) {
    Py_SETREF(*field, value);
}

}  // namespace

// ---------------------------------------------------------------------------
// State and driver

static int Finder_Clear(Finder *self) {
    // The fields are set to None, not to null, because FindChanges compares
    // _fCurrentContentsChanges with Py_None to tell whether a call is under way. _fLogicalList is
    // left alone, so the object can be used for the next edit.
    SetField(&self->_fCurrentClassChanges, Py_NewRef(Py_None));
    SetField(&self->_fCurrentFunctionChanges, Py_NewRef(Py_None));
    SetField(&self->_fCurrentContentsChanges, Py_NewRef(Py_None));
    SetField(&self->_fScopesSeen, Py_NewRef(Py_None));
    self->_fEndIndexForScopesSeen = 0;
    self->_fNextChangeIndex = -1;
    self->_fLastProcessedIndex = -1;
    // _PrepareForFind does not reset this level, so each search relies on the _Clear before it,
    // from construction or from the previous FindChanges.
    self->_fLastAddedScopeIndentLevel = -1;
    return 0;
}

static int Finder_PrepareForFind(Finder *self) {
    // Each field gets a set of its own, since the three are handed out separately in the result
    // tuple. Replacing None in _fCurrentContentsChanges is also what makes a nested FindChanges
    // fail.
    PyObject **sets[] = {&self->_fCurrentClassChanges, &self->_fCurrentFunctionChanges,
                         &self->_fCurrentContentsChanges};
    for (PyObject **f : sets) {
        PyObject *set = PySet_New(nullptr);
        if (!set) return -1;
        SetField(f, set);
    }
    PyObject *seen = PyDict_New();
    if (!seen) return -1;
    SetField(&self->_fScopesSeen, seen);
    self->_fEndIndexForScopesSeen = 0;
    self->_fNextChangeIndex = -1;
    self->_fLastProcessedIndex = -1;
    return 0;
}

// Answers false for null and None as well as for an empty set, so it can be asked of a change
// field in any state.
static bool NonEmptySet(PyObject *o) {
    return o && PySet_Check(o) && PySet_GET_SIZE(o) > 0;
}

namespace {

// Carries the two arguments through the single void pointer that WithCommentRunsRenamed passes to
// its body. The pointers are borrowed from the caller of FindChanges, which outlives the struct.
struct EditLists {
    PyObject *added;
    PyObject *removed;
};

// Step 5 of FindChanges: an ordinary edit.
int IncrementalChanges(Finder *self, void *arg) {
    auto *edit = static_cast<EditLists *>(arg);
    // Removed statements go first because they yield the list of places to check, which
    // _ProcessAddedLogicals then extends with the places of the added ones.
    PyRtRef indexes(Table(self)->_ProcessRemovedLogicals(self, edit->removed));
    if (!indexes || Table(self)->_ProcessAddedLogicals(self, edit->added, indexes.get()) < 0)
        return -1;
    // A changed class or function can shift the index of later definitions of the same name, so
    // the definitions are recounted up to the end of the list. An edit that changed only contents
    // skips this.
    if (NonEmptySet(self->_fCurrentClassChanges) || NonEmptySet(self->_fCurrentFunctionChanges)) {
        Py_ssize_t end = Len(self);
        if (end < 0) return -1;
        self->_fNextChangeIndex = end;
        if (Table(self)->_UpdateScopesSeen(self, end) < 0) return -1;
    }
    return 0;
}

}  // namespace

// Steps 4 and 5 of FindChanges, inside its clean-up.
static int FindChangesBody(Finder *self, PyObject *added_list, PyObject *removed_list) {
    // The route is chosen by count alone: 3 statements added to a list that now holds 10 take the
    // incremental route, 10 of 10 take the full walk. An empty list with nothing added is 0 of 0
    // and also takes the full walk, which then reports just the module scope.
    Py_ssize_t n_added = PyObject_Size(added_list);
    if (n_added < 0) return -1;
    Py_ssize_t n = Len(self);
    if (n < 0) return -1;
    if (n_added != n) {
        EditLists edit = {added_list, removed_list};
        return WithCommentRunsRenamed(self, IncrementalChanges, &edit);
    }
    // Called here for its reports of the scopes that lost statements. The index list it returns is
    // dropped, as the full walk visits the whole list anyway.
    PyRtRef indexes(Table(self)->_ProcessRemovedLogicals(self, removed_list));
    if (!indexes) return -1;
    return Table(self)->_FindChangesEntireListAdded(self);
}

// Returns the tuple (contents, classes, functions) of sets, or null with an exception. The
// statement list must already be in its state after the edit, since added statements are looked up
// in it.
static PyObject *Finder_FindChanges(Finder *self, PyObject *added_list, PyObject *removed_list) {
    if (self->_fCurrentContentsChanges != Py_None) {
        PyErr_SetString(PyExc_ValueError, "FindChanges cannot be called recursively");
        return nullptr;
    }
    if (Table(self)->_PrepareForFind(self) < 0 ||
        Table(self)->_DbgAssertScopeNamesCorrect(self) < 0)
        return nullptr;
    // Statements can run Python code, which might release the last outside reference to this
    // object while its fields are still in use below.
    PyRtRef hold(Py_NewRef(reinterpret_cast<PyObject *>(self)));
    PyObject *result = nullptr;
    // The tuple takes its own references to the sets, so they survive _Clear putting None in the
    // fields.
    if (FindChangesBody(self, added_list, removed_list) == 0)
        result = PyTuple_Pack(3, self->_fCurrentContentsChanges, self->_fCurrentClassChanges,
                              self->_fCurrentFunctionChanges);
    // Clean-up on every exit; an exception of the body stays the one raised.
    if (PyRt_AssertionsEnabled()) {
        // The check must not run with an exception pending, so one raised by the body is set
        // aside. If the check fails as well, its error is dropped and the body's is restored; if
        // the body succeeded, the check's error stands and the result is released.
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        if (Table(self)->_DbgAssertScopeNamesCorrect(self) < 0) Py_CLEAR(result);
        if (type) {
            PyRt_ClearError();
            PyErr_Restore(type, value, tb);
        }
    }
    // Also runs after a failed body, as otherwise the contents set would stay in place and the
    // next FindChanges would be refused as recursive.
    Table(self)->_Clear(self);
    return result;
}

// ---------------------------------------------------------------------------
// The pass over a wholly new list: one walk with a stack of open scopes.

namespace {

// One definition whose body may still be going on: its full scope name and the indent of the
// defining statement. Statements indented deeper than that belong to it.
struct OpenScope {
    PyObject *name;  // owned
    Py_ssize_t indent;
};

// Owns one reference for each entry's name. It must be passed by reference, because a copy would
// release the same names twice.
struct ScopeStack {
    std::vector<OpenScope> items;
    ~ScopeStack() {
        // Py_DECREF needs a thread that may run Python, so when this one may not, the names are
        // left unreleased.
        if (PyRt_ThreadMayNotRun()) return;
        for (OpenScope &o : items) Py_DECREF(o.name);
    }
    // The stack must not be empty. The name is released with the entry, so a caller that still
    // needs it has to hold its own reference.
    void Pop() {
        Py_DECREF(items.back().name);
        items.pop_back();
    }
};

}  // namespace

// Handles one statement, or a whole run of dedented comments, and moves *index past what it
// handled. With a class at indent 0 and a method at 4 the stack holds indents -1, 0, 4; a code
// statement at 4 pops the method and falls in the class, one at 0 pops both and falls in the
// module.
static int EntireListStep(Finder *self, ScopeStack &stack, Py_ssize_t *index) {
    Py_ssize_t i = *index;
    PyRtRef s(ItemAt(self, i));
    Py_ssize_t indent;
    if (!s || StmtIndent(s.get(), &indent) < 0) return -1;
    int ws = IsWhitespace(s.get());
    if (ws < 0) return -1;
    // A comment or blank line does not close a scope, since the code after it may still belong to
    // the body. The run is named as a whole, and the stack stays as it is for the code statement
    // that follows.
    if (ws && indent <= stack.items.back().indent) {
        Py_ssize_t end = Table(self)->_ProcessDedentedComments(self, i);
        if (end < 0) return -1;
        *index = end;
        return 0;
    }
    while (indent <= stack.items.back().indent) {
        // Only a statement indented below 0 reaches the bottom entry.
        if (stack.items.size() == 1) {
            if (Assertion(false) < 0) return -1;
            break;
        }
        stack.Pop();
    }
    PyObject *scope = stack.items.back().name;
    PyRtRef scope_held(Py_NewRef(scope));
    int starts = IsScopeStart(s.get());
    if (starts < 0) return -1;
    PyRtRef leaf(Py_NewRef(Py_None));
    if (starts) {
        // Recording the definition gives its index among those already seen, and so must happen
        // once per definition and in list order.
        Py_ssize_t scope_index =
            Table(self)->_UpdateScopesSeenWithStartScopeLogical(self, s.get(), scope, 1);
        if (scope_index < 0) return -1;
        leaf.reset(Table(self)->_GetLeafScopeWithIndex(self, s.get(), scope_index));
        if (!leaf) return -1;
    }
    PyRtRef full;
    // When the leaf is None nothing is pushed, so the statements below such a definition are given
    // to the scope around it.
    if (starts && leaf.get() != Py_None) {
        // Added before the names are set (which reports an equal name of its
        // own making), so the sets keep the object the scope's statements
        // share, not a second copy of the whole chain.
        full.reset(sd::JoinTwoScopeNames(scope, leaf.get()));
        PyRtRef type(full ? StmtType(s.get()) : nullptr);
        if (!type) return -1;
        int cls = Eq(type.get(), *ls::kClassDef);
        if (cls < 0) return -1;
        // A scope start that is not a class counts as a function here. The contents set gets the
        // name in both cases, because the new scope's body is new as well.
        if (AddTo(cls ? self->_fCurrentClassChanges : self->_fCurrentFunctionChanges, full.get()) <
                0 ||
            AddTo(self->_fCurrentContentsChanges, full.get()) < 0)
            return -1;
    }
    // The answer of IsScopeStart is passed along so that it need not be asked again.
    if (SetLogicalScopeNames(self, s.get(), i, scope, leaf.get(), starts) < 0) return -1;
    // Pushed after its own names are set, so the definition itself is named in the enclosing scope
    // and only later statements fall inside. The stack takes over the reference.
    if (full) stack.items.push_back(OpenScope{full.release(), indent});
    *index = i + 1;
    return 0;
}

// Visits the statements in order, so each definition is counted and pushed before its body is
// reached. The module scope is reported even when the list is empty.
static int Finder_FindChangesEntireListAdded(Finder *self) {
    if (AddTo(self->_fCurrentContentsChanges, ModuleScopeName()) < 0) return -1;
    PYRT_CPP_GUARD_BEGIN
    ScopeStack stack;
    // The bottom entry stands for the module. Its indent of -1 is below indent 0, so ordinary
    // statements do not pop it and the stack has a top at each step.
    stack.items.push_back(OpenScope{Py_NewRef(ModuleScopeName()), -1});
    Py_ssize_t i = 0;
    for (;;) {
        // The length is read again for each step, because Python code run by a statement can
        // change the list.
        Py_ssize_t n = Len(self);
        if (n < 0) return -1;
        if (i >= n) return 0;
        if (EntireListStep(self, stack, &i) < 0) return -1;
    }
    PYRT_CPP_GUARD_END(-1)
}

// ---------------------------------------------------------------------------
// Removed and added statements

static PyObject *Finder_GetLeafScopeWithIndex(Finder *self, PyObject *logical,
                                              Py_ssize_t scope_index) {
    (void)self;
    // A negative index means no leaf name. Otherwise a local name without an index gets
    // scope_index appended, and one that carries another index, say 0 when 2 is wanted, is split
    // and rebuilt from its bare part with 2.
    if (scope_index < 0) Py_RETURN_NONE;
    PyRtRef local(StmtLocalScopeName(logical));
    if (!local) return nullptr;
    if (local.get() == Py_None) Py_RETURN_NONE;
    int has = LeafHasIndex(local.get());
    if (has < 0) return nullptr;
    if (has) {
        Py_ssize_t index;
        PyRtRef bare(SplitBareName(local.get(), &index));
        if (!bare) return nullptr;
        // The same string object is handed back when the index already fits, so no second copy of
        // the name is made.
        if (index == scope_index) return local.release();
        return AppendIndex(bare.get(), scope_index);
    }
    return AppendIndex(local.get(), scope_index);
}

// Reports each removed statement that had a scope name and returns the places in the current list
// where they used to be, found by first line number. A statement without a scope name was not
// counted in any scope and is skipped. The result is in the order of removed_list, not sorted.
static PyObject *Finder_ProcessRemovedLogicals(Finder *self, PyObject *removed_list) {
    PyRtRef result(PyList_New(0));
    PyRtRef it(result ? PyObject_GetIter(removed_list) : nullptr);
    if (!it) return nullptr;
    Py_ssize_t previous = -1;
    while (PyObject *item = PyIter_Next(it.get())) {
        PyRtRef s(item);
        if (item != Py_None && !PyObject_TypeCheck(item, ls::CLogicalStmt_Type)) {
            PyRt_RaiseCannotConvert(item, ls::CLogicalStmt_Type);
            return nullptr;
        }
        PyRtRef scope(StmtScopeName(item));
        if (!scope) return nullptr;
        if (scope.get() == Py_None) continue;
        if (Table(self)->_LogicalInScopeChanged(self, item, scope.get(), nullptr, nullptr) < 0)
            return nullptr;
        PyRtRef line(PyObject_GetAttr(item, PYRT_NAME("fFirstLine")));
        if (!line) return nullptr;
        PyRtRef list(HeldList(self));
        Py_ssize_t index = IndexForLineno(list.get(), line.get());
        // The lookup can return -1 without an error, so only a pending exception tells failure
        // apart.
        if (index == -1 && PyErr_Occurred()) return nullptr;
        // Neighbouring removed statements often map to the same place, so a repeat of the last
        // index is dropped: 4, 4, 7 gives [4, 7]. A later return to an index, as in 4, 7, 4, stays
        // in and is dealt with by _ProcessAddedLogicals.
        if (index != previous) {
            Py_ssize_t n = Len(self);
            if (n < 0) return nullptr;
            if (index >= 0 && index < n) {
                PyRtRef v(PyLong_FromSsize_t(index));
                if (!v || PyList_Append(result.get(), v.get()) < 0) return nullptr;
            } else if (Touched(self, index) < 0) {  // past the end: no entry notes it
                return nullptr;
            }
            previous = index;
        }
    }
    // PyIter_Next returns null both at the end and on failure, so the pending exception has to be
    // checked before the list is returned.
    if (PyErr_Occurred()) return nullptr;
    return result.release();
}

namespace {

// indicies[pos] as an index; -1 with an exception.
int EntryAt(PyObject *indicies, Py_ssize_t pos, Py_ssize_t *out) {
    // PyList_GET_ITEM does no bounds check, so the position is tested here.
    if (pos < 0 || pos >= PyList_GET_SIZE(indicies)) return RaiseIndex("list");
    return PyRt_IndexAsSsize(PyList_GET_ITEM(indicies, pos), out);
}

// Whether statement i is a comment or blank line indented less than the one before.
int IsDedentedComment(Finder *self, PyObject *s, Py_ssize_t i) {
    // The first statement has none before it and so does not count as dedented. A comment at
    // indent 0 after a statement at 4 does; one at 4 after a statement at 4 does not.
    int ws = IsWhitespace(s);
    if (ws <= 0 || i <= 0) return ws < 0 ? -1 : 0;
    PyRtRef prev(ItemAt(self, i - 1));
    Py_ssize_t indent, prev_indent;
    if (!prev || StmtIndent(s, &indent) < 0 || StmtIndent(prev.get(), &prev_indent) < 0) return -1;
    return indent < prev_indent;
}

// Makes sure run_end is among the entries from `pos` on (they stay sorted).
int KeepRunEnd(PyObject *indicies, Py_ssize_t pos, Py_ssize_t run_end) {
    // With entries [3, 5, 9] and pos 1, a run_end of 7 is inserted before the 9, while a run_end
    // of 5 is found and nothing is added. Entries before pos have been handled and are not looked
    // at.
    Py_ssize_t p = pos;
    for (; p < PyList_GET_SIZE(indicies); ++p) {
        Py_ssize_t v;
        if (EntryAt(indicies, p, &v) < 0) return -1;
        if (v >= run_end) {
            if (v == run_end) return 0;
            break;
        }
    }
    PyRtRef v(PyLong_FromSsize_t(run_end));
    return v ? PyList_Insert(indicies, p, v.get()) : -1;
}

}  // namespace

// Works in two passes: first it finds the index of each added statement, then it visits all the
// places in ascending order. The order matters because a statement's scope is worked out from the
// statements before it. The caller's indicies_to_check list is changed in place: appended to,
// sorted and given extra entries for the ends of comment runs.
static int Finder_ProcessAddedLogicals(Finder *self, PyObject *added_list,
                                       PyObject *indicies_to_check) {
    self->_fLastProcessedIndex = -1;
    PyRtRef indicies(Py_NewRef(indicies_to_check));
    PyRtRef it(PyObject_GetIter(added_list));
    if (!it) return -1;
    while (PyObject *item = PyIter_Next(it.get())) {
        PyRtRef s(item);
        PyRtRef list(HeldList(self));
        Py_ssize_t index = FindIndexOfLogical(list.get(), item);
        // -2 stands for an error already raised; other negative values mean the statement was not
        // found.
        if (index == -2) return -1;
        if (index < 0) {
            // The caller broke the precondition: refuse before any name changes.
            if (Assertion(false) < 0) return -1;
            PyErr_SetString(PyExc_ValueError, "added logical is not in the logical list");
            return -1;
        }
        // A debug check that the index found really holds this statement.
        if (CheckItemIs(self, index, item) < 0) return -1;
        if (!PyList_Check(indicies.get())) return RaiseNoAttr(indicies.get(), "append");
        PyRtRef v(PyLong_FromSsize_t(index));
        if (!v || PyList_Append(indicies.get(), v.get()) < 0) return -1;
    }
    if (PyErr_Occurred()) return -1;
    if (!PyList_Check(indicies.get())) return RaiseNoAttr(indicies.get(), "sort");
    if (PyList_Sort(indicies.get()) < 0) return -1;
    PyObject *entries = indicies.get();
    // End of the comment run named last, or -1 when there is none to skip.
    Py_ssize_t pending_end = -1;
    // With entries [2, 2, 5] and 8 statements, the first 2 is passed over, the second is handled
    // with _fNextChangeIndex 5, and the 5 with _fNextChangeIndex 8. The size is read on each round
    // since KeepRunEnd can insert entries.
    for (Py_ssize_t pos = 0; pos < PyList_GET_SIZE(entries);) {
        Py_ssize_t i;
        // The place is noted before any of the skips below, so repeated entries and entries inside
        // a run are recorded too.
        if (EntryAt(entries, pos, &i) < 0 || Touched(self, i) < 0) return -1;
        PyRtRef s(ItemAt(self, i));
        if (!s) return -1;
        // Moved on before the continue statements, each of which would otherwise repeat the same
        // entry.
        ++pos;
        if (pending_end != -1) {
            // This line was already named together with its run.
            if (i < pending_end) continue;
            pending_end = -1;
        }
        Py_ssize_t next;
        if (pos < PyList_GET_SIZE(entries)) {
            if (EntryAt(entries, pos, &next) < 0) return -1;
        } else if ((next = Len(self)) < 0) {
            return -1;
        }
        self->_fNextChangeIndex = next;
        if (i == next) continue;  // repeated: examined at its last copy
        int dedented = IsDedentedComment(self, s.get(), i);
        if (dedented < 0) return -1;
        if (dedented) {
            // Names the whole run at once. The statement at run_end is then made an entry of its
            // own, because its names have yet to be checked: for a run from 4 to 6 in a list of
            // 10, entries 5 and 6 are skipped and 7 is visited.
            Py_ssize_t run_end = Table(self)->_ProcessDedentedComments(self, i);
            if (run_end < 0) return -1;
            pending_end = run_end;
            if (Assertion(run_end > i) < 0) return -1;
            self->_fLastProcessedIndex = run_end - 1;
            Py_ssize_t n = Len(self);
            if (n < 0) return -1;
            if (run_end < n && KeepRunEnd(entries, pos, run_end) < 0) return -1;
            continue;
        }
        if (Table(self)->_ProcessNonDedentedComment(self, s.get(), i) < 0) return -1;
        self->_fLastProcessedIndex = i;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Statement updates and comment runs

static int Finder_ProcessNonDedentedComment(Finder *self, PyObject *logical, Py_ssize_t logical_i) {
    // Serves code statements as well as comments that are not dedented. It brings the scope name
    // up to date first, then the local name of a definition, then reports the change once, and
    // last lets the forward scan carry it on.
    PyRtRef scope(Table(self)->_FindScopeNameContainingLogical(self, logical_i));
    if (!scope) return -1;
    if (scope.get() == Py_None) {
        // Earlier statements lack names: nothing can be worked out here yet.
        return Assertion(false);
    }
    PyRtRef old_scope(StmtScopeName(logical));
    if (!old_scope) return -1;
    bool changed = false;
    // A statement without a scope name so far always counts as changed.
    int same_scope = old_scope.get() == Py_None ? 0 : Eq(old_scope.get(), scope.get());
    if (same_scope < 0) return -1;
    if (!same_scope) {
        if (StmtSetScopeName(logical, scope.get()) < 0) return -1;
        changed = true;
    }
    PyRtRef old_leaf(Py_NewRef(Py_None));
    int starts = IsScopeStart(logical);
    if (starts < 0) return -1;
    if (starts) {
        // The index depends on the definitions before this one, so it is worked out after the
        // containing scope has been set on the statement.
        Py_ssize_t index = Table(self)->_FindScopeIndexForLogical(self, logical, logical_i);
        if (index < 0) return -1;
        PyRtRef leaf(Table(self)->_GetLeafScopeWithIndex(self, logical, index));
        if (!leaf) return -1;
        old_leaf.reset(StmtLocalScopeName(logical));
        if (!old_leaf || Assertion(old_leaf.get() != Py_None) < 0) return -1;
        int same = leaf.get() == Py_None ? 0 : Eq(leaf.get(), old_leaf.get());
        if (same < 0) return -1;
        if (!same) {
            if (StmtSetLocalScopeName(logical, leaf.get()) < 0) return -1;
            changed = true;
        }
        Py_ssize_t indent;
        if (StmtIndent(logical, &indent) < 0) return -1;
        // Keeps the smallest indent among the definitions handled, with -1 for none: definitions
        // at 8, 4 and 8 leave 4. It is set even when the names held, and so forces the scan below.
        if (self->_fLastAddedScopeIndentLevel == -1 || indent < self->_fLastAddedScopeIndentLevel)
            self->_fLastAddedScopeIndentLevel = indent;
        // Putting None in place of such a bare name keeps it from being passed on as an old scope
        // in the report.
        if (changed && old_leaf.get() != Py_None) {
            // A bare name from the statement builder never named a scope.
            int has = LeafHasIndex(old_leaf.get());
            if (has < 0) return -1;
            if (!has) old_leaf.reset(Py_NewRef(Py_None));
        }
    }
    // Comes after both names are set, so the report sees the new state and gets the old names as
    // arguments.
    if (changed && Table(self)->_LogicalInScopeChanged(self, logical, scope.get(), old_scope.get(),
                                                       old_leaf.get()) < 0)
        return -1;
    // A comment or blank line is named from the code before it, so its name
    // can stay the same where the code after it moved scope (a statement
    // that closed a body taken out right above the line): scan on anyway;
    // the scan passes over such lines and stops at the first code statement
    // whose name holds.
    int scan = changed || self->_fLastAddedScopeIndentLevel != -1;
    if (!scan && (scan = IsWhitespace(logical)) < 0) return -1;
    if (scan) return Table(self)->_ScanForwardForChangedScopes(self, logical_i + 1);
    return 0;
}

// Names the lines from first up to, not including, run_end. A line indented deeper than the
// reference statement gets the scope worked out from the statements before it; the others share
// the reference's scope. With the reference at 4, a comment at 8 is looked up for itself, while
// comments at 4 and 0 take the reference's scope.
static Py_ssize_t DedentedCommentsBody(Finder *self, Py_ssize_t first, Py_ssize_t run_end,
                                       bool has_reference) {
    // Without a reference the run is measured against the module: lines at indent 0 go there and
    // deeper ones are looked up.
    Py_ssize_t ref_indent = 0;
    PyRtRef ref_scope(Py_NewRef(ModuleScopeName()));
    if (has_reference) {
        PyRtRef ref(ItemAt(self, run_end));
        if (!ref || StmtIndent(ref.get(), &ref_indent) < 0) return -1;
        ref_scope.reset(Table(self)->_FindScopeNameContainingLogical(self, run_end));
        if (!ref_scope) return -1;
    }
    // Goes upward, since a lookup for a later line relies on the names of the lines before it.
    for (Py_ssize_t j = first; j < run_end; ++j) {
        PyRtRef s(ItemAt(self, j));
        Py_ssize_t indent;
        if (!s || StmtIndent(s.get(), &indent) < 0) return -1;
        PyRtRef scope;
        if (indent > ref_indent)
            scope.reset(Table(self)->_FindScopeNameContainingLogical(self, j));
        else
            scope.reset(Py_NewRef(ref_scope.get()));
        if (!scope || Assertion(PyUnicode_Check(scope.get())) < 0) return -1;
        if (scope.get() == Py_None) continue;  // not known yet: left as it is
        if (Table(self)->_UpdateContainingScope(self, s.get(), j, scope.get()) < 0) return -1;
    }
    return run_end;
}

// Finds where a run of comments and blank lines ends, names the run and returns that end, which is
// greater than first_comment_i. The caller goes on from the returned index.
static Py_ssize_t Finder_ProcessDedentedComments(Finder *self, Py_ssize_t first_comment_i) {
    Py_ssize_t n = Len(self);
    if (n < 0) return -1;
    if (first_comment_i < 0 || first_comment_i >= n) return RaiseIndex("first_comment_i");
    if (PyRt_AssertionsEnabled()) {
        PyRtRef first(ItemAt(self, first_comment_i));
        int ws = first ? IsWhitespace(first.get()) : -1;
        if (ws < 0 || Assertion(ws) < 0) return -1;
    }
    // The code statement that ends the run becomes the reference. If only comments and blank lines
    // follow, the last of them takes that part and is left for the caller: with 10 statements, a
    // run from 7 returns 9. A run that starts at 9 has no reference and returns 10.
    Py_ssize_t run_end = n;
    bool has_reference = false;
    for (Py_ssize_t j = first_comment_i + 1; j < n; ++j) {
        PyRtRef s(ItemAt(self, j));
        if (!s) return -1;
        run_end = j;
        has_reference = true;
        int ws = IsWhitespace(s.get());
        if (ws < 0) return -1;
        if (!ws) break;
    }
    // The caller's value is put back on success and on failure, because _ProcessAddedLogicals has
    // set it for the entry it is working on.
    Py_ssize_t saved = self->_fNextChangeIndex;
    self->_fNextChangeIndex = run_end + 1;
    Py_ssize_t r = DedentedCommentsBody(self, first_comment_i, run_end, has_reference);
    self->_fNextChangeIndex = saved;
    return r;
}

// ---------------------------------------------------------------------------
// The table

static CChangeFinder_Table gTable = {
    {},
    Finder_Clear,
    Finder_PrepareForFind,
    Finder_FindChanges,
    Finder_FindChangesEntireListAdded,
    Finder_GetLeafScopeWithIndex,
    Finder_ProcessRemovedLogicals,
    Finder_ProcessAddedLogicals,
    Finder_ProcessNonDedentedComment,
    Finder_ProcessDedentedComments,
    Finder_LogicalInScopeChanged,
    Finder_ScanForwardForChangedScopes,
    Finder_SetLogicalScopeNames,
    Finder_UpdateLogicalScopeName,
    Finder_UpdateContainingScope,
    Finder_UpdateScopesSeen,
    Finder_PropagateScopeIndexChangeForward,
    Finder_FindScopeIndexForLogical,
    Finder_UpdateScopesSeenWithStartScopeLogical,
    Finder_FindScopeNameContainingLogical,
    Finder_DbgAssertScopeNamesCorrect,
};

// ---------------------------------------------------------------------------
// Python entries

namespace {

Finder *F(PyObject *o) {
    return AsFinder(o);
}
// Turns the internal convention, negative for failure with an exception set, into the Python one
// of null or None.
PyObject *NoneOr(int rc) {
    if (rc < 0) return nullptr;
    Py_RETURN_NONE;
}
// Fits only operations whose valid results are not negative, since a negative result is taken as a
// raised error.
PyObject *IndexOr(Py_ssize_t r) {
    return r < 0 ? nullptr : PyLong_FromSsize_t(r);
}
bool ListArg(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, &PyList_Type, true, name, true) == 1;
}
bool StrArg(PyObject *o, const char *name) {
    return PyRt_ArgTypeTest(o, &PyUnicode_Type, true, name, true) == 1;
}
// Index arguments: signed index integers.
bool Index(PyObject *o, Py_ssize_t *out) {
    return PyRt_IndexAsSsize(o, out) == 0;
}
// An index argument that the operation reads the list at.
bool ListIndex(Finder *self, PyObject *o, const char *name, Py_ssize_t *out) {
    // Rejects an index outside the list before the operation starts, with an error that names the
    // argument. Negative values do not count from the end as they do in Python lists.
    if (!Index(o, out)) return false;
    Py_ssize_t n = Len(self);
    if (n < 0) return false;
    if (*out < 0 || *out >= n) return RaiseIndex(name), false;
    return true;
}

// The entries reach the operation through the object's table, so a table put in place by a derived
// class is the one used.
PyObject *py_Clear(PyObject *self, PyObject *const *) {
    return NoneOr(Table(F(self))->_Clear(F(self)));
}
PyObject *py_PrepareForFind(PyObject *self, PyObject *const *) {
    return NoneOr(Table(F(self))->_PrepareForFind(F(self)));
}
PyObject *py_FindChanges(PyObject *self, PyObject *const *a) {
    if (!ListArg(a[0], "added_list") || !ListArg(a[1], "removed_list")) return nullptr;
    return Table(F(self))->FindChanges(F(self), a[0], a[1]);
}
PyObject *py_FindChangesEntireListAdded(PyObject *self, PyObject *const *) {
    return NoneOr(Table(F(self))->_FindChangesEntireListAdded(F(self)));
}
PyObject *py_GetLeafScopeWithIndex(PyObject *self, PyObject *const *a) {
    Py_ssize_t index;
    if (!Index(a[1], &index)) return nullptr;
    return Table(F(self))->_GetLeafScopeWithIndex(F(self), a[0], index);
}
PyObject *py_ProcessRemovedLogicals(PyObject *self, PyObject *const *a) {
    if (!ListArg(a[0], "removed_list")) return nullptr;
    return Table(F(self))->_ProcessRemovedLogicals(F(self), a[0]);
}
PyObject *py_ProcessAddedLogicals(PyObject *self, PyObject *const *a) {
    if (!ListArg(a[0], "added_list") || !ListArg(a[1], "indicies_to_check")) return nullptr;
    return NoneOr(Table(F(self))->_ProcessAddedLogicals(F(self), a[0], a[1]));
}
PyObject *py_ProcessNonDedentedComment(PyObject *self, PyObject *const *a) {
    Py_ssize_t i;
    if (!ListIndex(F(self), a[1], "logical_i", &i)) return nullptr;
    return NoneOr(Table(F(self))->_ProcessNonDedentedComment(F(self), a[0], i));
}
PyObject *py_ProcessDedentedComments(PyObject *self, PyObject *const *a) {
    Py_ssize_t i;
    if (!ListIndex(F(self), a[0], "first_comment_i", &i)) return nullptr;
    return IndexOr(Table(F(self))->_ProcessDedentedComments(F(self), i));
}
PyObject *py_LogicalInScopeChanged(PyObject *self, PyObject *const *a) {
    // Optional arguments that were left out arrive as null and are replaced by None.
    return NoneOr(Table(F(self))->_LogicalInScopeChanged(F(self), a[0], a[1], a[2] ? a[2] : Py_None,
                                                         a[3] ? a[3] : Py_None));
}
PyObject *py_ScanForwardForChangedScopes(PyObject *self, PyObject *const *a) {
    Py_ssize_t i;
    if (!Index(a[0], &i)) return nullptr;
    return NoneOr(Table(F(self))->_ScanForwardForChangedScopes(F(self), i));
}
PyObject *py_SetLogicalScopeNames(PyObject *self, PyObject *const *a) {
    Py_ssize_t i;
    if (!Index(a[1], &i)) return nullptr;
    int r = Table(F(self))->_SetLogicalScopeNames(F(self), a[0], i, a[2]);
    return r < 0 ? nullptr : PyBool_FromLong(r);
}
PyObject *py_UpdateLogicalScopeName(PyObject *self, PyObject *const *a) {
    Py_ssize_t i;
    if (!Index(a[1], &i) || !StrArg(a[2], "scope_name")) return nullptr;
    return Table(F(self))->_UpdateLogicalScopeName(F(self), a[0], i, a[2]);
}
PyObject *py_UpdateContainingScope(PyObject *self, PyObject *const *a) {
    Py_ssize_t i;
    if (!Index(a[1], &i) || !StrArg(a[2], "scope_name")) return nullptr;
    return NoneOr(Table(F(self))->_UpdateContainingScope(F(self), a[0], i, a[2]));
}
PyObject *py_UpdateScopesSeen(PyObject *self, PyObject *const *a) {
    Py_ssize_t end;
    if (!Index(a[0], &end)) return nullptr;
    return NoneOr(Table(F(self))->_UpdateScopesSeen(F(self), end));
}
PyObject *py_PropagateScopeIndexChangeForward(PyObject *self, PyObject *const *a) {
    Py_ssize_t start, end;
    if (!Index(a[2], &start) || !Index(a[3], &end)) return nullptr;
    return NoneOr(
        Table(F(self))->_PropagateScopeIndexChangeForward(F(self), a[0], a[1], start, end));
}
PyObject *py_FindScopeIndexForLogical(PyObject *self, PyObject *const *a) {
    Py_ssize_t i;
    if (!Index(a[1], &i)) return nullptr;
    return IndexOr(Table(F(self))->_FindScopeIndexForLogical(F(self), a[0], i));
}
PyObject *py_UpdateScopesSeenWithStartScopeLogical(PyObject *self, PyObject *const *a) {
    int flag;
    // The flag is tested for truth, so values other than True and False are accepted.
    if (PyRt_AsTruth(a[2], &flag) < 0) return nullptr;
    return IndexOr(
        Table(F(self))->_UpdateScopesSeenWithStartScopeLogical(F(self), a[0], a[1], flag));
}
PyObject *py_FindScopeNameContainingLogical(PyObject *self, PyObject *const *a) {
    Py_ssize_t i;
    if (!ListIndex(F(self), a[0], "i", &i)) return nullptr;
    return Table(F(self))->_FindScopeNameContainingLogical(F(self), i);
}
PyObject *py_DbgAssertScopeNamesCorrect(PyObject *self, PyObject *const *) {
    int r = Table(F(self))->_DbgAssertScopeNamesCorrect(F(self));
    return r < 0 ? nullptr : PyBool_FromLong(r);
}
PyObject *py_destroy_impl(PyObject *self, PyObject *const *) {
    // With the list set to None, a later operation that asks for its length raises TypeError.
    SetField(&F(self)->_fLogicalList, Py_NewRef(Py_None));
    return NoneOr(Table(F(self))->_Clear(F(self)));
}

// _Clear puts the fields into the idle state, without which the first FindChanges would not find
// None in the contents field.
int Finder_tp_init(PyObject *o, PyObject *args, PyObject *kwds) {
    if (InitWithLogicalList(o, args, kwds, &F(o)->_fLogicalList) < 0) return -1;
    return Table(F(o))->_Clear(F(o));
}

// Ties each Python name to its entry function. The signature text has to list the parameters in
// the order in which the entry reads them from its argument array.
PyRtFunctionDef kFinderMethods[] = {
    PYRT_FUNC("_Clear", "", py_Clear, "Clear everything but _fLogicalList"),
    PYRT_FUNC("_PrepareForFind", "", py_PrepareForFind, "Set up to find changes"),
    PYRT_FUNC("FindChanges", "added_list, removed_list", py_FindChanges,
              "Renames the scopes of the statements after an edit; returns the changed "
              "(contents, classes, functions) scope names."),
    PYRT_FUNC("_FindChangesEntireListAdded", "", py_FindChangesEntireListAdded,
              "Find changes when the entire list has been added."),
    PYRT_FUNC("_GetLeafScopeWithIndex", "logical, scope_index", py_GetLeafScopeWithIndex,
              "The statement's local scope name carrying the index, or None."),
    PYRT_FUNC("_ProcessRemovedLogicals", "removed_list", py_ProcessRemovedLogicals,
              "Reports the scopes removed statements left; the indexes to check."),
    PYRT_FUNC("_ProcessAddedLogicals", "added_list, indicies_to_check", py_ProcessAddedLogicals,
              "Brings the added statements and the indexes to check up to date."),
    PYRT_FUNC("_ProcessNonDedentedComment", "logical, logical_i", py_ProcessNonDedentedComment,
              "Updates one statement's names and scans on."),
    PYRT_FUNC("_ProcessDedentedComments", "first_comment_i", py_ProcessDedentedComments,
              "Names a run of dedented comments and blank lines; the index where it ends."),
    PYRT_FUNC("_LogicalInScopeChanged",
              "logical, scope_name, old_containing_scope=None, old_leaf_scope=None",
              py_LogicalInScopeChanged, "Reports a statement whose names changed."),
    PYRT_FUNC("_ScanForwardForChangedScopes", "first_i", py_ScanForwardForChangedScopes,
              "Renames the statements after a change until their names agree again."),
    PYRT_FUNC("_SetLogicalScopeNames", "logical, i, scope_name_pair", py_SetLogicalScopeNames,
              "Sets both names; True when one changed."),
    PYRT_FUNC("_UpdateLogicalScopeName", "logical, i, scope_name", py_UpdateLogicalScopeName,
              "Gives a statement a scope name and a definition a fresh scope index."),
    PYRT_FUNC("_UpdateContainingScope", "logical, i, scope_name", py_UpdateContainingScope,
              "Moves a statement into a scope and reports it."),
    PYRT_FUNC("_UpdateScopesSeen", "end_i", py_UpdateScopesSeen,
              "Counts definitions up to end_i and renumbers those that no longer fit."),
    PYRT_FUNC("_PropagateScopeIndexChangeForward", "old_scope_name, new_scope_name, start_i, end_i",
              py_PropagateScopeIndexChangeForward,
              "Carries a renumbered scope into the scope names that follow."),
    PYRT_FUNC("_FindScopeIndexForLogical", "logical, i", py_FindScopeIndexForLogical,
              "The scope index a definition at i should have."),
    PYRT_FUNC("_UpdateScopesSeenWithStartScopeLogical",
              "logical, containing_scope, no_index_in_existing_name",
              py_UpdateScopesSeenWithStartScopeLogical, "Records one definition; its index."),
    PYRT_FUNC("_FindScopeNameContainingLogical", "i", py_FindScopeNameContainingLogical,
              "The scope statement i is in, from the statements before it, or None."),
    PYRT_FUNC("_DbgAssertScopeNamesCorrect", "", py_DbgAssertScopeNamesCorrect, "True."),
    PYRT_FUNC("_destroy_impl", "", py_destroy_impl, "Forgets the list and the per-call state."),
    PYRT_FUNC_END,
};

constexpr unsigned kShown = PYRT_F_READONLY;

// Lets Python read the state but not assign to it, so the idle marker and the indexes change only
// through the operations.
const PyRtField kFinderFields[] = {
    PYRT_FIELD(Finder, _fLogicalList, PYRT_F_LIST, kShown),
    PYRT_FIELD(Finder, _fCurrentClassChanges, PYRT_F_SET, kShown),
    PYRT_FIELD(Finder, _fCurrentFunctionChanges, PYRT_F_SET, kShown),
    PYRT_FIELD(Finder, _fCurrentContentsChanges, PYRT_F_SET, kShown),
    PYRT_FIELD(Finder, _fScopesSeen, PYRT_F_DICT, kShown),
    PYRT_FIELD(Finder, _fEndIndexForScopesSeen, PYRT_F_SSIZE, kShown),
    PYRT_FIELD(Finder, _fNextChangeIndex, PYRT_F_SSIZE, kShown),
    PYRT_FIELD(Finder, _fLastProcessedIndex, PYRT_F_SSIZE, kShown),
    PYRT_FIELD(Finder, _fLastAddedScopeIndentLevel, PYRT_F_SSIZE, kShown),
    PYRT_FIELDS_END,
};

}  // namespace

// The table pointer lives in the CDisposable part of the object, which is why its offset is taken
// from there; Table() reads it from the same place.
PyRtClassDef kFinderClass = {
    .name = "CChangeFinder",
    .size = sizeof(Finder),
    .doc =
        "CChangeFinder(logical_list)\n--\n\nKeeps the scope names of a file's statement list "
        "current across edits and reports the scopes that changed.",
    .base = &td::CDisposable_Type,
    .vtab_offset = offsetof(td::CDisposable, vtab),
    .table = &gTable,
    .table_desc = &CChangeFinder_Table_desc,
    .fields = kFinderFields,
    .methods = kFinderMethods,
    .slots = PYRT_CLASS_SLOTS(kFinderClass),
};

int ReadyChangeFinderClass(PyObject *m) {
    // The base part of the table is copied at run time, so CDisposable_vtab must already be set
    // when this runs. The copy and tp_init both have to be in place before the class is made
    // ready.
    gTable.base = *td::CDisposable_vtab;
    CChangeFinder_TypeObj.tp_init = Finder_tp_init;
    return PyRt_ReadyClass(m, &CChangeFinder_TypeObj, &kFinderClass);
}

}  // namespace duvadera::scopetextcache::impl
