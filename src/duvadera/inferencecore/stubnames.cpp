// Which module-level names a stub keeps to itself, seen from outside it:
// the entries of a name noted one by one, then judged. Name lookup and
// completion (through the typed entries) share the rule.
#include <string_view>

#include "duvadera/inferencecore/internal.h"

namespace duvadera::inferencecore {

namespace sd = symboldata;

namespace {

// Whether an import entry ("import m" or "from m import x") brings in
// something of the very name it binds, as "import m as m" and
// "from p import x as x" do. 1, 0, or -1 with an error.
int ImportsSameName(resultiterators::CInfoBytesIter *it, int kind, PyObject *name) {
    PyObject *ibytes = it->vtab->GetCurrentInfoBytes(it);
    if (!ibytes) return -1;
    if (!PyBytes_Check(ibytes)) {
        PyRt_RaiseExpected("bytes", ibytes);
        Py_DECREF(ibytes);
        return -1;
    }
    std::string_view text(PyBytes_AS_STRING(ibytes), PyBytes_GET_SIZE(ibytes));
    const char prefix[] = {':', static_cast<char>(kind), 0};
    size_t at = text.rfind(prefix);
    int same = 0;
    if (at != std::string_view::npos) {
        text.remove_prefix(at + 2);
        size_t space = kind == 'f' ? text.rfind(' ') : 0;
        if (space != std::string_view::npos) {
            if (kind == 'f') text.remove_prefix(space + 1);
            Py_ssize_t n;
            const char *utf8 = PyUnicode_AsUTF8AndSize(name, &n);
            same = !utf8 ? -1 : text == std::string_view(utf8, static_cast<size_t>(n));
        }
    }
    Py_DECREF(ibytes);
    return same;
}

}  // namespace

int NoteStubNameUseImpl(resultiterators::CInfoBytesIter *it, int kind, PyObject *name,
                        PyObject *loc_cache, StubNameUse *use) {
    if (kind != 'n' && kind != 'd' && kind != 'A' && kind != 'p' && kind != 'f') return 0;
    if (!PyObject_TypeCheck(loc_cache, sd::CLocationCache_Type))
        return PyRt_RaiseCannotConvert(loc_cache, sd::CLocationCache_Type), -1;
    auto *lc = reinterpret_cast<sd::CLocationCache *>(loc_cache);
    PyObject *where = it->vtab->GetCurrentLocation(it);
    if (!where) return -1;
    int in_stub = lc->Table()->IsPyiLocation(lc, where);
    Py_DECREF(where);
    if (in_stub <= 0) return in_stub;
    if (kind == 'n') use->value_set = true;
    if (kind == 'd') use->function = true;
    if (kind == 'A') use->import_as_name_seen = true;
    if (kind == 'p' || kind == 'f') {
        use->import_seen = true;
        use->from_import_seen |= kind == 'f';
        if (!use->import_same_name) {
            int same = ImportsSameName(it, kind, name);
            if (same < 0) return -1;
            use->import_same_name = same;
        }
    }
    return 0;
}

int KeptInStubImpl(PyObject *loc_cache, PyObject *for_loc, PyObject *for_scope, PyObject *name,
                   const StubNameUse *use_ptr) {
    const StubNameUse &use = *use_ptr;
    bool stub_only_builtin = false;
    if (!use.import_seen || (use.import_as_name_seen && use.import_same_name)) {
        int semi = sd::IsSemiPrivateName(name, nullptr);
        if (semi == -2) return -1;
        if (!semi || !use.from_import_seen) {
            if (use.function || !use.value_set) return 0;
            if (!semi) {
                stub_only_builtin = PyUnicode_CompareWithASCIIString(name, "function") == 0 ||
                                    PyUnicode_CompareWithASCIIString(name, "ellipsis") == 0;
                if (!stub_only_builtin) return 0;
            }
        }
    }
    int top = sd::IsTopLevelModuleScope(for_scope);
    if (top != 1) return top == -2 ? -1 : 0;
    if (!PyObject_TypeCheck(loc_cache, sd::CLocationCache_Type))
        return PyRt_RaiseCannotConvert(loc_cache, sd::CLocationCache_Type), -1;
    auto *lc = reinterpret_cast<sd::CLocationCache *>(loc_cache);
    int pyi = lc->Table()->IsPyiLocation(lc, for_loc);
    if (pyi <= 0 || !stub_only_builtin) return pyi;
    return lc->Table()->IsBuiltinLoc(lc, for_loc);
}

}  // namespace duvadera::inferencecore
