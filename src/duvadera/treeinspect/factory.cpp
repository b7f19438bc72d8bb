// CNodeFactory, which turns what the parser reports into typed nodes taken
// from per-class free lists, and the hand-back of finished trees to them.
#include "duvadera/treeinspect/internal.h"

namespace duvadera::treeinspect::impl {

// Tokens whose leaves are keywords whatever their text.
static constexpr int kTokenName = 1;
// Used in ConvertSingleNode, where a two-child node whose second child carries this number
// collapses into its first child. It has no part in the choice of the keyword class.
static constexpr int kTokenNewline = 4;
// Await and async leaves take the keyword class info by number alone; the keyword dict is not
// asked about their text.
static constexpr int kTokenAwait = 55;
static constexpr int kTokenAsync = 56;
// Levels of a tree handed back; deeper subtrees are left to the collector.
static constexpr int64_t kMaxHandBackDepth = 101;

// A plain cast with no check of its own. Callers must already know that the object is not None, as
// None has no class info fields to read.
static CNodeClassInfo *AsInfo(PyObject *o) {
    return reinterpret_cast<CNodeClassInfo *>(o);
}

// ---------------------------------------------------------------------------
// Hand-back

// A node whose children, text and context are all None is free already (or
// was never filled): pushing it again would link it twice and make the free
// list loop.
static bool LooksFree(CNode *node) {
    // fNextFree can't serve as the test: the last node of a free list has None there, and a node
    // that NewNode took out keeps its old link while in use.
    return node->fChildren == Py_None && node->fText == Py_None && node->fContext == Py_None;
}

// Looks print up in the running builtins at each call, so a replaced print is the one that gets
// called. A null return means that the lookup or the printing failed, and it ends the walk with
// that error.
static PyObject *PrintDepthTooGreat() {
    PyObject *builtins = PyEval_GetBuiltins();  // borrowed
    PyObject *print = builtins ? PyDict_GetItemWithError(builtins, PYRT_NAME("print")) : nullptr;
    if (!print) {
        // The dict lookup gives null both for a missing key and for a failure. Only the missing
        // key leaves no error set, so one is made here.
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_RuntimeError, "print is missing");
        return nullptr;
    }
    PyRtRef line(PyUnicode_FromString("depth too great"));
    if (!line) return nullptr;
    PyRtRef r(PyObject_CallOneArg(print, line.get()));
    return r ? Py_NewRef(Py_None) : nullptr;
}

// The hand-back walk: 0, or -1 with an exception set. A node is cleared as
// it is pushed, its children taken before the walk descends: a tree made
// cyclic (or one that holds a node twice) meets a node it has handed back
// already as free, and pushes each node once.
static int HandBack(CNode *node, int64_t depth) {
    // Tested before the node is looked at, so a None or an already free node at this depth prints
    // the line as well. With a start at 0, levels 0 to 100 are handed back, and each node met at
    // level 101 prints once and keeps its contents.
    if (depth >= kMaxHandBackDepth) {
        PyRtRef printed(PrintDepthTooGreat());
        return printed ? 0 : -1;
    }
    if (AsObj(node) == Py_None) return RaiseNoneAttribute("fClsInfo"), -1;
    // This is also what ends the walk on a cycle: the second visit finds the three fields cleared
    // by the first and goes no deeper.
    if (LooksFree(node)) return 0;
    // The caller, or the parent's child list held below, keeps `node` alive.
    if (node->fClsInfo != Py_None) {
        // A node without class info has no list to go to, so it is not pushed, but its fields are
        // cleared and its children walked all the same.
        CNodeClassInfo *info = AsInfo(node->fClsInfo);
        // With a list A, B and a new node N, N links to A here and the next line makes N the head,
        // giving N, A, B. The setter also drops the stale link that N kept from its last use.
        Py_SETREF(node->fNextFree, info->fFirstFree);  // the list's reference moves here
        // A plain store, not Py_SETREF: the old head's reference now belongs to fNextFree, and
        // releasing it here would count it down twice.
        info->fFirstFree = Py_NewRef(AsObj(node));
    }
    // Holding the list until the function returns keeps the children alive once the node has let
    // go of them. By the time the list is dropped, those with class info are owned by their free
    // lists.
    PyRtRef children(node->fChildren);  // the node's reference moves here
    node->fChildren = Py_NewRef(Py_None);
    Py_SETREF(node->fText, Py_NewRef(Py_None));
    Py_SETREF(node->fContext, Py_NewRef(Py_None));
    if (children.get() == Py_None) return 0;
    Py_ssize_t n = PyList_GET_SIZE(children.get());
    // The walk reads every child: start loading them all now.
    for (Py_ssize_t i = 0; i < n; ++i) __builtin_prefetch(PyList_GET_ITEM(children.get(), i), 1);
    for (Py_ssize_t i = 0; i < n; ++i) {
        // n was read before the descent. Dropping references on the way down can run other code,
        // which may shorten the list, so the bound is tested again before each read.
        if (i >= PyList_GET_SIZE(children.get())) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return -1;
        }
        PyObject *child = PyList_GET_ITEM(children.get(), i);
        // None passes this test on purpose of the next call, which reports it as a missing
        // attribute, or prints the depth line when the limit is reached.
        if (child != Py_None && !IsNode(child)) return PyRt_RaiseCannotConvert(child, CNode_T), -1;
        // The next child drops its text and its stale link: load what they point at.
        if (i + 1 < n) {
            PyObject *after = PyList_GET_ITEM(children.get(), i + 1);
            if (IsNode(after)) {
                __builtin_prefetch(AsNode(after)->fText, 1);
                __builtin_prefetch(AsNode(after)->fNextFree, 1);
            }
        }
        // An error ends the walk where it stands: nodes pushed so far stay on their free lists,
        // and the remaining siblings are not visited.
        if (HandBack(AsNode(child), depth + 1) < 0) return -1;
    }
    return 0;
}

// depth is the level at which the walk starts, so a caller that passes more than 0 gets that many
// fewer levels handed back. Success gives a new reference to None.
PyObject *FinishedWithNodeImpl(CNode *node, int64_t depth) {
    return HandBack(node, depth) < 0 ? nullptr : Py_NewRef(Py_None);
}

static PyObject *py_NotCompiledFinishedWithNode(PyObject *, PyObject *const *argv) {
    if (argv[0] != Py_None && !IsNode(argv[0]))
        return PyRt_RaiseCannotConvert(argv[0], CNode_T), nullptr;
    return FinishedWithNodeImpl(AsNode(argv[0]), 0);
}

// ---------------------------------------------------------------------------
// Slots

static PyObject *Factory_NewNode(CNodeFactory *self, PyObject *cls_info, int type, PyObject *value,
                                 PyObject *context, PyObject *children) {
    (void)self;
    (void)type;
    // With assertions on, a value that is neither str nor None fails here, before a node is taken.
    // With them off, the same value gets as far as the type check further down and raises the
    // conversion error instead.
    if (value != Py_None && !PyUnicode_Check(value) && PyRt_AssertionsEnabled())
        return PyRt_RaiseAssertion(nullptr), nullptr;
    if (cls_info == Py_None) return RaiseNoneAttribute("fFirstFree");
    CNodeClassInfo *info = AsInfo(cls_info);
    PyRtRef node;
    if (info->fFirstFree != Py_None) {
        // Taking A from a list A, B moves the list's reference into node. A's own fNextFree still
        // owns a reference to B, so the new head needs a fresh one.
        node.reset(info->fFirstFree);  // the list's reference becomes ours
        PyObject *next = AsNode(node.get())->fNextFree;
        info->fFirstFree = Py_NewRef(next);
        // The node after that is taken soon: start loading it now.
        if (next != Py_None) __builtin_prefetch(AsNode(next)->fNextFree, 1);
    } else {
        // The free list is empty, so the class is called with its class info as the one argument.
        // fCls may be any callable, which is why the result is checked for None and for a wrong
        // type before its fields are written.
        node.reset(PyObject_CallOneArg(info->fCls, cls_info));
        if (!node) return nullptr;
        if (node.get() == Py_None) return RaiseNoneAttribute("fText");
        if (!IsNode(node.get())) return PyRt_RaiseCannotConvert(node.get(), CNode_T), nullptr;
    }
    if (value != Py_None && !PyUnicode_Check(value))
        return PyRt_RaiseExpected("unicode", value), nullptr;
    CNode *n = AsNode(node.get());
    // The three fields are overwritten whether the node is reused or new. The type number is not
    // stored here; a node's number is read through its class info.
    Py_SETREF(n->fText, Py_NewRef(value));
    Py_SETREF(n->fContext, Py_NewRef(context));
    Py_SETREF(n->fChildren, Py_NewRef(children));
    return node.release();
}

static PyObject *Factory_DiscardNodes(CNodeFactory *, CNode *node) {
    return FinishedWithNodeImpl(node, 0);
}

// The class info for a number, with Python list indexing.
static PyObject *InfoForNumber(CNodeFactory *self, Py_ssize_t number) {
    // Negative numbers count from the end: with 90 entries, -1 becomes 89, while 90 and -91 raise
    // IndexError. An entry that is None is passed on, and NewNode reports it.
    PyObject *list = self->_fClassInfoList;
    Py_ssize_t n = PyList_GET_SIZE(list);
    Py_ssize_t i = number < 0 ? number + n : number;
    if (i < 0 || i >= n) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    PyObject *info = PyList_GET_ITEM(list, i);
    if (!Py_IS_TYPE(info, CNodeClassInfo_T) && info != Py_None && !IsA(info, CNodeClassInfo_T))
        return PyRt_RaiseCannotConvert(info, CNodeClassInfo_T), nullptr;
    return info;  // borrowed
}

static PyObject *Factory_ConvertSingleNode(CNodeFactory *self, int type, PyObject *value,
                                           PyObject *context, PyObject *children) {
    // Picks the class info first (keyword or by number), then either collapses the node into its
    // first child or has NewNode build it. The children are nodes already converted, not raw
    // tuples.
    if (children != Py_None && !PyList_Check(children))
        return PyRt_RaiseExpected("list", children), nullptr;
    // A node with a child list is expected to have at least two children. With assertions off,
    // shorter lists are accepted and kept as they are.
    if (children != Py_None && PyList_GET_SIZE(children) < 2 && PyRt_AssertionsEnabled())
        return PyRt_RaiseAssertion(nullptr), nullptr;
    PyObject *info = nullptr;  // borrowed
    // Only name tokens with a text are looked up, so a string or operator leaf whose text equals a
    // keyword keeps its own class. The lookup hashes the value and can fail, hence the separate
    // error test.
    if (type == kTokenName && value != Py_None) {
        int is_keyword = PyDict_Contains(self->_fKeywords, value);
        if (is_keyword < 0) return nullptr;
        if (is_keyword) info = self->_fKeywordClassInfo;
    }
    // When the factory was made without keywords this class info is None. That is not a null
    // pointer, so the lookup by number is skipped and NewNode raises for it.
    if (!info && (type == kTokenAwait || type == kTokenAsync)) info = self->_fKeywordClassInfo;
    if (!info && !(info = InfoForNumber(self, type))) return nullptr;
    // A statement followed by its newline is the case meant here: for children [S, newline] and no
    // value, S itself is returned and no parent node is made.
    if (value == Py_None && children != Py_None && PyList_GET_SIZE(children) == 2) {
        PyObject *second = PyList_GET_ITEM(children, 1);
        if (second == Py_None) return RaiseNoneAttribute("fClsInfo");
        if (!IsNode(second)) return PyRt_RaiseCannotConvert(second, CNode_T), nullptr;
        PyObject *second_info = AsNode(second)->fClsInfo;
        if (second_info == Py_None) return RaiseNoneAttribute("fNodeType");
        if (AsInfo(second_info)->fNodeType == kTokenNewline) {
            // Handing back the newline can run other code, so both nodes get their own reference
            // instead of relying on the list. The first one becomes the result.
            PyRtRef keep_first(Py_NewRef(PyList_GET_ITEM(children, 0)));
            PyRtRef keep_second(Py_NewRef(second));
            // Afterwards the child list still holds the newline node, now cleared and on its free
            // list. The caller must drop that list without using it, as RecursiveConvert does on
            // its return.
            PyRtRef r(self->vtab->DiscardNodes(self, AsNode(second)));
            return r ? keep_first.release() : nullptr;
        }
    }
    return self->vtab->NewNode(self, info, type, value, context, children);
}

// Takes the caller's word that the text is a keyword; the keyword dict is not consulted. Without
// keywords at construction the class info is None and NewNode raises.
static PyObject *Factory_NewKeywordNode(CNodeFactory *self, PyObject *text, PyObject *context) {
    return self->vtab->NewNode(self, self->_fKeywordClassInfo, kTokenName, text, context, Py_None);
}

// Goes straight to entry 1 of the class info list, so a text that is in the keyword dict still
// becomes a name node here.
static PyObject *Factory_NewNameNode(CNodeFactory *self, PyObject *text, PyObject *context) {
    PyObject *info = InfoForNumber(self, kTokenName);
    if (!info) return nullptr;
    return self->vtab->NewNode(self, info, kTokenName, text, context, Py_None);
}

// Gives None, not an error, for a text that is no known operator or whose entry is not an int.
// Callers have to tell that None from a node.
static PyObject *Factory_CreateOperatorNode(CNodeFactory *self, PyObject *text, PyObject *context) {
    PyObject *number = PyDict_GetItemWithError(self->_fOperatorStrToNumber, text);  // borrowed
    if (!number) {
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    }
    if (!PyLong_Check(number)) Py_RETURN_NONE;
    int overflow;
    long long v = PyLong_AsLongLongAndOverflow(number, &overflow);
    // -1 can be a real value, so the error flag decides. On overflow the call returns -1 as well
    // but sets no error, and the range test below takes that case.
    if (v == -1 && PyErr_Occurred()) return nullptr;
    // A number beyond int would change its value in the casts below and could pick a wrong class.
    // It gets the same IndexError as one that is merely past the end of the list.
    if (overflow || v < INT_MIN || v > INT_MAX) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    PyObject *info = InfoForNumber(self, static_cast<Py_ssize_t>(v));
    if (!info) return nullptr;
    return self->vtab->NewNode(self, info, static_cast<int>(v), text, context, Py_None);
}

// Works bottom up on tuples of (type, value, context, children): each child becomes a node before
// its parent is made. A newline child is thus a real node for a moment, until ConvertSingleNode
// collapses the parent and frees it for the next use.
static PyObject *Factory_RecursiveConvert(CNodeFactory *self, PyObject *raw) {
    PyRtRecursionGuard guard(" while converting a raw tree");
    if (!guard.ok()) return nullptr;
    if (raw == Py_None) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
        return nullptr;
    }
    if (!PyTuple_Check(raw)) return PyRt_RaiseExpected("tuple", raw), nullptr;
    Py_ssize_t size = PyTuple_GET_SIZE(raw);
    if (size < 4) {
        // The %.1s prints the plural: size 1 reads "need more than 1 value to unpack", size 3
        // reads "need more than 3 values to unpack".
        PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", size,
                     size == 1 ? "" : "s");
        return nullptr;
    }
    if (size > 4) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 4)");
        return nullptr;
    }
    int type;
    if (PyRt_IntAsInt(PyTuple_GET_ITEM(raw, 0), &type) < 0) return nullptr;
    PyObject *value = PyTuple_GET_ITEM(raw, 1), *context = PyTuple_GET_ITEM(raw, 2);
    PyObject *raw_children = PyTuple_GET_ITEM(raw, 3);
    if (raw_children == Py_None)
        return self->vtab->ConvertSingleNode(self, type, value, context, Py_None);
    if (!PyList_Check(raw_children)) return PyRt_RaiseExpected("list", raw_children), nullptr;
    // Converting a child can run other code, so the raw list is held here and its length read anew
    // on each turn of the loop.
    PyRtRef hold(Py_NewRef(raw_children));
    PyRtRef children(PyList_New(0));
    if (!children) return nullptr;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(raw_children); ++i) {
        PyObject *raw_child = PyList_GET_ITEM(raw_children, i);
        // None goes through to the recursive call, which raises the "not iterable" error for it.
        if (raw_child != Py_None && !PyTuple_Check(raw_child))
            return PyRt_RaiseExpected("tuple", raw_child), nullptr;
        PyRtRef hold_child(Py_NewRef(raw_child));
        PyRtRef child(self->vtab->RecursiveConvert(self, raw_child));
        if (!child || PyList_Append(children.get(), child.get()) < 0) return nullptr;
    }
    return self->vtab->ConvertSingleNode(self, type, value, context, children.get());
}

// Filled by position, so the order must match the members of CNodeFactory_Table. The slots reach
// one another through self->vtab, so a table with a replaced slot is honoured in the inner calls
// too.
static const CNodeFactory_Table kFactoryTable = {
    Factory_ConvertSingleNode,  Factory_NewNode,      Factory_NewKeywordNode,  Factory_NewNameNode,
    Factory_CreateOperatorNode, Factory_DiscardNodes, Factory_RecursiveConvert};

// ---------------------------------------------------------------------------
// Construction

// The name of number i: the grammar's symbol name, else the token's.
static PyObject *NameForNumber(PyObject *symbols, PyObject *tokens, PyObject *number) {
    PyRtRef name(PyObject_CallMethodOneArg(symbols, PYRT_NAME("get"), number));
    if (!name || name.get() != Py_None) return name.release();
    return PyObject_CallMethodOneArg(tokens, PYRT_NAME("get"), number);
}

// Fields get fresh values before the arguments are read, so a second __init__ starts over instead
// of adding to the old list. A failure part way leaves what was set so far.
static int Factory_Init(PyObject *obj, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 5, "gram", "cls_for_nodetype", "keywords", "tok_number2name",
                 "op_text2number");
    PyObject *a[5];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0) return -1;
    auto *self = reinterpret_cast<CNodeFactory *>(obj);
    PyObject *list = PyList_New(0);
    if (!list) return -1;
    Py_SETREF(self->_fClassInfoList, list);
    Py_SETREF(self->_fKeywordClassInfo, Py_NewRef(Py_None));
    PyObject *keywords = PyDict_New();
    if (!keywords) return -1;
    Py_SETREF(self->_fKeywords, keywords);
    // dict() makes a copy, so later changes to the caller's operator mapping do not reach this
    // factory. The keyword dict further down is shared instead.
    PyObject *ops = PyObject_CallOneArg(reinterpret_cast<PyObject *>(&PyDict_Type), a[4]);
    if (!ops) return -1;
    Py_SETREF(self->_fOperatorStrToNumber, ops);

    PyRtRef symbols(PyObject_GetAttr(a[0], PYRT_NAME("number2symbol")));
    if (!symbols) return -1;
    PyRtRef it(PyObject_GetIter(a[1]));
    if (!it) return -1;
    // The position in cls_for_nodetype is the node number: the fifth item gets number 4. Each item
    // takes up a place, which keeps list index and fNodeType equal, as InfoForNumber and the
    // newline test need.
    for (Py_ssize_t i = 0;; ++i) {
        PyRtRef cls(PyIter_Next(it.get()));
        if (!cls) {
            if (PyErr_Occurred()) return -1;
            break;
        }
        PyRtRef number(PyLong_FromSsize_t(i));
        PyRtRef name(number ? NameForNumber(symbols.get(), a[3], number.get()) : nullptr);
        if (!name) return -1;
        PyObject *info_args[3] = {cls.get(), number.get(), name.get()};
        PyRtRef info(PyObject_Vectorcall(reinterpret_cast<PyObject *>(CNodeClassInfo_T), info_args,
                                         3, nullptr));
        if (!info || PyList_Append(list, info.get()) < 0) return -1;
    }
    int truth = PyObject_IsTrue(a[2]);
    if (truth < 0) return -1;
    // None and an empty dict both leave the keyword class info None and the dict empty, so no name
    // is taken for a keyword.
    if (truth) {
        PyRtRef name(PyUnicode_FromString("KEYWORD"));
        PyRtRef one(PyLong_FromLong(1));
        if (!name || !one) return -1;
        // Keyword leaves share number 1 with names but get a class info of their own, outside the
        // list. Their free list is therefore separate, and a reused node always has the right
        // class.
        PyObject *info_args[3] = {reinterpret_cast<PyObject *>(CKeywordLiteral_T), one.get(),
                                  name.get()};
        PyObject *info = PyObject_Vectorcall(reinterpret_cast<PyObject *>(CNodeClassInfo_T),
                                             info_args, 3, nullptr);
        if (!info) return -1;
        Py_SETREF(self->_fKeywordClassInfo, info);
        if (!PyDict_Check(a[2])) return PyRt_RaiseExpected("dict", a[2]);
        Py_SETREF(self->_fKeywords, Py_NewRef(a[2]));
    }
    return 0;
}

static const PyRtField kFactoryFields[] = {
    PYRT_FIELD(CNodeFactory, _fClassInfoList, PYRT_F_LIST, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD_INSTANCE(CNodeFactory, _fKeywordClassInfo, &CNodeClassInfo_T,
                        PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CNodeFactory, _fKeywords, PYRT_F_DICT, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CNodeFactory, _fOperatorStrToNumber, PYRT_F_DICT, PYRT_F_PICKLED | PYRT_F_READONLY),
    PYRT_FIELDS_END};

PyTypeObject CNodeFactory_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};
PyTypeObject *CNodeFactory_T = &CNodeFactory_TypeObj;
PyRtClassDef kCNodeFactoryClass = {
    .name = "CNodeFactory",
    .size = sizeof(CNodeFactory),
    .doc =
        "CNodeFactory(gram, cls_for_nodetype, keywords, tok_number2name, op_text2number)\n\n"
        "Makes the typed nodes of one parser from per-class free lists.",
    .tp_flags = Py_TPFLAGS_BASETYPE,
    .vtab_offset = offsetof(CNodeFactory, vtab),
    .table = &kFactoryTable,
    .table_desc = &CNodeFactory_Table_desc,
    .fields = kFactoryFields,
    .reconstructor = "_ReconstructCNodeFactory",
    .slots = PYRT_CLASS_SLOTS(kCNodeFactoryClass),
};

void PrepareFactoryClass() {
    // Must be set before the type is made ready, because Python derives the visible __init__ from
    // tp_init at that point.
    CNodeFactory_TypeObj.tp_init = Factory_Init;
}

PyRtFunctionDef kNodeCoreFunctions[] = {
    PYRT_FUNC("NotCompiledFinishedWithNode", "node", py_NotCompiledFinishedWithNode,
              "NotCompiledFinishedWithNode(node)\n\nHands a finished tree back to its free "
              "lists; accepts any object."),
    PYRT_FUNC_END};

}  // namespace duvadera::treeinspect::impl
