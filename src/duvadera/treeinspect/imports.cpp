// Import statements: the module text of a from-import, whether it imports
// "*", and the import name records (CAsName) of both statement forms.
#include "duvadera/treeinspect/stmtnodes.h"

namespace duvadera::treeinspect::impl {

// Turns the children of import statements into module text and import name records. The statement
// methods find their starting point by child position or by searching for the "import" token, then
// hand a node to ProcessAsNamesList, which splits it at commas and gets one record for each item
// from ProcessSingleModuleNameAs. Text comes from TextForImportName and AppendTexts, which call
// each other down the tree. Failures travel upwards as null or a negative value with a Python
// exception set; in GetMatchingChildToken -1 means "not found", so its errors are -2.
PyTypeObject CAsName_TypeObj = {PyVarObject_HEAD_INIT(&PyType_Type, 0)};

// ---------------------------------------------------------------------------
// CAsName

static int AsName_OnNew(PyObject *, PyObject *args, PyObject *kwds) {
    // Either pointer may be null, as NewAsName passes no keyword dict; an empty tuple or dict is
    // accepted too.
    if ((args && PyTuple_GET_SIZE(args) != 0) || (kwds && PyDict_GET_SIZE(kwds) != 0)) {
        PyErr_SetString(PyExc_TypeError, "CAsName() takes no arguments");
        return -1;
    }
    return 0;
}

static const PyRtField kAsNameFields[] = {
    PYRT_FIELD(CAsName, module_name, PYRT_F_STR, PYRT_F_PICKLED | PYRT_F_PRIVATE),
    PYRT_FIELD(CAsName, as_name, PYRT_F_STR, PYRT_F_PICKLED | PYRT_F_PRIVATE), PYRT_FIELDS_END};

// The class opts out of cycle collection, so a new field that could refer back to its own record
// would leak the cycle.
PyRtClassDef kCAsNameClass = {.name = "CAsName",
                              .size = sizeof(CAsName),
                              .doc = " Plain data class for imported names ",
                              .fields = kAsNameFields,
                              .reconstructor = "_ReconstructCAsName",
                              .on_new = AsName_OnNew,
                              .flags = PYRT_CLASS_NO_GC,
                              .slots = PYRT_CLASS_SLOTS(kCAsNameClass)};

// Calls tp_new directly with an empty tuple, the one argument shape that AsName_OnNew accepts.
// Returns a new reference, or null with an exception set.
static CAsName *NewAsName() {
    PyRtRef empty(PyTuple_New(0));
    if (!empty) return nullptr;
    return reinterpret_cast<CAsName *>(
        CAsName_TypeObj.tp_new(&CAsName_TypeObj, empty.get(), nullptr));
}

// ---------------------------------------------------------------------------
// Module functions

static int AppendTexts(PyObject *parts, PyObject *node_list);

// The texts of every leaf below the elements of `node_list`, run together.
PyObject *TextForImportName(PyObject *node_list) {
    PyRtRef parts(PyList_New(0));
    if (!parts || AppendTexts(parts.get(), node_list) < 0) return nullptr;
    // Joining on the empty string adds no separator: the leaves "os", "." and "path" give
    // "os.path". An empty list gives "".
    PyRtRef empty(PyUnicode_New(0, 0));
    return empty ? PyUnicode_Join(empty.get(), parts.get()) : nullptr;
}

// Appends one string for each element that has text or children. An element with neither adds
// nothing, and the children of an element that has text are not visited.
static int AppendTexts(PyObject *parts, PyObject *node_list) {
    // Each level of nesting passes through here again by way of TextForImportName, so a very deep
    // or self-containing tree ends in a Python exception instead of exhausting the C stack.
    PyRtRecursionGuard guard(" while joining an import name");
    if (!guard.ok()) return -1;
    PyRtRef it(PyObject_GetIter(node_list));
    if (!it) return -1;
    while (PyObject *item = PyIter_Next(it.get())) {
        PyRtRef node(item);
        if (Convert(item, CNode_T) < 0) return -1;
        bool failed;
        PyObject *text = TextOf(item, &failed);
        if (failed) return -1;
        if (text != Py_None) {
            if (PyList_Append(parts, text) < 0) return -1;
        } else if (AsNode(item)->fChildren != Py_None) {
            // The nested call's text, as the parts of this level would hold it.
            PyRtRef sub(TextForImportName(AsNode(item)->fChildren));
            if (!sub || PyList_Append(parts, sub.get()) < 0) return -1;
        }
    }
    // PyIter_Next answers null both at the end and on an error; only the pending exception tells
    // them apart.
    return PyErr_Occurred() ? -1 : 0;
}

// _TextForImportName([item]) (steals `item`; null passes through): a leaf's
// own text without building the list.
static PyObject *ItemText(PyObject *item) {
    if (!item) return nullptr;
    PyRtRef hold(item);
    // Anything else, such as a non-node, a node without text or a str subclass, takes the general
    // path below, where Convert and the join do the checking.
    if (IsNode(item) && AsNode(item)->fText && PyUnicode_CheckExact(AsNode(item)->fText))
        return Py_NewRef(AsNode(item)->fText);
    // The release hands the item's reference to the list, so `hold` must not be used after this.
    PyRtRef one(ListOfOne(hold.release()));
    return one ? TextForImportName(one.get()) : nullptr;
}

// Builds one record. "numpy as np" has three children with "as" in the middle, giving module_name
// "numpy" and as_name "np". "os.path" may have three children as well, but its middle one is ".",
// so the whole item becomes module_name and as_name is left as created.
PyObject *ProcessSingleModuleNameAs(PyObject *node) {
    PyRtRef rec(reinterpret_cast<PyObject *>(NewAsName()));
    if (!rec) return nullptr;
    if (node == Py_None) return RaiseNoneAttribute("GetChildCount"), nullptr;
    CAsName *r = reinterpret_cast<CAsName *>(rec.get());
    CNode *n = AsNode(node);
    Py_ssize_t count;
    if (GetChildCount(n, &count) < 0) return nullptr;
    int is_as = 0;
    // The count is tested first, so child 1 is looked at only when it exists; otherwise is_as
    // stays 0.
    if (count == 3 && (is_as = ChildTextIs(n, 1, "as")) < 0) return nullptr;
    // The module text of child 0 for an item with "as", else of the whole item.
    PyRtRef module(ItemText(is_as ? ChildAt(n, 0) : Py_NewRef(node)));
    if (!module || SetRecordText(&r->module_name, module.get()) < 0) return nullptr;
    if (is_as) {
        PyRtRef alias(GetChildText(n, 2));
        if (!alias || SetRecordText(&r->as_name, alias.get()) < 0) return nullptr;
    }
    return rec.release();
}

// Always answers a list on success, even for one name. The text of child 1 decides the form: ","
// means a list of items, while "as" or "." means the node is itself a single item.
PyObject *ProcessAsNamesList(PyObject *node) {
    if (node == Py_None) return RaiseNoneAttribute("GetChildCount"), nullptr;
    CNode *n = AsNode(node);
    Py_ssize_t count;
    if (GetChildCount(n, &count) < 0) return nullptr;
    if (count < 2) return ListOfOne(ProcessSingleModuleNameAs(node));
    PyRtRef sep(ChildAs(n, 1, CNode_T));
    if (!sep) return nullptr;
    bool failed;
    PyObject *text = TextOf(sep.get(), &failed);
    if (failed) return nullptr;
    if (!TextIs(text, ",")) return ListOfOne(ProcessSingleModuleNameAs(node));
    PyRtRef children(IterableChildren(n));
    PyRtRef result(PyList_New(0));
    if (!children || !result) return nullptr;
    PyObject *list = children.get();
    // The size is read again on each pass and the child is held, so a list that changes during the
    // calls below is neither overrun nor left with a freed child in use.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyRtRef child(Py_NewRef(PyList_GET_ITEM(list, i)));
        if (Convert(child.get(), CNode_T) < 0) return nullptr;
        PyObject *t = TextOf(child.get(), &failed);
        if (failed) return nullptr;
        // Only separators are dropped, so a trailing comma adds no record: "a, b as c," gives two.
        if (TextIs(t, ",")) continue;
        PyRtRef rec(ProcessSingleModuleNameAs(child.get()));
        if (!rec || PyList_Append(result.get(), rec.get()) < 0) return nullptr;
    }
    return result.release();
}

// Index of the first direct child whose text equals `text`, -1 if there is none, or -2 with an
// exception set. Grandchildren are not searched.
Py_ssize_t GetMatchingChildToken(PyObject *node, PyObject *text) {
    if (node == Py_None) return RaiseNoneAttribute("fChildren"), -2;
    CNode *n = AsNode(node);
    if (n->fChildren == Py_None) return -1;
    PyRtRef children(IterableChildren(n));
    if (!children) return -2;
    PyObject *list = children.get();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyObject *c = PyList_GET_ITEM(list, i);
        if (Convert(c, CNode_T) < 0) return -2;
        bool failed;
        PyObject *t = TextOf(c, &failed);
        if (failed) return -2;
        if (!t) t = Py_None;
        // Identity settles the common case without a comparison and is the only way None can
        // match, since the comparison below needs both sides to be non-None.
        if (t == text) return i;
        if (t != Py_None && text != Py_None) {
            // A text of a str subclass may run Python code that changes the
            // children: hold what the comparison reads.
            PyRtRef held(Py_NewRef(t));
            int eq = PyObject_RichCompareBool(held.get(), text, Py_EQ);
            if (eq < 0) return -2;
            if (eq) return i;
        }
    }
    return -1;
}

static PyObject *py_ProcessAsNamesList(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], CNode_T, true, "node", false)) return nullptr;
    return ProcessAsNamesList(argv[0]);
}
static PyObject *py_ProcessSingleModuleNameAs(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], CNode_T, true, "node", false)) return nullptr;
    return ProcessSingleModuleNameAs(argv[0]);
}
// The argument needs no type test here: AppendTexts raises for a non-iterable and converts each
// element itself.
static PyObject *py_TextForImportName(PyObject *, PyObject *const *argv) {
    return TextForImportName(argv[0]);
}
static PyObject *py_GetMatchingChildToken(PyObject *, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], CNode_T, true, "node", false) ||
        !PyRt_ArgTypeTest(argv[1], &PyUnicode_Type, true, "text", true))
        return nullptr;
    Py_ssize_t i = GetMatchingChildToken(argv[0], argv[1]);
    // Only -2 becomes an exception; -1 reaches Python as an ordinary integer.
    return i == -2 ? nullptr : PyLong_FromSsize_t(i);
}

PyRtFunctionDef kImportFunctions[] = {
    PYRT_FUNC("_ProcessAsNamesList", "node", py_ProcessAsNamesList, nullptr),
    PYRT_FUNC("_ProcessSingleModuleNameAs", "node", py_ProcessSingleModuleNameAs, nullptr),
    PYRT_FUNC("_TextForImportName", "node_list", py_TextForImportName,
              " Return text from a name that can be used in an import / from import\n"
              "    statement. "),
    PYRT_FUNC("_GetMatchingChildToken", "node, text", py_GetMatchingChildToken, nullptr),
    PYRT_FUNC_END};

// ---------------------------------------------------------------------------
// The statements

static PyObject *py_ImportNames_GetAsNameList(PyObject *self, PyObject *const *) {
    // Child 0 is the "import" keyword, so the names start at child 1.
    PyRtRef list(ChildAs(AsNode(self), 1, CNode_T));
    return list ? ProcessAsNamesList(list.get()) : nullptr;
}

static PyObject *ImportIndex(PyObject *self) {
    Py_ssize_t i = GetMatchingChildToken(self, PYRT_NAME("import"));
    return i == -2 ? nullptr : PyLong_FromSsize_t(i);
}

static PyObject *py_GetImportIndex(PyObject *self, PyObject *const *) {
    return ImportIndex(self);
}

static PyObject *py_GetFromString(PyObject *self, PyObject *const *) {
    Py_ssize_t i = GetMatchingChildToken(self, PYRT_NAME("import"));
    if (i == -2) return nullptr;
    // Covers both a missing "import" (-1) and one with nothing between it and child 0, where the
    // slice below would be empty.
    if (i < 2) Py_RETURN_NONE;
    // Leaves out child 0 and the "import" token. With children "from", ".", ".", "pkg", "import",
    // "x" the index is 4, and children 1 to 3 give "..pkg".
    PyRtRef part(PyList_GetSlice(AsNode(self)->fChildren, 1, i));
    return part ? TextForImportName(part.get()) : nullptr;
}

static PyObject *py_GetImportStar(PyObject *self, PyObject *const *) {
    Py_ssize_t n;
    if (GetChildCount(AsNode(self), &n) < 0) return nullptr;
    if (n <= 2) Py_RETURN_FALSE;
    // Index -1 takes the last child: "*" in "from m import *", but ")" in a parenthesized list,
    // which answers False.
    PyRtRef last(ChildAs(AsNode(self), -1, CNode_T));
    if (!last) return nullptr;
    bool failed;
    PyObject *t = TextOf(last.get(), &failed);
    if (failed) return nullptr;
    return PyBool_FromLong(TextIs(t, "*"));
}

static PyObject *py_From_GetAsNameList(PyObject *self, PyObject *const *) {
    Py_ssize_t i = GetMatchingChildToken(self, PYRT_NAME("import"));
    if (i == -2) return nullptr;
    PyRtRef names(ChildAs(AsNode(self), i + 1, CNode_T));
    if (!names) return nullptr;
    bool failed;
    PyObject *t = TextOf(names.get(), &failed);
    if (failed) return nullptr;
    // In "from m import (a, b)" the child after "import" is the bracket, and the names are one
    // place further on. The closing bracket is never reached, because only that one child is
    // processed.
    if (TextIs(t, "(")) {
        names.reset(ChildAs(AsNode(self), i + 2, CNode_T));
        if (!names) return nullptr;
    }
    return ProcessAsNamesList(names.get());
}

static PyRtFunctionDef kImportNamesMethods[] = {
    PYRT_FUNC("GetAsNameList", "", py_ImportNames_GetAsNameList, nullptr), PYRT_FUNC_END};
static PyRtFunctionDef kFromImportMethods[] = {
    PYRT_FUNC("GetFromString", "", py_GetFromString, nullptr),
    PYRT_FUNC("GetImportStar", "", py_GetImportStar, nullptr),
    PYRT_FUNC("GetAsNameList", "", py_From_GetAsNameList, nullptr),
    PYRT_FUNC("_GetImportIndex", "", py_GetImportIndex, nullptr), PYRT_FUNC_END};

// Both statement classes use the plain node's table and add only Python-visible methods; both
// remain open to subclassing.
TREEINSPECT_NODE_CLASS(CImportNamesStmt, CNode, &kCNodeTable, &CNode_Table_desc,
                       kImportNamesMethods, Py_TPFLAGS_BASETYPE, nullptr)
TREEINSPECT_NODE_CLASS(CFromImportStmt, CNode, &kCNodeTable, &CNode_Table_desc, kFromImportMethods,
                       Py_TPFLAGS_BASETYPE, nullptr)

}  // namespace duvadera::treeinspect::impl
