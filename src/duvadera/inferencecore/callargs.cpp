// Call argument parsing: the texts of a call's arguments or a def's
// parameters split into argument records, and the match record that parses
// one call's arguments once and caches what matching learns about them.
#include "duvadera/inferencecore/callmatch.h"

namespace duvadera::inferencecore {

namespace sd = symboldata;

namespace {

// Null until KeepParseOneArg runs. ParseArgs compares this pointer by identity with the current
// module attribute; while the two differ, each piece goes through an ordinary Python call instead
// of straight to ParseOneArgImpl.
PyObject *gParseOneArgFn = nullptr;  // the module's own _ParseOneArg (strong)

bool IsSpace(PyObject *text, Py_ssize_t i) {
    return Py_UNICODE_ISSPACE(PyUnicode_READ_CHAR(text, i));
}

// text[start:end] stripped of white space, or None when `start` < 0.
PyObject *Part(PyObject *text, Py_ssize_t start, Py_ssize_t end) {
    // A negative start marks a part the text does not have, while a part that is there but blank
    // gives an empty string. So for a parameter, "x" has the value None and "x=" has the value "".
    if (start < 0) return Py_NewRef(Py_None);
    while (start < end && IsSpace(text, start)) ++start;
    while (end > start && IsSpace(text, end - 1)) --end;
    return PyUnicode_Substring(text, start, end);
}

// The first "=" outside brackets and string literals that is an assignment
// or default: one of "==", "!=", "<=", ">=" or ":=" is none. -1 when there
// is none, -2 with an error.
Py_ssize_t FindAssign(PyObject *text) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    PyObject *eq = PYRT_NAME("=");
    Py_ssize_t start = 0;
    while (start < n) {
        const sd::OptFind find = {1, start, -1, 0};
        Py_ssize_t at = sd::NonNestedFind(text, eq, &find);
        if (at < 0) return at < -1 ? -2 : -1;
        // In "a==b=c" the first hit is 1 and the next character is "=", so the search resumes at 3
        // and finds the real assignment at 4. Resuming at 2 would land on the second half of "==".
        if (at + 1 < n && PyUnicode_READ_CHAR(text, at + 1) == '=') {
            start = at + 2;
            continue;
        }
        // Zero stands for "nothing before" when the text starts with "=", and it matches none of
        // the operator characters below. In "x<=1" the hit at 2 follows "<", so the search goes on
        // from 3.
        Py_UCS4 before = at > 0 ? PyUnicode_READ_CHAR(text, at - 1) : 0;
        if (before == '=' || before == '!' || before == '<' || before == '>' || before == ':') {
            start = at + 1;
            continue;
        }
        return at;
    }
    return -1;
}

// Whether text[0:end] stripped is one identifier.
bool IsIdentifierBefore(PyObject *text, Py_ssize_t end) {
    PyRtRef name(Part(text, 0, end));
    // A failure here only means "not an identifier", so the error must be cleared: the caller
    // tests a plain bool and would otherwise carry on with an exception set.
    if (!name) {
        PyRt_ClearError();
        return false;
    }
    return PyUnicode_IsIdentifier(name.get()) == 1;
}

// Builds one CArgTextInfo by first working out index ranges for name, hint and value, then cutting
// them all out at the end. `defining` selects the grammar: a parameter may have a hint and a
// default, while a call argument has a value and perhaps a keyword name. `pos_index` is handed on
// unchecked.
PyObject *ParseOneArgImpl(PyObject *arg_text, PyObject *pos_index, int defining) {
    if (!PyUnicode_Check(arg_text) && !PyBytes_Check(arg_text))
        return PyRt_RaiseExpected("str or bytes", arg_text), nullptr;
    PyRtRef text(PyUnicode_Check(arg_text) ? Py_NewRef(arg_text)
                                           : utf8text::AsStr(arg_text, nullptr));
    if (!text) return nullptr;
    PyObject *t = text.get();
    Py_ssize_t n = PyUnicode_GET_LENGTH(t);
    PyObject *prefix = Py_None;
    Py_ssize_t plen = 0;
    if (n >= 2 && PyUnicode_READ_CHAR(t, 0) == '*' && PyUnicode_READ_CHAR(t, 1) == '*') {
        prefix = PYRT_NAME("**");
        plen = 2;
    } else if (n >= 1 && PyUnicode_READ_CHAR(t, 0) == '*') {
        prefix = PYRT_NAME("*");
        plen = 1;
    }
    Py_ssize_t eq = FindAssign(t);
    // -1 just means there is no assignment and parsing goes on; only -2 comes with an error set.
    if (eq < -1) return nullptr;
    // Start and end of name, hint and value; a start of -1 gives None.
    Py_ssize_t name0 = -1, name1 = 0, hint0 = -1, hint1 = 0, value0 = -1, value1 = n;
    if (defining) {
        const sd::OptFind find = {0, 0, -1, 0};
        Py_ssize_t colon = sd::NonNestedFind(t, PYRT_NAME(":"), &find);
        if (colon < -1) return nullptr;
        // A colon after the default's "=" belongs to the default (a lambda).
        if (colon >= 0 && (eq < 0 || colon < eq)) {
            // For "x: int = 3" the colon is at 1 and the "=" at 7, so the name is [0,1), the hint
            // [2,7) and the value starts at 8; Part then trims them to "x", "int" and "3".
            // Starting at `plen` keeps the stars of "*args: int" out of the name.
            name0 = plen, name1 = colon;
            hint0 = colon + 1, hint1 = eq >= 0 ? eq : n;
            if (eq >= 0) value0 = eq + 1;
        } else if (eq >= 0) {
            // "f=lambda a: a" comes here because its "=" at 1 precedes the colon at 10: the name
            // is "f", the whole lambda is the value and the hint stays None.
            name0 = 0, name1 = eq, value0 = eq + 1;
        } else {
            name0 = 0, name1 = n;
        }
    } else if (eq >= 0 && plen == 0 && IsIdentifierBefore(t, eq)) {
        // "key=3" gives the name "key" and the value "3". The left side must be one identifier,
        // otherwise the whole text is kept as a positional value.
        name0 = 0, name1 = eq, value0 = eq + 1;
    } else {
        // The stars are already recorded in `prefix`, so "**kw" gives the value "kw" and no name.
        value0 = plen;
    }
    // Each part is cut only if the one before succeeded, so no further call runs with an error set
    // and the single test of `value` covers all three.
    PyRtRef name(Part(t, name0, name1));
    PyRtRef hint(name ? Part(t, hint0, hint1) : nullptr);
    PyRtRef value(hint ? Part(t, value0, value1) : nullptr);
    if (!value) return nullptr;
    return PyObject_CallFunctionObjArgs(Obj(sd::CArgTextInfo_Type), name.get(), pos_index, prefix,
                                        hint.get(), value.get(), nullptr);
}

}  // namespace

PyObject *ParseArgs(PyObject *args_text, int defining) {
    PyRtRef text;
    // `text` owns the decoded string for the rest of the function, since `args_text` itself is
    // only a borrowed pointer. Bytes that are not valid UTF-8 fail here with an error.
    if (PyBytes_Check(args_text)) {
        text.reset(PyUnicode_DecodeUTF8(PyBytes_AS_STRING(args_text), PyBytes_GET_SIZE(args_text),
                                        nullptr));
        if (!text) return nullptr;
        args_text = text.get();
    }
    PyRtRef pieces(sd::NonNestedSplit(args_text, PYRT_NAME(","), nullptr));
    if (!pieces) return nullptr;
    if (!PyList_Check(pieces.get())) return PyRt_RaiseExpected("list", pieces.get()), nullptr;
    Py_ssize_t count = PyList_GET_SIZE(pieces.get());
    // An empty piece counts as blank too, as the loop then has nothing to reject.
    auto blank = [&](Py_ssize_t i) {
        PyObject *p = PyList_GET_ITEM(pieces.get(), i);
        Py_ssize_t len = PyUnicode_GET_LENGTH(p);
        for (Py_ssize_t k = 0; k < len; ++k)
            if (!IsSpace(p, k)) return false;
        return true;
    };
    // A single blank piece means a call or def without arguments, which must give an empty list
    // and not one record with empty text.
    if (count == 1 && blank(0)) return PyList_New(0);
    // A trailing comma ends the list; it adds no empty argument.
    if (count > 1 && blank(count - 1)) --count;
    PyRtRef parse_one(ModuleAttr(PYRT_NAME("_ParseOneArg")));
    // The slots start out null and are filled in order. On an early return `out` frees the list
    // along with the records stored so far.
    PyRtRef out(parse_one ? PyList_New(count) : nullptr);
    if (!out) return nullptr;
    PyObject *flag = defining ? Py_True : Py_False;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *p = PyList_GET_ITEM(pieces.get(), i);
        PyRtRef piece(Part(p, 0, PyUnicode_GET_LENGTH(p)));
        PyRtRef index(piece ? PyLong_FromSsize_t(i) : nullptr);
        if (!index) return nullptr;
        // The direct call skips building a Python call but must give the same result, so it takes
        // the same piece, index and flag. A replaced attribute may return any object, which is why
        // _ParseInvokeArgs checks each record's type.
        PyObject *rec = parse_one.get() == gParseOneArgFn
                            ? ParseOneArgImpl(piece.get(), index.get(), defining)
                            : PyObject_CallFunctionObjArgs(parse_one.get(), piece.get(),
                                                           index.get(), flag, nullptr);
        if (!rec) return nullptr;
        // The list takes over the reference to `rec`, so it must not be released here as well.
        PyList_SET_ITEM(out.get(), i, rec);
    }
    return out.release();
}

PyObject *py_ParseArgs(PyObject *, PyObject *const *a) {
    int defining = 0;
    // A null slot means the caller left the flag out; the text is then read as call arguments.
    if (a[1] && (defining = PyObject_IsTrue(a[1])) < 0) return nullptr;
    return ParseArgs(a[0], defining);
}

PyObject *py_ParseOneArg(PyObject *, PyObject *const *a) {
    int defining = PyObject_IsTrue(a[2]);
    if (defining < 0) return nullptr;
    return ParseOneArgImpl(a[0], a[1], defining);
}

int KeepParseOneArg(PyObject *module) {
    // The module must already have the attribute. A failed lookup leaves the pointer null, and a
    // repeated call drops the reference kept before.
    Py_XSETREF(gParseOneArgFn, PyObject_GetAttr(module, PYRT_NAME("_ParseOneArg")));
    return gParseOneArgFn ? 0 : -1;
}

// ---------------------------------------------------------------------------
// _CCallableMatchData

int _CCallableMatchData_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    if (PyTuple_GET_SIZE(args) != 0 || (kwds && PyDict_GET_SIZE(kwds) != 0)) {
        PyErr_SetString(PyExc_TypeError, "__init__() takes no arguments");
        return -1;
    }
    auto *self = reinterpret_cast<_CCallableMatchData *>(o);
    // None in `invoke_arg_list` means "not parsed yet", and _ParseInvokeArgs relies on it. Running
    // __init__ again therefore discards the earlier parse and the caches.
    Py_XSETREF(self->invoke_arg_list, Py_NewRef(Py_None));
    Py_XSETREF(self->invoke_kw_dict, Py_NewRef(Py_None));
    self->invoke_args_unparsable = 0;
    PyObject **dicts[] = {&self->value_list_for_invoke_arg, &self->resolved_for_invoke_arg,
                          &self->typevar_bindings_for_overload};
    for (PyObject **d : dicts) {
        // The new dict is made before the old one is dropped, so a failed allocation leaves the
        // field as it was.
        PyObject *fresh = PyDict_New();
        if (!fresh) return -1;
        Py_XSETREF(*d, fresh);
    }
    return 0;
}

PyObject *_CCallableSupport__ParseInvokeArgs(_CCallableSupport *, PyObject *invoke_args,
                                             PyObject *match_data, PyObject *) {
    PyRtRef md;
    if (match_data == Py_None) {
        md.reset(PyObject_CallNoArgs(Obj(_CCallableMatchData_Type)));
        if (!md) return nullptr;
    } else {
        if (!PyObject_TypeCheck(match_data, _CCallableMatchData_Type))
            return PyRt_RaiseCannotConvert(match_data, _CCallableMatchData_Type), nullptr;
        md.reset(Py_NewRef(match_data));
    }
    auto *m = reinterpret_cast<_CCallableMatchData *>(md.get());
    // One match record belongs to one call: after a parse, or a failed attempt, it comes back
    // unchanged and `invoke_args` is not looked at again.
    if (m->invoke_args_unparsable || m->invoke_arg_list != Py_None) return md.release();
    PyRtRef list;
    {
        // The slice [1:-1] drops the first and last characters, the call's brackets: "(a, b=1)"
        // becomes "a, b=1".
        PyRtRef slice(PySlice_New(PyRtRef(PyLong_FromLong(1)).get(),
                                  PyRtRef(PyLong_FromLong(-1)).get(), nullptr));
        PyRtRef inner(slice ? PyObject_GetItem(invoke_args, slice.get()) : nullptr);
        list.reset(inner ? ParseArgs(inner.get(), 0) : nullptr);
        if (list && !PyList_Check(list.get())) {
            PyRt_RaiseExpected("list", list.get());
            list.reset(nullptr);
        }
    }
    if (!list) {
        // Ordinary exceptions are turned into the unparsable flag, so matching can go on and the
        // parse is not retried. Others, such as KeyboardInterrupt, pass through to the caller.
        if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
        PyRt_ClearError();
        m->invoke_args_unparsable = 1;
        return md.release();
    }
    PyRtRef kw(PyDict_New());
    if (!kw) return nullptr;
    PyObject *l = list.get();
    // Moves the named records into `kw` and leaves the positional ones in order: [a, b=1, c]
    // becomes [a, c] and {b: record}. The index stays put after a removal because the next record
    // slides into its place.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(l);) {
        PyObject *rec = PyList_GET_ITEM(l, i);
        PyObject *name = PyObject_TypeCheck(rec, sd::CArgTextInfo_Type)
                             ? reinterpret_cast<sd::CArgTextInfo *>(rec)->name
                             : Py_None;
        if (name == Py_None) {
            ++i;
            continue;
        }
        // The dict has to take its reference first, as `rec` and `name` are borrowed through the
        // list. If a name occurs twice, the later record replaces the earlier one.
        if (PyDict_SetItem(kw.get(), name, rec) < 0 || PyList_SetSlice(l, i, i + 1, nullptr) < 0)
            return nullptr;
    }
    // Both fields are set only after the whole split has worked, so an error above leaves the
    // match data still marked as not parsed.
    Py_XSETREF(m->invoke_arg_list, list.release());
    Py_XSETREF(m->invoke_kw_dict, kw.release());
    return md.release();
}

}  // namespace duvadera::inferencecore
