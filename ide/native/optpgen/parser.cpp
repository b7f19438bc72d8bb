// Parser: the LL(1) engine over a grammar's flat tables.
//
// The stack is explicit: one entry per open nonterminal (its DFA, its state,
// where its children begin on the value stack and the context of its first
// token). A token's action in the top state shifts it, enters a nonterminal
// whose first set holds it, or completes the top nonterminal when its state
// accepts; after a shift every state whose only arc is the accept arc is
// completed at once. Completion converts the nonterminal with its children
// (or, with promotion, lets a single child stand in).
#include "internal.h"

#include <cstdlib>
#include <new>

namespace duvadera::optpgen {

extern PyRtClassDef kParserClass;
extern PyTypeObject Parser_TypeObj;

namespace {

constexpr size_t kMaxStack = 10000;

struct StackEntry {
    int32_t dfa;
    int32_t state;      // global state index
    size_t base;        // its first child on the value stack
    PyObject *context;  // owned; null until the start symbol's first token
};

// A growable array of trivially copyable items in malloc'd memory: the hot
// paths test the capacity and write in place.
template <typename T>
struct Stack {
    T *items = nullptr;
    size_t size = 0, cap = 0;

    ~Stack() { std::free(items); }
    bool Full() const { return size == cap; }
    // Makes room for one more; false with MemoryError.
    bool Grow() {
        size_t want = cap ? cap * 2 : 64;
        void *p = std::realloc(items, want * sizeof(T));
        if (!p) {
            PyErr_NoMemory();
            return false;
        }
        items = static_cast<T *>(p);
        cap = want;
        return true;
    }
    T &Top() { return items[size - 1]; }
    // Gives back the memory of an empty stack that grew past `keep` items.
    void Trim(size_t keep) {
        if (size == 0 && cap > keep) {
            std::free(items);
            items = nullptr;
            cap = 0;
        }
    }
};

}  // namespace

struct ParserEngine {
    enum Phase : uint8_t { kNew, kParsing, kDone, kFailed };
    FlatTables *flat = nullptr;
    Stack<StackEntry> stack;
    Stack<PyObject *> values;  // owned: the converted children of open nonterminals
    PyObject *root = nullptr;  // owned, once complete
    Phase phase = kNew;
    bool busy = false;  // inside a call that may run the converter

    // Releases what a parse left, one reference at a time so that code run
    // by a release sees consistent stacks.
    void Release() {
        while (stack.size) {
            PyObject *c = stack.items[--stack.size].context;
            Py_XDECREF(c);
        }
        while (values.size) {
            PyObject *v = values.items[--values.size];
            Py_DECREF(v);
        }
        Py_CLEAR(root);
    }
};

namespace {

inline ParserEngine *EngineOf(Parser *p) {
    return p->fEngine;
}

// Every Parser is made with an engine; a caller handing another object
// through the table gets an error, not a crash.
bool HasEngine(Parser *p) {
    if (p->fEngine) return true;
    PyErr_SetString(PyExc_RuntimeError, "the parser has no engine (not made by CreateParser)");
    return false;
}

int RaiseBusy() {
    PyErr_SetString(PyExc_RuntimeError, "the parser is in use (called from inside its convert)");
    return -2;
}

int RaiseNotSetUp() {
    PyErr_SetString(PyExc_RuntimeError, "setup() must be called before the parser is used");
    return -2;
}

// A ParseError for the token; the parse is over until the next setup.
int Fail(ParserEngine *e, const char *msg, PyObject *typeObj, int type, PyObject *value,
         PyObject *context) {
    e->phase = ParserEngine::kFailed;
    PyObject *t = typeObj ? Py_NewRef(typeObj) : NumberObject(type);
    if (!t) return -2;
    RaiseParseError(msg, t, value, context);
    Py_DECREF(t);
    return -2;
}

inline PyObject *Convert(Parser *p, int type, PyObject *value, PyObject *context,
                         PyObject *children) {
    auto *c = reinterpret_cast<NodeConverter *>(p->fConverter);
    return c->vtab->convert(c, p->fGrammar, type, value, context, children);
}

// Takes `o`; false with an error set when there is no memory for it.
inline bool PushValue(ParserEngine *e, PyObject *o) {
    if (e->values.Full() && !e->values.Grow()) {
        Py_DECREF(o);
        return false;
    }
    e->values.items[e->values.size++] = o;
    return true;
}

// Converts a completed nonterminal with its children.
int ConvertNode(Parser *p, ParserEngine *e, const StackEntry &entry) {
    PyObject *context = entry.context ? entry.context : Py_None;
    const size_t n = e->values.size - entry.base;
    PyObject *children = PyList_New(static_cast<Py_ssize_t>(n));
    if (!children) return -1;
    for (size_t i = 0; i < n; ++i)
        PyList_SET_ITEM(children, static_cast<Py_ssize_t>(i), e->values.items[entry.base + i]);
    e->values.size = entry.base;
    PyObject *node = Convert(p, e->flat->dfaSymbol[entry.dfa], Py_None, context, children);
    Py_DECREF(children);
    return node && PushValue(e, node) ? 0 : -1;
}

// Completes the top nonterminal. 0, or -1 with an error set.
inline int Pop(Parser *p, ParserEngine *e) {
    const StackEntry entry = e->stack.items[--e->stack.size];
    int rc = 0;
    if (e->values.size - entry.base != 1 || !p->fPromoteSingleChild) rc = ConvertNode(p, e, entry);
    Py_XDECREF(entry.context);
    if (rc == 0 && e->stack.size == 0) e->root = e->values.items[--e->values.size];
    return rc;
}

// Feeds one classified token. 0 more, 1 complete, -2 with an error set.
int Step(Parser *p, ParserEngine *e, int32_t col, int type, PyObject *value, PyObject *context) {
    const FlatTables *t = e->flat;
    const int32_t *action = t->action.data() + col;  // column `col` of row 0
    const FlatTables::Push *pushes = t->pushes.data();
    const uint8_t *final = t->final.data();
    const size_t ncols = static_cast<size_t>(t->ncols);
    if (!e->stack.items[0].context) e->stack.items[0].context = Py_NewRef(context);
    for (;;) {
        StackEntry &top = e->stack.Top();
        const int32_t act = action[static_cast<size_t>(top.state) * ncols];
        switch (act & 3) {
        case FlatTables::kPush: {
            const FlatTables::Push &push = pushes[act >> 2];
            if (e->stack.size >= kMaxStack)
                return Fail(e, "too much nesting", nullptr, type, value, context);
            top.state = push.next;
            if (e->stack.Full() && !e->stack.Grow()) return -2;
            e->stack.items[e->stack.size++] =
                StackEntry{push.dfa, push.start, e->values.size, Py_NewRef(context)};
            continue;
        }
        case FlatTables::kShift: {
            top.state = act >> 2;
            PyObject *leaf = Convert(p, type, value, context, Py_None);
            if (!leaf || !PushValue(e, leaf)) return -2;
            while (final[e->stack.Top().state]) {
                if (Pop(p, e) < 0) return -2;
                if (e->stack.size == 0) {
                    e->phase = ParserEngine::kDone;
                    return 1;
                }
            }
            return 0;
        }
        case FlatTables::kPop:
            if (Pop(p, e) < 0) return -2;
            if (e->stack.size == 0) return Fail(e, "too much input", nullptr, type, value, context);
            continue;
        default:
            return Fail(e, "bad input", nullptr, type, value, context);
        }
    }
}

// The column of a token, -1 when the grammar has none, -2 with an error set.
int32_t Classify(const FlatTables *t, int type, PyObject *value) {
    if (type < 0 || type >= 256) return -1;
    if (value != Py_None && ((t->keywordTypes[type >> 6] >> (type & 63)) & 1)) {
        // A str subclass is looked up as plain text: its own hash and
        // comparison must not run here.
        PyRtRef text(PyUnicode_CheckExact(value) ? Py_NewRef(value) : PyUnicode_FromObject(value));
        if (!text) return -2;
        PyObject *col = PyDict_GetItemWithError(t->keywordCols, text.get());
        if (col) {
            int32_t c = static_cast<int32_t>(PyLong_AsLong(col));
            if (t->colType[c] == type) return c;
        } else if (PyErr_Occurred()) {
            return -2;
        }
    }
    return t->tokenCol[type];
}

// addtoken with the type given as a C int (`typeObj` null) or as the
// caller's object when it does not fit one (`fits` false).
int AddToken(Parser *p, int type, bool fits, PyObject *typeObj, PyObject *value,
             PyObject *context) {
    if (!HasEngine(p)) return -2;
    ParserEngine *e = EngineOf(p);
    if (!value || !context) {
        PyErr_SetString(PyExc_TypeError, "addtoken() needs a value and a context");
        return -2;
    }
    if (value == Py_None ? (fits && type != 0) : !PyUnicode_Check(value)) {
        if (value == Py_None)
            PyErr_SetString(PyExc_TypeError,
                            "only the end marker (type 0) may have the value None");
        else
            PyErr_Format(PyExc_TypeError, "token value must be str or None, not %.200s",
                         Py_TYPE(value)->tp_name);
        return -2;
    }
    if (e->busy) return RaiseBusy();
    switch (e->phase) {
    case ParserEngine::kNew:
        return RaiseNotSetUp();
    case ParserEngine::kFailed: {
        PyObject *t = typeObj ? Py_NewRef(typeObj) : NumberObject(type);
        if (t)
            RaiseParseError("the parse failed earlier (setup() starts afresh)", t, value, context);
        Py_XDECREF(t);
        return -2;
    }
    case ParserEngine::kDone:
        return Fail(e, "too much input", typeObj, type, value, context);
    case ParserEngine::kParsing:
        break;
    }
    const int32_t col = fits ? Classify(e->flat, type, value) : -1;
    if (col == -2) return -2;
    if (col < 0) return Fail(e, "bad token", typeObj, type, value, context);
    e->busy = true;
    int rc = Step(p, e, col, type, value, context);
    e->busy = false;
    if (rc == -2 && e->phase != ParserEngine::kFailed) e->phase = ParserEngine::kFailed;
    return rc;
}

// ---------------------------------------------------------------------------
// Table slots

int Parser_setup(Parser *p, int start) {
    if (!HasEngine(p)) return -1;
    ParserEngine *e = EngineOf(p);
    if (e->busy) {
        RaiseBusy();
        return -1;
    }
    if (!PyObject_TypeCheck(p->fConverter, &NodeConverter_TypeObj)) {
        PyErr_SetString(PyExc_RuntimeError, "the parser was cleared by the collector");
        return -1;
    }
    const int32_t d = e->flat->DfaOf(start);
    if (d < 0) {
        PyErr_Format(PyExc_ValueError, "start %d is no symbol of the grammar", start);
        return -1;
    }
    e->busy = true;
    e->phase = ParserEngine::kNew;
    e->Release();
    e->values.Trim(1 << 16);  // a huge statement's children do not stay reserved
    e->busy = false;
    if (e->stack.Full() && !e->stack.Grow()) return -1;
    e->stack.items[e->stack.size++] = StackEntry{d, e->flat->dfaStart[d], 0, nullptr};
    e->phase = ParserEngine::kParsing;
    return 0;
}

int Parser_addtoken(Parser *p, int type, PyObject *value, PyObject *context) {
    return AddToken(p, type, true, nullptr, value, context);
}

PyObject *Parser_finish(Parser *p) {
    if (!HasEngine(p)) return nullptr;
    ParserEngine *e = EngineOf(p);
    if (e->busy) return RaiseBusy(), nullptr;
    switch (e->phase) {
    case ParserEngine::kNew:
        return RaiseNotSetUp(), nullptr;
    case ParserEngine::kFailed:
        RaiseParseError("the parse failed earlier (setup() starts afresh)", nullptr, nullptr,
                        nullptr);
        return nullptr;
    case ParserEngine::kParsing:
        RaiseParseError("incomplete input", nullptr, nullptr, nullptr);
        return nullptr;
    case ParserEngine::kDone:
        break;
    }
    if (e->root == Py_None) {
        PyErr_SetString(PyExc_ValueError, "the converter returned None for the start symbol");
        return nullptr;
    }
    return Py_NewRef(e->root);
}

const Parser_Table kParserTable = {Parser_setup, Parser_addtoken, Parser_finish};

// ---------------------------------------------------------------------------
// Python-visible methods

PyObject *py_setup(PyObject *self, PyObject *const *argv) {
    PyObject *start = argv[0];
    if (!PyLong_Check(start))
        return PyErr_Format(PyExc_TypeError, "start must be an int, not %.200s",
                            Py_TYPE(start)->tp_name);
    int overflow = 0;
    long s = PyLong_AsLongAndOverflow(start, &overflow);
    if (s == -1 && PyErr_Occurred()) return nullptr;
    if (overflow || s < INT32_MIN || s > INT32_MAX)
        return PyErr_Format(PyExc_ValueError, "start %R is no symbol of the grammar", start);
    if (Parser_setup(reinterpret_cast<Parser *>(self), static_cast<int>(s)) < 0) return nullptr;
    Py_RETURN_NONE;
}

PyObject *py_addtoken(PyObject *self, PyObject *const *argv) {
    if (!PyLong_Check(argv[0]))
        return PyErr_Format(PyExc_TypeError, "token type must be an int, not %.200s",
                            Py_TYPE(argv[0])->tp_name);
    int overflow = 0;
    long type = PyLong_AsLongAndOverflow(argv[0], &overflow);
    if (type == -1 && PyErr_Occurred()) return nullptr;
    const bool fits = !overflow && type >= INT32_MIN && type <= INT32_MAX;
    int rc = AddToken(reinterpret_cast<Parser *>(self), fits ? static_cast<int>(type) : 0, fits,
                      argv[0], argv[1], argv[2]);
    if (rc == -2) return nullptr;
    return PyLong_FromLong(rc);
}

PyObject *py_finish(PyObject *self, PyObject *const *) {
    return Parser_finish(reinterpret_cast<Parser *>(self));
}

PyObject *gCreateParser;  // the module function, for pickling

PyObject *py_reduce(PyObject *self, PyObject *const *) {
    Parser *p = reinterpret_cast<Parser *>(self);
    return Py_BuildValue("(O(OOO))", gCreateParser, p->fGrammar, p->fConverter,
                         p->fPromoteSingleChild ? Py_True : Py_False);
}

PyRtFunctionDef kParserMethods[] = {
    PYRT_FUNC("setup", "start", py_setup,
              "setup(start)\n\nStarts a parse of the symbol numbered `start`."),
    // The method every token goes through: the interpreter's own descriptor.
    PYRT_FUNC_DESCRIPTOR("addtoken", "type, value, context", py_addtoken,
                         "addtoken(type, value, context)\n\nFeeds one token; 1 when the start "
                         "symbol is complete, else 0."),
    PYRT_FUNC("finish", "", py_finish, "finish()\n\nThe root of a complete parse."),
    PYRT_FUNC("__reduce__", "", py_reduce, nullptr), PYRT_FUNC_END};

// ---------------------------------------------------------------------------
// The class

PyObject *Parser_RefuseNew(PyTypeObject *, PyObject *, PyObject *) {
    PyErr_SetString(PyExc_TypeError, "Parser objects are made by CreateParser()");
    return nullptr;
}

void Parser_OnDealloc(PyObject *self) {
    Parser *p = reinterpret_cast<Parser *>(self);
    ParserEngine *e = p->fEngine;
    if (!e) return;
    p->fEngine = nullptr;
    e->Release();
    FlatTables_Release(e->flat);
    delete e;
}

int Parser_Traverse(PyObject *self, visitproc visit, void *arg) {
    if (int rc = PyRt_InstanceTraverse(&kParserClass, self, visit, arg)) return rc;
    ParserEngine *e = reinterpret_cast<Parser *>(self)->fEngine;
    if (!e) return 0;
    for (size_t i = 0; i < e->stack.size; ++i) Py_VISIT(e->stack.items[i].context);
    for (size_t i = 0; i < e->values.size; ++i) Py_VISIT(e->values.items[i]);
    Py_VISIT(e->root);
    return 0;
}

int Parser_Clear(PyObject *self) {
    ParserEngine *e = reinterpret_cast<Parser *>(self)->fEngine;
    if (e) {
        e->phase = ParserEngine::kNew;
        e->Release();
    }
    return PyRt_InstanceClear(&kParserClass, self);
}

const PyRtField kParserFields[] = {
    PYRT_FIELD_NAMED(Parser, fGrammar, "grammar", PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD_NAMED(Parser, fConverter, "converter", PYRT_F_OBJECT, PYRT_F_READONLY),
    PYRT_FIELD_NAMED(Parser, fPromoteSingleChild, "promotesinglechild", PYRT_F_BOOL,
                     PYRT_F_READONLY),
    PYRT_FIELDS_END};

// CreateParser(grammar, converter, promotesinglechild=False)
PyObject *py_CreateParser(PyObject *, PyObject *const *argv) {
    PyObject *grammar = argv[0], *converter = argv[1];
    if (!PyObject_TypeCheck(grammar, &Grammar_TypeObj))
        return PyRt_RaiseCannotConvert(grammar, &Grammar_TypeObj), nullptr;
    if (!PyObject_TypeCheck(converter, &NodeConverter_TypeObj))
        return PyRt_RaiseCannotConvert(converter, &NodeConverter_TypeObj), nullptr;
    int promote = 0;
    if (argv[2] && PyRt_AsTruth(argv[2], &promote) < 0) return nullptr;
    FlatTables *flat = Grammar_Flat(reinterpret_cast<Grammar *>(grammar));
    if (!flat) return nullptr;
    auto *engine = new (std::nothrow) ParserEngine();
    if (!engine) {
        FlatTables_Release(flat);
        return PyErr_NoMemory();
    }
    engine->flat = flat;
    PyObject *o = PyRt_InstanceNew(&kParserClass, &Parser_TypeObj, nullptr, nullptr);
    if (!o) {
        FlatTables_Release(flat);
        delete engine;
        return nullptr;
    }
    Parser *p = reinterpret_cast<Parser *>(o);
    p->fEngine = engine;
    Py_SETREF(p->fGrammar, Py_NewRef(grammar));
    Py_SETREF(p->fConverter, Py_NewRef(converter));
    p->fPromoteSingleChild = promote;
    return o;
}

PyRtFunctionDef kFunctions[] = {
    PYRT_FUNC("CreateParser", "grammar, converter, promotesinglechild=False", py_CreateParser,
              "CreateParser(grammar, converter, promotesinglechild=False)\n\nA Parser over the "
              "grammar that hands tokens and completed nonterminals\nto the converter; with "
              "promotion a one-child nonterminal is its child."),
    PYRT_FUNC_END};

}  // namespace

PyTypeObject Parser_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
PyRtClassDef kParserClass = {
    .name = "Parser",
    .size = sizeof(Parser),
    .doc = "The LL(1) parser engine; made by CreateParser.",
    .vtab_offset = offsetof(Parser, vtab),
    .table = &kParserTable,
    .table_desc = &Parser_Table_desc,
    .fields = kParserFields,
    .methods = kParserMethods,
    .on_dealloc = Parser_OnDealloc,
    .slots = PYRT_CLASS_SLOTS(kParserClass),
};

int ReadyParser(PyObject *m) {
    Parser_TypeObj.tp_new = Parser_RefuseNew;
    Parser_TypeObj.tp_traverse = Parser_Traverse;
    Parser_TypeObj.tp_clear = Parser_Clear;
    if (PyRt_ReadyClass(m, &Parser_TypeObj, &kParserClass) < 0 ||
        PyRt_AddFunctions(m, kFunctions) < 0)
        return -1;
    Parser_Type = &Parser_TypeObj;
    Parser_vtab = &kParserTable;
    if (!gCreateParser) gCreateParser = PyObject_GetAttrString(m, "CreateParser");  // kept
    return gCreateParser ? 0 : -1;
}

}  // namespace duvadera::optpgen
