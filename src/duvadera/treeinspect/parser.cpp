// duvadera.treeinspect: the statement parser over the engine. Construction
// builds the engine's grammar and parser and the node factory; the driver
// completes a statement fragment into something the grammar accepts, feeds
// it under file_input, and takes the statement's node out of the file tree.
#include "duvadera/treeinspect/parser.h"
#include "duvadera/treeinspect/hintwalker.h"

#include "duvadera/treeinspect/matchcase.h"

#include "duvadera/_quickops.h"
#include "duvadera/logicalstmt.h"
#include "duvadera/utf8text.h"

#include <cstring>

namespace duvadera::treeinspect::impl {

namespace opg = duvadera::optpgen;

// Token ids the driver treats apart.
enum : int {
    // These numbers are compared with what GetTokenType returns, so both must agree. The end
    // marker is also the node type TakeStatement expects last in the file tree.
    kIdEndMarker = 0,
    kIdName = 1,
    kIdNumber = 2,
    kIdNewline = 4,
    kIdColon = 11,
    kIdAt = 50,
    // The same number that OpText2Number gives to "...".
    kIdEllipsis = 52,
    kIdAwait = 55,
    kIdAsync = 56,
    kIdComment = 202,
    kIdContinuation = 203,
};

// The grammar default of the constructors, as kPy3DefaultGrammar was when
// the classes were placed.
static PyObject *gDefaultGrammar = nullptr;

static CPGenParserImpl *AsParser(PyObject *o) {
    return reinterpret_cast<CPGenParserImpl *>(o);
}
static PyObject *AsObj(void *o) {
    return reinterpret_cast<PyObject *>(o);
}

// A module global, looked up when used (new reference).
static PyObject *Global(const char *name) {
    // The dictionary lookup gives a borrowed reference and sets no error for a missing name, so
    // the NameError is raised by hand. Since nothing is cached, a rebound module global takes
    // effect at the next call.
    PyObject *dict = PyModule_GetDict(gModule);
    PyObject *v = PyDict_GetItemString(dict, name);
    if (!v) {
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
        return nullptr;
    }
    return Py_NewRef(v);
}

// An attribute of a module global.
static PyObject *GlobalAttr(const char *module, const char *name) {
    PyRtRef mod(Global(module));
    return mod ? PyObject_GetAttrString(mod.get(), name) : nullptr;
}

// ---------------------------------------------------------------------------
// CPGenAnalyzer

static PyObject *py_AnalyzeSingleLogical(PyObject *self, PyObject *const *argv);

// Gives a Python override the call, with the flags turned into real bools. Without an override the
// interface has no answer and raises NotImplementedError.
static PyObject *Analyzer_AnalyzeSingleLogical(NodeConverter *self, PyObject *logical,
                                               int in_async_def, int first_in_def) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "AnalyzeSingleLogical", py_AnalyzeSingleLogical, return nullptr);
    if (ov)
        return PyRt_CallOverride(ov, "(OOO)", logical, in_async_def ? Py_True : Py_False,
                                 first_in_def ? Py_True : Py_False);
    PyErr_SetNone(PyExc_NotImplementedError);
    return nullptr;
}

static PyObject *py_AnalyzeSingleLogical(PyObject *self, PyObject *const *argv) {
    int in_async_def, first_in_def = 0;
    // argv[2] is null when the caller leaves out first_in_def, which then stays 0.
    if (PyRt_AsTruth(argv[1], &in_async_def) < 0 ||
        (argv[2] && PyRt_AsTruth(argv[2], &first_in_def) < 0))
        return nullptr;
    auto *conv = reinterpret_cast<NodeConverter *>(self);
    auto *table = reinterpret_cast<const CPGenAnalyzer_Table *>(conv->vtab);
    // Calls through the object's own table rather than the function above, so a class with another
    // table entry gets its own implementation.
    return table->AnalyzeSingleLogical(conv, argv[0], in_async_def, first_in_def);
}

// The engine's own convert, taken when the engine is bound.
static CPGenAnalyzer_Table gAnalyzerTable;

static PyRtFunctionDef kAnalyzerMethods[] = {
    PYRT_FUNC("AnalyzeSingleLogical", "logical, in_async_def, first_in_def=False",
              py_AnalyzeSingleLogical,
              "AnalyzeSingleLogical(logical, in_async_def, first_in_def=False)\n\nAnalyses one "
              "logical statement; the interface raises NotImplementedError."),
    PYRT_FUNC_END};

PyTypeObject CPGenAnalyzer_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
// Deriving from the engine's NodeConverter is what lets an analyzer be handed to the engine as its
// converter. The table is given by address and is filled in PrepareParserClasses.
PyRtClassDef kCPGenAnalyzerClass = {
    .name = "CPGenAnalyzer",
    .size = sizeof(CPGenAnalyzer),
    .doc = "CPGenAnalyzer()\n\nThe interface of the logical-statement analyzers.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &opg::NodeConverter_Type,
    .vtab_offset = offsetof(NodeConverter, vtab),
    .table = &gAnalyzerTable,
    .table_desc = &CPGenAnalyzer_Table_desc,
    .methods = kAnalyzerMethods,
    .reconstructor = "_ReconstructCPGenAnalyzer",
    .slots = PYRT_CLASS_SLOTS(kCPGenAnalyzerClass),
};

// ---------------------------------------------------------------------------
// Token helpers

// The token id of a text: -1 with an error set.
static int TokenId(PyObject *text) {
    // Checked here because token lists come from Python and may hold anything; a non-string ends
    // in a TypeError-style complaint instead of reaching the tokenizer.
    if (!PyUnicode_Check(text)) return PyRt_RaiseExpected("str", text), -1;
    int32_t id = duvadera::_quickops::GetTokenType(text, 0, 0);
    if (id == -1 && PyErr_Occurred()) return -1;
    return id;
}

// Whether a token is one the scans pass over: not text, empty, a comment or
// a line continuation.
static bool IsSkipToken(PyObject *t) {
    if (!PyUnicode_Check(t) || PyUnicode_GET_LENGTH(t) == 0) return true;
    Py_UCS4 c = PyUnicode_READ_CHAR(t, 0);
    return c == '#' || c == '\\';
}

static opg::Parser *EngineOf(CPGenParserImpl *self) {
    // Parser_Init accepts None as the engine, so the type has to be checked before the cast; such
    // a parser fails here, at its first use.
    if (!PyObject_TypeCheck(self->_fParser, opg::Parser_Type)) {
        PyRt_RaiseCannotConvert(self->_fParser, opg::Parser_Type);
        return nullptr;
    }
    return reinterpret_cast<opg::Parser *>(self->_fParser);
}

// Hands one token to the engine: 0, or -1 with the engine's error.
static int AddToken(opg::Parser *engine, int id, PyObject *text, Py_ssize_t context) {
    PyRtRef ctx(PyLong_FromSsize_t(context));
    if (!ctx) return -1;
    // The engine calls back into its converter while it takes a token, and that can run Python
    // code, so it is kept alive for the length of the call.
    PyRtRef hold(Py_NewRef(AsObj(engine)));
    int r = engine->vtab->addtoken(engine, id, text, ctx.get());
    // -2 is an error only together with a set exception. Other results, such as whether the parse
    // is complete, are dropped.
    return (r == -2 && PyErr_Occurred()) ? -1 : 0;
}

// For tokens the driver makes up itself. The id comes from the tokenizer as for real tokens, so
// the lists further down need to hold only texts.
static int AddText(opg::Parser *engine, const char *text, Py_ssize_t context) {
    PyRtRef t(PyUnicode_FromString(text));
    if (!t) return -1;
    int id = TokenId(t.get());
    return id < 0 ? -1 : AddToken(engine, id, t.get(), context);
}

// Hands each text of a null-terminated list over, all with one context.
static int AddTexts(opg::Parser *engine, const char *const *texts, Py_ssize_t context) {
    for (; *texts; ++texts)
        if (AddText(engine, *texts, context) < 0) return -1;
    return 0;
}

// ---------------------------------------------------------------------------
// CPGenParserImpl: the engine's converter and the driver

static PyObject *Parser_convert(NodeConverter *self, PyObject *, int type, PyObject *value,
                                PyObject *context, PyObject *children) {
    // The engine calls this while it builds the tree, and the factory makes the node. The factory
    // is fetched per call because Parser_Init creates the engine, with this object as converter,
    // before the factory exists.
    CNodeFactory *f = FactoryOf(reinterpret_cast<CPGenParserImpl *>(self));
    return f ? f->vtab->ConvertSingleNode(f, type, value, context, children) : nullptr;
}

static PyObject *py_DiscardNode(PyObject *self, PyObject *const *argv);
static PyObject *py_BuildClsForStateList(PyObject *self, PyObject *const *argv);
static PyObject *py_ShouldSkipSlash(PyObject *self, PyObject *const *argv);

static PyObject *Parser_DiscardNode(CPGenParserImpl *self, PyObject *node, int skip_dispatch) {
    // The Python form passes 1 here. Without that, an override that calls the base method would be
    // found again and recurse without end.
    if (!skip_dispatch) {
        PyObject *ov;
        PYRT_FIND_OVERRIDE(ov, self, "DiscardNode", py_DiscardNode, return nullptr);
        if (ov) return PyRt_CallOverride(ov, "(O)", node);
    }
    // The parse entries answer None when there is no tree, so None is accepted and nothing is
    // recycled.
    if (node == Py_None) Py_RETURN_NONE;
    if (!IsNode(node)) return PyRt_RaiseCannotConvert(node, CNode_T), nullptr;
    CNodeFactory *f = FactoryOf(self);
    if (!f) return nullptr;
    PyRtRef r(f->vtab->DiscardNodes(f, AsNode(node)));
    if (!r) return nullptr;
    Py_RETURN_NONE;
}

// The node class of each grammar number, extending kClsForState by the
// node classes' rule texts first.
static PyObject *Parser_BuildClsForStateList(CPGenParserImpl *self, int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        PYRT_FIND_OVERRIDE(ov, self, "_BuildClsForStateList", py_BuildClsForStateList,
                           return nullptr);
        if (ov) return PyRt_CallOverride(ov, nullptr);
    }
    // This is the attribute's dictionary itself, not a copy, so the entries added below stay in it
    // and are seen by later parsers that share it.
    PyRtRef table(PyObject_GetAttrString(AsObj(self), "kClsForState"));
    if (!table) return nullptr;
    if (!PyDict_Check(table.get())) return PyRt_RaiseExpected("dict", table.get()), nullptr;
    // PyDict_Values makes a new list, so the loop does not depend on the module dictionary staying
    // unchanged while Python code runs.
    PyRtRef values(PyDict_Values(PyModule_GetDict(gModule)));
    if (!values) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values.get()); ++i) {
        PyObject *cls = PyList_GET_ITEM(values.get(), i);
        // Lets through only values whose metatype is that of CNode. It also keeps non-classes away
        // from PyObject_IsSubclass, which would raise for them.
        if (Py_TYPE(cls) != Py_TYPE(AsObj(CNode_T))) continue;
        int sub = PyObject_IsSubclass(cls, AsObj(CNode_T));
        if (sub < 0) return nullptr;
        if (!sub) continue;
        PyRtRef rules(PyObject_GetAttrString(cls, "kSupportedRules"));
        PyRtRef it(rules ? PyObject_GetIter(rules.get()) : nullptr);
        if (!it) return nullptr;
        while (PyObject *text = PyIter_Next(it.get())) {
            PyRtRef hold(text);
            // Takes what stands before the first colon: a rule text "power: atom trailer" files
            // the class under "power". An existing entry of that name is replaced.
            PyRtRef parts(PyObject_CallMethod(text, "split", "si", ":", 1));
            PyObject *head = parts ? PySequence_GetItem(parts.get(), 0) : nullptr;
            PyRtRef name(head ? PyObject_CallMethod(head, "strip", nullptr) : nullptr);
            Py_XDECREF(head);
            if (!name || PyDict_SetItem(table.get(), name.get(), cls) < 0) return nullptr;
        }
        // PyIter_Next returns null both at the end and on an error, and only the error indicator
        // tells them apart.
        if (PyErr_Occurred()) return nullptr;
    }
    PyRtRef symbols(PyObject_GetAttrString(self->_fGrammar, "number2symbol"));
    PyRtRef tok_names(symbols ? GlobalAttr("token", "tok_name") : nullptr);
    PyObject *builtins = PyEval_GetBuiltins();
    PyObject *max_fn = builtins ? PyDict_GetItemString(builtins, "max") : nullptr;
    if (!tok_names || !max_fn) return nullptr;
    // Iterating the mapping yields its keys, so this is the highest symbol number and sets the
    // length of the list.
    PyRtRef largest(PyObject_CallOneArg(max_fn, symbols.get()));
    if (!largest) return nullptr;
    Py_ssize_t last = PyNumber_AsSsize_t(largest.get(), PyExc_OverflowError);
    if (last == -1 && PyErr_Occurred()) return nullptr;
    PyRtRef out(PyList_New(0));
    if (!out) return nullptr;
    // Runs over every number from 0 without gaps, so that the list index equals the grammar
    // number. A number that is no symbol is tried as a token: 1 becomes "NAME" and picks that
    // entry of the table.
    for (Py_ssize_t n = 0; n <= last; ++n) {
        PyRtRef number(PyLong_FromSsize_t(n));
        PyRtRef name(number ? PyObject_CallMethod(symbols.get(), "get", "O", number.get())
                            : nullptr);
        if (name && name.get() == Py_None)
            name.reset(PyObject_CallMethod(tok_names.get(), "get", "O", number.get()));
        if (!name) return nullptr;
        PyObject *cls = PyDict_GetItemWithError(table.get(), name.get());  // borrowed
        if (!cls && PyErr_Occurred()) return nullptr;
        // A name without an entry, or a number without a name, gets plain CNode. An entry that is
        // explicitly None means CExpression instead.
        if (!cls) cls = AsObj(CNode_T);
        if (cls == Py_None) cls = AsObj(CExpression_T);
        if (PyList_Append(out.get(), cls) < 0) return nullptr;
    }
    return out.release();
}

static PyObject *Parser_ParseToNode(CPGenParserImpl *self, PyObject *logical, int in_async_def) {
    PyTypeObject *stmt_type = duvadera::logicalstmt::CLogicalStmt_Type;
    if (!PyObject_TypeCheck(logical, stmt_type))
        return PyRt_RaiseCannotConvert(logical, stmt_type), nullptr;
    auto *stmt = reinterpret_cast<duvadera::logicalstmt::CLogicalStmt *>(logical);
    // References of their own keep both objects alive through the parse, even if Python code run
    // on the way rebinds the statement's fields.
    PyRtRef toks(Py_NewRef(stmt->fToks)), positions(Py_NewRef(stmt->fPositions));
    return TableOf(self)->ParseToksToNode(self, toks.get(), in_async_def, positions.get());
}

static PyObject *Parser_ParseToksToNode(CPGenParserImpl *self, PyObject *toks, int in_async_def,
                                        PyObject *positions) {
    // The special forms get the first try. A node or an error (null) from them is final, and only
    // None sends the tokens on to the engine.
    PyRtRef special(TableOf(self)->_ParseSpecialCases(self, toks, in_async_def, positions));
    if (!special || special.get() != Py_None) return special.release();
    if (toks == Py_None) {
        // PySequence_Tuple would reject None as well; the explicit test fixes the wording of the
        // error.
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
        return nullptr;
    }
    // The driver needs a tuple: it looks ahead by index and keeps borrowed entries, which a list
    // changed during the parse would invalidate.
    PyRtRef tuple(PySequence_Tuple(toks));
    if (!tuple) return nullptr;
    return TableOf(self)->_ParseToksToNodeImpl(self, tuple.get(), in_async_def, positions);
}

// Goes straight to the driver without trying the special forms. With None for the positions, the
// built-in _ShouldSkipSlash drops each line continuation.
static PyObject *Parser_ParseTokenListToNode(CPGenParserImpl *self, PyObject *toks,
                                             int in_async_def) {
    if (!PyList_Check(toks)) return PyRt_RaiseExpected("list", toks), nullptr;
    PyRtRef tuple(PyList_AsTuple(toks));
    if (!tuple) return nullptr;
    return TableOf(self)->_ParseToksToNodeImpl(self, tuple.get(), in_async_def, Py_None);
}

// The first entry from `start` on that is not blanked, empty, a comment or
// a continuation (borrowed), or null.
static PyObject *NextNonRemovedTokenInTuple(PyObject *toks, Py_ssize_t start) {
    for (Py_ssize_t i = start; i < PyTuple_GET_SIZE(toks); ++i) {
        PyObject *t = PyTuple_GET_ITEM(toks, i);
        if (!IsSkipToken(t)) return t;
    }
    return nullptr;
}

// An `except` or `finally` line is no statement by itself. With this in front, `except E:` is
// parsed as `try: pass`, a newline, then `except E: pass`.
static const char *const kTryOpen[] = {"try", ":", "pass", "\n", nullptr};
// Gives an `else` line something to belong to: `if 0: pass`, a newline, then `else: pass`.
static const char *const kIfOpen[] = {"if", "0", ":", "pass", "\n", nullptr};
// A `try` needs a clause after it, so `try:` is completed to `try: pass`, a newline, then
// `finally: pass`.
static const char *const kTryClose[] = {"\n", "finally", ":", "pass", nullptr};
// A decorator must be followed by a definition, so `@x` is completed with a stub `def function():
// pass`, which TakeStatement removes again.
static const char *const kDecoratorClose[] = {"\n", "def", "function", "(",
                                              ")",  ":",   "pass",     nullptr};

// Takes the statement node out of the file_input root: the root must hold
// the statement and the end marker, else it is recycled and None answered.
static PyObject *TakeStatement(CNodeFactory *f, PyObject *root_obj, int decorator) {
    if (!IsNode(root_obj)) return PyRt_RaiseCannotConvert(root_obj, CNode_T), nullptr;
    CNode *root = AsNode(root_obj);
    Py_ssize_t count = root->vtab->GetChildCount(root, 0);
    if (count == -1 && PyErr_Occurred()) return nullptr;
    // Both the reported count and the real list length must be 2, since the code below indexes
    // fChildren directly.
    bool shaped =
        count == 2 && PyList_Check(root->fChildren) && PyList_GET_SIZE(root->fChildren) == 2;
    if (shaped) {
        PyObject *end = PyList_GET_ITEM(root->fChildren, 1);
        shaped =
            IsNode(end) && IsA(AsNode(end)->fClsInfo, CNodeClassInfo_T) &&
            reinterpret_cast<CNodeClassInfo *>(AsNode(end)->fClsInfo)->fNodeType == kIdEndMarker;
    }
    // Two statements in one token sequence give a root with three children, for example; such a
    // tree goes back to the factory whole and the caller gets None.
    if (!shaped) {
        PyRtRef r(f->vtab->DiscardNodes(f, root));
        if (!r) return nullptr;
        Py_RETURN_NONE;
    }
    PyRtRef stmt(Py_NewRef(PyList_GET_ITEM(root->fChildren, 0)));
    // The statement is held and then unlinked before the root is recycled. In the other order the
    // factory would recycle the statement along with its parent.
    if (PySequence_DelItem(root->fChildren, 0) < 0) return nullptr;
    PyRtRef r(f->vtab->DiscardNodes(f, root));
    if (!r) return nullptr;
    // A decorated definition has two children, the decorator part and the stub def. The first is
    // unlinked and returned and the rest is recycled; with another shape the node is returned as
    // it is.
    if (decorator && IsNode(stmt.get())) {
        CNode *node = AsNode(stmt.get());
        if (PyList_Check(node->fChildren) && PyList_GET_SIZE(node->fChildren) == 2) {
            PyRtRef deco(Py_NewRef(PyList_GET_ITEM(node->fChildren, 0)));
            if (PySequence_DelItem(node->fChildren, 0) < 0) return nullptr;
            PyRtRef rest(f->vtab->DiscardNodes(f, node));
            return rest ? deco.release() : nullptr;
        }
    }
    return stmt.release();
}

static PyObject *Parser_ParseToksToNodeImpl(CPGenParserImpl *self, PyObject *toks, int in_async_def,
                                            PyObject *positions) {
    if (!PyTuple_Check(toks)) return PyRt_RaiseExpected("tuple", toks), nullptr;
    // In this mode `async` and `await` are keywords wherever they occur. It holds for versions
    // from 3.7 on, and for older ones inside an async def.
    int async_mode = self->_fAsyncAlwaysKeyword || in_async_def;
    Py_ssize_t n = PyTuple_GET_SIZE(toks);
    if (n == 0) Py_RETURN_NONE;
    // `first` and the loop variable only borrow from the tuple, and the engine runs converter code
    // in between, so both arguments are held until the function returns.
    PyRtRef hold_toks(Py_NewRef(toks)), hold_positions(Py_NewRef(positions));
    opg::Parser *engine = EngineOf(self);
    CNodeFactory *factory = engine ? FactoryOf(self) : nullptr;
    if (!factory) return nullptr;
    PyRtRef hold_engine(Py_NewRef(AsObj(engine))), hold_factory(Py_NewRef(AsObj(factory)));
    // Puts the engine at the start of file_input, so a parse that failed earlier leaves nothing
    // behind for this one.
    if (engine->vtab->setup(engine, self->_fFileInputNumber) < 0) return nullptr;
    PyObject *first = nullptr;  // borrowed from the tuple (or a constant)
    int last_type = -1, decorator = 0;
    // Created outside the loop because `first` may go on pointing to it after the loop, where it
    // is compared with "try".
    PyRtRef if_text(PyUnicode_FromString("if"));
    if (!if_text) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject *t = PyTuple_GET_ITEM(toks, i);
        // None marks a blanked token. It is passed over, but `i` still advances, so the contexts
        // given to the engine remain indexes into the caller's tokens.
        if (t == Py_None) continue;
        int id = TokenId(t);
        if (id < 0) return nullptr;
        // `first` is set after a token has been fed, so leading comments and blanked entries do
        // not hide the statement's first word.
        if (!first && id == kIdName) {
            if (TokenIs(t, "elif")) {
                // `elif x:` is parsed as `if x:`. Only the text changes, as both are name tokens.
                t = if_text.get();
            } else if (TokenIs(t, "except") || TokenIs(t, "finally")) {
                // The opening tokens carry the context of the clause word itself, so an error at
                // them points to that word.
                if (AddTexts(engine, kTryOpen, i) < 0) return nullptr;
            } else if (TokenIs(t, "else")) {
                if (AddTexts(engine, kIfOpen, i) < 0) return nullptr;
            } else if (TokenIs(t, "async") && !async_mode &&
                       TokenIs(NextNonRemovedTokenInTuple(toks, i + 1), "def")) {
                // Outside async mode `async` is special only in front of `def`, with comments and
                // continuations between them ignored. Thus `async def f():` gets the async token
                // while `async = 1` keeps an ordinary name.
                id = kIdAsync;
            }
        } else if (!first && id == kIdAt) {
            // Only a leading `@` starts a decorator; a later one, as in `a @ b`, is an operator.
            decorator = 1;
        }
        if (async_mode && id == kIdName) {
            // Applies to each name token and not just the first, so `x = await y` is covered too.
            id = TokenIs(t, "async") ? kIdAsync : TokenIs(t, "await") ? kIdAwait : kIdName;
        } else if (id == kIdEllipsis && !self->_fPy3Grammar) {
            static const char *const kDots[] = {".", ".", ".", nullptr};
            // Without the Python 3 grammar the ellipsis is fed as three separate dots, all with
            // the context of the one token they came from.
            if (AddTexts(engine, kDots, i) < 0) return nullptr;
            if (!first) first = t;
            continue;
        } else if (id == kIdComment) {
            continue;
        } else if (id == kIdContinuation) {
            // A continuation is dropped when the next token lies on a later row. Otherwise it goes
            // to the engine like an ordinary token.
            int skip = TableOf(self)->_ShouldSkipSlash(self, i, positions, 0);
            if (skip < 0) return nullptr;
            if (skip) continue;
        }
        if (AddToken(engine, id, t, i) < 0) return nullptr;
        if (!first) first = t;
        // Dropped tokens do not get this far, so in `if x:  # note` the last type is still the
        // colon and the body is completed below.
        last_type = id;
    }
    if (TokenIs(first, "try")) {
        // An empty body is filled first and the closing clause follows. In `try: f()` the last
        // token is no colon, so only the clause is added.
        if (last_type == kIdColon && AddText(engine, "pass", n) < 0) return nullptr;
        if (AddTexts(engine, kTryClose, n) < 0) return nullptr;
    } else if (decorator) {
        // Tested before the colon rule, because a decorator needs the whole stub and not just a
        // body.
        if (AddTexts(engine, kDecoratorClose, n) < 0) return nullptr;
    } else if (last_type == kIdColon) {
        // A header such as `while x:` gets the body `pass`; `while x: y` already has one and is
        // left alone.
        if (AddText(engine, "pass", n) < 0) return nullptr;
    }
    // Newline and end marker complete file_input. Tokens added at the end carry the context n, one
    // past the last real index, so an error there can be told from an error at a real token.
    if (AddText(engine, "\n", n) < 0 || AddToken(engine, kIdEndMarker, Py_None, n) < 0)
        return nullptr;
    PyRtRef root(engine->vtab->finish(engine));
    if (!root) return nullptr;
    // The root can also arrive as a plain tuple tree, which the factory then converts into nodes
    // from top to bottom.
    if (PyTuple_Check(root.get())) {
        root.reset(factory->vtab->RecursiveConvert(factory, root.get()));
        if (!root) return nullptr;
    }
    return TakeStatement(factory, root.get(), decorator);
}

// The search starts after `i`, so -1 searches from the beginning. It returns the length when
// nothing is left and -1 on an error: for "def", a continuation and "f", index 0 leads to 2.
static Py_ssize_t Parser_FindNextNonSkipIndex(CPGenParserImpl *, PyObject *toks, Py_ssize_t i) {
    Py_ssize_t n = PySequence_Size(toks);
    if (n < 0) return -1;
    for (Py_ssize_t j = i + 1 < 0 ? 0 : i + 1; j < n; ++j) {
        PyRtRef t(PySequence_GetItem(toks, j));
        if (!t) return -1;
        if (!IsSkipToken(t.get())) return j;
    }
    return n;
}

static bool IsBracket(PyObject *t, const char *set) {
    if (PyUnicode_GET_LENGTH(t) != 1) return false;
    Py_UCS4 c = PyUnicode_READ_CHAR(t, 0);
    // strchr cuts its argument to a char and also finds the terminating zero. Without the two
    // range tests U+0128 would be taken for "(" (0x28), and a NUL character for a member of the
    // set.
    return c < 128 && c != 0 && strchr(set, static_cast<int>(c)) != nullptr;
}

// Finds `target` outside brackets in the range from start up to but excluding end; -1 means absent
// and -2 an error. In `f ( a : b ) :` the colon at 3 is at depth 1, so a search for ":" from 0
// returns 6.
static Py_ssize_t Parser_NonNestedFindTokenIndex(CPGenParserImpl *, PyObject *target,
                                                 PyObject *toks, Py_ssize_t start, Py_ssize_t end) {
    if (start >= end) return -1;
    Py_ssize_t depth = 0;
    for (Py_ssize_t i = start; i < end; ++i) {
        PyRtRef t(PySequence_GetItem(toks, i));
        if (!t) return -2;
        // A blanked (None) entry is an error here, unlike in the index search above, since the
        // bracket test below needs a string.
        if (!PyUnicode_Check(t.get())) return PyRt_RaiseExpected("str", t.get()), -2;
        // The comparison comes before the depth changes, so a bracket can itself be the target:
        // "(" is found at depth 0 before it would raise the depth.
        if (depth == 0) {
            int eq = PyObject_RichCompareBool(t.get(), target, Py_EQ);
            if (eq < 0) return -2;
            if (eq) return i;
        }
        if (IsBracket(t.get(), "([{"))
            ++depth;
        else if (IsBracket(t.get(), ")]}"))
            --depth;
    }
    return -1;
}

// Returns null with the error set, so that a caller can return the result directly. The arguments
// are message, type, value and context; type and value stay None because no single token is to
// blame.
static PyObject *Parser_RaiseParseError(CPGenParserImpl *, PyObject *context) {
    PyRtRef cls(GlobalAttr("optpgen", "ParseError"));
    PyRtRef msg(cls ? PyUnicode_FromString("syntax error") : nullptr);
    if (!msg) return nullptr;
    PyObject *args[4] = {msg.get(), Py_None, Py_None, context};
    PyRtRef exc(PyObject_Vectorcall(cls.get(), args, 4, nullptr));
    if (exc) PyErr_SetObject(reinterpret_cast<PyObject *>(Py_TYPE(exc.get())), exc.get());
    return nullptr;
}

// Feeds tokens as they are, all with one context, and has none of the driver's rewriting or
// skipping. The engine must already have been set up, since this does not do it.
static int Parser_AddTokenList(CPGenParserImpl *self, PyObject *toks, PyObject *context) {
    Py_ssize_t ctx = PyNumber_AsSsize_t(context, PyExc_OverflowError);
    if (ctx == -1 && PyErr_Occurred()) return -1;
    opg::Parser *engine = EngineOf(self);
    if (!engine) return -1;
    PyRtRef it(PyObject_GetIter(toks));
    if (!it) return -1;
    while (PyObject *t = PyIter_Next(it.get())) {
        PyRtRef hold(t);
        int id = TokenId(t);
        if (id < 0 || AddToken(engine, id, t, ctx) < 0) return -1;
    }
    // The loop ends on both exhaustion and failure of the iterator, and the error indicator
    // decides which it was.
    return PyErr_Occurred() ? -1 : 0;
}

// The row of a (row, offset) position: a new reference.
static PyObject *RowOf(PyObject *positions, Py_ssize_t i) {
    PyRtRef pos(PySequence_GetItem(positions, i));
    if (!pos) return nullptr;
    if (!PyTuple_Check(pos.get()) || PyTuple_GET_SIZE(pos.get()) != 2) {
        PyErr_Format(PyExc_TypeError, "a position is a (row, offset) pair, not %.200s",
                     Py_TYPE(pos.get())->tp_name);
        return nullptr;
    }
    return Py_NewRef(PyTuple_GET_ITEM(pos.get(), 0));
}

// Answers 1 to drop the continuation, 0 to feed it and -1 on an error. The result of a Python
// override is reduced to the same three values.
static int Parser_ShouldSkipSlash(CPGenParserImpl *self, Py_ssize_t tok_i, PyObject *positions,
                                  int skip_dispatch) {
    if (!skip_dispatch) {
        PyObject *ov;
        PYRT_FIND_OVERRIDE(ov, self, "_ShouldSkipSlash", py_ShouldSkipSlash, return -1);
        if (ov) {
            PyRtRef r(PyRt_CallOverride(ov, "(nO)", tok_i, positions));
            return r ? PyObject_IsTrue(r.get()) : -1;
        }
    }
    // Without positions the rows cannot be compared, and the continuation is dropped.
    if (positions == Py_None) return 1;
    Py_ssize_t n = PySequence_Size(positions);
    if (n < 0) return -1;
    // The length tests guard the two lookups below. A token without a position is kept, and one at
    // the very end has no successor on its row and is dropped.
    if (n <= tok_i) return 0;
    if (n == tok_i + 1) return 1;
    PyRtRef row(RowOf(positions, tok_i));
    PyRtRef next_row(row ? RowOf(positions, tok_i + 1) : nullptr);
    // With rows 1, 1, 2 and tok_i 1 the next row is larger and the answer is 1. Were the third
    // token on row 1 too, the backslash would go to the engine.
    return next_row ? PyObject_RichCompareBool(next_row.get(), row.get(), Py_GT) : -1;
}

static CPGenParserImpl_Table gParserTable;

// ---------------------------------------------------------------------------
// Python forms

static PyObject *py_DiscardNode(PyObject *self, PyObject *const *argv) {
    // The last argument skips the search for an override, so this runs the built-in version even
    // when a subclass calls it from its own DiscardNode.
    return TableOf(AsParser(self))->DiscardNode(AsParser(self), argv[0], 1);
}

static PyObject *py_BuildClsForStateList(PyObject *self, PyObject *const *) {
    return TableOf(AsParser(self))->_BuildClsForStateList(AsParser(self), 1);
}

static PyObject *py_ShouldSkipSlash(PyObject *self, PyObject *const *argv) {
    Py_ssize_t tok_i;
    if (PyRt_IndexAsSsize(argv[0], &tok_i) < 0) return nullptr;
    // Passes 1 to skip override dispatch, as the other two Python forms do, and turns the
    // three-way result into a bool or an error.
    int r = TableOf(AsParser(self))->_ShouldSkipSlash(AsParser(self), tok_i, argv[1], 1);
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

static PyRtFunctionDef kParserMethods[] = {
    PYRT_FUNC("_BuildClsForStateList", "", py_BuildClsForStateList,
              "_BuildClsForStateList()\n\nThe node class of every grammar number."),
    PYRT_FUNC("DiscardNode", "node", py_DiscardNode,
              "DiscardNode(node)\n\nHands a tree back to the node free lists."),
    PYRT_FUNC("_ShouldSkipSlash", "tok_i, positions", py_ShouldSkipSlash,
              "_ShouldSkipSlash(tok_i, positions)\n\nWhether the line continuation at tok_i is "
              "dropped: it is when the next token starts on a later row."),
    PYRT_FUNC_END};

// ---------------------------------------------------------------------------
// Construction

// Token number -> name, from the tokenizer's kTokenId_ attributes.
static PyObject *TokNumber2Name() {
    PyRtRef quickops(Global("_quickops"));
    PyRtRef items(quickops ? PyObject_CallMethod(PyModule_GetDict(quickops.get()), "items", nullptr)
                           : nullptr);
    PyRtRef list(items ? PySequence_List(items.get()) : nullptr);
    PyRtRef out(list ? PyDict_New() : nullptr);
    if (!out) return nullptr;
    static const char kPrefix[] = "kTokenId_";
    const Py_ssize_t prefix_len = sizeof(kPrefix) - 1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        PyObject *item = PyList_GET_ITEM(list.get(), i);
        PyObject *name = PyTuple_GET_ITEM(item, 0), *value = PyTuple_GET_ITEM(item, 1);
        // The module dictionary also holds functions and other objects; only string names with
        // integer values are considered.
        if (!PyUnicode_Check(name) || !PyLong_Check(value)) continue;
        PyRtRef prefix(PyUnicode_FromString(kPrefix));
        if (!prefix) return nullptr;
        Py_ssize_t match = PyUnicode_Tailmatch(name, prefix.get(), 0, PY_SSIZE_T_MAX, -1);
        if (match < 0) return nullptr;
        if (!match) continue;
        // An attribute kTokenId_X with the value 7 becomes the entry 7: "X". If two attributes
        // share a number, the later one stays.
        PyRtRef rest(PyUnicode_Substring(name, prefix_len, PyUnicode_GET_LENGTH(name)));
        if (!rest || PyDict_SetItem(out.get(), value, rest.get()) < 0) return nullptr;
    }
    return out.release();
}

// Operator text -> number: the host's operator map and the three newer
// operators.
static PyObject *OpText2Number() {
    PyRtRef grammar(GlobalAttr("pgen", "grammar"));
    PyRtRef opmap(grammar ? PyObject_GetAttrString(grammar.get(), "opmap") : nullptr);
    // Works on a copy, so the additions below do not leak into the opmap of the host's grammar
    // module.
    PyRtRef out(opmap ? PyObject_CallOneArg(AsObj(&PyDict_Type), opmap.get()) : nullptr);
    if (!out) return nullptr;
    static const struct {
        const char *text;
        long number;
    } kAdded[] = {{"...", 52}, {"->", 51}, {":=", 53}};
    for (const auto &row : kAdded) {
        PyRtRef number(PyLong_FromLong(row.number));
        if (!number || PyDict_SetItemString(out.get(), row.text, number.get()) < 0) return nullptr;
    }
    return out.release();
}

static PyObject *GrammarPath(PyObject *grammar_file) {
    PyRtRef os_path(GlobalAttr("os", "path"));
    PyRtRef is_abs(os_path ? PyObject_CallMethod(os_path.get(), "isabs", "O", grammar_file)
                           : nullptr);
    // A grammar_file of None, which Parser_Init passes when no default has been placed, fails
    // here, as isabs rejects it.
    if (!is_abs) return nullptr;
    int abs = PyObject_IsTrue(is_abs.get());
    if (abs < 0) return nullptr;
    if (abs) return Py_NewRef(grammar_file);
    // A relative name is taken to lie in this resource directory, and the config function turns
    // the result into the path to open.
    PyRtRef prefix(PyUnicode_FromString("resources/pgen-grammars/"));
    PyRtRef rel(prefix ? PyNumber_Add(prefix.get(), grammar_file) : nullptr);
    PyRtRef get(rel ? GlobalAttr("config", "GetTarvFilename") : nullptr);
    return get ? PyObject_CallOneArg(get.get(), rel.get()) : nullptr;
}

// Takes over `value`, and on null leaves the old field as it was. That lets a call be passed in
// directly, with its failure coming out as -1.
static int SetField(PyObject **field, PyObject *value) {
    if (!value) return -1;
    Py_SETREF(*field, value);
    return 0;
}

// The steps build on each other: the grammar serves the engine and the class list, the class list
// serves the factory, and the match parser is given this object after the factory is set.
static int Parser_Init(PyObject *obj, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 1, "version_triple", "grammar_file", "keyword_seq",
                 "py3_grammar");
    PyObject *a[4];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    PyObject *version = a[0];
    PyObject *grammar_file = a[1] ? a[1] : gDefaultGrammar;
    PyObject *keyword_seq = a[2] ? a[2] : Py_None;
    PyObject *py3_grammar = a[3] ? a[3] : Py_True;
    if (!PyTuple_Check(version)) return PyRt_RaiseExpected("tuple", version);
    if (!grammar_file) grammar_file = Py_None;
    auto *self = AsParser(obj);
    PyRtRef path(GrammarPath(grammar_file));
    if (!path) return -1;
    // Without a keyword sequence the keywords of the running interpreter are used, whatever
    // version_triple says.
    PyRtRef keywords(keyword_seq == Py_None ? GlobalAttr("keyword", "kwlist")
                                            : Py_NewRef(keyword_seq));
    PyRtRef tok_names(keywords ? TokNumber2Name() : nullptr);
    PyRtRef op_numbers(tok_names ? OpText2Number() : nullptr);
    if (!op_numbers) return -1;
    // The grammar.
    PyRtRef generator_cls(GlobalAttr("optpgen", "ParserGenerator"));
    PyRtRef kw(generator_cls ? Py_BuildValue("{sOsO}", "tok_number2name", tok_names.get(),
                                             "op_text2number", op_numbers.get())
                             : nullptr);
    PyRtRef gen_args(kw ? PyTuple_Pack(1, path.get()) : nullptr);
    PyRtRef generator(gen_args ? PyObject_Call(generator_cls.get(), gen_args.get(), kw.get())
                               : nullptr);
    if (!generator || SetField(&self->_fGrammar,
                               PyObject_CallMethod(generator.get(), "make_grammar", nullptr)) < 0)
        return -1;
    int truth;
    if (PyRt_AsTruth(py3_grammar, &truth) < 0) return -1;
    self->_fPy3Grammar = truth;
    Py_SETREF(self->_fVersionTriple, Py_NewRef(version));
    // Tuple comparison goes element by element: (3, 6, 9) is below (3, 7), while (3, 7) and (3,
    // 10, 1) are not.
    PyRtRef v37(Py_BuildValue("(ii)", 3, 7));
    int ge = v37 ? PyObject_RichCompareBool(version, v37.get(), Py_GE) : -1;
    if (ge < 0) return -1;
    self->_fAsyncAlwaysKeyword = ge;
    // Keywords as text, in their order.
    PyRtRef kw_dict(PyDict_New());
    PyRtRef it(kw_dict ? PyObject_GetIter(keywords.get()) : nullptr);
    if (!it) return -1;
    while (PyObject *item = PyIter_Next(it.get())) {
        PyRtRef hold(item);
        PyRtRef text(duvadera::utf8text::AsStr(item, nullptr));
        if (!text || PyDict_SetItem(kw_dict.get(), text.get(), Py_None) < 0) return -1;
    }
    if (PyErr_Occurred()) return -1;
    Py_SETREF(self->_fKeywords, kw_dict.release());
    // The engine's parser, with this parser as its converter.
    PyRtRef create(GlobalAttr("optpgen", "CreateParser"));
    PyRtRef create_kw(create ? Py_BuildValue("{sO}", "promotesinglechild", Py_True) : nullptr);
    // Passing `obj` makes this parser the engine's converter, so the engine calls Parser_convert
    // through the table. The two objects then refer to each other.
    PyRtRef create_args(create_kw ? PyTuple_Pack(2, self->_fGrammar, obj) : nullptr);
    PyRtRef engine(create_args ? PyObject_Call(create.get(), create_args.get(), create_kw.get())
                               : nullptr);
    if (!engine) return -1;
    // None is let through here and rejected later by EngineOf, when a parse needs the engine.
    if (engine.get() != Py_None && !PyObject_TypeCheck(engine.get(), opg::Parser_Type))
        return PyRt_RaiseCannotConvert(engine.get(), opg::Parser_Type), -1;
    Py_SETREF(self->_fParser, engine.release());
    PyRtRef numbers(PyObject_GetAttrString(self->_fGrammar, "symbol2number"));
    // The number of the start symbol is looked up once, as the driver passes it to the engine's
    // setup for each parse.
    PyRtRef start(numbers ? PyObject_GetItem(numbers.get(), PYRT_NAME("file_input")) : nullptr);
    if (!start || PyRt_IntAsInt(start.get(), &self->_fFileInputNumber) < 0) return -1;
    // Needs _fGrammar in place, because the method reads its number2symbol. The 0 allows a
    // subclass to replace the method.
    if (SetField(&self->_fClsForStateList, TableOf(self)->_BuildClsForStateList(self, 0)) < 0)
        return -1;
    // The factory takes these by position. The entries are borrowed from fields and locals that
    // outlive the call.
    PyObject *factory_args[5] = {self->_fGrammar, self->_fClsForStateList, self->_fKeywords,
                                 tok_names.get(), op_numbers.get()};
    if (SetField(&self->_fNodeFactory,
                 PyObject_Vectorcall(AsObj(CNodeFactory_T), factory_args, 5, nullptr)) < 0)
        return -1;
    // The hand parser takes the factory at once, so it follows it.
    if (SetField(&self->_fMatchCaseStatementParser,
                 PyObject_CallOneArg(AsObj(CMatchCaseStatementParser_T), obj)) < 0)
        return -1;
    return SetField(&self->__GetTime, GlobalAttr("time", "time"));
}

// __GetTime is registered under its mangled name, because Python code inside the class that writes
// self.__GetTime looks up exactly that attribute.
static const PyRtField kParserFields[] = {
    PYRT_FIELD(CPGenParserImpl, _fGrammar, PYRT_F_OBJECT, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CPGenParserImpl, _fPy3Grammar, PYRT_F_BOOL, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CPGenParserImpl, _fFileInputNumber, PYRT_F_INT, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CPGenParserImpl, _fKeywords, PYRT_F_DICT, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD_INSTANCE(CPGenParserImpl, _fParser, &opg::Parser_Type,
                        PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD_INSTANCE(CPGenParserImpl, _fNodeFactory, &CNodeFactory_T,
                        PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CPGenParserImpl, _fClsForStateList, PYRT_F_LIST, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD_NAMED(CPGenParserImpl, __GetTime, "_CPGenParserImpl__GetTime", PYRT_F_OBJECT,
                     PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CPGenParserImpl, _fVersionTriple, PYRT_F_TUPLE, PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELD(CPGenParserImpl, _fAsyncAlwaysKeyword, PYRT_F_BOOL,
               PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELD_INSTANCE(CPGenParserImpl, _fMatchCaseStatementParser, &CMatchCaseStatementParser_T,
                        PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELDS_END};

PyTypeObject CPGenParserImpl_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
// The base is given as the address of a pointer that PrepareParserClasses sets, so that function
// has to run before this class is readied.
PyRtClassDef kCPGenParserImplClass = {
    .name = "CPGenParserImpl",
    .size = sizeof(CPGenParserImpl),
    .doc =
        "CPGenParserImpl(version_triple, grammar_file='Python-Grammar-3.8', "
        "keyword_seq=None, py3_grammar=True)\n\nThe parser of one logical statement over the "
        "engine's grammar.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &CPGenAnalyzer_Type,
    .base_def = &kCPGenAnalyzerClass,
    .vtab_offset = offsetof(NodeConverter, vtab),
    .table = &gParserTable,
    .table_desc = &CPGenParserImpl_Table_desc,
    .fields = kParserFields,
    .methods = kParserMethods,
    .reconstructor = "_ReconstructCPGenParserImpl",
    // The engine's parser holds this one back as its converter.
    .flags = PYRT_CLASS_PICKLE_EXPECTED | PYRT_CLASS_PICKLE_LATE_STATE,
    .slots = PYRT_CLASS_SLOTS(kCPGenParserImplClass),
};

// ---------------------------------------------------------------------------
// CPGenAnalyzerImpl: the parse entries of the analyzer

static CPGenParserImpl *LogicalParserOf(PyObject *self) {
    // Returns a borrowed pointer after checking the type, as the callers use the parser's table
    // directly. Each of them takes a reference of its own before calling on.
    PyObject *p = reinterpret_cast<CPGenAnalyzerImpl *>(self)->_fLogicalParser;
    if (!PyObject_TypeCheck(p, &CPGenParserImpl_TypeObj)) {
        PyRt_RaiseCannotConvert(p, &CPGenParserImpl_TypeObj);
        return nullptr;
    }
    return AsParser(p);
}

static PyObject *py_ImplParseToNode(PyObject *self, PyObject *const *argv) {
    PyTypeObject *stmt_type = duvadera::logicalstmt::CLogicalStmt_Type;
    if (!PyRt_ArgTypeTest(argv[0], stmt_type, true, "logical", false)) return nullptr;
    int in_async_def;
    if (PyRt_AsTruth(argv[1], &in_async_def) < 0) return nullptr;
    CPGenParserImpl *parser = LogicalParserOf(self);
    if (!parser) return nullptr;
    // Parsing can run Python code that rebinds _fLogicalParser; this reference keeps the parser
    // alive until the call is done.
    PyRtRef hold(Py_NewRef(AsObj(parser)));
    return TableOf(parser)->ParseToNode(parser, argv[0], in_async_def);
}

static PyObject *py_ImplParseTokenListToNode(PyObject *self, PyObject *const *argv) {
    if (!PyList_Check(argv[0])) return PyRt_RaiseExpected("list", argv[0]), nullptr;
    int in_async_def;
    if (PyRt_AsTruth(argv[1], &in_async_def) < 0) return nullptr;
    CPGenParserImpl *parser = LogicalParserOf(self);
    if (!parser) return nullptr;
    PyRtRef hold(Py_NewRef(AsObj(parser)));
    return TableOf(parser)->ParseTokenListToNode(parser, argv[0], in_async_def);
}

static PyObject *py_ImplGetTypeParameterNodes(PyObject *self, PyObject *const *argv) {
    if (!PyTuple_Check(argv[0])) return PyRt_RaiseExpected("tuple", argv[0]), nullptr;
    CPGenParserImpl *parser = LogicalParserOf(self);
    if (!parser) return nullptr;
    PyRtRef hold(Py_NewRef(AsObj(parser)));
    return TableOf(parser)->GetTypeParameterNodes(parser, argv[0]);
}

// Builds the parser, the node walker and the type-hint walker in that order; the last is given the
// node walker and so must follow it. gDefaultGrammar has to be placed before an analyzer is built
// without a grammar file.
static int AnalyzerImpl_Init(PyObject *obj, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 1, "version_triple", "grammar_file", "keyword_seq",
                 "py3_grammar", "hint_grammar_file");
    PyObject *a[5];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    PyObject *parser_args[4] = {a[0], a[1] ? a[1] : gDefaultGrammar, a[2] ? a[2] : Py_None,
                                a[3] ? a[3] : Py_True};
    auto *self = reinterpret_cast<CPGenAnalyzerImpl *>(obj);
    if (SetField(&self->_fLogicalParser,
                 PyObject_Vectorcall(AsObj(&CPGenParserImpl_TypeObj), parser_args, 4, nullptr)) < 0)
        return -1;
    if (SetField(&self->_fNodeWalker, PyObject_CallOneArg(AsObj(CNodeWalker_T), a[0])) < 0)
        return -1;
    // The hint walker has a grammar argument of its own. Leaving it out selects the default
    // grammar, not the grammar_file given for statements.
    PyObject *walker_args[3] = {a[0], a[4] ? a[4] : gDefaultGrammar, self->_fNodeWalker};
    return SetField(&self->_fTypeHintWalker,
                    PyObject_Vectorcall(AsObj(CTypeHintWalker_T), walker_args, 3, nullptr));
}

static PyRtFunctionDef kAnalyzerImplMethods[] = {
    PYRT_FUNC("AnalyzeSingleLogical", "logical, in_async_def, first_in_def=False",
              py_ImplAnalyzeSingleLogical,
              "AnalyzeSingleLogical(logical, in_async_def, first_in_def=False)\n\nParses and "
              "walks one logical statement: None, or the SyntaxError to record for it."),
    PYRT_FUNC("_InspectSingleLogical",
              "logical, in_async_def, in_embedded_expression=False, first_in_def=False",
              py_ImplInspectSingleLogical,
              "_InspectSingleLogical(logical, in_async_def, in_embedded_expression=False, "
              "first_in_def=False)\n\nParses the statement and runs both walkers over it."),
    PYRT_FUNC("_InspectEmbeddedExpressions", "logical, node, in_async_def, first_in_def",
              py_ImplInspectEmbeddedExpressions,
              "_InspectEmbeddedExpressions(logical, node, in_async_def, first_in_def)\n\n"
              "Analyses the f-string fields and string annotations of a statement."),
    PYRT_FUNC("ParseToNode", "logical, in_async_def", py_ImplParseToNode,
              "ParseToNode(logical, in_async_def)\n\nThe tree of one logical statement, or "
              "None."),
    PYRT_FUNC("ParseTokenListToNode", "logical, in_async_def", py_ImplParseTokenListToNode,
              "ParseTokenListToNode(logical, in_async_def)\n\nThe tree of a list of token "
              "texts, or None."),
    PYRT_FUNC("GetTypeParameterNodes", "toks", py_ImplGetTypeParameterNodes,
              "GetTypeParameterNodes(toks)\n\nThe type parameters a def, class or type line "
              "declares, leaving out what is malformed."),
    PYRT_FUNC_END};

// The field table wants the address of a type pointer, as the other entries give, but this type is
// an object defined here. The variable supplies such a pointer.
static PyTypeObject *gParserImplType = &CPGenParserImpl_TypeObj;

static const PyRtField kAnalyzerImplFields[] = {
    PYRT_FIELD_INSTANCE(CPGenAnalyzerImpl, _fLogicalParser, &gParserImplType,
                        PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD_INSTANCE(CPGenAnalyzerImpl, _fNodeWalker, &CNodeWalker_T,
                        PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELD_INSTANCE(CPGenAnalyzerImpl, _fTypeHintWalker, &CTypeHintWalker_T,
                        PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELDS_END};

PyTypeObject CPGenAnalyzerImpl_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
// Shares its base with CPGenParserImpl but does not derive from it: the analyzer owns a parser in
// _fLogicalParser and passes the parse calls on to it.
PyRtClassDef kCPGenAnalyzerImplClass = {
    .name = "CPGenAnalyzerImpl",
    .size = sizeof(CPGenAnalyzerImpl),
    .doc =
        "CPGenAnalyzerImpl(version_triple, grammar_file='Python-Grammar-3.8', "
        "keyword_seq=None, py3_grammar=True, hint_grammar_file='Python-Grammar-3.8')\n\nThe "
        "logical-statement analyzer: a statement parser and its walkers.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .base = &CPGenAnalyzer_Type,
    .base_def = &kCPGenAnalyzerClass,
    .vtab_offset = offsetof(NodeConverter, vtab),
    .table = &gAnalyzerImplTable,
    .table_desc = &CPGenAnalyzerImpl_Table_desc,
    .fields = kAnalyzerImplFields,
    .methods = kAnalyzerImplMethods,
    .reconstructor = "_ReconstructCPGenAnalyzerImpl",
    // Its parser's engine holds that parser back as its converter.
    .flags = PYRT_CLASS_PICKLE_EXPECTED | PYRT_CLASS_PICKLE_LATE_STATE,
    .slots = PYRT_CLASS_SLOTS(kCPGenAnalyzerImplClass),
};

// ---------------------------------------------------------------------------
// Readying

void PrepareParserClasses() {
    CPGenAnalyzer_Type = &CPGenAnalyzer_TypeObj;
    // Copies the engine's own conversion, so the engine must be bound before this runs. The parser
    // table further down replaces it with Parser_convert.
    gAnalyzerTable.base.convert = opg::NodeConverter_vtab->convert;
    gAnalyzerTable.AnalyzeSingleLogical = Analyzer_AnalyzeSingleLogical;
    // Comes after both entries above are filled, because it is handed the finished base table.
    SetAnalyzerImplSlots(&gAnalyzerTable);
    // Clears the whole table first, so the slots set below must come after this line or they would
    // be lost.
    gParserTable = CPGenParserImpl_Table{};
    auto &t = gParserTable;
    t.base.base.convert = Parser_convert;
    // The parser keeps the interface's version, so calling AnalyzeSingleLogical on a bare parser
    // raises NotImplementedError unless a subclass overrides it.
    t.base.AnalyzeSingleLogical = Analyzer_AnalyzeSingleLogical;
    t._BuildClsForStateList = Parser_BuildClsForStateList;
    t.DiscardNode = Parser_DiscardNode;
    t.ParseToNode = Parser_ParseToNode;
    t.ParseToksToNode = Parser_ParseToksToNode;
    t._ParseToksToNodeImpl = Parser_ParseToksToNodeImpl;
    t._FindNextNonSkipIndex = Parser_FindNextNonSkipIndex;
    t._NonNestedFindTokenIndex = Parser_NonNestedFindTokenIndex;
    SetSpecialFormSlots(&t);
    t._RaiseParseError = Parser_RaiseParseError;
    t.ParseTokenListToNode = Parser_ParseTokenListToNode;
    t._AddTokenList = Parser_AddTokenList;
    t._ShouldSkipSlash = Parser_ShouldSkipSlash;
    CPGenParserImpl_TypeObj.tp_init = Parser_Init;
    CPGenAnalyzerImpl_TypeObj.tp_init = AnalyzerImpl_Init;
    PrepareMatchCaseClass();
}

// The grammar symbol or token names the parser gives a class of its own.
static const struct {
    const char *name;
    // A pointer to the type variable, not its value: the variables may be set only at run time, so
    // they are read in PlaceParserAttributes.
    PyTypeObject *const *type;
} kClsForStateRows[] = {
    {"NAME", &CNameLiteral_T},
    {"STRING", &CStringLiteral_T},
    {"NUMBER", &CNumberLiteral_T},
    {"with_stmt", &CWithStmt_T},
    {"with_item", &CWithItem_T},
    {"pass_stmt", &CPassStmt_T},
    {"expr_stmt", &CExprStmt_T},
    {"return_stmt", &CReturnStmt_T},
    {"power", &CPower_T},
    {"trailer", &CTrailer_T},
    {"atom", &CAtom_T},
    {"funcdef", &CFuncdefStmt_T},
    {"global_stmt", &CGlobalStmt_T},
    {"nonlocal_stmt", &CNonlocalStmt_T},
    {"lambdef", &CLambdaExpr_T},
    {"lambdef_nocond", &CLambdaExpr_T},
    {"parameters", &CParametersNode_T},
    {"typedargslist", &CDefiningArglistNode_T},
    {"varargslist", &CDefiningArglistNode_T},
    {"arglist", &CUsedArglistNode_T},
    {"argument", &CSingleUsedArgumentNode_T},
    {"classdef", &CClassdefStmt_T},
    {"for_stmt", &CForStmt_T},
    {"import_name", &CImportNamesStmt_T},
    {"import_from", &CFromImportStmt_T},
    {"comp_for", &CCompForNode_T},
    {"sync_comp_for", &CCompForNode_T},
    {"list_for", &CCompForNode_T},
    {"factor", &CFactorExpr_T},
};

// Runs once the parser class is ready, since it writes into tp_dict, and before the first parser
// is built, since construction reads both kClsForState and the default grammar.
int PlaceParserAttributes(PyObject *m) {
    PyRtRef table(PyDict_New());
    if (!table) return -1;
    for (const auto &row : kClsForStateRows)
        if (PyDict_SetItemString(table.get(), row.name, AsObj(*row.type)) < 0) return -1;
    if (PyDict_SetItemString(CPGenParserImpl_TypeObj.tp_dict, "kClsForState", table.get()) < 0)
        return -1;
    // Writing to tp_dict directly bypasses the type's attribute cache, so the cache has to be
    // invalidated by hand.
    PyType_Modified(&CPGenParserImpl_TypeObj);
    PyObject *def = PyObject_GetAttrString(m, "kPy3DefaultGrammar");
    if (!def) return -1;
    // The static takes over the new reference and releases the previous one, so placing the
    // attributes again is possible. A later change of kPy3DefaultGrammar in the module does not
    // reach the constructors.
    Py_XSETREF(gDefaultGrammar, def);
    return 0;
}

}  // namespace duvadera::treeinspect::impl
