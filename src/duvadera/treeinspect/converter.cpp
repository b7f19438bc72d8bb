// The node-to-text converter: canonical UTF-8 texts of expression subtrees,
// as info bytes store them and compare them bytewise. The interface
// CNodeToTextConverter, its one implementation, and DropSimpleParens.
#include "duvadera/symboldata.h"
#include "duvadera/treeinspect/internal.h"
#include "duvadera/utf8text.h"

#include <string>

namespace duvadera::treeinspect::impl {

using Impl = CNodeToTextConverterImpl;

static bool TextIs(PyObject *text, const char *ascii) {
    return PyUnicode_Check(text) && PyUnicode_CompareWithASCIIString(text, ascii) == 0;
}

static PyObject *Utf8(PyObject *text) {
    static const duvadera::utf8text::OptRange kWhole = {0, 0, 0};
    return duvadera::utf8text::AsUtf8(text, &kWhole);
}

// ---------------------------------------------------------------------------
// DropSimpleParens

PyObject *DropSimpleParensImpl(PyObject *node) {
    PyRtRef cur(Py_NewRef(node));
    while (IsA(cur.get(), CAtom_T)) {
        CNode *atom = AsNode(cur.get());
        Py_ssize_t n = atom->vtab->GetChildCount(atom, 0);
        if (n == -1 && PyErr_Occurred()) return nullptr;
        if (n != 3) break;
        PyRtRef open(atom->vtab->GetChildText(atom, 0, 0));
        if (!open) return nullptr;
        if (!TextIs(open.get(), "(")) break;
        PyRtRef inner(atom->vtab->GetChild(atom, 1, 0));
        if (!inner) return nullptr;
        if (IsA(inner.get(), CTestListStarExpr_T) || IsA(inner.get(), CCompForNode_T)) break;
        cur.reset(inner.release());
    }
    return cur.release();
}

static PyObject *py_DropSimpleParens(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], CNode_T, true, "node", false)) return nullptr;
    return DropSimpleParensImpl(argv[0]);
}

// ---------------------------------------------------------------------------
// The interface

static PyObject *py_InterfaceTextForNode(PyObject *self, PyObject *const *argv);

static PyObject *Interface_TextForNode(CNodeToTextConverter *self, PyObject *node,
                                       int dotted_name_only, int discard_simple_parens,
                                       int literal_only, int skip_dispatch) {
    if (!skip_dispatch) {
        PyTypeObject *tp = Py_TYPE(AsObj(self));
        if ((tp->tp_flags & Py_TPFLAGS_HEAPTYPE) || tp->tp_dictoffset) {
            PyObject *ov;
            if (PyRt_FindOverrideSlow(AsObj(self), PYRT_NAME("TextForNode"),
                                      reinterpret_cast<const void *>(py_InterfaceTextForNode),
                                      &ov) < 0)
                return nullptr;
            if (ov) {
                PyRtRef hold(ov);
                PyObject *args[4] = {node, dotted_name_only ? Py_True : Py_False,
                                     discard_simple_parens ? Py_True : Py_False,
                                     literal_only ? Py_True : Py_False};
                return PyObject_Vectorcall(ov, args, 4, nullptr);
            }
        }
    }
    Py_RETURN_NONE;
}

// Flags of a Python call: `argv[first..first+count)`, each by its truth
// value, `defaults` for those not given.
static int Flags(PyObject *const *argv, int count, const int *defaults, int *out) {
    for (int i = 0; i < count; ++i) {
        out[i] = defaults[i];
        if (argv[i] && PyRt_AsTruth(argv[i], &out[i]) < 0) return -1;
    }
    return 0;
}

static PyObject *py_InterfaceTextForNode(PyObject *self, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], CNode_T, true, "node", false)) return nullptr;
    static const int kDefaults[3] = {0, 1, 0};
    int f[3];
    if (Flags(argv + 1, 3, kDefaults, f) < 0) return nullptr;
    auto *conv = reinterpret_cast<CNodeToTextConverter *>(self);
    return conv->vtab->TextForNode(conv, argv[0], f[0], f[1], f[2], 1);
}

static const CNodeToTextConverter_Table kInterfaceTable = {Interface_TextForNode};

static PyRtFunctionDef kInterfaceMethods[] = {
    PYRT_FUNC("TextForNode",
              "node, dotted_name_only=False, discard_simple_parens=True, literal_only=False",
              py_InterfaceTextForNode,
              "TextForNode(node, dotted_name_only=False, discard_simple_parens=True, "
              "literal_only=False)\n\nThe canonical text of an expression; None here."),
    PYRT_FUNC_END};

PyTypeObject CNodeToTextConverter_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
PyTypeObject *CNodeToTextConverter_T = &CNodeToTextConverter_TypeObj;
PyRtClassDef kCNodeToTextConverterClass = {
    .name = "CNodeToTextConverter",
    .size = sizeof(CNodeToTextConverter),
    .doc = "The node-to-text converter interface.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(CNodeToTextConverter, vtab),
    .table = &kInterfaceTable,
    .table_desc = &CNodeToTextConverter_Table_desc,
    .methods = kInterfaceMethods,
    .reconstructor = "_ReconstructCNodeToTextConverter",
    .slots = PYRT_CLASS_SLOTS(kCNodeToTextConverterClass),
};

// ---------------------------------------------------------------------------
// The implementation

static const CNodeToTextConverterImpl_Table *ImplTable(Impl *self) {
    return reinterpret_cast<const CNodeToTextConverterImpl_Table *>(self->base.vtab);
}

static PyObject *Impl_TextForStringLiteral(Impl *self, CNode *node) {
    const CStringLiteral_Table *strings = TableOf<CStringLiteral_Table>(node);
    if (self->_fIncludeStringContents) {
        PyObject *text = node->fText;
        if (!PyUnicode_Check(text)) return RaiseNoneLen();
        bool simple = true;
        for (Py_ssize_t i = 0; simple && i < PyUnicode_GET_LENGTH(text); ++i) {
            Py_UCS4 c = PyUnicode_READ_CHAR(text, i);
            simple = Py_UNICODE_ISALNUM(c) || c == ' ' || c == '"' || c == '\'' || c == ',' ||
                     c == '.' || c == '_';
        }
        if (simple) {
            PyRtRef hold(Py_NewRef(text));
            return duvadera::symboldata::EncodeStringLiteral(text);
        }
        int is_bytes = strings->IsBytes(node, 0);
        if (is_bytes < 0) return nullptr;
        if (is_bytes) return PyBytes_FromString("b''");
    }
    int is_unicode = strings->IsUnicode(node, 0);
    if (is_unicode < 0) return nullptr;
    return PyBytes_FromString(is_unicode ? "u''" : "''");
}

// Calls trailer.<name>() by its Python name; a CTrailer itself (no
// subclass, no instance dictionary) has no other method of that name.
static PyObject *CallTrailer(PyObject *trailer, PyObject *name, PyObject *(*native)(CNode *)) {
    if (Py_IS_TYPE(trailer, CTrailer_T)) return native(AsNode(trailer));
    return name ? PyObject_CallMethodNoArgs(trailer, name) : nullptr;
}

// The text of a call's arguments or a subscript, appended to `out`.
static int AppendNested(Impl *self, PyObject *trailer, int dotted_name_only, std::string *out) {
    PyRtRef nested(CallTrailer(trailer, PYRT_NAME("GetNestedNode"), TrailerNestedNode));
    if (!nested) return -1;
    if (nested.get() == Py_None) return 0;
    if (!IsNode(nested.get())) return PyRt_RaiseCannotConvert(nested.get(), CNode_T);
    PyRtRef text(ImplTable(self)->TextForNode(self, nested.get(), dotted_name_only, 1, 0, 0));
    if (!text) return -1;
    if (text.get() != Py_None)
        out->append(PyBytes_AS_STRING(text.get()), PyBytes_GET_SIZE(text.get()));
    return 0;
}

// Appends the UTF-8 of a str.
static int AppendUtf8(PyObject *text, std::string *out) {
    if (PyUnicode_CheckExact(text)) {
        Py_ssize_t n;
        const char *p = PyUnicode_AsUTF8AndSize(text, &n);
        if (!p) return -1;
        out->append(p, static_cast<size_t>(n));
        return 0;
    }
    PyRtRef bytes(Utf8(text));
    if (!bytes) return -1;
    out->append(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()));
    return 0;
}

// The atom and the trailers list[first:] (the list may be a node's own
// child list: it is re-measured at every step).
static PyObject *AtomPlusTrailers(Impl *self, PyObject *atom, PyObject *list, Py_ssize_t first,
                                  int dotted_name_only, int discard_simple_parens,
                                  int literal_only) {
    PyRtRef hold(Py_NewRef(list));
    if (PyList_GET_SIZE(list) > first) discard_simple_parens = 0;
    PyRtRef text(ImplTable(self)->TextForNode(self, atom, dotted_name_only, discard_simple_parens,
                                              literal_only, 0));
    if (!text || text.get() == Py_None || PyList_GET_SIZE(list) <= first) return text.release();
    std::string out(PyBytes_AS_STRING(text.get()), PyBytes_GET_SIZE(text.get()));
    for (Py_ssize_t i = first; i < PyList_GET_SIZE(list); ++i) {
        PyRtRef trailer(Py_NewRef(PyList_GET_ITEM(list, i)));
        if (!IsA(trailer.get(), CTrailer_T))
            return PyRt_RaiseCannotConvert(trailer.get(), CTrailer_T), nullptr;
        PyRtRef initial(
            CallTrailer(trailer.get(), PYRT_NAME("GetInitialToken"), TrailerInitialToken));
        if (!initial) return nullptr;
        bool dot = TextIs(initial.get(), ".");
        if (dotted_name_only && !dot) Py_RETURN_NONE;
        if (dot) {
            if (literal_only) Py_RETURN_NONE;
            PyRtRef name(CallTrailer(trailer.get(), PYRT_NAME("GetDotName"), TrailerDotName));
            if (!name) return nullptr;
            if (name.get() != Py_None) {
                out += '.';
                if (AppendUtf8(name.get(), &out) < 0) return nullptr;
            }
        } else if (TextIs(initial.get(), "(")) {
            out += '(';
            if (self->_fIncludeArgText && AppendNested(self, trailer.get(), literal_only, &out) < 0)
                return nullptr;
            out += ')';
        } else if (TextIs(initial.get(), "[")) {
            out += '[';
            if (self->_fIncludeBracketText &&
                AppendNested(self, trailer.get(), literal_only, &out) < 0)
                return nullptr;
            out += ']';
        } else {
            PyErr_SetString(PyExc_ValueError, "Bad trailer node");
            return nullptr;
        }
    }
    return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

static PyObject *Impl_TextForAtomPlusTrailers(Impl *self, PyObject *atom, PyObject *trailers,
                                              int dotted_name_only, int discard_simple_parens,
                                              int literal_only) {
    if (trailers == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
        return nullptr;
    }
    if (!PyList_Check(trailers)) return PyRt_RaiseExpected("list", trailers), nullptr;
    return AtomPlusTrailers(self, atom, trailers, 0, dotted_name_only, discard_simple_parens,
                            literal_only);
}

// An atom expression of the class itself (whose GetAtom and GetTrailers no
// subclass redefines): its trailers are read in place, with no list made.
static PyObject *ExactAtomExprText(Impl *self, CNode *node, int dotted_name_only,
                                   int discard_simple_parens, int literal_only) {
    if (node->fChildren == Py_None) {
        PyRtRef empty(PyList_New(0));
        if (!empty) return nullptr;
        return AtomPlusTrailers(self, Py_None, empty.get(), 0, dotted_name_only,
                                discard_simple_parens, literal_only);
    }
    PyRtRef prefix(TableOf<CAtomExpr_Table>(node)->GetPrefix(node, 0));
    if (!prefix) return nullptr;
    Py_ssize_t index = prefix.get() == Py_None ? 0 : 1;
    PyRtRef atom(ChildAt(node, index));
    if (!atom) return nullptr;
    if (atom.get() != Py_None && !IsNode(atom.get()))
        return PyRt_RaiseCannotConvert(atom.get(), CNode_T), nullptr;
    return AtomPlusTrailers(self, atom.get(), node->fChildren, index + 1, dotted_name_only,
                            discard_simple_parens, literal_only);
}

// The leaf rules.
static PyObject *LeafText(Impl *self, CNode *node, int dotted_name_only, int literal_only) {
    bool is_name = IsA(AsObj(node), CNameLiteral_T);
    if (dotted_name_only && !is_name) Py_RETURN_NONE;
    if (literal_only && is_name) {
        int named = PySet_Contains(gNamedLiterals, node->fText);
        if (named <= 0) return named < 0 ? nullptr : Py_NewRef(Py_None);
    }
    if (IsA(AsObj(node), CStringLiteral_T))
        return ImplTable(self)->_TextForStringLiteral(self, node);
    return Utf8(node->fText);
}

// An atom's own forms; Py_NotImplemented (borrowed) when the general inner
// rule applies.
static PyObject *AtomText(Impl *self, CNode *node) {
    PyRtRef bracket(
        TableOf<CAtom_Table>(node)->GetInitialBracket(reinterpret_cast<CAtom *>(node), 0));
    if (!bracket) return nullptr;
    if (!self->_fIncludeBracketText) {
        if (TextIs(bracket.get(), "{")) return PyBytes_FromString("{}");
        if (TextIs(bracket.get(), "[")) return PyBytes_FromString("[]");
    }
    PyObject *kids = node->fChildren;
    if (kids == Py_None) return RaiseNoneSubscript();
    bool all_strings = true;
    for (Py_ssize_t i = 0; all_strings && i < PyList_GET_SIZE(kids); ++i)
        all_strings = IsA(PyList_GET_ITEM(kids, i), CStringLiteral_T);
    if (all_strings) {
        PyRtRef hold(Py_NewRef(kids));
        PyRtRef first;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(kids); ++i) {
            PyObject *text =
                ImplTable(self)->_TextForStringLiteral(self, AsNode(PyList_GET_ITEM(kids, i)));
            if (!text) return nullptr;
            if (i == 0)
                first.reset(text);
            else
                Py_DECREF(text);
        }
        return first ? first.release() : Py_NewRef(Py_None);
    }
    if (TextIs(bracket.get(), "(") && self->_fIncludeBracketText) {
        Py_ssize_t n = node->vtab->GetChildCount(node, 0);
        if (n == -1 && PyErr_Occurred()) return nullptr;
        if (n == 2) {
            PyRtRef close(node->vtab->GetChildText(node, 1, 0));
            if (!close) return nullptr;
            if (TextIs(close.get(), ")")) return PyBytes_FromString("( )");
        }
    }
    return Py_NotImplemented;
}

static PyObject *Impl_TextForNodeFull(Impl *self, PyObject *node_obj, int dotted_name_only,
                                      int discard_simple_parens, int literal_only,
                                      int add_parens_if_operator) {
    PyRtRecursionGuard guard(" while converting a node to text");
    if (!guard.ok()) return nullptr;
    PyRtRef node_ref(discard_simple_parens ? DropSimpleParensImpl(node_obj) : Py_NewRef(node_obj));
    if (!node_ref) return nullptr;
    if (node_ref.get() == Py_None) return RaiseNoneAttribute("fText");
    CNode *node = AsNode(node_ref.get());
    if (node->fText != Py_None) return LeafText(self, node, dotted_name_only, literal_only);

    if (Py_IS_TYPE(AsObj(node), CAtomExpr_T))
        return ExactAtomExprText(self, node, dotted_name_only, discard_simple_parens, literal_only);
    bool atom_expr = IsA(AsObj(node), CAtomExpr_T);
    if (atom_expr || IsA(AsObj(node), CPower_T)) {
        PyRtRef atom, trailers;
        if (atom_expr) {
            const CAtomExpr_Table *t = TableOf<CAtomExpr_Table>(node);
            atom.reset(t->GetAtom(node, 0));
            if (atom) trailers.reset(t->GetTrailers(node, 0));
        } else {
            const CPower_Table *t = TableOf<CPower_Table>(node);
            atom.reset(t->GetAtom(node));
            if (atom) trailers.reset(t->GetTrailers(node));
        }
        if (!trailers) return nullptr;
        if (atom.get() != Py_None && !IsNode(atom.get()))
            return PyRt_RaiseCannotConvert(atom.get(), CNode_T), nullptr;
        return ImplTable(self)->TextForAtomPlusTrailers(self, atom.get(), trailers.get(),
                                                        dotted_name_only, discard_simple_parens,
                                                        literal_only);
    }
    if (dotted_name_only) Py_RETURN_NONE;
    if (IsA(AsObj(node), CAtom_T)) {
        PyObject *text = AtomText(self, node);
        if (text != Py_NotImplemented) return text;
    }
    if (!self->_fIncludeBracketText) Py_RETURN_NONE;
    if (node->fChildren == Py_None) return RaiseNoneSubscript();
    PyRtRef kids(Py_NewRef(node->fChildren));
    Py_ssize_t n = PyList_GET_SIZE(kids.get());
    PyRtRef texts(PyList_New(0));
    if (!texts) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(kids.get()); ++i) {
        PyObject *child = PyList_GET_ITEM(kids.get(), i);
        if (child != Py_None && !IsNode(child))
            return PyRt_RaiseCannotConvert(child, CNode_T), nullptr;
        PyRtRef hold(Py_NewRef(child));
        // A plain leaf joins as its own text (JoinTokens takes str as UTF-8).
        CNode *kid = AsNode(child);
        if (child != Py_None && PyUnicode_CheckExact(kid->fText) && !IsA(child, CStringLiteral_T)) {
            if (literal_only && IsA(child, CNameLiteral_T)) {
                int named = PySet_Contains(gNamedLiterals, kid->fText);
                if (named <= 0) return named < 0 ? nullptr : Py_NewRef(Py_None);
            }
            if (PyList_Append(texts.get(), kid->fText) < 0) return nullptr;
            continue;
        }
        PyRtRef text(ImplTable(self)->TextForNode(self, child, 0, 0, literal_only, 0));
        if (!text) return nullptr;
        if (text.get() == Py_None) Py_RETURN_NONE;
        if (PyList_Append(texts.get(), text.get()) < 0) return nullptr;
    }
    PyRtRef joined(PyObject_CallOneArg(gJoinTokens, texts.get()));
    if (!joined || !add_parens_if_operator || n == 1) return joined.release();
    if (!PyBytes_Check(joined.get())) return PyRt_RaiseExpected("bytes", joined.get()), nullptr;
    std::string out = "(";
    out.append(PyBytes_AS_STRING(joined.get()), PyBytes_GET_SIZE(joined.get()));
    out += ')';
    return PyBytes_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

// Slot 0: the interface's entry, without the parenthesis flag.
static PyObject *Impl_TextForNode0(CNodeToTextConverter *conv, PyObject *node, int dotted_name_only,
                                   int discard_simple_parens, int literal_only, int) {
    Impl *self = reinterpret_cast<Impl *>(conv);
    return ImplTable(self)->TextForNode(self, node, dotted_name_only, discard_simple_parens,
                                        literal_only, 0);
}

static PyObject *py_ImplTextForNode(PyObject *self, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], CNode_T, true, "node", false)) return nullptr;
    static const int kDefaults[4] = {0, 1, 0, 0};
    int f[4];
    if (Flags(argv + 1, 4, kDefaults, f) < 0) return nullptr;
    Impl *conv = reinterpret_cast<Impl *>(self);
    return ImplTable(conv)->TextForNode(conv, argv[0], f[0], f[1], f[2], f[3]);
}

static int Impl_Init(PyObject *self, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 0, "include_bracket_text", "include_string_contents",
                 "include_arg_text");
    PyObject *a[3];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    static const int kDefaults[3] = {0, 0, 0};
    int f[3];
    if (Flags(a, 3, kDefaults, f) < 0) return -1;
    Impl *conv = reinterpret_cast<Impl *>(self);
    conv->_fIncludeBracketText = f[0];
    conv->_fIncludeStringContents = f[1];
    conv->_fIncludeArgText = f[2];
    return 0;
}

static const CNodeToTextConverterImpl_Table kImplTable = {{Impl_TextForNode0},
                                                          Impl_TextForNodeFull,
                                                          Impl_TextForStringLiteral,
                                                          Impl_TextForAtomPlusTrailers};

static PyRtFunctionDef kImplMethods[] = {
    PYRT_FUNC("TextForNode",
              "node, dotted_name_only=False, discard_simple_parens=True, literal_only=False, "
              "add_parens_if_operator=False",
              py_ImplTextForNode,
              "TextForNode(node, dotted_name_only=False, discard_simple_parens=True, "
              "literal_only=False, add_parens_if_operator=False)\n\nThe canonical text of an "
              "expression as bytes, or None."),
    PYRT_FUNC_END};

static const PyRtField kImplFields[] = {
    PYRT_FIELD(Impl, _fIncludeBracketText, PYRT_F_BOOL, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(Impl, _fIncludeStringContents, PYRT_F_BOOL, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(Impl, _fIncludeArgText, PYRT_F_BOOL, PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELDS_END};

PyTypeObject CNodeToTextConverterImpl_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
PyTypeObject *CNodeToTextConverterImpl_T = &CNodeToTextConverterImpl_TypeObj;
PyRtClassDef kCNodeToTextConverterImplClass = {
    .name = "CNodeToTextConverterImpl",
    .size = sizeof(Impl),
    .doc =
        "CNodeToTextConverterImpl(include_bracket_text=False, include_string_contents=False, "
        "include_arg_text=False)\n\nThe node-to-text converter.",
    .base = &CNodeToTextConverter_T,
    .base_def = &kCNodeToTextConverterClass,
    .vtab_offset = offsetof(CNodeToTextConverter, vtab),
    .table = &kImplTable,
    .table_desc = &CNodeToTextConverterImpl_Table_desc,
    .fields = kImplFields,
    .methods = kImplMethods,
    .reconstructor = "_ReconstructCNodeToTextConverterImpl",
    .slots = PYRT_CLASS_SLOTS(kCNodeToTextConverterImplClass),
};

void PrepareConverterClasses() {
    CNodeToTextConverterImpl_TypeObj.tp_init = Impl_Init;
}

PyRtFunctionDef kConverterFunctions[] = {
    PYRT_FUNC("DropSimpleParens", "node", py_DropSimpleParens,
              "DropSimpleParens(node)\n\nThe node without parentheses around a single "
              "expression."),
    PYRT_FUNC_END};

}  // namespace duvadera::treeinspect::impl
