// CCompletionsMaker: the domain words of what a name is bound to, and the
// recording of one name into the four result dictionaries.
#include "duvadera/completionsmaker/internal.h"

namespace duvadera::completionsmaker {

namespace {

namespace sd = symboldata;
namespace ic = inferencecore;

// A set or set subclass is filled directly through the C API, so an overridden add in a subclass
// is not called. Any other container must offer an add method, whose result is dropped. Returns 0,
// or -1 with an exception set.
int AddWordObj(PyObject *domains, PyObject *word) {
    if (PySet_Check(domains)) return PySet_Add(domains, word);
    PyRtRef r(PyObject_CallMethodOneArg(domains, PYRT_NAME("add"), word));
    return r ? 0 : -1;
}
int AddWord(PyObject *domains, const char *word) {
    PyRtRef w(PyUnicode_InternFromString(word));
    return w ? AddWordObj(domains, w.get()) : -1;
}

// The kind letter of a record, read as its Python attribute (the field of
// the native class); -1 with an error.
int KindOf(PyObject *rec) {
    // The native field is returned as it stands; the range check below applies only to the Python
    // attribute.
    if (PyObject_TypeCheck(rec, sd::CSingleResolvedInfo_Type))
        return reinterpret_cast<sd::CSingleResolvedInfo *>(rec)->kind;
    PyRtRef kind(PyObject_GetAttr(rec, PYRT_NAME("kind")));
    if (!kind) return -1;
    if (!PyLong_Check(kind.get())) return 0;  // no kind letter: no word
    long v = PyLong_AsLong(kind.get());
    // -1 can be a real value or the failure mark, so the pending exception decides. An attribute
    // holding -1 gives 0 (no word), while an integer too large for a long fails.
    if (v == -1 && PyErr_Occurred()) return -1;
    return v >= 0 && v < 256 ? static_cast<int>(v) : 0;
}

// A built-in class's word: its base name among the basic types, "string"
// or "exception".
int AddBuiltinWord(CCompletionsMaker *self, PyObject *domains, PyObject *rec, PyObject *cls_name) {
    if (cls_name == Py_None) return 0;
    PyRtRef loc(PyObject_GetAttr(rec, PYRT_NAME("loc")));
    if (!loc) return -1;
    PyRtRef loc_cache(ic::EngineLocationCache(self->_fEngine));
    if (!loc_cache) return -1;
    // The cast below needs this check: the engine may hand over None or an object of another
    // class, which becomes an exception here instead of a bad field read.
    if (!PyObject_TypeCheck(loc_cache.get(), sd::CLocationCache_Type))
        return PyRt_RaiseCannotConvert(loc_cache.get(), sd::CLocationCache_Type);
    auto *lc = reinterpret_cast<sd::CLocationCache *>(loc_cache.get());
    int builtin = lc->Table()->IsBuiltinLoc(lc, loc.get());
    if (builtin < 0) return -1;
    if (!builtin) return 0;
    PyRtRef parts(sd::SplitScopeNameFromSuffixes(cls_name));
    if (!parts) return -1;
    PyRtRef base(PySequence_GetItem(parts.get(), 0));
    if (!base) return -1;
    int basic = PySet_Contains(gBasicTypeNames, base.get());
    if (basic < 0) return -1;
    // Membership is tested before the str and Error rules, so a name in the basic set is added
    // unchanged and gets no second word.
    if (basic) return AddWordObj(domains, base.get());
    if (!PyUnicode_Check(base.get())) return 0;
    if (PyUnicode_CompareWithASCIIString(base.get(), "str") == 0 ||
        PyUnicode_CompareWithASCIIString(base.get(), "unicode") == 0)
        return AddWord(domains, "string");
    // Direction 1 matches at the end of the name: KeyError gives "exception", StopIteration gives
    // nothing. Only the spelling counts; base classes are not looked at.
    Py_ssize_t ends = PyUnicode_Tailmatch(base.get(), PYRT_NAME("Error"), 0, PY_SSIZE_T_MAX, 1);
    if (ends < 0) return -1;
    return ends ? AddWord(domains, "exception") : 0;
}

int AddModuleWords(PyObject *domains, PyObject *rec) {
    if (AddWord(domains, "module") < 0) return -1;
    PyRtRef loc(PyObject_GetAttr(rec, PYRT_NAME("loc")));
    if (!loc) return -1;
    PyRtRef local(PyObject_CallMethodOneArg(gLocationModule, PYRT_NAME("GetLocalName"), loc.get()));
    if (!local) return -1;
    if (!PyUnicode_Check(local.get())) return 0;
    // Direction -1 matches at the start, so __init__.py and __init__.pyi both count as a package.
    // The package word comes on top of "module".
    Py_ssize_t pkg =
        PyUnicode_Tailmatch(local.get(), PYRT_NAME("__init__."), 0, PY_SSIZE_T_MAX, -1);
    if (pkg < 0) return -1;
    return pkg ? AddWord(domains, "package") : 0;
}

// Words add up per record: an instance of a built-in class whose name ends in Error can get both
// "instance" and "exception". An unknown kind adds nothing and still succeeds.
int AddWordsForRecord(CCompletionsMaker *self, PyObject *domains, PyObject *rec) {
    int kind = KindOf(rec);
    if (kind < 0) return -1;
    switch (kind) {
    case 'm':
    case 'U':
        return AddWord(domains, "method");
    case 'd':
        return AddWord(domains, "function");
    case 'i':
    case 'c': {
        if (AddWord(domains, kind == 'i' ? "instance" : "class") < 0) return -1;
        PyRtRef cls(PyObject_CallMethodNoArgs(rec, kind == 'i' ? PYRT_NAME("GetClassNameOfInstance")
                                                               : PYRT_NAME("GetDefinedScopeName")));
        if (!cls) return -1;
        return AddBuiltinWord(self, domains, rec, cls.get());
    }
    case 'M':
        return AddModuleWords(domains, rec);
    default:
        return 0;
    }
}

}  // namespace

// Words gather in the caller's container across all records; if one record fails, the words added
// before it stay there.
PyObject *Maker_AddToDomainsFromSingleNameResolved(CCompletionsMaker *self, PyObject *domains,
                                                   PyObject *resolved) {
    PyRtRef it(PyObject_GetIter(resolved));
    if (!it) return nullptr;
    for (;;) {
        PyRtRef rec(PyIter_Next(it.get()));
        // PyIter_Next returns null both at the end and on error; only the pending exception tells
        // them apart.
        if (!rec) {
            if (PyErr_Occurred()) return nullptr;
            break;
        }
        if (AddWordsForRecord(self, domains, rec.get()) < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

// The dictionaries are updated in turn without rollback, so a failure in a later one leaves the
// earlier updates in place. The completions dictionary is required; the other three are skipped
// when None.
PyObject *Maker_AddFullyScopedToDicts(CCompletionsMaker *self, PyObject *fully_scoped,
                                      PyObject *domains, PyObject *resolved,
                                      PyObject *incomplete_reason) {
    PyRtRef name(PyObject_GetAttr(fully_scoped, PYRT_NAME("name")));
    if (!name) return nullptr;
    PyRtRef key(utf8text::AsStr(name.get(), nullptr));
    if (!key) return nullptr;
    // The tuple is a snapshot, so later changes to the caller's domains do not reach the stored
    // entry.
    PyRtRef words(PySequence_Tuple(domains));
    if (!words) return nullptr;
    PyObject *found = PyDict_GetItemWithError(self->_fCompletionsDict, key.get());  // borrowed
    if (!found && PyErr_Occurred()) return nullptr;
    // The lookup result is borrowed; owning it keeps it alive while the truth test and the
    // addition run.
    PyRtRef old(Py_XNewRef(found));
    int old_true = old ? PyObject_IsTrue(old.get()) : 0;
    if (old_true < 0) return nullptr;
    // An empty old entry counts as absent and is simply replaced. Otherwise the set drops
    // duplicates: ("class",) plus ("class", "module") leaves two words, in no fixed order.
    if (old_true) {
        PyRtRef joined(PyNumber_Add(old.get(), words.get()));
        if (!joined) return nullptr;
        PyRtRef merged(PySet_New(joined.get()));
        if (!merged) return nullptr;
        words.reset(PySequence_Tuple(merged.get()));
        if (!words) return nullptr;
    }
    if (PyDict_SetItem(self->_fCompletionsDict, key.get(), words.get()) < 0) return nullptr;
    if (self->_fFullyScopedDict != Py_None) {
        int has = PyDict_Contains(self->_fFullyScopedDict, key.get());
        if (has < 0) return nullptr;
        // The first scoped name stored under a key stays; later ones with the same key do not
        // replace it.
        if (!has && PyDict_SetItem(self->_fFullyScopedDict, key.get(), fully_scoped) < 0)
            return nullptr;
    }
    if (resolved != Py_None && self->_fResolvedDict != Py_None) {
        PyObject *stored = PyDict_GetItemWithError(self->_fResolvedDict, key.get());  // borrowed
        if (!stored && PyErr_Occurred()) return nullptr;
        // A stored None is treated like a missing key and overwritten below.
        if (stored && stored != Py_None) {
            PyRtRef hold(Py_NewRef(stored));
            // The stored object grows in place. As the first resolved object is stored by
            // reference, not copied, its other holders see the records added here.
            PyRtRef r(PyObject_CallMethodOneArg(stored, PYRT_NAME("update"), resolved));
            if (!r) return nullptr;
        } else if (PyDict_SetItem(self->_fResolvedDict, key.get(), resolved) < 0) {
            return nullptr;
        }
    }
    // The latest reason replaces an earlier one, but None never clears it.
    if (incomplete_reason != Py_None && self->_fIncompleteDict != Py_None &&
        PyDict_SetItem(self->_fIncompleteDict, key.get(), incomplete_reason) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

}  // namespace duvadera::completionsmaker
