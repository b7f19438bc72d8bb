// duvadera.scopetextcache: the names of comment and blank-line runs after an
// edit, as the whole-list pass gives them.
//
// In the whole-list pass a run of comments and blank lines between the code
// statements P and N (either may be missing) gets, for each member W:
//   - no P: the module scope;
//   - with N: N's scope when W is indented no deeper than N, else
//     Inner(W): the scope P opens when P is a definition and W lies deeper
//     than P, else P's own scope;
//   - without N (the run ends the list, L its last member): L gets the module
//     scope at indentation 0, else Inner(L); the others Inner(L) when no
//     deeper than L, else Inner(W).
// (The pass's dedent test against the innermost open definition never
// changes these results: a member it would treat otherwise lies deeper than
// N, or N shares P's scope.) The names depend on P, N and the run alone, so
// only runs beside a place the edit touched need this.
#include <algorithm>
#include <iterator>
#include <vector>

#include "duvadera/scopetextcache/finder_internal.h"

namespace duvadera::scopetextcache::impl {

// An ordinary edit touches a place or two: those stay off the heap.
struct TouchedPlaces {
    Py_ssize_t few[16];
    size_t count = 0;
    std::vector<Py_ssize_t> more;  // all of them, once `few` is full
};

int Touched(Finder *self, Py_ssize_t i) {
    auto *t = static_cast<TouchedPlaces *>(self->_fTouched);
    if (!t) return 0;
    if (t->count < std::size(t->few)) {
        t->few[t->count++] = i;
        return 0;
    }
    PYRT_CPP_GUARD_BEGIN
    if (t->more.empty()) t->more.assign(t->few, t->few + t->count);
    t->more.push_back(i);
    return 0;
    PYRT_CPP_GUARD_END(-1)
}

namespace {

// Inner(W) for the code statement p before a run: the defined name of p when
// p starts a scope and `indent` is deeper than p's, else p's scope name.
PyObject *InnerName(PyObject *p, Py_ssize_t indent) {
    int starts = IsScopeStart(p);
    if (starts < 0) return nullptr;
    if (starts) {
        Py_ssize_t p_indent;
        if (StmtIndent(p, &p_indent) < 0) return nullptr;
        if (indent > p_indent) return FullNameForScopeDef(p);
    }
    return StmtScopeName(p);
}

// The name member k of the run [a, b) should have (None when the code around
// it has no name yet, which leaves it as it is).
PyObject *RunMemberName(PyObject *list, Py_ssize_t a, Py_ssize_t b, Py_ssize_t n, Py_ssize_t k) {
    PyRtRef w(ListItem(list, k));
    Py_ssize_t indent;
    if (!w || StmtIndent(w.get(), &indent) < 0) return nullptr;
    if (a == 0) return Py_NewRef(ModuleScopeName());
    PyRtRef p(ListItem(list, a - 1));
    if (!p) return nullptr;
    if (b < n) {
        PyRtRef next(ListItem(list, b));
        Py_ssize_t next_indent;
        if (!next || StmtIndent(next.get(), &next_indent) < 0) return nullptr;
        if (indent <= next_indent) return StmtScopeName(next.get());
        return InnerName(p.get(), indent);
    }
    PyRtRef last(k == b - 1 ? Py_NewRef(w.get()) : ListItem(list, b - 1));
    Py_ssize_t last_indent;
    if (!last || StmtIndent(last.get(), &last_indent) < 0) return nullptr;
    if (k == b - 1 && indent == 0) return Py_NewRef(ModuleScopeName());
    return InnerName(p.get(), indent <= last_indent ? last_indent : indent);
}

// Names the members of the run [a, b) afresh, reporting each change.
int RenameRun(Finder *self, PyObject *list, Py_ssize_t a, Py_ssize_t b, Py_ssize_t n) {
    for (Py_ssize_t k = a; k < b; ++k) {
        PyRtRef name(RunMemberName(list, a, b, n, k));
        if (!name) return -1;
        if (name.get() == Py_None) continue;
        PyRtRef w(ListItem(list, k));
        PyRtRef old(w ? StmtScopeName(w.get()) : nullptr);
        if (!old) return -1;
        if (old.get() != Py_None) {
            int eq = Eq(old.get(), name.get());
            if (eq < 0) return -1;
            if (eq) continue;
        }
        if (StmtSetScopeName(w.get(), name.get()) < 0 ||
            Finder_LogicalInScopeChanged(self, w.get(), name.get(), old.get(), nullptr) < 0)
            return -1;
    }
    return 0;
}

// The run of comments and blank lines holding index i: [*a, *b); 0 when
// statement i is code.
int RunAt(WhitespaceTest &test, PyObject *list, Py_ssize_t n, Py_ssize_t i, Py_ssize_t *a,
          Py_ssize_t *b) {
    auto ws_at = [&](Py_ssize_t k) {
        PyRtRef s(ListItem(list, k));
        return s ? test.Is(s.get()) : -1;
    };
    int ws = ws_at(i);
    if (ws <= 0) return ws;
    Py_ssize_t lo = i, hi = i + 1;
    while (lo > 0 && (ws = ws_at(lo - 1)) == 1) --lo;
    if (ws < 0) return -1;
    while (hi < n && (ws = ws_at(hi)) == 1) ++hi;
    if (ws < 0) return -1;
    *a = lo;
    *b = hi;
    return 1;
}

int RenameRunsBeside(Finder *self, TouchedPlaces &touched) {
    Py_ssize_t *first = touched.few, *last = touched.few + touched.count;
    if (!touched.more.empty()) {
        first = touched.more.data();
        last = first + touched.more.size();
    }
    std::sort(first, last);
    last = std::unique(first, last);
    PyRtRef list(HeldList(self));
    Py_ssize_t n = ListLen(list.get());
    WhitespaceTest test;
    if (n < 0 || test.Start() < 0) return -1;
    Py_ssize_t done = 0;  // runs that start before this index are named
    for (const Py_ssize_t *it = first; it != last; ++it) {
        Py_ssize_t place = *it;
        for (Py_ssize_t i = std::max(place - 1, done); i <= place + 1 && i < n; ++i) {
            Py_ssize_t a, b;
            int found = RunAt(test, list.get(), n, i, &a, &b);
            if (found < 0) return -1;
            if (!found) continue;
            if (RenameRun(self, list.get(), a, b, n) < 0) return -1;
            done = i = b;
        }
    }
    return 0;
}

}  // namespace

int WithCommentRunsRenamed(Finder *self, int (*body)(Finder *, void *), void *arg) {
    PYRT_CPP_GUARD_BEGIN
    TouchedPlaces touched;
    {
        // Unset on every way out, the thread-exit unwind included.
        struct Noting {
            Finder *self;
            ~Noting() { self->_fTouched = nullptr; }
        } noting{self};
        self->_fTouched = &touched;
        if (body(self, arg) < 0) return -1;
    }
    return RenameRunsBeside(self, touched);
    PYRT_CPP_GUARD_END(-1)
}

}  // namespace duvadera::scopetextcache::impl
