// duvadera.treeinspect: the SyntaxError record of an error inside one logical
// statement. Its line and offset count within the statement (1-based, the
// offset in UTF-8 bytes); its text is the whole statement's.
#include "duvadera/treeinspect/parser.h"

#include "duvadera/utf8text.h"

namespace duvadera::treeinspect::impl {

// Unpacks a two-item sequence into new references.
static int Unpack2(PyObject *pair, PyObject **first, PyObject **second) {
    // PySequence_Fast hands back a list or tuple as it is and copies another iterable into a new
    // list. The items read below are borrowed from seq, so they need references of their own
    // before seq is released.
    PyRtRef seq(PySequence_Fast(pair, "cannot unpack non-iterable object"));
    if (!seq) return -1;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    // The two messages match Python's own for "a, b = value". On failure *first and *second are
    // left untouched, so a caller must not read them after -1.
    if (n != 2) {
        if (n < 2)
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", n);
        else
            PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 2)");
        return -1;
    }
    *first = Py_NewRef(PySequence_Fast_GET_ITEM(seq.get(), 0));
    *second = Py_NewRef(PySequence_Fast_GET_ITEM(seq.get(), 1));
    return 0;
}

// The second attribute is looked up only when the first was found, so no call runs with an error
// pending. Either failure leaves y null, which is why y alone decides the result.
static int GetAttrPair(PyObject *o, const char *a, const char *b, PyRtRef &x, PyRtRef &y) {
    x.reset(PyObject_GetAttrString(o, a));
    y.reset(x ? PyObject_GetAttrString(o, b) : nullptr);
    return y ? 0 : -1;
}

PyObject *CreateSyntaxErrorImpl(PyObject *msg, PyObject *logical, PyObject *context,
                                PyObject *pos_info_in_tok) {
    PyRtRef count(PyObject_GetAttrString(logical, "fTokenCount"));
    if (!count) return nullptr;
    int empty = PyObject_RichCompareBool(count.get(), PyRtRef(PyLong_FromLong(0)).get(), Py_EQ);
    if (empty < 0) return nullptr;
    PyRtRef row, col;
    if (empty) {
        row.reset(PyLong_FromLong(0));
        col.reset(PyLong_FromLong(0));
        if (!col) return nullptr;
    } else if (PyTuple_Check(context)) {
        PyObject *r, *c;
        if (Unpack2(context, &r, &c) < 0) return nullptr;
        row.reset(r);
        col.reset(c);
    } else {
        PyRtRef toks, positions;
        if (GetAttrPair(logical, "fToks", "fPositions", toks, positions) < 0) return nullptr;
        // An index below fTokenCount names a token. One at or past the count means the end of the
        // statement.
        int inside = PyObject_RichCompareBool(context, count.get(), Py_LT);
        if (inside < 0) return nullptr;
        PyObject *r, *c;
        if (inside) {
            PyRtRef pos(PyObject_GetItem(positions.get(), context));
            if (!pos || Unpack2(pos.get(), &r, &c) < 0) return nullptr;
            row.reset(r);
            col.reset(c);
            // Here pos_info_in_tok moves the place from the token's start to a spot inside it. For
            // a token at (1, 4), lineno 0 with utf8_col 3 gives (1, 7). With lineno 2 it gives (3,
            // 3), because a later line of the token starts at column 0 and the token's own column
            // no longer counts.
            if (pos_info_in_tok != Py_None) {
                PyRtRef lineno, utf8_col;
                if (GetAttrPair(pos_info_in_tok, "lineno", "utf8_col", lineno, utf8_col) < 0)
                    return nullptr;
                int same_line = PyObject_RichCompareBool(lineno.get(),
                                                         PyRtRef(PyLong_FromLong(0)).get(), Py_EQ);
                if (same_line < 0) return nullptr;
                if (same_line) {
                    col.reset(PyNumber_Add(col.get(), utf8_col.get()));
                } else {
                    row.reset(PyNumber_Add(row.get(), lineno.get()));
                    col.reset(utf8_col.release());
                }
                // One test covers both branches: a failed addition leaves row or col null with the
                // error set.
                if (!row || !col) return nullptr;
            }
        } else {
            // Past the end, the place is just after the last token: its start column plus its
            // length in UTF-8 bytes. A last token "foo" at (0, 4) gives column 7, reported as
            // offset 8.
            PyRtRef last_i(PyLong_FromLong(-1));
            PyRtRef pos(last_i ? PyObject_GetItem(positions.get(), last_i.get()) : nullptr);
            PyRtRef tok(pos ? PyObject_GetItem(toks.get(), last_i.get()) : nullptr);
            if (!tok || Unpack2(pos.get(), &r, &c) < 0) return nullptr;
            row.reset(r);
            col.reset(c);
            Py_ssize_t len = duvadera::utf8text::Utf8Len(tok.get(), nullptr);
            if (len < 0) return nullptr;
            PyRtRef n(PyLong_FromSsize_t(len));
            col.reset(n ? PyNumber_Add(col.get(), n.get()) : nullptr);
            if (!col) return nullptr;
        }
    }
    PyRtRef text_from_tokens(nullptr);
    {
        // The lookup happens at call time, so the module's current logicalinspect and its current
        // TextFromTokens are used. The dictionary returns a borrowed reference and sets no error
        // for a missing key, hence the NameError set by hand.
        PyObject *mod = PyDict_GetItemString(PyModule_GetDict(gModule), "logicalinspect");
        if (!mod) {
            PyErr_SetString(PyExc_NameError, "name 'logicalinspect' is not defined");
            return nullptr;
        }
        text_from_tokens.reset(PyObject_GetAttrString(mod, "TextFromTokens"));
    }
    // From here each step runs only if the one before it succeeded, so the first error survives
    // and the single test of details catches them all.
    PyRtRef text(text_from_tokens ? PyObject_CallOneArg(text_from_tokens.get(), logical) : nullptr);
    PyRtRef one(text ? PyLong_FromLong(1) : nullptr);
    PyRtRef line(one ? PyNumber_Add(row.get(), one.get()) : nullptr);
    PyRtRef offset(line ? PyNumber_Add(col.get(), one.get()) : nullptr);
    // This is the (filename, line, offset, text) tuple that SyntaxError takes as its second
    // argument. The "O" items get references of their own.
    PyRtRef details(offset
                        ? Py_BuildValue("(sOOO)", "<string>", line.get(), offset.get(), text.get())
                        : nullptr);
    if (!details) return nullptr;
    // The exception is returned without being set as the current error; a caller that wants it
    // raised must do so, as RaiseWalkSyntaxError does.
    return PyObject_CallFunctionObjArgs(PyExc_SyntaxError, msg, details.get(), nullptr);
}

static PyObject *py_CreateSyntaxError(PyObject *, PyObject *const *argv) {
    return CreateSyntaxErrorImpl(argv[0], argv[1], argv[2], argv[3] ? argv[3] : Py_None);
}

PyRtFunctionDef kSyntaxErrorFunctions[] = {
    PYRT_FUNC("CreateSyntaxError", "msg, logical, context, pos_info_in_tok=None",
              py_CreateSyntaxError,
              "CreateSyntaxError(msg, logical, context, pos_info_in_tok=None)\n\nThe SyntaxError "
              "of a place in a logical statement (returned, not raised)."),
    PYRT_FUNC_END};

}  // namespace duvadera::treeinspect::impl
