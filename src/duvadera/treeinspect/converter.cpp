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
    while (KindOf(cur.get()) & kKindAtom) {
        CNode *atom = AsNode(cur.get());
        Py_ssize_t n = atom->vtab->GetChildCount(atom, 0);
        if (n == -1 && PyErr_Occurred()) return nullptr;
        if (n != 3) break;
        PyRtRef open(atom->vtab->GetChildText(atom, 0, 0));
        if (!open) return nullptr;
        if (!TextIs(open.get(), "(")) break;
        PyRtRef inner(atom->vtab->GetChild(atom, 1, 0));
        if (!inner) return nullptr;
        if (KindOf(inner.get()) & kKindTupleOrCompFor) break;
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
// The implementation. One walk writes a whole text into one buffer: each
// step appends its node's text and answers 1, or answers 0 for None (its
// caller drops whatever it wrote) or -1 with an exception set. Only the
// final text becomes a Python object.

static const CNodeToTextConverterImpl_Table *ImplTable(Impl *self) {
    return reinterpret_cast<const CNodeToTextConverterImpl_Table *>(self->base.vtab);
}

// Grows a block that starts in inline storage to hold `need` elements of
// `size` bytes (capacity doubles); false with MemoryError.
static bool GrowBlock(void **data, void *inline_data, Py_ssize_t *capacity, Py_ssize_t need,
                      size_t size) {
    Py_ssize_t cap = *capacity;
    while (cap < need) cap *= 2;
    void *grown = *data == inline_data ? PyMem_Malloc(static_cast<size_t>(cap) * size)
                                       : PyMem_Realloc(*data, static_cast<size_t>(cap) * size);
    if (!grown) return PyErr_NoMemory(), false;
    if (*data == inline_data) memcpy(grown, inline_data, static_cast<size_t>(*capacity) * size);
    *data = grown;
    *capacity = cap;
    return true;
}

// Copies n bytes; most texts here are a few bytes long, which two
// overlapping fixed-size moves copy without a call.
static inline void CopyBytes(char *to, const char *from, Py_ssize_t n) {
    if (n >= 8 && n <= 16) {
        memcpy(to, from, 8);
        memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        memcpy(to, from, 4);
        memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0 && n < 4) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    } else if (n > 16) {
        memcpy(to, from, static_cast<size_t>(n));
    }
}

namespace {

// The text so far, and the token ends of the joins in progress (each join
// owns the ends above the count it found).
class TextWalk {
  public:
    explicit TextWalk(Impl *conv) : self(conv) {}
    ~TextWalk() {
        if (bytes_ != inline_bytes_) PyMem_Free(bytes_);
        if (ends_ != inline_ends_) PyMem_Free(ends_);
    }
    TextWalk(const TextWalk &) = delete;
    TextWalk &operator=(const TextWalk &) = delete;

    Impl *const self;

    char *Bytes() { return bytes_; }
    Py_ssize_t Size() const { return size_; }
    void Truncate(Py_ssize_t n) { size_ = n; }
    // Room for `extra` more bytes past the end; false with MemoryError.
    bool Reserve(Py_ssize_t extra) {
        if (size_ + extra <= bytes_cap_) return true;
        void *data = bytes_;
        bool ok = GrowBlock(&data, inline_bytes_, &bytes_cap_, size_ + extra, 1);
        bytes_ = static_cast<char *>(data);
        return ok;
    }
    bool Append(const char *p, Py_ssize_t n) {
        if (!Reserve(n)) return false;
        CopyBytes(bytes_ + size_, p, n);
        size_ += n;
        return true;
    }
    bool Put(char c) { return Append(&c, 1); }

    const Py_ssize_t *Ends() const { return ends_; }
    Py_ssize_t EndCount() const { return end_count_; }
    void DropEnds(Py_ssize_t n) { end_count_ = n; }
    bool PushEnd(Py_ssize_t end) {
        if (end_count_ == ends_cap_) {
            void *data = ends_;
            bool ok =
                GrowBlock(&data, inline_ends_, &ends_cap_, end_count_ + 1, sizeof(Py_ssize_t));
            ends_ = static_cast<Py_ssize_t *>(data);
            if (!ok) return false;
        }
        ends_[end_count_++] = end;
        return true;
    }

  private:
    char inline_bytes_[256];
    char *bytes_ = inline_bytes_;
    Py_ssize_t size_ = 0;
    Py_ssize_t bytes_cap_ = sizeof(inline_bytes_);
    Py_ssize_t inline_ends_[32];
    Py_ssize_t *ends_ = inline_ends_;
    Py_ssize_t end_count_ = 0;
    Py_ssize_t ends_cap_ = 32;
};

}  // namespace

// The UTF-8 of an exact str (an ASCII one is its own), or null.
static const char *StrUtf8(PyObject *text, Py_ssize_t *n) {
    if (PyUnicode_IS_COMPACT_ASCII(text)) {
        *n = PyUnicode_GET_LENGTH(text);
        return static_cast<const char *>(PyUnicode_DATA(text));
    }
    return PyUnicode_AsUTF8AndSize(text, n);
}

// The walk reads a node, then its child list, then each child and its text:
// each load waits for the one before. Asking early for the objects a later
// step reads lets those waits overlap.
static inline void Prefetch(const void *p) {
    __builtin_prefetch(p, 0, 3);
}
static void PrefetchItems(PyObject *list, Py_ssize_t first) {
    PyObject **items = reinterpret_cast<PyListObject *>(list)->ob_item;
    for (Py_ssize_t i = first; i < PyList_GET_SIZE(list); ++i) Prefetch(items[i]);
}

// Appends a slot's bytes answer (new reference or null): 1, 0 for None, -1.
static int AppendResult(TextWalk *w, PyObject *result) {
    if (!result) return -1;
    PyRtRef hold(result);
    if (result == Py_None) return 0;
    if (!PyBytes_Check(result)) return PyRt_RaiseExpected("bytes", result), -1;
    return w->Append(PyBytes_AS_STRING(result), PyBytes_GET_SIZE(result)) ? 1 : -1;
}

static int AppendUtf8Slow(TextWalk *w, PyObject *text) {
    if (PyUnicode_CheckExact(text)) {
        Py_ssize_t n;
        const char *p = StrUtf8(text, &n);
        if (!p) return -1;
        return w->Append(p, n) ? 1 : -1;
    }
    return AppendResult(w, Utf8(text));
}
// Appends the UTF-8 of a str (a leaf's or dot name's text): 1, 0, -1.
static inline int AppendUtf8(TextWalk *w, PyObject *text) {
    if (PyUnicode_CheckExact(text) && PyUnicode_IS_COMPACT_ASCII(text))
        return w->Append(static_cast<const char *>(PyUnicode_DATA(text)),
                         PyUnicode_GET_LENGTH(text))
                   ? 1
                   : -1;
    return AppendUtf8Slow(w, text);
}

// Whether a token text is the one ASCII character `c`.
static bool TextIsChar(PyObject *text, char c) {
    if (PyUnicode_CheckExact(text) && PyUnicode_IS_READY(text))
        return PyUnicode_GET_LENGTH(text) == 1 && PyUnicode_READ_CHAR(text, 0) == Py_UCS4(c);
    const char ascii[2] = {c, '\0'};
    return TextIs(text, ascii);
}

// A trailer's initial token as one of '.', '(' and '[', or 0 for any other.
static char TrailerChar(PyObject *text) {
    if (PyUnicode_CheckExact(text) && PyUnicode_IS_COMPACT_ASCII(text)) {
        if (PyUnicode_GET_LENGTH(text) != 1) return 0;
        char c = static_cast<const char *>(PyUnicode_DATA(text))[0];
        return c == '.' || c == '(' || c == '[' ? c : 0;
    }
    for (char c : {'.', '(', '['})
        if (TextIsChar(text, c)) return c;
    return 0;
}

static int NodeText(TextWalk *w, PyObject *node, int dotted_name_only, int discard_simple_parens,
                    int literal_only, int add_parens_if_operator);

// Whether every character of a string token is alphanumeric (letter, digit
// or numeric) or one of ' "\',._': such a token is written out in full.
static bool IsSimpleStringChar(Py_UCS4 c) {
    return Py_UNICODE_ISALNUM(c) || c == ' ' || c == '"' || c == '\'' || c == ',' || c == '.' ||
           c == '_';
}
static bool IsSimpleString(PyObject *text) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    if (PyUnicode_IS_COMPACT_ASCII(text)) {
        static const auto kAscii = [] {
            struct {
                bool simple[128];
            } t{};
            for (int c = 0; c < 128; ++c)
                t.simple[c] = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                              (c >= 'a' && c <= 'z') || c == ' ' || c == '"' || c == '\'' ||
                              c == ',' || c == '.' || c == '_';
            return t;
        }();
        const auto *p = static_cast<const unsigned char *>(PyUnicode_DATA(text));
        for (Py_ssize_t i = 0; i < n; ++i)
            if (!kAscii.simple[p[i]]) return false;
        return true;
    }
    for (Py_ssize_t i = 0; i < n; ++i)
        if (!IsSimpleStringChar(PyUnicode_READ_CHAR(text, i))) return false;
    return true;
}

// A string literal's text, appended: 1 or -1.
static int StringText(TextWalk *w, CNode *node) {
    const CStringLiteral_Table *strings = TableOf<CStringLiteral_Table>(node);
    if (w->self->_fIncludeStringContents) {
        PyObject *text = node->fText;
        if (!PyUnicode_Check(text)) return RaiseNoneLen(), -1;
        if (IsSimpleString(text)) {
            // Neither ':' nor ';' is simple, so the encoded literal is the
            // token's own UTF-8.
            if (PyUnicode_CheckExact(text)) return AppendUtf8(w, text);
            PyRtRef hold(Py_NewRef(text));
            return AppendResult(w, duvadera::symboldata::EncodeStringLiteral(text));
        }
    }
    // Without its contents a literal still says which type it is: b'' is no
    // str ('' is, read as Python 3 reads it).
    int is_bytes = strings->IsBytes(node, 0);
    if (is_bytes < 0) return -1;
    if (is_bytes) return w->Append("b''", 3) ? 1 : -1;
    int is_unicode = strings->IsUnicode(node, 0);
    if (is_unicode < 0) return -1;
    return (is_unicode ? w->Append("u''", 3) : w->Append("''", 2)) ? 1 : -1;
}

static PyObject *Impl_TextForStringLiteral(Impl *self, CNode *node) {
    TextWalk w(self);
    if (StringText(&w, node) < 0) return nullptr;
    return PyBytes_FromStringAndSize(w.Bytes(), w.Size());
}

// A string literal through the converter's slot, whose own entry appends in
// place: 1 or -1.
static int StringLiteralText(TextWalk *w, CNode *node) {
    const CNodeToTextConverterImpl_Table *table = ImplTable(w->self);
    if (table->_TextForStringLiteral == Impl_TextForStringLiteral) return StringText(w, node);
    return AppendResult(w, table->_TextForStringLiteral(w->self, node));
}

// Calls trailer.<name>() by its Python name; a CTrailer itself (no
// subclass, no instance dictionary) has no other method of that name.
static PyObject *CallTrailer(PyObject *trailer, PyObject *name, PyObject *(*native)(CNode *)) {
    if (Py_IS_TYPE(trailer, CTrailer_T)) return native(AsNode(trailer));
    return name ? PyObject_CallMethodNoArgs(trailer, name) : nullptr;
}

// The text of a call's arguments or a subscript (`nested`, from the
// trailer's GetNestedNode), when there is one.
static int NestedText(TextWalk *w, PyObject *nested, int dotted_name_only) {
    if (nested == Py_None) return 1;
    if (!IsNode(nested)) return PyRt_RaiseCannotConvert(nested, CNode_T), -1;
    Py_ssize_t mark = w->Size();
    int r = NodeText(w, nested, dotted_name_only, 1, 0, 0);
    if (r == 0) w->Truncate(mark);
    return r < 0 ? -1 : 1;
}

// Writes the opening bracket of a call or subscript trailer whose initial
// token is `open` (as TrailerChar gives it); answers the closing one, or 0
// with an exception set.
// *include: whether the options ask for the text between.
static char OpenTrailer(TextWalk *w, char open, int *include) {
    if (open != '(' && open != '[') {
        PyErr_SetString(PyExc_ValueError, "Bad trailer node");
        return 0;
    }
    *include = open == '(' ? w->self->_fIncludeArgText : w->self->_fIncludeBracketText;
    if (!w->Put(open)) return 0;
    return open == '(' ? ')' : ']';
}

// A CTrailer itself, read in place: its first child holds the initial
// token; a dot name is the second, the nested node the middle of three.
// Answers as CallTrailer's three methods would.
static int ExactTrailerText(TextWalk *w, CNode *trailer, int dotted_name_only, int literal_only) {
    PyObject *kids = trailer->fChildren;
    Py_ssize_t n = kids == Py_None ? 0 : PyList_GET_SIZE(kids);
    if (n == 0) {
        PyErr_SetString(PyExc_ValueError, "Trailer node with no children");
        return -1;
    }
    PyRtRef hold(Py_NewRef(kids));
    PyObject *first = PyList_GET_ITEM(kids, 0);
    if (n >= 2) Prefetch(PyList_GET_ITEM(kids, 1));
    if (first == Py_None) return RaiseNoneAttribute("fText"), -1;
    if (!IsNode(first)) return PyRt_RaiseCannotConvert(first, CNode_T), -1;
    PyObject *initial = AsNode(first)->fText;
    char initial_char = TrailerChar(initial);
    bool dot = initial_char == '.';
    if (dotted_name_only && !dot) return 0;
    if (dot) {
        if (literal_only) return 0;
        if (n != 2) return 1;
        PyObject *name = PyList_GET_ITEM(kids, 1);
        if (name == Py_None) return 1;
        unsigned name_kind = KindOf(name);
        if (!(name_kind & kKindNode)) return PyRt_RaiseCannotConvert(name, CNode_T), -1;
        if (!(name_kind & kKindName)) return 1;
        PyRtRef text(Py_NewRef(AsNode(name)->fText));
        if (!w->Put('.')) return -1;
        return AppendUtf8(w, text.get());
    }
    int include;
    char close = OpenTrailer(w, initial_char, &include);
    if (!close) return -1;
    if (include && n == 3) {
        PyRtRef nested(Py_NewRef(PyList_GET_ITEM(kids, 1)));
        if (NestedText(w, nested.get(), literal_only) < 0) return -1;
    }
    return w->Put(close) ? 1 : -1;
}

// Any other trailer, through its Python methods.
static int TrailerText(TextWalk *w, PyObject *trailer, int dotted_name_only, int literal_only) {
    PyRtRef initial(CallTrailer(trailer, PYRT_NAME("GetInitialToken"), TrailerInitialToken));
    if (!initial) return -1;
    char initial_char = TrailerChar(initial.get());
    bool dot = initial_char == '.';
    if (dotted_name_only && !dot) return 0;
    if (dot) {
        if (literal_only) return 0;
        PyRtRef name(CallTrailer(trailer, PYRT_NAME("GetDotName"), TrailerDotName));
        if (!name) return -1;
        if (name.get() == Py_None) return 1;
        if (!w->Put('.')) return -1;
        return AppendUtf8(w, name.get());
    }
    int include;
    char close = OpenTrailer(w, initial_char, &include);
    if (!close) return -1;
    if (include) {
        PyRtRef nested(CallTrailer(trailer, PYRT_NAME("GetNestedNode"), TrailerNestedNode));
        if (!nested || NestedText(w, nested.get(), literal_only) < 0) return -1;
    }
    return w->Put(close) ? 1 : -1;
}

// The atom and the trailers list[first:] (the list may be a node's own
// child list: it is re-measured at every step).
static int AtomPlusTrailersText(TextWalk *w, PyObject *atom, PyObject *list, Py_ssize_t first,
                                int dotted_name_only, int discard_simple_parens, int literal_only) {
    PyRtRef hold(Py_NewRef(list));
    if (PyList_GET_SIZE(list) > first) discard_simple_parens = 0;
    PrefetchItems(list, first);
    int r = NodeText(w, atom, dotted_name_only, discard_simple_parens, literal_only, 0);
    for (Py_ssize_t i = first; r > 0 && i < PyList_GET_SIZE(list); ++i) {
        PyRtRef trailer(Py_NewRef(PyList_GET_ITEM(list, i)));
        if (i + 1 < PyList_GET_SIZE(list)) {
            PyObject *next = PyList_GET_ITEM(list, i + 1);
            if (Py_IS_TYPE(next, CTrailer_T)) Prefetch(AsNode(next)->fChildren);
        }
        if (Py_IS_TYPE(trailer.get(), CTrailer_T))
            r = ExactTrailerText(w, AsNode(trailer.get()), dotted_name_only, literal_only);
        else if (KindOf(trailer.get()) & kKindTrailer)
            r = TrailerText(w, trailer.get(), dotted_name_only, literal_only);
        else
            return PyRt_RaiseCannotConvert(trailer.get(), CTrailer_T), -1;
    }
    return r;
}

// An atom expression of the class itself (whose GetPrefix, GetAtom and
// GetTrailers no subclass redefines): its children are read in place.
static int ExactAtomExprText(TextWalk *w, CNode *node, int dotted_name_only,
                             int discard_simple_parens, int literal_only) {
    // No children: the atom is None.
    if (node->fChildren == Py_None)
        return NodeText(w, Py_None, dotted_name_only, discard_simple_parens, literal_only, 0);
    PyRtRef kids(Py_NewRef(node->fChildren));
    Py_ssize_t n = PyList_GET_SIZE(kids.get());
    Py_ssize_t index = 0;
    if (n >= 2) {
        PyObject *first = PyList_GET_ITEM(kids.get(), 0);
        if ((KindOf(first) & kKindKeyword) && TextIs(AsNode(first)->fText, "await") &&
            !(KindOf(PyList_GET_ITEM(kids.get(), 1)) & kKindTrailer))
            index = 1;
    }
    if (index >= n) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return -1;
    }
    PyObject *atom = PyList_GET_ITEM(kids.get(), index);
    if (atom != Py_None && !IsNode(atom)) return PyRt_RaiseCannotConvert(atom, CNode_T), -1;
    return AtomPlusTrailersText(w, atom, kids.get(), index + 1, dotted_name_only,
                                discard_simple_parens, literal_only);
}

// Whether a name leaf is None, True or False: 1, 0, -1.
static int IsNamedLiteral(CNode *leaf) {
    return PySet_Contains(gNamedLiterals, leaf->fText);
}

// The leaf rules.
static int LeafText(TextWalk *w, CNode *node, unsigned kind, int dotted_name_only,
                    int literal_only) {
    bool is_name = kind & kKindName;
    if (dotted_name_only && !is_name) return 0;
    if (literal_only && is_name) {
        int named = IsNamedLiteral(node);
        if (named <= 0) return named;
    }
    if (kind & kKindString) return StringLiteralText(w, node);
    return AppendUtf8(w, node->fText);
}

// An atom's own forms; 2 when the general inner rule applies.
static int AtomText(TextWalk *w, CNode *node) {
    Impl *self = w->self;
    PyRtRef bracket(
        TableOf<CAtom_Table>(node)->GetInitialBracket(reinterpret_cast<CAtom *>(node), 0));
    if (!bracket) return -1;
    if (!self->_fIncludeBracketText) {
        if (TextIs(bracket.get(), "{")) return w->Append("{}", 2) ? 1 : -1;
        if (TextIs(bracket.get(), "[")) return w->Append("[]", 2) ? 1 : -1;
    }
    PyObject *kids = node->fChildren;
    if (kids == Py_None) return RaiseNoneSubscript(), -1;
    bool all_strings = true;
    for (Py_ssize_t i = 0; all_strings && i < PyList_GET_SIZE(kids); ++i)
        all_strings = KindOf(PyList_GET_ITEM(kids, i)) & kKindString;
    if (all_strings) {
        // A run of strings reads as its first; every one is still converted.
        // The run is the one checked above: an override may change the list.
        PyRtRef run(PyList_GetSlice(kids, 0, PyList_GET_SIZE(kids)));
        if (!run) return -1;
        int r = 0;
        Py_ssize_t mark = 0;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(run.get()); ++i) {
            int ri = StringLiteralText(w, AsNode(PyList_GET_ITEM(run.get(), i)));
            if (ri < 0) return -1;
            if (i == 0) {
                r = ri;
                mark = w->Size();
            } else {
                w->Truncate(mark);
            }
        }
        return r;
    }
    if (TextIs(bracket.get(), "(") && self->_fIncludeBracketText) {
        Py_ssize_t n = node->vtab->GetChildCount(node, 0);
        if (n == -1 && PyErr_Occurred()) return -1;
        if (n == 2) {
            PyRtRef close(node->vtab->GetChildText(node, 1, 0));
            if (!close) return -1;
            if (TextIs(close.get(), ")")) return w->Append("( )", 3) ? 1 : -1;
        }
    }
    return 2;
}

// An exception put aside until the step that would have raised it.
struct DeferredError {
    PyObject *type = nullptr;
    PyObject *value = nullptr;
    PyObject *traceback = nullptr;
    ~DeferredError() {
        if (PyRt_ThreadMayNotRun()) return;
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(traceback);
    }
};

// The children's texts joined as JoinTokens joins them, in parentheses
// when asked and there is not exactly one child. A plain leaf joins as its
// own text; one with no UTF-8 form fails only once every child has been
// converted, where the join would.
static int JoinedChildrenText(TextWalk *w, CNode *node, int literal_only,
                              int add_parens_if_operator) {
    if (node->fChildren == Py_None) return RaiseNoneSubscript(), -1;
    PyRtRef kids(Py_NewRef(node->fChildren));
    bool parens = add_parens_if_operator && PyList_GET_SIZE(kids.get()) != 1;
    Py_ssize_t start = w->Size();
    Py_ssize_t first_end = w->EndCount();
    DeferredError deferred;
    PrefetchItems(kids.get(), 0);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(kids.get()); ++i) {
        PyObject *child = PyList_GET_ITEM(kids.get(), i);
        unsigned kind = KindOf(child);
        if (child != Py_None && !(kind & kKindNode))
            return PyRt_RaiseCannotConvert(child, CNode_T), -1;
        PyRtRef hold(Py_NewRef(child));
        CNode *kid = AsNode(child);
        if (child != Py_None && PyUnicode_CheckExact(kid->fText) && !(kind & kKindString)) {
            if (literal_only && (kind & kKindName)) {
                int named = IsNamedLiteral(kid);
                if (named <= 0) return named;
            }
            Py_ssize_t n;
            const char *p = StrUtf8(kid->fText, &n);
            if (p) {
                if (!w->Append(p, n)) return -1;
            } else if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
                return -1;
            } else if (deferred.type) {
                PyRt_ClearError();
            } else {
                PyErr_Fetch(&deferred.type, &deferred.value, &deferred.traceback);
            }
        } else {
            int r = NodeText(w, child, 0, 0, literal_only, 0);
            if (r <= 0) return r;
        }
        if (!w->PushEnd(w->Size() - start)) return -1;
    }
    if (deferred.type) {
        PyErr_Restore(deferred.type, deferred.value, deferred.traceback);
        deferred = {};
        return -1;
    }
    Py_ssize_t count = w->EndCount() - first_end;
    Py_ssize_t raw = w->Size() - start;
    if (!w->Reserve(raw + 2 * count + 2)) return -1;
    char *text = w->Bytes() + start;
    char *joined = text + raw;
    Py_ssize_t n = duvadera::symboldata::JoinTokensInto(text, w->Ends() + first_end, count, joined);
    char *to = text;
    if (parens) *to++ = '(';
    memmove(to, joined, static_cast<size_t>(n));
    to += n;
    if (parens) *to++ = ')';
    w->Truncate(to - w->Bytes());
    return 1;
}

static int NodeText(TextWalk *w, PyObject *node_obj, int dotted_name_only,
                    int discard_simple_parens, int literal_only, int add_parens_if_operator) {
    unsigned kind = KindOf(node_obj);
    PyRtRef dropped;
    if (discard_simple_parens && (kind & kKindAtom)) {
        dropped.reset(DropSimpleParensImpl(node_obj));
        if (!dropped) return -1;
        node_obj = dropped.get();
        kind = KindOf(node_obj);
    }
    if (node_obj == Py_None) return RaiseNoneAttribute("fText"), -1;
    CNode *node = AsNode(node_obj);
    if (node->fText != Py_None) return LeafText(w, node, kind, dotted_name_only, literal_only);

    // Leaves end the walk; each inner level counts against the limits.
    PyRtRecursionGuard guard(" while converting a node to text");
    if (!guard.ok()) return -1;
    if (Py_IS_TYPE(node_obj, CAtomExpr_T))
        return ExactAtomExprText(w, node, dotted_name_only, discard_simple_parens, literal_only);
    bool atom_expr = kind & kKindAtomExpr;
    if (atom_expr || (kind & kKindPower)) {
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
        if (!trailers) return -1;
        if (atom.get() != Py_None && !IsNode(atom.get()))
            return PyRt_RaiseCannotConvert(atom.get(), CNode_T), -1;
        if (trailers.get() == Py_None) {
            PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
            return -1;
        }
        if (!PyList_Check(trailers.get())) return PyRt_RaiseExpected("list", trailers.get()), -1;
        return AtomPlusTrailersText(w, atom.get(), trailers.get(), 0, dotted_name_only,
                                    discard_simple_parens, literal_only);
    }
    if (dotted_name_only) return 0;
    if (kind & kKindAtom) {
        int r = AtomText(w, node);
        if (r != 2) return r;
    }
    if (!w->self->_fIncludeBracketText) return 0;
    Py_ssize_t first_end = w->EndCount();
    int r = JoinedChildrenText(w, node, literal_only, add_parens_if_operator);
    w->DropEnds(first_end);
    return r;
}

// The walk's answer: its text as bytes, None, or null.
static PyObject *WalkResult(TextWalk *w, int r) {
    if (r < 0) return nullptr;
    if (r == 0) Py_RETURN_NONE;
    return PyBytes_FromStringAndSize(w->Bytes(), w->Size());
}

static PyObject *Impl_TextForAtomPlusTrailers(Impl *self, PyObject *atom, PyObject *trailers,
                                              int dotted_name_only, int discard_simple_parens,
                                              int literal_only) {
    if (trailers == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
        return nullptr;
    }
    if (!PyList_Check(trailers)) return PyRt_RaiseExpected("list", trailers), nullptr;
    TextWalk w(self);
    return WalkResult(&w, AtomPlusTrailersText(&w, atom, trailers, 0, dotted_name_only,
                                               discard_simple_parens, literal_only));
}

static PyObject *Impl_TextForNodeFull(Impl *self, PyObject *node, int dotted_name_only,
                                      int discard_simple_parens, int literal_only,
                                      int add_parens_if_operator) {
    TextWalk w(self);
    return WalkResult(&w, NodeText(&w, node, dotted_name_only, discard_simple_parens, literal_only,
                                   add_parens_if_operator));
}

// Slot 0: the interface's entry, without the parenthesis flag.
static PyObject *Impl_TextForNode0(CNodeToTextConverter *conv, PyObject *node, int dotted_name_only,
                                   int discard_simple_parens, int literal_only, int) {
    Impl *self = reinterpret_cast<Impl *>(conv);
    return ImplTable(self)->TextForNode(self, node, dotted_name_only, discard_simple_parens,
                                        literal_only, 0);
}

static PyObject *py_ImplTextForNode(PyObject *self, PyObject *const *argv) {
    if (!(KindOf(argv[0]) & kKindNode) && !PyRt_ArgTypeTest(argv[0], CNode_T, true, "node", false))
        return nullptr;
    static const int kDefaults[4] = {0, 1, 0, 0};
    int f[4] = {0, 1, 0, 0};
    if ((argv[1] || argv[2] || argv[3] || argv[4]) && Flags(argv + 1, 4, kDefaults, f) < 0)
        return nullptr;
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
