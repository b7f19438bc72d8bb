// duvadera.treeinspect: CTypeHintWalker, its construction and walk, the
// comment search and row ranges, hint parsing and the records it appends.
// The visitors of assignment, for, with and def statements and the rewriting
// of signature comments are in hintvisitors.cpp.
#include "duvadera/treeinspect/hintwalker.h"

#include "duvadera/_quickops.h"
#include "duvadera/logicalstmt.h"
#include "duvadera/symboldata.h"
#include "duvadera/treeinspect/hintsupport.h"
#include "duvadera/treeinspect/parser.h"
#include "duvadera/utf8text.h"

namespace duvadera::treeinspect::impl {

namespace ls = duvadera::logicalstmt;

// ---------------------------------------------------------------------------
// Shared helpers (hintsupport.h)

CLogicalStmt *WalkedStmt(CTypeHintWalker *self, const char *attr) {
    // The statement is borrowed from the walker's _fLogical, so HW_FindComment and HW_AddSymInfo
    // take their own reference before they use it. The field is None while no walk is in progress;
    // `attr` serves only to name the attribute in the error raised then.
    PyObject *l = self->base._fLogical;
    if (l == Py_None) return RaiseNoneAttribute(attr), nullptr;
    if (!PyObject_TypeCheck(l, ls::CLogicalStmt_Type))
        return PyRt_RaiseCannotConvert(l, ls::CLogicalStmt_Type), nullptr;
    return reinterpret_cast<CLogicalStmt *>(l);
}

// A checked, borrowed view of _fHintParser. DiscardHintTree and HW_ParseHint hold a reference of
// their own across the parser call, so that a change of the field meanwhile cannot free the parser
// in use.
CPGenParserImpl *HintParserOf(CTypeHintWalker *self) {
    PyObject *p = self->_fHintParser;
    if (p == Py_None) return RaiseNoneAttribute("ParseToNode"), nullptr;
    if (!PyObject_TypeCheck(p, &CPGenParserImpl_TypeObj))
        return PyRt_RaiseCannotConvert(p, &CPGenParserImpl_TypeObj), nullptr;
    return reinterpret_cast<CPGenParserImpl *>(p);
}

// Gives a tree that ParseToNode made back to the same hint parser. The object DiscardNode returns
// is only tested for failure and then dropped. When an exception is already pending,
// DiscardKeepingError is the form to call.
int DiscardHintTree(CTypeHintWalker *self, PyObject *tree) {
    CPGenParserImpl *parser = HintParserOf(self);
    if (!parser) return -1;
    PyRtRef hold(Py_NewRef(AsObj(parser)));
    PyRtRef r(TableOf(parser)->DiscardNode(parser, tree, 0));
    return r ? 0 : -1;
}

// For the way out of a function, with or without a pending exception. A pending one wins: the
// answer is -1 whatever `result` says. Otherwise `result` passes through unless the discard fails:
// 1 stays 1 after a good discard and becomes -1 after a failed one.
int DiscardKeepingError(CTypeHintWalker *self, PyObject *tree, int result) {
    PyObject *type, *value, *tb;
    // The pending error is set aside first, because the parser call below must not start with an
    // exception set, and its own failure must not mix with the earlier one.
    PyErr_Fetch(&type, &value, &tb);
    int r = DiscardHintTree(self, tree);
    if (type) {
        // The first failure is the one the caller reports.
        if (r < 0) PyRt_ClearError();
        PyErr_Restore(type, value, tb);
        return -1;
    }
    return r < 0 ? -1 : result;
}

// Takes the pending exception only if it is a parse error, and then hands its value to the caller
// as an owned reference. Null means that nothing was taken: any other exception is still pending,
// so the caller can simply return null.
PyObject *TakeParseError() {
    if (!PyErr_Occurred() || !ParseErrorPending()) return nullptr;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // A fetched value need not be an exception instance yet. Normalizing makes it one, so that
    // HW_ParseHint can read its `context` attribute.
    PyErr_NormalizeException(&type, &value, &tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value;
}

// Runs the walker given to the constructor over a hint's tree. It gets the statement being walked
// as its logical, not the one-statement record the hint was parsed from.
int WalkWithGeneralWalker(CTypeHintWalker *self, PyObject *tree) {
    PyObject *w = self->_fGeneralNodeWalker;
    if (w == Py_None) return RaiseNoneAttribute("Walk"), -1;
    if (!PyObject_TypeCheck(w, CNodeWalker_T)) return PyRt_RaiseCannotConvert(w, CNodeWalker_T);
    PyRtRef hold(Py_NewRef(w));
    auto *walker = reinterpret_cast<CNodeWalker *>(w);
    return walker->vtab->Walk(walker, tree, self->base._fLogical, 0);
}

// Looks the module up by name among the globals of gModule, with the NameError a missing Python
// global would give. The dictionary entry is borrowed, but the attribute returned is a new
// reference.
PyObject *ModuleAttr(const char *module, const char *name) {
    PyObject *mod = PyDict_GetItemString(PyModule_GetDict(gModule), module);  // borrowed
    if (!mod) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", module);
        return nullptr;
    }
    return PyObject_GetAttrString(mod, name);
}

// A type test in the form of a pass-through: the result is the argument itself, with no reference
// added. Null means the error is set; None is accepted, so a caller that cannot use None has to
// test for it separately.
PyObject *ExpressionOrNone(PyObject *node) {
    if (node == Py_None || PyObject_TypeCheck(node, CExpression_T)) return node;
    PyRt_RaiseCannotConvert(node, CExpression_T);
    return nullptr;
}

// ---------------------------------------------------------------------------
// Comments and row ranges

static PyObject *NotFound() {
    // The same two-item shape as a hit, so callers can read both items without checking the size
    // and need only compare the first with None. The index -1 belongs to no token.
    return Py_BuildValue("(On)", Py_None, static_cast<Py_ssize_t>(-1));
}

// The row of position `pos` (a tuple (row, column)).
static int RowOf(PyObject *pos, Py_ssize_t *row) {
    // Only the first item is read, so the column may have any type or be absent. An empty tuple
    // gives the IndexError that a Python subscript would.
    if (!PyTuple_Check(pos)) return PyRt_RaiseExpected("tuple", pos);
    if (PyTuple_GET_SIZE(pos) < 1) {
        PyErr_SetString(PyExc_IndexError, "tuple index out of range");
        return -1;
    }
    return PyRt_IndexAsSsize(PyTuple_GET_ITEM(pos, 0), row);
}

// Answers (text, token index) for the first token on `row` that starts with "#". Null or None for
// `logical` means the statement being walked. With tokens `x`, `#a`, `#b` on rows 0, 0, 1, row 0
// gives ("#a", 1), row 1 gives ("#b", 2) and row 2 gives (None, -1).
static PyObject *HW_FindComment(CTypeHintWalker *self, Py_ssize_t row, PyObject *logical) {
    CLogicalStmt *stmt;
    if (!logical || logical == Py_None) {
        stmt = WalkedStmt(self, "fTokenCount");
        if (!stmt) return nullptr;
    } else if (PyObject_TypeCheck(logical, ls::CLogicalStmt_Type)) {
        stmt = reinterpret_cast<CLogicalStmt *>(logical);
    } else {
        return PyRt_RaiseCannotConvert(logical, ls::CLogicalStmt_Type), nullptr;
    }
    // In the default case the statement is only borrowed from the walker, so it is held for the
    // length of the scan.
    PyRtRef hold(Py_NewRef(AsObj(stmt)));
    PyObject *toks = stmt->fToks, *positions = stmt->fPositions;
    if (!PyTuple_Check(toks)) return PyRt_RaiseExpected("tuple", toks), nullptr;
    if (!PyTuple_Check(positions)) return PyRt_RaiseExpected("tuple", positions), nullptr;
    for (Py_ssize_t i = 0; i < stmt->fTokenCount; ++i) {
        // fTokenCount is stored apart from the two tuples and may exceed either. The item macros
        // below do no range check, so the index is tested here.
        if (i >= PyTuple_GET_SIZE(positions) || i >= PyTuple_GET_SIZE(toks)) {
            PyErr_SetString(PyExc_IndexError, "tuple index out of range");
            return nullptr;
        }
        Py_ssize_t r;
        if (RowOf(PyTuple_GET_ITEM(positions, i), &r) < 0) return nullptr;
        // Relies on token rows that never decrease: the first token past `row` ends the search,
        // and tokens on earlier rows are stepped over.
        if (r > row) break;
        if (r < row) continue;
        PyObject *text = PyTuple_GET_ITEM(toks, i);
        if (!PyUnicode_Check(text)) return PyRt_RaiseExpected("str", text), nullptr;
        // A token's text may be empty, so the length is tested before the first character is read.
        if (PyUnicode_GET_LENGTH(text) > 0 && PyUnicode_READ_CHAR(text, 0) == '#')
            return Py_BuildValue("(On)", text, i);
    }
    return NotFound();
}

// A leaf's first row and line count.
static int LeafRows(CTypeHintWalker *self, CNode *leaf, Py_ssize_t *row, Py_ssize_t *lines) {
    // A leaf's context comes in two forms: a tuple that starts with the row itself, or an index
    // into the fPositions of the statement being walked. Only the second form needs a walk in
    // progress.
    PyObject *ctx = leaf->fContext;
    if (PyTuple_Check(ctx)) {
        if (RowOf(ctx, row) < 0) return -1;
    } else {
        CLogicalStmt *stmt = WalkedStmt(self, "fPositions");
        if (!stmt) return -1;
        PyObject *positions = stmt->fPositions;
        if (!PyTuple_Check(positions)) return PyRt_RaiseExpected("tuple", positions);
        Py_ssize_t i;
        if (PyRt_IndexAsSsize(ctx, &i) < 0) return -1;
        // Tokens the parser appended carry indexes past the statement's own.
        if (i > stmt->fTokenCount - 1) i = stmt->fTokenCount - 1;
        // Negative indexes count from the end, as in Python: with 5 positions, -1 becomes 4. The
        // clamp above yields -1 itself for a statement without tokens; if there are no positions
        // either, the range test below raises.
        Py_ssize_t n = PyTuple_GET_SIZE(positions);
        if (i < 0) i += n;
        if (i < 0 || i >= n) {
            PyErr_SetString(PyExc_IndexError, "tuple index out of range");
            return -1;
        }
        if (RowOf(PyTuple_GET_ITEM(positions, i), row) < 0) return -1;
    }
    PyObject *text = leaf->fText;
    if (!PyUnicode_Check(text)) return PyRt_RaiseExpected("str", text);
    *lines = 1;
    // Most leaves sit on one line, so the list of lines is built only when a newline is present. A
    // triple-quoted string with one line break inside counts 2 lines. An empty piece after a final
    // newline is not counted.
    if (PyUnicode_FindChar(text, '\n', 0, PyUnicode_GET_LENGTH(text), 1) >= 0) {
        PyRtRef split(PyUnicode_Splitlines(text, 0));
        if (!split) return -1;
        *lines = PyList_GET_SIZE(split.get());
    }
    return 0;
}

// Goes down the first (or last) child of each level to a leaf: no
// recursion, whatever the tree's depth.
static CNode *EdgeLeaf(PyObject *node, bool last) {
    // A node with text is a leaf, and any other must have a non-empty child list: an empty one
    // raises IndexError. The leaf returned is borrowed from the tree, so the caller has to keep
    // the tree alive.
    for (;;) {
        if (node == Py_None) return RaiseNoneAttribute("fText"), nullptr;
        if (!IsNode(node)) return PyRt_RaiseCannotConvert(node, CNode_T), nullptr;
        CNode *n = AsNode(node);
        if (n->fText != Py_None) return n;
        if (!PyList_Check(n->fChildren)) {
            if (n->fChildren == Py_None) return RaiseNoneSubscript(), nullptr;
            return PyRt_RaiseExpected("list", n->fChildren), nullptr;
        }
        Py_ssize_t count = PyList_GET_SIZE(n->fChildren);
        if (count == 0) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return nullptr;
        }
        node = PyList_GET_ITEM(n->fChildren, last ? count - 1 : 0);
    }
}

// The range is half-open. If the last leaf starts on row 3 and spans 2 lines, end_row is 5 and the
// last row occupied is 4. *first_row is written before the last leaf is measured, so the outputs
// count only when the result is 0.
static int HW_GetRowRange(CTypeHintWalker *self, PyObject *node, Py_ssize_t *first_row,
                          Py_ssize_t *end_row) {
    // Both leaves are borrowed from inside the tree, so the root and then each leaf are held while
    // rows are worked out.
    PyRtRef hold(Py_NewRef(node));
    CNode *first = EdgeLeaf(node, false);
    if (!first) return -1;
    PyRtRef hold_first(Py_NewRef(AsObj(first)));
    CNode *last = EdgeLeaf(node, true);
    if (!last) return -1;
    PyRtRef hold_last(Py_NewRef(AsObj(last)));
    Py_ssize_t row, lines;
    if (LeafRows(self, first, &row, &lines) < 0) return -1;
    *first_row = row;
    if (LeafRows(self, last, &row, &lines) < 0) return -1;
    *end_row = row + lines;
    return 0;
}

static PyObject *HW_FindEndingTypeComment(CTypeHintWalker *self, PyObject *node) {
    // HW_Walk counts the candidate comments before any visitor runs. A count of zero settles the
    // answer without going down the tree. Outside a walk the count is zero too, so the answer is
    // then (None, -1).
    if (self->_fCommentHintCount == 0) return NotFound();
    Py_ssize_t first, end;
    if (HW_GetRowRange(self, node, &first, &end) < 0) return nullptr;
    // `end` is one past the node's last row, hence the 1 subtracted. The null logical selects the
    // statement being walked.
    PyRtRef found(HW_FindComment(self, end - 1, nullptr));
    if (!found) return nullptr;
    PyObject *text = PyTuple_GET_ITEM(found.get(), 0);
    // Without a comment on that row, the (None, -1) tuple is passed on as it is.
    if (text == Py_None) return found.release();
    // A comment that is no type comment gives a None hint next to a real token index, so callers
    // must test the hint and not the index.
    PyRtRef hint(TableOf(self)->_GetHintFromComment(self, text));
    if (!hint) return nullptr;
    return PyTuple_Pack(2, hint.get(), PyTuple_GET_ITEM(found.get(), 1));
}

static PyObject *TypeMarker() {
    // CountTypeComments and HW_GetHintFromComment search for this same text. Its length is the 5
    // added to `at` in HW_GetHintFromComment, so the two change together.
    return PYRT_NAME("type:");
}

static bool IsSpace(Py_UCS4 c) {
    return Py_UNICODE_ISSPACE(c);
}

static bool IsIdentifierChar(Py_UCS4 c) {
    // Everything from code point 128 up counts as part of a name, which is wider than Python's own
    // rule. It makes "ignore" followed by an accented letter a longer word and not the "ignore"
    // marker.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c >= 128;
}

// "ignore" as the tokenizer reads it: the word, then the end or anything that
// cannot continue a name (`ignore[override]`, `ignore  note`), so an error
// code list never passes for a signature or a type.
static bool IsIgnoreComment(PyObject *comment, Py_ssize_t lead, Py_ssize_t stop) {
    // `lead` is the first character after the white space and `stop` is one past the last. Six
    // characters have to match, then the next one decides: `ignore[x]` passes because of the
    // bracket, `ignored` does not.
    static const char kWord[] = "ignore";
    const Py_ssize_t n = sizeof(kWord) - 1;
    if (stop - lead < n) return false;
    for (Py_ssize_t i = 0; i < n; ++i)
        if (PyUnicode_READ_CHAR(comment, lead + i) != static_cast<Py_UCS4>(kWord[i])) return false;
    // The character after the word is read only when stop - lead is greater than n, so the read
    // stays inside the hint.
    return stop - lead == n || !IsIdentifierChar(PyUnicode_READ_CHAR(comment, lead + n));
}

// For "# type: int", `at` is 2, `start` is 7 and `stop` is 11. The result is seven spaces followed
// by " int", which leaves "int" at column 8, as in the comment. None means the comment holds no
// hint; null means an error is set.
static PyObject *HW_GetHintFromComment(CTypeHintWalker *, PyObject *comment) {
    if (!PyUnicode_Check(comment)) return PyRt_RaiseExpected("str", comment), nullptr;
    Py_ssize_t len = PyUnicode_GET_LENGTH(comment);
    // Only the first "type:" is looked at. PyUnicode_Find answers -1 for no match and -2 for an
    // error, so the two are told apart here. In "# see type: int" the marker follows a word, and
    // the result is None.
    Py_ssize_t at = PyUnicode_Find(comment, TypeMarker(), 0, len, 1);
    if (at == -2) return nullptr;
    if (at < 0) Py_RETURN_NONE;
    // Only white space may stand between "type:" and the "#" before it.
    Py_ssize_t k = at;
    while (k > 0 && IsSpace(PyUnicode_READ_CHAR(comment, k - 1))) --k;
    // The "#" found need not be the first one: "# a # type: int" passes, because the second "#"
    // stands directly before the marker apart from white space.
    if (k == 0 || PyUnicode_READ_CHAR(comment, k - 1) != '#') Py_RETURN_NONE;
    Py_ssize_t start = at + 5;
    // A further "#" ends the hint. In "# type: int # note" it is at 12, and trimming the space
    // before it brings `stop` back to 11.
    Py_ssize_t stop = PyUnicode_FindChar(comment, '#', start, len, 1);
    if (stop == -2) return nullptr;
    if (stop < 0) stop = len;
    while (stop > start && IsSpace(PyUnicode_READ_CHAR(comment, stop - 1))) --stop;
    // `lead` serves only the "ignore" test. The text returned still begins at `start`, since
    // dropping the white space after the colon would shift the columns.
    Py_ssize_t lead = start;
    while (lead < stop && IsSpace(PyUnicode_READ_CHAR(comment, lead))) ++lead;
    if (IsIgnoreComment(comment, lead, stop)) Py_RETURN_NONE;
    // Trailing white space goes: with nothing after "type:", the padding too.
    if (stop == start) return PyUnicode_New(0, 127);
    // The text before the hint becomes spaces: a column in the hint is the
    // same column in the comment.
    PyRtRef rest(PyUnicode_Substring(comment, start, stop));
    // With a maximum character of 127 the new string stores one byte per character, so filling
    // `start` bytes fills it exactly. Writing into it is allowed only because nothing else refers
    // to it yet.
    PyRtRef pad(rest ? PyUnicode_New(start, 127) : nullptr);
    if (!pad) return nullptr;
    memset(PyUnicode_DATA(pad.get()), ' ', start);
    return PyUnicode_Concat(pad.get(), rest.get());
}

static int HW_IsDottedName(CTypeHintWalker *, PyObject *name) {
    // Works on bytes and accepts ASCII only, so a byte of a multi-byte UTF-8 character gives 0.
    // `part_start` is true at the beginning and after a dot, where a digit or another dot is
    // refused: "a.b1" gives 1, "a.1b" and "a..b" give 0.
    if (!PyBytes_Check(name)) return PyRt_RaiseExpected("bytes", name);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(PyBytes_AS_STRING(name));
    Py_ssize_t n = PyBytes_GET_SIZE(name);
    bool part_start = true;
    for (Py_ssize_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (part_start) {
            if (!alpha) return 0;
            part_start = false;
        } else if (c == '.') {
            part_start = true;
        } else if (!alpha && !(c >= '0' && c <= '9')) {
            return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Hint parsing and records

static PyObject *HW_GetHintInfoStr(CTypeHintWalker *self, PyObject *node) {
    // Builds the info bytes of a record: the shared kTypeHintPrefix, then the hint's text in
    // UTF-8. None comes back for a None node and for a node that yields no text, and
    // HW_ProcessNameAndHintNodes then records nothing.
    if (node == Py_None) Py_RETURN_NONE;
    if (!IsNode(node)) return PyRt_RaiseCannotConvert(node, CNode_T), nullptr;
    PyRtRef text;
    // A hint written as a string literal contributes what GetStringContents returns; the text
    // converter handles the other nodes.
    if (PyObject_TypeCheck(node, CStringLiteral_T)) {
        CNode *n = AsNode(node);
        text.reset(TableOf<CStringLiteral_Table>(n)->GetStringContents(n, 0));
    } else {
        PyObject *conv = self->_fHintConv;
        if (!PyObject_TypeCheck(conv, CNodeToTextConverterImpl_T))
            return PyRt_RaiseCannotConvert(conv, CNodeToTextConverterImpl_T), nullptr;
        PyRtRef hold(Py_NewRef(conv));
        auto *c = reinterpret_cast<CNodeToTextConverterImpl *>(conv);
        auto *table = reinterpret_cast<const CNodeToTextConverterImpl_Table *>(c->base.vtab);
        text.reset(table->TextForNode(c, node, 0, 1, 0, 0));
    }
    if (!text) return nullptr;
    if (text.get() == Py_None) Py_RETURN_NONE;
    static const duvadera::utf8text::OptRange kWhole = {0, 0, 0};
    PyRtRef bytes(duvadera::utf8text::AsUtf8(text.get(), &kWhole));
    if (!bytes) return nullptr;
    // PyBytes_Concat uses up the reference it is given, so the shared prefix gets an extra one
    // first. On failure it sets `info` to null, which makes the plain return right in both cases.
    PyObject *info = Py_NewRef(*duvadera::symboldata::kTypeHintPrefix);
    PyBytes_Concat(&info, bytes.get());
    return info;
}

// Both strings are converted before the statement is looked up, so a failed conversion appends
// nothing. `is_arg` chooses between the statement's AppendArgTypeEquiv and AppendTypeEquiv.
static int HW_AddSymInfo(CTypeHintWalker *self, PyObject *name, PyObject *istr, int is_arg) {
    static const duvadera::utf8text::OptRange kWhole = {0, 0, 0};
    PyRtRef name_bytes(duvadera::utf8text::AsUtf8(name, &kWhole));
    // If the name fails to convert, `info` stays null as well, so the single test below covers
    // both conversions.
    PyRtRef info(name_bytes ? duvadera::utf8text::AsUtf8(istr, &kWhole) : nullptr);
    if (!info) return -1;
    CLogicalStmt *stmt = WalkedStmt(self, is_arg ? "AppendArgTypeEquiv" : "AppendTypeEquiv");
    if (!stmt) return -1;
    PyRtRef hold(Py_NewRef(AsObj(stmt)));
    return is_arg ? stmt->vtab->AppendArgTypeEquiv(stmt, name_bytes.get(), info.get())
                  : stmt->vtab->AppendTypeEquiv(stmt, name_bytes.get(), info.get());
}

// Matches target and hint part by part. When both sides split into sub-expressions the same way,
// target `a, (b, c)` with hint `int, (str, float)` pairs a with int, then recurses into the second
// parts and pairs b with str and c with float.
static int HW_ProcessNameAndHintNodes(CTypeHintWalker *self, PyObject *name_node,
                                      PyObject *hint_node, int is_arg) {
    // A missing side means there is nothing to record and is no error. It also leaves only real
    // nodes for the type checks below, which would let None through.
    if (name_node == Py_None || hint_node == Py_None) return 0;
    if (!ExpressionOrNone(name_node) || !ExpressionOrNone(hint_node)) return -1;
    // Nesting depth is set by the source being read. The guard turns excessive depth into a Python
    // exception before the C stack runs out.
    PyRtRecursionGuard guard(" while matching a target with its type hint");
    if (!guard.ok()) return -1;
    auto *target = reinterpret_cast<CExpression *>(name_node);
    auto *hint = reinterpret_cast<CExpression *>(hint_node);
    auto *ttable = TableOf<CExpression_Table>(AsNode(name_node));
    auto *htable = TableOf<CExpression_Table>(AsNode(hint_node));
    int n = ttable->GetSubExprCount(target, 0);
    // -1 alone does not prove a failure; only a pending exception does.
    if (n == -1 && PyErr_Occurred()) return -1;
    int h = htable->GetSubExprCount(hint, 0);
    if (h == -1 && PyErr_Occurred()) return -1;
    // A target without parts takes the whole hint, however many parts the hint has. With one name
    // and the hint `int, str`, the single record carries the text of both.
    if (n == 0) {
        PyObject *conv = self->_fNameConv;
        if (!PyObject_TypeCheck(conv, CNodeToTextConverterImpl_T))
            return PyRt_RaiseCannotConvert(conv, CNodeToTextConverterImpl_T);
        PyRtRef hold(Py_NewRef(conv));
        auto *c = reinterpret_cast<CNodeToTextConverterImpl *>(conv);
        auto *table = reinterpret_cast<const CNodeToTextConverterImpl_Table *>(c->base.vtab);
        PyRtRef name(table->TextForNode(c, name_node, 1, 1, 0, 0));
        if (!name) return -1;
        PyRtRef info(HW_GetHintInfoStr(self, hint_node));
        if (!info) return -1;
        // A target that has no text as a name, or a hint without text, is passed over with
        // success.
        if (name.get() == Py_None || info.get() == Py_None) return 0;
        return HW_AddSymInfo(self, name.get(), info.get(), is_arg);
    }
    // Pairs stop at the shorter side: three names against a hint of two parts give two pairs, and
    // the third name gets no record. A hint without parts against a target with several records
    // nothing.
    int m = n < h ? n : h;
    for (int i = 0; i < m; ++i) {
        PyRtRef sub_target(ttable->GetSubExpr(target, i, 0));
        if (!sub_target) return -1;
        PyRtRef sub_hint(htable->GetSubExpr(hint, i, 0));
        if (!sub_hint) return -1;
        // The first failing pair ends the loop. Nothing here takes back the records that earlier
        // pairs appended.
        if (HW_ProcessNameAndHintNodes(self, sub_target.get(), sub_hint.get(), is_arg) < 0)
            return -1;
    }
    return 0;
}

static int HW_RaiseHintSyntaxError(CTypeHintWalker *self, PyObject *tok_i, PyObject *offset) {
    // The result is -1 on every path, with an exception set: the syntax error, or whatever went
    // wrong while building it. The offset may be any object that int() accepts.
    PyRtRef as_int(PyNumber_Long(offset));
    if (!as_int) return -1;
    int64_t col;
    if (PyRt_IndexAsInt64(as_int.get(), &col) < 0) return -1;
    duvadera::utf8text::OptTextPosInfo opt = {3, 0, -1, col};
    PyRtRef pos(AsObj(duvadera::utf8text::TextPosInfo(&opt)));
    if (!pos) return -1;
    PyRtRef msg(PyUnicode_FromString("invalid syntax"));
    if (!msg) return -1;
    // The error is tied to the statement being walked and its token `tok_i`, because the record
    // made from the hint alone means nothing to someone reading the source.
    PyRtRef err(CreateSyntaxErrorImpl(msg.get(), self->base._fLogical, tok_i, pos.get()));
    if (!err) return -1;
    // The type is read from the object, so the exception raised has whatever class
    // CreateSyntaxErrorImpl chose.
    PyErr_SetObject(AsObj(Py_TYPE(err.get())), err.get());
    return -1;
}

// The column a hint parse error names: a (row, column) context gives its
// column; an index names a token of the hint's record, the last one when it
// lies past them.
static PyObject *HintErrorColumn(PyObject *context, CLogicalStmt *record) {
    // With 4 positions, index 9 is cut to 3 and index -1 becomes 3. The column is returned as a
    // new reference and is not checked to be a number here; HW_RaiseHintSyntaxError converts it.
    if (PyTuple_Check(context)) {
        if (PyTuple_GET_SIZE(context) != 2) {
            PyErr_Format(PyExc_ValueError, "expected a (row, column) pair, got %zd items",
                         PyTuple_GET_SIZE(context));
            return nullptr;
        }
        return Py_NewRef(PyTuple_GET_ITEM(context, 1));
    }
    PyObject *positions = record->fPositions;
    if (!PyTuple_Check(positions)) return PyRt_RaiseExpected("tuple", positions), nullptr;
    Py_ssize_t n = PyTuple_GET_SIZE(positions);
    // A record without positions has no token to point at, so the error is placed at column 0.
    if (n == 0) return PyLong_FromLong(0);
    Py_ssize_t i;
    if (PyRt_IndexAsSsize(context, &i) < 0) return nullptr;
    if (i > n - 1) i = n - 1;
    if (i < 0) i += n;
    if (i < 0) {
        PyErr_SetString(PyExc_IndexError, "tuple index out of range");
        return nullptr;
    }
    PyObject *pos = PyTuple_GET_ITEM(positions, i);
    if (!PyTuple_Check(pos) || PyTuple_GET_SIZE(pos) != 2)
        return PyRt_RaiseExpected("(row, column) tuple", pos), nullptr;
    return Py_NewRef(PyTuple_GET_ITEM(pos, 1));
}

// Three outcomes: the tree, None when the text is not exactly one logical statement, or null with
// an exception set. `tok_i` matters only for placing a syntax error.
static PyObject *HW_ParseHint(CTypeHintWalker *self, PyObject *hint, PyObject *tok_i,
                              int call_general_node_walker) {
    // When the lookup fails, the call is skipped and `logicals` stays null, so one test reports
    // either failure.
    PyRtRef split(ModuleAttr("utils", "GetLogicalsFromText"));
    PyRtRef logicals(split ? PyObject_CallOneArg(split.get(), hint) : nullptr);
    if (!logicals) return nullptr;
    Py_ssize_t count = PyObject_Length(logicals.get());
    if (count < 0) return nullptr;
    // No statement at all, or two or more, is treated as "no usable hint" and raises nothing.
    if (count != 1) Py_RETURN_NONE;
    PyRtRef record(PySequence_GetItem(logicals.get(), 0));
    if (!record) return nullptr;
    if (!PyObject_TypeCheck(record.get(), ls::CLogicalStmt_Type))
        return PyRt_RaiseCannotConvert(record.get(), ls::CLogicalStmt_Type), nullptr;
    CPGenParserImpl *parser = HintParserOf(self);
    if (!parser) return nullptr;
    PyRtRef hold(Py_NewRef(AsObj(parser)));
    PyRtRef tree(TableOf(parser)->ParseToNode(parser, record.get(), 0));
    if (!tree) {
        // Only a parse error is taken over and rewritten; any other exception stays pending and
        // goes to the caller. The rewriting is needed because the error's context refers to the
        // hint's own record and not to the statement being walked.
        PyRtRef error(TakeParseError());
        if (!error) return nullptr;
        PyRtRef context(PyObject_GetAttrString(error.get(), "context"));
        PyRtRef column(
            context ? HintErrorColumn(context.get(), reinterpret_cast<CLogicalStmt *>(record.get()))
                    : nullptr);
        // An exception is pending at the return either way: the placed syntax error, or the
        // failure met while reading the context or the column.
        if (column) HW_RaiseHintSyntaxError(self, tok_i, column.get());
        return nullptr;
    }
    if (call_general_node_walker && WalkWithGeneralWalker(self, tree.get()) < 0) {
        // The caller gets no tree on this path, so the tree has to be given back here. The
        // walker's exception survives a failure of the discard.
        DiscardKeepingError(self, tree.get(), -1);
        return nullptr;
    }
    return tree.release();
}

// ---------------------------------------------------------------------------
// Walk

static PyObject *py_HW_Walk(PyObject *self, PyObject *const *argv);

// Step one of a walk: the comment tokens whose text holds "type:".
static int CountTypeComments(PyObject *logical, int32_t *count) {
    // Counts the marker anywhere in a comment, so "# see type: x" counts although it yields no
    // hint. The number is an upper limit, and only zero is conclusive. *count is added to and not
    // reset, so the caller starts it at 0.
    if (logical == Py_None) return RaiseNoneAttribute("fTokTypes"), -1;
    if (!PyObject_TypeCheck(logical, ls::CLogicalStmt_Type))
        return PyRt_RaiseCannotConvert(logical, ls::CLogicalStmt_Type);
    auto *stmt = reinterpret_cast<CLogicalStmt *>(logical);
    PyObject *types = stmt->fTokTypes, *toks = stmt->fToks;
    if (!PyTuple_Check(types)) return PyRt_RaiseExpected("tuple", types);
    if (!PyTuple_Check(toks)) return PyRt_RaiseExpected("tuple", toks);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(types); ++i) {
        PyObject *id = PyTuple_GET_ITEM(types, i);
        if (!PyLong_Check(id)) return PyRt_RaiseExpected("int", id);
        int overflow;
        // An id too large for a C long sets `overflow` without raising. It cannot be the comment
        // id, so the token is skipped.
        if (PyLong_AsLongAndOverflow(id, &overflow) != kTokenId_COMMENT || overflow) continue;
        // The texts are consulted for comment tokens only, so a shorter fToks matters just when a
        // comment lies past its end.
        if (i >= PyTuple_GET_SIZE(toks)) {
            PyErr_SetString(PyExc_IndexError, "tuple index out of range");
            return -1;
        }
        PyObject *text = PyTuple_GET_ITEM(toks, i);
        if (!PyUnicode_Check(text)) return PyRt_RaiseExpected("str", text);
        Py_ssize_t at = PyUnicode_Find(text, TypeMarker(), 0, PyUnicode_GET_LENGTH(text), 1);
        if (at == -2) return -1;
        if (at >= 0) ++*count;
    }
    return 0;
}

// The walk of a statement without a tree: only a signature comment on the
// first row of a function's body counts.
static int WalkCommentOnly(CTypeHintWalker *self, PyObject *logical, int first_in_def) {
    // This path does not go through the base class's Walk, so it sets the statement itself.
    // Helpers that use WalkedStmt depend on it, and HW_Walk refuses a second walk while it is set.
    Py_SETREF(self->base._fLogical, Py_NewRef(logical));
    int r = 0;
    PyRtRef found(HW_FindComment(self, 0, logical));
    if (!found) r = -1;
    if (r == 0 && PyTuple_GET_ITEM(found.get(), 0) != Py_None) {
        // A comment that is no type comment gives None here, and the walk ends with success and no
        // record.
        PyRtRef hint(HW_GetHintFromComment(self, PyTuple_GET_ITEM(found.get(), 0)));
        if (!hint)
            r = -1;
        else if (hint.get() != Py_None && first_in_def)
            r = TableOf(self)->_ProcessFuncdefComment(self, hint.get(),
                                                      PyTuple_GET_ITEM(found.get(), 1), Py_None, 0);
    }
    // The statement must be cleared after a failure too, or later walks would be refused. The
    // exception is set aside meanwhile, because releasing the reference can run other code.
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    Py_SETREF(self->base._fLogical, Py_NewRef(Py_None));
    PyErr_Restore(type, value, tb);
    return r;
}

static int HW_Walk(CDispatchWalker *base, PyObject *node, PyObject *logical, int first_in_def,
                   int skip_dispatch) {
    auto *self = reinterpret_cast<CTypeHintWalker *>(base);
    // With skip_dispatch at 0, a Python subclass that overrides Walk gets the call in place of the
    // code below. The override's result is tested for failure and otherwise ignored.
    if (!skip_dispatch) {
        PyObject *ov;
        PYRT_FIND_OVERRIDE(ov, self, "Walk", py_HW_Walk, return -1);
        if (ov) {
            PyRtRef r(
                PyRt_CallOverride(ov, "(OOO)", node, logical, first_in_def ? Py_True : Py_False));
            return r ? 0 : -1;
        }
    }
    // A walk in progress keeps its statement and its count.
    if (self->base._fLogical != Py_None) {
        PyErr_SetString(PyExc_ValueError, "Only one logical may be walked at a time");
        return -1;
    }
    // Counted into a local first, so a statement that fails the checks leaves the walker's field
    // as it was.
    int32_t count = 0;
    if (CountTypeComments(logical, &count) < 0) return -1;
    self->_fCommentHintCount = count;
    int r;
    if (node != Py_None) {
        // Calls the base class's Walk from its own table. The walker's table holds HW_Walk in that
        // slot and would lead straight back here. The final 1 keeps the base from looking for an
        // override again.
        auto *dispatch =
            static_cast<const CDispatchWalker_Table *>(PyRt_GetMethodTable(CDispatchWalker_T));
        r = dispatch->Walk(base, node, logical, first_in_def, 1);
    } else if (count == 0) {
        r = 0;
    } else {
        r = WalkCommentOnly(self, logical, first_in_def);
    }
    // Runs after success and failure alike, so HW_FindEndingTypeComment called between walks sees
    // no comments to search for.
    self->_fCommentHintCount = 0;
    return r;
}

// ---------------------------------------------------------------------------
// Python forms

static CTypeHintWalker *HW(PyObject *o) {
    return reinterpret_cast<CTypeHintWalker *>(o);
}

static PyObject *NoneOr(int r) {
    // Turns the C convention into Python's: a negative result becomes null with the exception
    // already set, and anything else becomes None.
    if (r < 0) return nullptr;
    Py_RETURN_NONE;
}

static PyObject *py_HW_Walk(PyObject *self, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], CNode_T, true, "node", false) ||
        !PyRt_ArgTypeTest(argv[1], ls::CLogicalStmt_Type, true, "logical", false))
        return nullptr;
    int first_in_def;
    if (PyRt_AsTruth(argv[2], &first_in_def) < 0) return nullptr;
    // The final 1 skips the search for an override. Without it, an override that calls the
    // inherited Walk would be found again from here, and the two would call each other without
    // end.
    return NoneOr(TableOf(HW(self))->base.Walk(&HW(self)->base, argv[0], argv[1], first_in_def, 1));
}

static PyObject *py_HW_RewriteFuncdefCommentHint(PyObject *self, PyObject *const *argv) {
    // Like the wrappers after it, this one goes through the walker's method table and not to a
    // function directly, so whatever the slot holds is what runs.
    if (!PyUnicode_Check(argv[0])) return PyRt_RaiseExpected("str", argv[0]), nullptr;
    return TableOf(HW(self))->_RewriteFuncdefCommentHint(HW(self), argv[0]);
}

static PyObject *py_HW_ProcessFuncdefComment(PyObject *self, PyObject *const *argv) {
    // A None hint is let through to the slot. `tok_i` is passed on unchecked.
    if (argv[0] != Py_None && !PyUnicode_Check(argv[0]))
        return PyRt_RaiseExpected("str", argv[0]), nullptr;
    if (!PyRt_ArgTypeTest(argv[2], ls::CLogicalStmt_Type, true, "funcdef_logical", false))
        return nullptr;
    int is_arg;
    if (PyRt_AsTruth(argv[3], &is_arg) < 0) return nullptr;
    return NoneOr(
        TableOf(HW(self))->_ProcessFuncdefComment(HW(self), argv[0], argv[1], argv[2], is_arg));
}

static PyObject *py_HW_ProcessArgSpecificComment(PyObject *self, PyObject *const *argv) {
    return NoneOr(TableOf(HW(self))->_ProcessArgSpecificComment(HW(self), argv[0]));
}

static PyObject *py_HW_ProcessNameAndHintNodes(PyObject *self, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], CExpression_T, true, "name_node", false) ||
        !PyRt_ArgTypeTest(argv[1], CExpression_T, true, "hint_node", false))
        return nullptr;
    int is_arg;
    if (PyRt_AsTruth(argv[2], &is_arg) < 0) return nullptr;
    return NoneOr(TableOf(HW(self))->_ProcessNameAndHintNodes(HW(self), argv[0], argv[1], is_arg));
}

static PyObject *py_HW_FindEndingTypeComment(PyObject *self, PyObject *const *argv) {
    if (argv[0] != Py_None && !IsNode(argv[0]))
        return PyRt_RaiseCannotConvert(argv[0], CNode_T), nullptr;
    return TableOf(HW(self))->_FindEndingTypeComment(HW(self), argv[0]);
}

static PyObject *py_HW_GetHintFromComment(PyObject *self, PyObject *const *argv) {
    if (!PyUnicode_Check(argv[0])) return PyRt_RaiseExpected("str", argv[0]), nullptr;
    return TableOf(HW(self))->_GetHintFromComment(HW(self), argv[0]);
}

static PyObject *py_HW_AddSymInfo(PyObject *self, PyObject *const *argv) {
    // Name and info text are not type-checked here, since HW_AddSymInfo passes both through AsUtf8
    // before using them.
    int is_arg;
    if (PyRt_AsTruth(argv[2], &is_arg) < 0) return nullptr;
    return NoneOr(TableOf(HW(self))->_AddSymInfo(HW(self), argv[0], argv[1], is_arg));
}

static PyObject *py_HW_ParseHint(PyObject *self, PyObject *const *argv) {
    if (argv[0] != Py_None && !PyUnicode_Check(argv[0]))
        return PyRt_RaiseExpected("str", argv[0]), nullptr;
    int call;
    if (PyRt_AsTruth(argv[2], &call) < 0) return nullptr;
    return TableOf(HW(self))->_ParseHint(HW(self), argv[0], argv[1], call);
}

static PyObject *py_HW_RaiseHintSyntaxError(PyObject *self, PyObject *const *argv) {
    return NoneOr(TableOf(HW(self))->_RaiseHintSyntaxError(HW(self), argv[0], argv[1]));
}

static PyObject *py_HW_ParseFuncdefCommentHint(PyObject *self, PyObject *const *argv) {
    if (!PyUnicode_Check(argv[0])) return PyRt_RaiseExpected("str", argv[0]), nullptr;
    return TableOf(HW(self))->_ParseFuncdefCommentHint(HW(self), argv[0], argv[1]);
}

// The argument names fix the order in which a wrapper finds its values in argv: the first name is
// argv[0]. _FindComment, _GetRowRange, _IsDottedName and _GetHintInfoStr are absent from this list
// and are reached through the C table.
static PyRtFunctionDef kHintWalkerMethods[] = {
    PYRT_FUNC("Walk", "node, logical, first_in_def", py_HW_Walk,
              "Walk(node, logical, first_in_def)\n\nAppends the statement's type-hint "
              "records."),
    PYRT_FUNC("_RewriteFuncdefCommentHint", "hint", py_HW_RewriteFuncdefCommentHint,
              "_RewriteFuncdefCommentHint(hint)\n\nThe tokens of a signature comment as a def "
              "statement, and each token's offset in the hint."),
    PYRT_FUNC("_ProcessFuncdefComment", "hint, tok_i, funcdef_logical, is_arg",
              py_HW_ProcessFuncdefComment,
              "_ProcessFuncdefComment(hint, tok_i, funcdef_logical, is_arg)\n\nRecords the "
              "parameter and result types of a signature comment."),
    PYRT_FUNC("_ProcessArgSpecificComment", "arg", py_HW_ProcessArgSpecificComment,
              "_ProcessArgSpecificComment(arg)\n\nRecords the type comment after one "
              "parameter."),
    PYRT_FUNC("_ProcessNameAndHintNodes", "name_node, hint_node, is_arg",
              py_HW_ProcessNameAndHintNodes,
              "_ProcessNameAndHintNodes(name_node, hint_node, is_arg)\n\nRecords each name of "
              "a target with the matching part of a hint."),
    PYRT_FUNC("_FindEndingTypeComment", "node", py_HW_FindEndingTypeComment,
              "_FindEndingTypeComment(node)\n\n(hint or None, token index) of the comment "
              "ending the node's last row."),
    PYRT_FUNC("_GetHintFromComment", "comment", py_HW_GetHintFromComment,
              "_GetHintFromComment(comment)\n\nThe hint of a type comment, columns kept, or "
              "None."),
    PYRT_FUNC("_AddSymInfo", "name, istr, is_arg", py_HW_AddSymInfo,
              "_AddSymInfo(name, istr, is_arg)\n\nAppends one record to the walked statement."),
    PYRT_FUNC("_ParseHint", "hint, tok_i, call_general_node_walker", py_HW_ParseHint,
              "_ParseHint(hint, tok_i, call_general_node_walker)\n\nThe tree of a hint text, "
              "or None."),
    PYRT_FUNC("_RaiseHintSyntaxError", "tok_i, utf8_offset_in_hint", py_HW_RaiseHintSyntaxError,
              "_RaiseHintSyntaxError(tok_i, utf8_offset_in_hint)\n\nRaises the syntax error "
              "of a hint, placed inside its comment."),
    PYRT_FUNC("_ParseFuncdefCommentHint", "hint, tok_i", py_HW_ParseFuncdefCommentHint,
              "_ParseFuncdefCommentHint(hint, tok_i)\n\nThe def statement a signature comment "
              "stands for, or None."),
    PYRT_FUNC_END};

// ---------------------------------------------------------------------------
// Construction

// The dispatch entries: module-level callables taking (walker, node).
template <int (*const CTypeHintWalker_Table::*Slot)(CTypeHintWalker *, PyObject *)>
static PyObject *VisitEntry(PyObject *, PyObject *const *argv) {
    // The template parameter names a table slot, not a function. One body therefore serves the
    // four visitors, and the slot is read from the walker's table at the time of the call.
    if (!PyRt_ArgTypeTest(argv[0], CTypeHintWalker_T, false, "walker", false) ||
        !PyRt_ArgTypeTest(argv[1], CNode_T, false, "node", false))
        return nullptr;
    int r = (TableOf(HW(argv[0]))->*Slot)(HW(argv[0]), argv[1]);
    return TruthObject(r);
}

// Module functions under private names, so that a pickled walker's
// dispatch dictionary finds them again.
PyRtFunctionDef kHintWalkerFunctions[] = {
    PYRT_FUNC("_TypeHintVisitFuncdefStmt", "walker, node",
              VisitEntry<&CTypeHintWalker_Table::_VisitFuncdefStmt>,
              "Visits a def statement for the type-hint walker."),
    PYRT_FUNC("_TypeHintVisitExprStmt", "walker, node",
              VisitEntry<&CTypeHintWalker_Table::_VisitExprStmt>,
              "Visits an expression statement for the type-hint walker."),
    PYRT_FUNC("_TypeHintVisitForStmt", "walker, node",
              VisitEntry<&CTypeHintWalker_Table::_VisitForStmt>,
              "Visits a for statement for the type-hint walker."),
    PYRT_FUNC("_TypeHintVisitWithStmt", "walker, node",
              VisitEntry<&CTypeHintWalker_Table::_VisitWithStmt>,
              "Visits a with statement for the type-hint walker."),
    PYRT_FUNC_END};

static PyObject *NewDispatchDict() {
    // Paired by position with the entries of kHintWalkerFunctions: key 0 is the def statement and
    // so is entry 0. Reordering one list without the other would send statements to the wrong
    // visitor.
    PyTypeObject *keys[4] = {CFuncdefStmt_T, CExprStmt_T, CForStmt_T, CWithStmt_T};
    PyRtRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (int i = 0; i < 4; ++i) {
        // The entries are fetched from the module and not created, so the functions must be
        // registered in gModule before the first walker is constructed. The reference is borrowed;
        // PyDict_SetItem adds its own.
        PyObject *entry =
            PyDict_GetItemString(PyModule_GetDict(gModule), kHintWalkerFunctions[i].name);
        if (!entry) {
            PyErr_Format(PyExc_NameError, "name '%s' is not defined", kHintWalkerFunctions[i].name);
            return nullptr;
        }
        if (PyDict_SetItem(dict.get(), AsObj(keys[i]), entry) < 0) return nullptr;
    }
    // This value is a plain False, so code reading the dictionary cannot assume that its values
    // are callables.
    if (PyDict_SetItem(dict.get(), AsObj(CNameLiteral_T), Py_False) < 0) return nullptr;
    return dict.release();
}

static int SetOwned(PyObject **field, PyObject *value) {
    // Takes over the caller's reference to `value`. Null stands for a failed call whose exception
    // is pending, so a constructor call can be passed in directly. The field must already hold an
    // object, because Py_SETREF releases the old one without a null test.
    if (!value) return -1;
    Py_SETREF(*field, value);
    return 0;
}

// The base class is initialised first, with the dispatch dictionary as its only argument; the
// walker's own fields follow. A failure part of the way leaves the fields set so far in place.
static int HW_Init(PyObject *obj, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 3, "version_triple", "grammar_file", "general_node_walker");
    PyObject *a[3];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    if (!PyRt_ArgTypeTest(a[2], CNodeWalker_T, true, "general_node_walker", false)) return -1;
    CTypeHintWalker *self = HW(obj);
    PyRtRef dict(NewDispatchDict());
    PyRtRef base_args(dict ? PyTuple_Pack(1, dict.get()) : nullptr);
    if (!base_args || CDispatchWalker_TypeObj.tp_init(obj, base_args.get(), nullptr) < 0) return -1;
    PyObject *conv = AsObj(CNodeToTextConverterImpl_T);
    // Two converters with different settings: HW_ProcessNameAndHintNodes uses the first for target
    // names, HW_GetHintInfoStr the second for hint text.
    if (SetOwned(&self->_fNameConv, PyObject_CallNoArgs(conv)) < 0 ||
        SetOwned(&self->_fHintConv, PyObject_CallFunctionObjArgs(conv, Py_True, Py_True, nullptr)) <
            0)
        return -1;
    self->_fCommentHintCount = 0;
    // If this is None, construction still succeeds. The error comes later, from
    // WalkWithGeneralWalker, when a hint is parsed with call_general_node_walker set.
    Py_SETREF(self->_fGeneralNodeWalker, Py_NewRef(a[2]));
    // The version and the grammar file are handed to the parser's constructor unchecked, so its
    // exception is the one a caller sees for bad values.
    PyObject *parser_args[2] = {a[0], a[1]};
    return SetOwned(&self->_fHintParser,
                    PyObject_Vectorcall(AsObj(&CPGenParserImpl_TypeObj), parser_args, 2, nullptr));
}

// All slots are null until PrepareTypeHintWalkerClass fills them, so that function has to run
// before a walker's methods are called.
static CTypeHintWalker_Table gHintWalkerTable;

// All the fields listed are marked as pickled. A new field that has to survive pickling needs an
// entry here as well as in the struct.
static const PyRtField kHintWalkerFields[] = {
    PYRT_FIELD(CTypeHintWalker, _fNameConv, PYRT_F_OBJECT, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CTypeHintWalker, _fHintConv, PYRT_F_OBJECT, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CTypeHintWalker, _fCommentHintCount, PYRT_F_INT32, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CTypeHintWalker, _fHintParser, PYRT_F_OBJECT, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CTypeHintWalker, _fGeneralNodeWalker, PYRT_F_OBJECT,
               PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELDS_END};

// Only the object header is set here. PrepareTypeHintWalkerClass adds tp_init, and
// kCTypeHintWalkerClass describes the rest of the type.
PyTypeObject CTypeHintWalker_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
PyTypeObject *CTypeHintWalker_T = &CTypeHintWalker_TypeObj;
// The table pointer is the one inside CDispatchWalker, so base-class code reads this larger table
// through the same field. That works because the base table is embedded in it as `base`.
PyRtClassDef kCTypeHintWalkerClass = {
    .name = "CTypeHintWalker",
    .size = sizeof(CTypeHintWalker),
    .doc =
        "CTypeHintWalker(version_triple, grammar_file, general_node_walker)\n\nReads the "
        "annotations and type comments of a statement into its type-hint records.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &CDispatchWalker_T,
    .base_def = &kCDispatchWalkerClass,
    .vtab_offset = offsetof(CDispatchWalker, vtab),
    .table = &gHintWalkerTable,
    .table_desc = &CTypeHintWalker_Table_desc,
    .fields = kHintWalkerFields,
    .methods = kHintWalkerMethods,
    .reconstructor = "_ReconstructCTypeHintWalker",
    .slots = PYRT_CLASS_SLOTS(kCTypeHintWalkerClass),
};

void PrepareTypeHintWalkerClass() {
    auto &t = gHintWalkerTable;
    // The whole base table is copied first so that inherited slots keep the base's functions. Walk
    // is replaced after that; in the other order the copy would overwrite it. The base class's
    // table must be filled before this runs.
    t.base = *static_cast<const CDispatchWalker_Table *>(kCDispatchWalkerClass.table);
    t.base.Walk = HW_Walk;
    // Slots used above but not assigned below, such as _ProcessFuncdefComment and _VisitForStmt,
    // depend on this call.
    SetHintVisitorSlots(&t);
    t._FindEndingTypeComment = HW_FindEndingTypeComment;
    t._GetHintFromComment = HW_GetHintFromComment;
    t._GetRowRange = HW_GetRowRange;
    t._IsDottedName = HW_IsDottedName;
    t._FindComment = HW_FindComment;
    t._GetHintInfoStr = HW_GetHintInfoStr;
    t._AddSymInfo = HW_AddSymInfo;
    t._ParseHint = HW_ParseHint;
    t._RaiseHintSyntaxError = HW_RaiseHintSyntaxError;
    t._ProcessNameAndHintNodes = HW_ProcessNameAndHintNodes;
    CTypeHintWalker_TypeObj.tp_init = HW_Init;
}

}  // namespace duvadera::treeinspect::impl
