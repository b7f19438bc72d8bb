// duvadera.treeinspect: the type-hint walker's visitors. Assignment, for and
// with targets take the type comment that ends their statement; a def takes
// its annotations, the comment after each parameter and a signature comment,
// which is rewritten into a def statement of dummy parameters and parsed.
#include <string>

#include "duvadera/_quickops.h"
#include "duvadera/symboldata.h"
#include "duvadera/treeinspect/hintsupport.h"
#include "duvadera/treeinspect/stmtnodes.h"
#include "duvadera/utf8text.h"

namespace duvadera::treeinspect::impl {

// ---------------------------------------------------------------------------
// Assignment, for and with targets

static int RequireNode(PyObject *node, PyTypeObject *type) {
    // None is refused here, unlike in the node checks that let it pass, because the callers go on
    // to read the node's method table.
    if (node != Py_None && PyObject_TypeCheck(node, type)) return 0;
    return PyRt_RaiseCannotConvert(node, type);
}

// Finds the type comment of stmt, parses it and matches target against the resulting tree. No
// comment, or a parse that gives None, counts as success with nothing recorded.
static int HW_ProcessTarget(CTypeHintWalker *self, PyObject *stmt, PyObject *target) {
    PyRtRef found(TableOf(self)->_FindEndingTypeComment(self, stmt));
    if (!found) return -1;
    // Hint and token index are borrowed from the found pair, which has to stay alive until the
    // parse is done.
    PyObject *hint = PyTuple_GET_ITEM(found.get(), 0);
    if (hint == Py_None) return 0;
    PyRtRef tree(TableOf(self)->_ParseHint(self, hint, PyTuple_GET_ITEM(found.get(), 1), 1));
    if (!tree) return -1;
    if (tree.get() == Py_None) return 0;
    // The last argument is 0 for assigned names; the parameter paths in this walker pass 1.
    int r = TableOf(self)->_ProcessNameAndHintNodes(self, target, tree.get(), 0);
    // The tree is handed back whether or not the matching worked. That clears its nodes, so
    // nothing may go on using them after this line.
    return DiscardKeepingError(self, tree.get(), r);
}

// Reads the two sources of a hint in turn: an annotation written in the statement itself, then a
// type comment at its end. The first needs no parsing and its tree belongs to the statement, so it
// is not handed back.
static int HW_VisitExprStmt(CTypeHintWalker *self, PyObject *node) {
    if (RequireNode(node, CExprStmt_T) < 0) return -1;
    CNode *n = AsNode(node);
    auto *t = TableOf<CExprStmt_Table>(n);
    PyRtRef ann(t->GetAnnotatedAssignNode(n));
    if (!ann) return -1;
    if (ann.get() != Py_None) {
        if (RequireNode(ann.get(), CAnnotatedAssignNode_T) < 0) return -1;
        CNode *a = AsNode(ann.get());
        // For "x: int = 1" the target is x and the hint node is int. A null target leaves hint
        // null as well, so the one test below covers both failures.
        PyRtRef target(t->GetInitialTestExpr(n));
        PyRtRef hint(target ? TableOf<CAnnotatedAssignNode_Table>(a)->GetTypeHintNode(a) : nullptr);
        if (!hint || TableOf(self)->_ProcessNameAndHintNodes(self, target.get(), hint.get(), 0) < 0)
            return -1;
    }
    // With no comment hints counted, the search for an ending comment is skipped. Annotations are
    // handled above this test because they do not depend on the count.
    if (self->_fCommentHintCount == 0) return 0;
    Py_ssize_t equals = t->GetEqualCount(n);
    if (equals == -1 && PyErr_Occurred()) return -1;
    // A bare expression such as "f(x)  # type: int" has no target that could take the comment.
    if (equals == 0) return 0;
    // Only the first target of a chained assignment takes the hint.
    PyRtRef target(t->GetInitialTestExpr(n));
    if (!target || TableOf(self)->_ProcessTarget(self, node, target.get()) < 0) return -1;
    return 0;
}

static int HW_VisitForStmt(CTypeHintWalker *self, PyObject *node) {
    if (RequireNode(node, CForStmt_T) < 0) return -1;
    // A for target can't be annotated in Python's syntax, so without comment hints there is
    // nothing to look for.
    if (self->_fCommentHintCount == 0) return 0;
    CNode *n = AsNode(node);
    PyRtRef target(TableOf<CForStmt_Table>(n)->GetTarget(n));
    if (!target || TableOf(self)->_ProcessTarget(self, node, target.get()) < 0) return -1;
    return 0;
}

// Like the for visitor, but with one target for each item. The comment belongs to the whole
// statement, so node, not the item, is what ProcessTarget searches.
static int HW_VisitWithStmt(CTypeHintWalker *self, PyObject *node) {
    if (RequireNode(node, CWithStmt_T) < 0) return -1;
    if (self->_fCommentHintCount == 0) return 0;
    CNode *n = AsNode(node);
    PyRtRef items(TableOf<CWithStmt_Table>(n)->GetWithItems(n));
    if (!items) return -1;
    if (!PyList_Check(items.get())) return PyRt_RaiseExpected("list", items.get());
    // Every item is matched against the whole hint, parsed again each time.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
        // Matching a hint can run other code, so the item is held on its own and the list length
        // is read again on each turn.
        PyRtRef item(Py_NewRef(PyList_GET_ITEM(items.get(), i)));
        if (RequireNode(item.get(), CWithItem_T) < 0) return -1;
        CNode *w = AsNode(item.get());
        PyRtRef target(TableOf<CWithItem_Table>(w)->GetTarget(w));
        if (!target || TableOf(self)->_ProcessTarget(self, node, target.get()) < 0) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// def statements

// The index of the token after `node`: down its last children to a leaf.
static PyObject *TokenEndIndex(PyObject *node) {
    // Each node's last child covers its last token, so the last leaf ends the whole. For List[int]
    // that leaf is the closing bracket; with context 7 the result is 8. A node with an empty child
    // list counts as a leaf too.
    for (;;) {
        if (node == Py_None) return RaiseNoneAttribute("GetChildCount");
        if (!IsNode(node)) return PyRt_RaiseCannotConvert(node, CNode_T), nullptr;
        CNode *n = AsNode(node);
        if (n->fChildren == Py_None || !PyList_Check(n->fChildren) ||
            PyList_GET_SIZE(n->fChildren) == 0)
            break;
        node = PyList_GET_ITEM(n->fChildren, PyList_GET_SIZE(n->fChildren) - 1);
    }
    PyRtRef one(PyLong_FromLong(1));
    return one ? PyNumber_Add(AsNode(node)->fContext, one.get()) : nullptr;
}

// The token id at `i` (Python indexing) of the walked statement, or -1 with
// an error.
static long TokenIdAt(CLogicalStmt *stmt, Py_ssize_t i) {
    // The token types run parallel to fToks. Negative positions count from the end, and one still
    // outside the tuple raises IndexError, so callers test the upper bound first where running off
    // the end is normal.
    PyObject *types = stmt->fTokTypes;
    if (!PyTuple_Check(types)) return PyRt_RaiseExpected("tuple", types), -1;
    Py_ssize_t n = PyTuple_GET_SIZE(types);
    if (i < 0) i += n;
    if (i < 0 || i >= n) {
        PyErr_SetString(PyExc_IndexError, "tuple index out of range");
        return -1;
    }
    long id = PyLong_AsLong(PyTuple_GET_ITEM(types, i));
    return id == -1 && PyErr_Occurred() ? -1 : id;
}

// The name, value and annotation of a parameter record (borrowed through
// the holders): a CArgInfo's fields, or any object's attributes.
static int ArgParts(PyObject *arg, PyRtRef &name, PyRtRef &value, PyRtRef &type_expr) {
    // The holders own their references, so the parts stay valid even if the record is changed
    // while the hint is worked on.
    if (PyObject_TypeCheck(arg, &CArgInfo_TypeObj)) {
        auto *a = reinterpret_cast<CArgInfo *>(arg);
        name.reset(Py_NewRef(a->name));
        value.reset(Py_NewRef(a->value));
        type_expr.reset(Py_NewRef(a->type_expr));
        return 0;
    }
    // Each lookup is skipped when the one before it failed, so testing the last holder is enough
    // and the first error is the one kept.
    name.reset(PyObject_GetAttrString(arg, "name"));
    value.reset(name ? PyObject_GetAttrString(arg, "value") : nullptr);
    type_expr.reset(value ? PyObject_GetAttrString(arg, "type_expr") : nullptr);
    return type_expr ? 0 : -1;
}

// Looks for a comment right after the parameter, or after the comma that follows it. In "def f(a,
// # type: int" the tokens count from 0, so a is 3, the comma 4 and the comment 5: the search
// starts at 4, steps over the comma and takes 5.
static int HW_ProcessArgSpecificComment(CTypeHintWalker *self, PyObject *arg) {
    PyRtRef name, value, type_expr;
    if (ArgParts(arg, name, value, type_expr) < 0) return -1;
    // A record without a name, such as a lone star, has nothing to attach a hint to.
    if (name.get() == Py_None || self->_fCommentHintCount == 0) return 0;
    // Picks the part that comes last in the source, since a parameter is written as name,
    // annotation, value. The comment has to be sought behind all of them.
    PyObject *last = value.get() != Py_None       ? value.get()
                     : type_expr.get() != Py_None ? type_expr.get()
                                                  : name.get();
    if (!IsNode(last)) return PyRt_RaiseCannotConvert(last, CNode_T);
    PyRtRef end_obj(TokenEndIndex(last));
    Py_ssize_t end;
    if (!end_obj || PyRt_IndexAsSsize(end_obj.get(), &end) < 0) return -1;
    CLogicalStmt *stmt = WalkedStmt(self, "fToks");
    if (!stmt) return -1;
    PyRtRef hold(Py_NewRef(AsObj(stmt)));
    if (!PyTuple_Check(stmt->fToks)) return PyRt_RaiseExpected("tuple", stmt->fToks);
    Py_ssize_t n = PyTuple_GET_SIZE(stmt->fToks);
    // No token follows the parameter, so there can be no comment; this is not an error.
    if (end >= n) return 0;
    long id = TokenIdAt(stmt, end);
    if (id == -1) return -1;
    // At most one comma is stepped over. Any other token in between means that the comment, if
    // there is one, is not directly behind this parameter.
    if (id == kTokenId_COMMA) {
        if (++end >= n) return 0;
        id = TokenIdAt(stmt, end);
        if (id == -1) return -1;
    }
    if (id != kTokenId_COMMENT) return 0;
    // TokenIdAt accepts a negative position, but PyTuple_GET_ITEM does not, so the index is made
    // absolute before the direct read. The same absolute index is passed on as the comment's
    // position.
    if (end < 0) end += n;
    PyObject *comment = PyTuple_GET_ITEM(stmt->fToks, end);
    if (!PyUnicode_Check(comment)) return PyRt_RaiseExpected("str", comment);
    // None means that the comment holds no hint, and the parameter is left without one.
    PyRtRef hint(TableOf(self)->_GetHintFromComment(self, comment));
    if (!hint) return -1;
    if (hint.get() == Py_None) return 0;
    PyRtRef tok_i(PyLong_FromSsize_t(end));
    PyRtRef tree(tok_i ? TableOf(self)->_ParseHint(self, hint.get(), tok_i.get(), 1) : nullptr);
    if (!tree) return -1;
    if (tree.get() == Py_None) return 0;
    int r = TableOf(self)->_ProcessNameAndHintNodes(self, name.get(), tree.get(), 1);
    return DiscardKeepingError(self, tree.get(), r);
}

static PyObject *ParameterList(CNode *funcdef) {
    PyRtRef params(TableOf<CFuncdefStmt_Table>(funcdef)->GetParameters(funcdef));
    return params ? GetDefiningArgInfoList(params.get()) : nullptr;
}

// A star parameter's annotation types each value it gathers: the name itself
// is a tuple of them (*args) or a dict of them by str (**kwargs), as Python
// binds it. An unpacked annotation (*args: *Ts) is recorded as it is.
static int RecordStarParameterHint(CTypeHintWalker *self, CArgInfo *a, bool keywords) {
    // Without a name node that has a str text there is nothing to record under, and the parameter
    // is passed over without an error.
    PyObject *name = IsNode(a->name) ? AsNode(a->name)->fText : nullptr;
    if (!name || !PyUnicode_Check(name)) return 0;
    PyRtRef hold(Py_NewRef(name));
    PyRtRef hint(TableOf(self)->_GetHintInfoStr(self, a->type_expr));
    if (!hint) return -1;
    if (hint.get() == Py_None) return 0;
    static const duvadera::utf8text::OptRange kWhole = {0, 0, 0};
    PyRtRef info(duvadera::utf8text::AsUtf8(hint.get(), &kWhole));
    if (!info) return -1;
    // The first kPrefixLen bytes are a fixed prefix that must stay in front, so the wrapping
    // starts right behind it.
    const Py_ssize_t prefix = *duvadera::symboldata::kPrefixLen;
    Py_ssize_t n = PyBytes_GET_SIZE(info.get());
    const char *text = PyBytes_AS_STRING(info.get());
    // With int behind the prefix, *args becomes prefix + tuple[int,...] and **kwargs becomes
    // prefix + dict[str,int]. An info that ends with its prefix has no type to wrap and is
    // recorded unchanged.
    if (n > prefix && text[prefix] != '*') {
        std::string wrapped(text, prefix);
        wrapped += keywords ? "dict[str," : "tuple[";
        wrapped.append(text + prefix, n - prefix);
        wrapped += keywords ? "]" : ",...]";
        // text points into the bytes object that info holds, so info may be replaced only once
        // wrapped is complete.
        info.reset(PyBytes_FromStringAndSize(wrapped.data(), wrapped.size()));
        if (!info) return -1;
    }
    return TableOf(self)->_AddSymInfo(self, name, info.get(), 1);
}

// Works through the parameters, then the return annotation, then the signature comment at the end
// of the statement. The comment is looked up even when annotations were found; the first failure
// stops the rest.
static int HW_VisitFuncdefStmt(CTypeHintWalker *self, PyObject *node) {
    if (RequireNode(node, CFuncdefStmt_T) < 0) return -1;
    CNode *n = AsNode(node);
    PyRtRef args(ParameterList(n));
    if (!args) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(args.get()); ++i) {
        PyObject *item = PyList_GET_ITEM(args.get(), i);
        if (!PyObject_TypeCheck(item, &CArgInfo_TypeObj)) continue;
        PyRtRef hold(Py_NewRef(item));
        auto *a = reinterpret_cast<CArgInfo *>(item);
        int r;
        // A comment after the parameter is read only when there is no annotation, so an annotated
        // parameter takes its type from the annotation alone.
        if (a->type_expr == Py_None) {
            r = a->name == Py_None ? 0 : TableOf(self)->_ProcessArgSpecificComment(self, item);
        } else if (TextIs(a->prefix, "*") || TextIs(a->prefix, "**")) {
            r = RecordStarParameterHint(self, a, TextIs(a->prefix, "**"));
        } else {
            // Both parts are held separately, as the record could be given new ones while they are
            // being processed.
            PyRtRef arg_name(Py_NewRef(a->name)), type_expr(Py_NewRef(a->type_expr));
            r = TableOf(self)->_ProcessNameAndHintNodes(self, arg_name.get(), type_expr.get(), 1);
        }
        if (r < 0) return -1;
    }
    PyRtRef ret(TableOf<CFuncdefStmt_Table>(n)->GetReturnType(n));
    PyRtRef info(ret ? TableOf(self)->_GetHintInfoStr(self, ret.get()) : nullptr);
    if (!info) return -1;
    // The return type is stored under the name "return". That word is reserved in Python, so no
    // parameter can have the same name.
    if (info.get() != Py_None &&
        TableOf(self)->_AddSymInfo(self, PYRT_NAME("return"), info.get(), 1) < 0)
        return -1;
    PyRtRef found(TableOf(self)->_FindEndingTypeComment(self, node));
    if (!found) return -1;
    PyObject *hint = PyTuple_GET_ITEM(found.get(), 0);
    if (hint == Py_None) return 0;
    // The statement being walked is passed as the def whose recorded names the comment's types are
    // matched to by position.
    if (TableOf(self)->_ProcessFuncdefComment(self, hint, PyTuple_GET_ITEM(found.get(), 1),
                                              self->base._fLogical, 1) < 0)
        return -1;
    return 0;
}

// The parameter names the name walker recorded for a def statement: the
// names of its ":n" argument records, in order. A new list.
static PyObject *RecordedNames(PyObject *funcdef_logical) {
    PyRtRef names(PyList_New(0));
    if (!names || funcdef_logical == Py_None) return names.release();
    // The cast is unchecked here; HW_ProcessFuncdefComment has already made sure that the object
    // is a logical statement or None.
    PyObject *equivs = reinterpret_cast<CLogicalStmt *>(funcdef_logical)->fArgTypeEquivs;
    if (equivs == Py_None) return names.release();
    if (!PyList_Check(equivs)) return PyRt_RaiseExpected("list", equivs), nullptr;
    PyRtRef hold(Py_NewRef(equivs));
    PyObject *set_prefix = *duvadera::symboldata::kSetPrefix;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(equivs); ++i) {
        PyObject *entry = PyList_GET_ITEM(equivs, i);
        if (!PyTuple_Check(entry) || PyTuple_GET_SIZE(entry) != 2)
            return PyRt_RaiseExpected("(name, info) tuple", entry), nullptr;
        // An entry counts only when its info equals the set prefix exactly. Entries with anything
        // more in their info are left out, so they don't shift the positions used for matching.
        int same = PyObject_RichCompareBool(PyTuple_GET_ITEM(entry, 1), set_prefix, Py_EQ);
        if (same < 0) return nullptr;
        if (same && PyList_Append(names.get(), PyTuple_GET_ITEM(entry, 0)) < 0) return nullptr;
    }
    return names.release();
}

// Only bytes can match. A name held as str gives false, even when it reads self.
static bool IsSelfOrCls(PyObject *name) {
    if (!PyBytes_Check(name)) return false;
    const char *s = PyBytes_AS_STRING(name);
    Py_ssize_t n = PyBytes_GET_SIZE(name);
    return (n == 4 && memcmp(s, "self", 4) == 0) || (n == 3 && memcmp(s, "cls", 3) == 0);
}

// Records the types of a parsed signature (a def of dummy parameters).
static int RecordSignature(CTypeHintWalker *self, PyObject *node, PyObject *funcdef_logical,
                           int is_arg) {
    // A tree of another kind is ignored without an error.
    if (!PyObject_TypeCheck(node, CFuncdefStmt_T)) return 0;
    CNode *n = AsNode(node);
    PyRtRef params(ParameterList(n));
    if (!params) return -1;
    // Other items are filtered out first, so that count is the number of real parameters and can
    // be compared with the number of names.
    PyRtRef items(PyList_New(0));
    if (!items) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(params.get()); ++i) {
        PyObject *item = PyList_GET_ITEM(params.get(), i);
        if (PyObject_TypeCheck(item, &CArgInfo_TypeObj) && PyList_Append(items.get(), item) < 0)
            return -1;
    }
    PyRtRef names(RecordedNames(funcdef_logical));
    if (!names) return -1;
    // For names self, x, y and a comment with two types, 3 equals 2 + 1 and the first name is
    // self, so skip is 1 and the types go to x and y. A comment with three types gives skip 0 and
    // types self as well.
    Py_ssize_t count = PyList_GET_SIZE(items.get()), named = PyList_GET_SIZE(names.get());
    // A method's signature comment leaves out self or cls.
    Py_ssize_t skip = named == count + 1 && IsSelfOrCls(PyList_GET_ITEM(names.get(), 0)) ? 1 : 0;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject *type_expr =
            reinterpret_cast<CArgInfo *>(PyList_GET_ITEM(items.get(), i))->type_expr;
        if (type_expr == Py_None) continue;
        PyRtRef hold(Py_NewRef(type_expr));
        // The general walker goes over the type before its info string is made. The signature tree
        // comes from the hint parser, not from the walked statement's own tree.
        if (WalkWithGeneralWalker(self, type_expr) < 0) return -1;
        PyRtRef name(i + skip < named ? Py_NewRef(PyList_GET_ITEM(names.get(), i + skip))
                                      : duvadera::symboldata::BuildArgInfo(i, Py_None));
        PyRtRef info(name ? TableOf(self)->_GetHintInfoStr(self, type_expr) : nullptr);
        if (!info) return -1;
        if (info.get() != Py_None &&
            TableOf(self)->_AddSymInfo(self, name.get(), info.get(), is_arg) < 0)
            return -1;
    }
    PyRtRef ret(TableOf<CFuncdefStmt_Table>(n)->GetReturnType(n));
    if (!ret) return -1;
    // A signature without a return type records nothing for "return".
    if (ret.get() == Py_None) return 0;
    if (WalkWithGeneralWalker(self, ret.get()) < 0) return -1;
    PyRtRef info(TableOf(self)->_GetHintInfoStr(self, ret.get()));
    if (!info) return -1;
    if (info.get() == Py_None) return 0;
    return TableOf(self)->_AddSymInfo(self, PYRT_NAME("return"), info.get(), is_arg);
}

static int HW_ProcessFuncdefComment(CTypeHintWalker *self, PyObject *hint, PyObject *tok_i,
                                    PyObject *funcdef_logical, int is_arg) {
    // None is allowed and means that no names are known. Anything else must be a logical
    // statement, because RecordedNames casts it without a test.
    if (funcdef_logical != Py_None &&
        !PyObject_TypeCheck(funcdef_logical, duvadera::logicalstmt::CLogicalStmt_Type))
        return PyRt_RaiseCannotConvert(funcdef_logical, duvadera::logicalstmt::CLogicalStmt_Type);
    PyRtRef node(TableOf(self)->_ParseFuncdefCommentHint(self, hint, tok_i));
    if (!node) return -1;
    if (node.get() == Py_None) return 0;
    int r = RecordSignature(self, node.get(), funcdef_logical, is_arg);
    // Runs after a failed recording too, so the tree goes back to the parser's free lists either
    // way and the first error is kept.
    return DiscardKeepingError(self, node.get(), r);
}

// ---------------------------------------------------------------------------
// Signature comments as def statements

static PyObject *HW_RewriteFuncdefCommentHint(CTypeHintWalker *, PyObject *hint) {
    namespace qo = duvadera::_quickops;
    static const duvadera::utf8text::OptRange kWhole = {0, 0, 0};
    if (!PyUnicode_Check(hint)) {
        PyErr_Format(PyExc_TypeError, "can only concatenate str (not \"%.200s\") to str",
                     Py_TYPE(hint)->tp_name);
        return nullptr;
    }
    // "(int, str) -> bool" becomes "def function (int, str) -> bool:". The loop below then turns
    // its tokens into: def function ( a : int , a : str ) -> bool :
    PyRtRef text(PyUnicode_FromFormat("def function %U:", hint));
    PyRtRef bytes(text ? duvadera::utf8text::AsUtf8(text.get(), &kWhole) : nullptr);
    PyRtRef tok_obj(bytes ? PyObject_CallOneArg(AsObj(qo::CStringTokenizer_Type), bytes.get())
                          : nullptr);
    PyRtRef rewritten(tok_obj ? PyList_New(0) : nullptr);
    PyRtRef offsets(rewritten ? PyList_New(0) : nullptr);
    // Each step above is skipped when the one before it failed, so this single test covers the
    // whole chain.
    if (!offsets) return nullptr;
    auto *tok = reinterpret_cast<qo::CStringTokenizer *>(tok_obj.get());
    const Py_ssize_t prefix_len = 13;  // "def function "
    int depth = 0;
    PyRtRef prev;
    for (Py_ssize_t k = 0; !tok->fDone; ++k) {
        PyRtRef t(tok->vtab->CurrTokAsStr(tok));
        if (!t) return nullptr;
        // Offsets count from the start of the hint, not of the def text: the opening parenthesis
        // at 13 becomes 0, and the words put in front get negative offsets.
        PyRtRef off(PyLong_FromSsize_t(tok->fStartPos - prefix_len));
        if (!off) return nullptr;
        bool keep = true;
        if (TokenIs(t.get(), "(")) {
            ++depth;
        } else if (TokenIs(t.get(), ")")) {
            // Closing is tested before the insertion, so "()" and a comma before the closing
            // parenthesis get no dummy parameter. Behind the arrow depth is 0, so commas within
            // the return type add none either.
            --depth;
        } else if (depth == 1 && tok->fPriorNestingCount == 1) {
            bool after_open = TokenIs(prev.get(), "(");
            // Tokens are counted from 0 as def, function, the parenthesis, so 3 is the first one
            // inside it. Dropping the dots leaves an empty parameter list that parses as a plain
            // def.
            if (TokenIs(t.get(), "...") && after_open && k == 3) {
                keep = false;  // "(...)": no parameter types at all
            } else if (after_open || TokenIs(prev.get(), ",")) {
                // Both added tokens get the offset of the type they precede, so an error reported
                // on them points at that type. Every append to one list needs its partner in the
                // other, as the two are read by the same index. The repeated name does no harm,
                // since the def is only parsed.
                if (PyList_Append(rewritten.get(), PYRT_NAME("a")) < 0 ||
                    PyList_Append(rewritten.get(), PYRT_NAME(":")) < 0 ||
                    PyList_Append(offsets.get(), off.get()) < 0 ||
                    PyList_Append(offsets.get(), off.get()) < 0)
                    return nullptr;
            }
        }
        if (keep && (PyList_Append(rewritten.get(), t.get()) < 0 ||
                     PyList_Append(offsets.get(), off.get()) < 0))
            return nullptr;
        // prev follows the hint's own tokens, not the rewritten ones: a dropped token still
        // counts, and the added dummies do not.
        prev.reset(t.release());
        if (tok->vtab->Next(tok) < 0) return nullptr;
    }
    return PyTuple_Pack(2, rewritten.get(), offsets.get());
}

// Rewrites and parses the hint. When the parser rejects it, the position in the rewritten token
// list is translated back into an offset in the comment before the error is raised.
static PyObject *HW_ParseFuncdefCommentHint(CTypeHintWalker *self, PyObject *hint,
                                            PyObject *tok_i) {
    PyRtRef pair(TableOf(self)->_RewriteFuncdefCommentHint(self, hint));
    if (!pair) return nullptr;
    PyObject *tokens = PyTuple_GET_ITEM(pair.get(), 0);
    PyObject *offsets = PyTuple_GET_ITEM(pair.get(), 1);
    CPGenParserImpl *parser = HintParserOf(self);
    if (!parser) return nullptr;
    PyRtRef hold(Py_NewRef(AsObj(parser)));
    PyObject *tree = TableOf(parser)->ParseTokenListToNode(parser, tokens, 0);
    if (tree) return tree;
    // Any error other than the parser's own ParseError stays set and is passed on untouched.
    PyRtRef error(TakeParseError());
    if (!error) return nullptr;
    // The exception's context is taken as an index into the token list, which is also the index
    // into offsets.
    PyRtRef context(PyObject_GetAttrString(error.get(), "context"));
    if (!context) return nullptr;
    // Tokens the parser appended carry the list's length: the last offset.
    Py_ssize_t last = PyList_GET_SIZE(offsets) - 1, i = last;
    if (PyLong_Check(context.get())) {
        int overflow;
        long long v = PyLong_AsLongLongAndOverflow(context.get(), &overflow);
        if (v == -1 && PyErr_Occurred()) return nullptr;
        // Clamped to 0 and last. For "(int, str) -> bool" there are 14 tokens: context 5 is int at
        // offset 1, and context 14, past the end, becomes 13, the final colon at offset 18.
        i = overflow < 0 || v < 0 ? 0 : (overflow > 0 || v > last ? last : v);
    }
    // Called for the error it sets; the null below then reports it to the caller.
    TableOf(self)->_RaiseHintSyntaxError(self, tok_i, PyList_GET_ITEM(offsets, i));
    return nullptr;
}

// Sets only the entries listed here and leaves the rest of the table alone. The visitors call one
// another through the table, so these entries must be in place before the first walk.
void SetHintVisitorSlots(CTypeHintWalker_Table *t) {
    t->_VisitFuncdefStmt = HW_VisitFuncdefStmt;
    t->_RewriteFuncdefCommentHint = HW_RewriteFuncdefCommentHint;
    t->_ProcessFuncdefComment = HW_ProcessFuncdefComment;
    t->_ProcessArgSpecificComment = HW_ProcessArgSpecificComment;
    t->_VisitForStmt = HW_VisitForStmt;
    t->_VisitWithStmt = HW_VisitWithStmt;
    t->_VisitExprStmt = HW_VisitExprStmt;
    t->_ProcessTarget = HW_ProcessTarget;
    t->_ParseFuncdefCommentHint = HW_ParseFuncdefCommentHint;
}

}  // namespace duvadera::treeinspect::impl
