// duvadera.treeinspect: CNodeWalker's statement visitors. Imports, every
// form of assignment, for and with targets, def lines and lambdas, global
// and nonlocal, return and yield; and the unpacking of targets against
// their values.
#include "duvadera/symboldata.h"
#include "duvadera/treeinspect/stmtnodes.h"
#include "duvadera/treeinspect/walker.h"
#include "duvadera/utf8text.h"

namespace duvadera::treeinspect::impl {

namespace sd = duvadera::symboldata;
using duvadera::utf8text::AsUtf8;

// Gives a new reference that callers test both for null, meaning failure, and for None before they
// read it as bytes.
static PyObject *Utf8(PyObject *text) {
    return AsUtf8(text, nullptr);
}

// A statement record's entries, checked: CAsName for imports.
static CAsName *AsNameAt(PyObject *list, Py_ssize_t i) {
    // The item is borrowed from the list, so callers take their own reference to the entry before
    // they call anything that could run Python code and change the list.
    PyObject *item = PyList_GET_ITEM(list, i);
    if (!PyObject_TypeCheck(item, &CAsName_TypeObj)) {
        PyRt_RaiseCannotConvert(item, &CAsName_TypeObj);
        return nullptr;
    }
    return reinterpret_cast<CAsName *>(item);
}

static PyObject *AsNameList(PyObject *node) {
    // A null from the accessor skips the type test and is released as null, so the caller sees the
    // accessor's own error. Otherwise the result is a new reference to a real list, which the
    // PyList macros in the callers depend on.
    PyRtRef list(TI_CALL(node, "GetAsNameList"));
    if (list && !PyList_Check(list.get())) return PyRt_RaiseExpected("list", list.get()), nullptr;
    return list.release();
}

// ---------------------------------------------------------------------------
// Imports

static int W_VisitImportNames(CNodeWalker *self, PyObject *node) {
    // Checks that the argument is a node, so that None fails with an AttributeError naming the
    // accessor. As in the other visitors here, -1 means that a Python exception is set and 0 means
    // that the walk goes on.
    if (!NodeOrRaise(node, "GetAsNameList")) return -1;
    PyRtRef list(AsNameList(node));
    if (!list) return -1;
    // The size is read again on each pass because the recording slots can run Python code that
    // changes the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        CAsName *entry = AsNameAt(list.get(), i);
        if (!entry) return -1;
        PyRtRef hold(Py_NewRef(AsObj(entry)));
        PyObject *module = StmtRecordText(entry->module_name);
        PyObject *as = module ? StmtRecordText(entry->as_name) : nullptr;
        if (!as) return -1;
        // The name bound in the scope is the as name when there is one, otherwise the module name,
        // which may still be dotted here.
        PyRtRef name(Utf8(as != Py_None ? as : module));
        if (!name) return -1;
        PyRtRef info;
        const char *dot = name.get() == Py_None
                              ? nullptr
                              : static_cast<const char *>(memchr(PyBytes_AS_STRING(name.get()), '.',
                                                                 PyBytes_GET_SIZE(name.get())));
        // Only a plain dotted import gets here, since an as name is an identifier and has no dot.
        // `import a.b.c` binds just `a`, so the name is cut to `a` and the info is the import
        // prefix followed by `a`.
        if (dot) {
            name.reset(PyBytes_FromStringAndSize(PyBytes_AS_STRING(name.get()),
                                                 dot - PyBytes_AS_STRING(name.get())));
            info.reset(name ? BytesConcat(*sd::kImportPrefix, name.get()) : nullptr);
        } else {
            // Without a dot in the bound name the whole module path goes into the info: `import
            // a.b as c` records `c` with the import prefix followed by `a.b`, and `import a`
            // records `a` with the prefix followed by `a`.
            PyRtRef mod(Utf8(module));
            info.reset(mod ? BytesConcat(*sd::kImportPrefix, mod.get()) : nullptr);
        }
        if (!info || WT(self)->_AddNameDefined(self, name.get()) < 0 ||
            WT(self)->_AddTypeEquiv(self, name.get(), info.get()) < 0)
            return -1;
        // An as import leaves two infos under the same name, first the module and then the as name
        // itself. For `import a.b as c` the second is the as-name prefix followed by `c`.
        if (as != Py_None) {
            PyRtRef as8(Utf8(as));
            PyRtRef as_info(as8 ? BytesConcat(*sd::kImportAsNamePrefix, as8.get()) : nullptr);
            if (!as_info || WT(self)->_AddTypeEquiv(self, name.get(), as_info.get()) < 0) return -1;
        }
    }
    return 0;
}

static int W_VisitFromImport(CNodeWalker *self, PyObject *node) {
    if (!NodeOrRaise(node, "GetFromString")) return -1;
    PyRtRef from(TI_CALL(node, "GetFromString"));
    PyRtRef module(from ? Utf8(from.get()) : nullptr);
    PyRtRef star(module ? TI_CALL(node, "GetImportStar") : nullptr);
    int is_star = star ? PyObject_IsTrue(star.get()) : -1;
    if (is_star < 0) return -1;
    // A star import binds names that can't be known from the statement, so no name is recorded as
    // defined. The statement is kept as one info under the name `*`: `from m import *` gives the
    // from-import prefix followed by `m *`.
    if (is_star) {
        PyRtRef suffix(BytesFromText(" *"));
        PyRtRef info(suffix ? BytesConcat(*sd::kFromImportPrefix, module.get(), suffix.get())
                            : nullptr);
        PyRtRef name(BytesFromText("*"));
        if (!info || !name) return -1;
        return WT(self)->_AddTypeEquiv(self, name.get(), info.get());
    }
    PyRtRef list(AsNameList(node));
    PyRtRef space(list ? BytesFromText(" ") : nullptr);
    // The part of the info that all the imported names share is built once, before the loop. For
    // `from m import a as b` it is the prefix followed by `m ` and each entry adds its own name,
    // here `a`.
    PyRtRef head(space ? BytesConcat(*sd::kFromImportPrefix, module.get(), space.get()) : nullptr);
    if (!head) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list.get()); ++i) {
        CAsName *entry = AsNameAt(list.get(), i);
        if (!entry) return -1;
        PyRtRef hold(Py_NewRef(AsObj(entry)));
        PyObject *mod_name = StmtRecordText(entry->module_name);
        PyObject *as = mod_name ? StmtRecordText(entry->as_name) : nullptr;
        if (!as) return -1;
        PyRtRef name(Utf8(as != Py_None ? as : mod_name));
        PyRtRef mod8(name ? Utf8(mod_name) : nullptr);
        if (!mod8) return -1;
        // The imported name is joined onto `head` as bytes, so None has to be turned into a
        // TypeError before the join.
        if (mod8.get() == Py_None) return PyRt_RaiseExpected("bytes", mod8.get());
        PyRtRef info(BytesConcat(head.get(), mod8.get()));
        if (!info || WT(self)->_AddNameDefined(self, name.get()) < 0 ||
            WT(self)->_AddTypeEquiv(self, name.get(), info.get()) < 0)
            return -1;
        if (as != Py_None) {
            // `name` already holds the UTF-8 as name on this path, so `from m import a as b`
            // records `b` twice: with the info ending in `m a`, then with the as-name prefix
            // followed by `b`.
            PyRtRef as_info(BytesConcat(*sd::kImportAsNamePrefix, name.get()));
            if (!as_info || WT(self)->_AddTypeEquiv(self, name.get(), as_info.get()) < 0) return -1;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Expression statements

// GetAugAssignOp is not None: child 1 is an augmented assignment operator.
static int HasAugAssignOp(CNode *n) {
    // The operators are compared as whole texts with child 1, which in `x += 1` is `+=`. The
    // result has three states: 1 for a match, 0 for none and -1 for an error, so callers must test
    // for a negative value before using it as a truth value.
    static const char *const kAugOps[] = {
        "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=", "**=", "//="};
    PyRtRef text(GetChildText(n, 1));
    if (!text) return -1;
    for (const char *op : kAugOps)
        if (TextIs(text.get(), op)) return 1;
    return 0;
}

static int W_VisitExprStmt(CNodeWalker *self, PyObject *node) {
    CNode *n = NodeOfClass(node, CExprStmt_T, "GetAnnotatedAssignNode");
    if (!n) return -1;
    auto *t = TableOf<CExprStmt_Table>(n);
    PyRtRef ann(t->GetAnnotatedAssignNode(n));
    if (!ann) return -1;
    // The annotation is tested before the equal signs are counted, so `x: int = 1` goes to
    // _VisitAnnotatedAssign whatever its count is. Each form is sent through the table, so a
    // derived class that replaces one visitor is called from here. A statement of no assignment
    // form, such as a bare call, just has its children visited.
    if (ann.get() != Py_None) return WT(self)->_VisitAnnotatedAssign(self, node);
    Py_ssize_t count = t->GetEqualCount(n);
    if (count < 0) return -1;
    if (count != 0) return WT(self)->_VisitAssignment(self, node);
    int aug = HasAugAssignOp(n);
    if (aug < 0) return -1;
    if (aug) return WT(self)->_VisitAugAssign(self, node);
    return WT(self)->_VisitChildren(self, node);
}

static PyObject *PostEquals(CNode *n, Py_ssize_t i) {
    // `i` counts the expressions after equal signs from 0, so in `a = b = 5` index 0 is `b` and
    // index 1 is `5`. Gives a new reference or null.
    PyRtRef num(PyLong_FromSsize_t(i));
    return num ? TableOf<CExprStmt_Table>(n)->GetPostEqualsTestExpr(n, num.get()) : nullptr;
}

static int W_VisitAssignment(CNodeWalker *self, PyObject *node) {
    CNode *n = NodeOfClass(node, CExprStmt_T, "GetEqualCount");
    if (!n) return -1;
    auto *t = TableOf<CExprStmt_Table>(n);
    Py_ssize_t count = t->GetEqualCount(n);
    if (count < 0) return -1;
    if (count == 0) return WT(self)->_VisitChildren(self, node);
    // The last expression is the value and everything before it is a target. For `a = b = 5` the
    // count is 2, the value is at index 1, and the loop below runs with i = -1 for `a` and i = 0
    // for `b`, pairing each with `5`.
    PyRtRef value(PostEquals(n, count - 1));
    if (!value) return -1;
    for (Py_ssize_t i = -1; i < count - 1; ++i) {
        PyRtRef target(i < 0 ? t->GetInitialTestExpr(n) : PostEquals(n, i));
        // Each target is first paired with the value and then visited as a store. A target can be
        // a tuple, which _ProcessTargets splits up.
        if (!target || WT(self)->_ProcessTargets(self, target.get(), value.get(), Py_None) < 0 ||
            WT(self)->_VisitStoreContextNode(self, target.get(), 0) < 0)
            return -1;
    }
    // The value is visited once, after all the targets, however many of them share it.
    return WT(self)->_VisitNode(self, value.get());
}

static int W_VisitAugAssign(CNodeWalker *self, PyObject *node) {
    // No name or info is recorded here for `x += 1`; its parts are only visited. The slot still
    // gives a derived class a place to treat this form apart from other statements.
    return WT(self)->_VisitChildren(self, node);
}

static int W_VisitAnnotatedAssign(CNodeWalker *self, PyObject *node) {
    CNode *n = NodeOfClass(node, CExprStmt_T, "GetInitialTestExpr");
    if (!n) return -1;
    auto *t = TableOf<CExprStmt_Table>(n);
    PyRtRef target(t->GetInitialTestExpr(n));
    // The target is visited as a store even when no value follows, so `x: int` alone still gets
    // this visit. Its pairing with a value waits until the annotation has been visited and a value
    // is found.
    if (!target || WT(self)->_VisitStoreContextNode(self, target.get(), 0) < 0) return -1;
    PyRtRef ann(t->GetAnnotatedAssignNode(n));
    if (!ann) return -1;
    if (ann.get() == Py_None) return 0;
    if (WT(self)->_VisitNode(self, ann.get()) < 0) return -1;
    // The value hangs on the annotation node, not on the statement. A node of the known class is
    // read through its table; any other object is asked by method name, so Python objects with
    // that method work too.
    PyRtRef value(IsA(ann.get(), CAnnotatedAssignNode_T)
                      ? TableOf<CAnnotatedAssignNode_Table>(AsNode(ann.get()))
                            ->GetPostEqualsTestExpr(AsNode(ann.get()))
                      : TI_CALL(ann.get(), "GetPostEqualsTestExpr"));
    if (!value) return -1;
    if (value.get() == Py_None) return 0;
    return WT(self)->_ProcessTargets(self, target.get(), value.get(), Py_None);
}

// ---------------------------------------------------------------------------
// for and with

static int W_VisitForStmt(CNodeWalker *self, PyObject *node) {
    CNode *n = NodeOfClass(node, CForStmt_T, "GetTarget");
    if (!n) return -1;
    auto *t = TableOf<CForStmt_Table>(n);
    PyRtRef target(t->GetTarget(n));
    PyRtRef iter(target ? t->GetInExpression(n) : nullptr);
    // The target is visited before the iterable, and the pairing comes last. The iteration
    // subscript marks the target as one item of the iterable and not the iterable itself: `for x
    // in items` relates `x` to `items` read with `[]`.
    if (!iter || WT(self)->_VisitStoreContextNode(self, target.get(), 0) < 0 ||
        WT(self)->_VisitNode(self, iter.get()) < 0 ||
        WT(self)->_ProcessTargets(self, target.get(), iter.get(), *sd::kIterationSubscript) < 0)
        return -1;
    // The body is fetched and walked only after the target has its infos, and the else part only
    // after the body.
    PyRtRef body(t->GetBody(n));
    if (!body || (body.get() != Py_None && WT(self)->_VisitNode(self, body.get()) < 0)) return -1;
    PyRtRef else_body(t->GetElseBody(n));
    if (!else_body) return -1;
    return else_body.get() == Py_None ? 0 : WT(self)->_VisitNode(self, else_body.get());
}

static int W_VisitWithItem(CNodeWalker *self, PyObject *node) {
    CNode *n = NodeOfClass(node, CWithItem_T, "GetExpression");
    if (!n) return -1;
    auto *t = TableOf<CWithItem_Table>(n);
    PyRtRef expr(t->GetExpression(n));
    PyRtRef target(expr ? t->GetTarget(n) : nullptr);
    // In `with open(p) as f` the target `f` is paired with the expression `open(p)` itself, with
    // no trailer. The expression is visited afterwards.
    if (!target || WT(self)->_ProcessTargets(self, target.get(), expr.get(), Py_None) < 0)
        return -1;
    return WT(self)->_VisitNode(self, expr.get());
}

// ---------------------------------------------------------------------------
// Target unpacking

static bool IsSequence(PyObject *o) {
    // Tells which targets and values can be split into elements. SubExprCount and SubExpr cast to
    // CExpression without a check, so they may be called only on objects that pass this test.
    return IsA(o, CTestListStarExpr_T) || IsA(o, CAtom_T);
}

// Sequence nodes are CExpression nodes: their count and elements come from
// that table (a Python override included).
static int SubExprCount(PyObject *o) {
    CExpression *e = reinterpret_cast<CExpression *>(o);
    // -1 may come with an exception set, so callers look at PyErr_Occurred as well as the count.
    return TableOf<CExpression_Table>(AsNode(o))->GetSubExprCount(e, 0);
}

static PyObject *SubExpr(PyObject *o, int i) {
    CExpression *e = reinterpret_cast<CExpression *>(o);
    return TableOf<CExpression_Table>(AsNode(o))->GetSubExpr(e, i, 0);
}

// The trailer extended by "[i]".
static PyObject *IndexTrailer(PyObject *trailer, int i) {
    // 32 bytes hold the brackets, the sign and the digits of any int. With no trailer yet, index 2
    // gives `[2]`; with `[]`, index 1 gives `[][1]`. If making the bytes fails, null is returned.
    char buf[32];
    int len = snprintf(buf, sizeof buf, "[%d]", i);
    PyRtRef group(PyBytes_FromStringAndSize(buf, len));
    if (!group || trailer == Py_None) return group.release();
    return BytesConcat(trailer, group.get());
}

// Whether `trailer` (bytes) reads one item of an iteration, "[]", or a part
// of it, "[]" and the indices IndexTrailer appends ("[][1][0]"): their
// numbers go to `parts`.
static bool ItemTrailer(PyObject *trailer, std::vector<long> *parts) {
    PyObject *item = *sd::kIterationSubscript;
    if (!PyBytes_Check(trailer) || !PyBytes_Check(item)) return false;
    const char *p = PyBytes_AS_STRING(trailer), *end = p + PyBytes_GET_SIZE(trailer);
    Py_ssize_t k = PyBytes_GET_SIZE(item);
    // A trailer that doesn't start with the iteration subscript is an ordinary index, such as the
    // `[0]` that unpacking a call's result produces, and is not an item.
    if (end - p < k || memcmp(p, PyBytes_AS_STRING(item), k) != 0) return false;
    for (p += k; p < end;) {
        if (*p++ != '[' || p == end || *p < '0' || *p > '9') return false;
        long index = 0;
        // The digits stop being read once the index reaches 1000000, which keeps the number within
        // a long. A digit left over then fails the bracket test below and the trailer is rejected.
        // For `[][1][0]` the loop pushes 1 and then 0; for `[]` alone it doesn't run and `parts`
        // stays empty. On a false result `parts` may hold indices already read.
        while (p < end && *p >= '0' && *p <= '9' && index < 1000000)
            index = index * 10 + (*p++ - '0');
        if (p == end || *p++ != ']') return false;
        parts->push_back(index);
    }
    return true;
}

// Pairs the targets with the parts of the value. `bind` records each plain
// target as set; a comprehension's targets are not set in the scope, they
// take only what their value gives them.
static int ProcessTargets(CNodeWalker *self, PyObject *lhs, PyObject *rhs, PyObject *extra_trailer,
                          bool bind) {
    // A target that can't be split ends the recursion and is recorded here against `rhs` and the
    // trailer gathered on the way down.
    if (!IsSequence(lhs)) {
        // An item of a literal (or a part of one that the target unpacks)
        // has no text to name it by: its infos stand for it.
        std::vector<long> parts;
        bool item = extra_trailer != Py_None && ItemTrailer(extra_trailer, &parts);
        if (bind) {
            // With `bind` set, _AppendEquivNode takes the target, the value and the trailer, and a
            // value that is not an iteration item needs nothing more. An iteration item goes on so
            // that a literal's contents can be added.
            if (WT(self)->_AppendEquivNode(self, lhs, rhs, extra_trailer) < 0) return -1;
            if (!item) return 0;
        }
        PyRtRef name(TextFor(self, lhs, 0));
        if (!name) return -1;
        if (name.get() == Py_None) return 0;
        if (!bind) {
            // Without `bind`, _AppendEquivNode is left out and only the info of the value is added
            // to the name, if there is one. This is what keeps a comprehension's names from being
            // recorded as set.
            PyRtRef info(WT(self)->_TypeEquivForNode(self, rhs, extra_trailer));
            if (!info || (info.get() != Py_None &&
                          WT(self)->_AddTypeEquiv(self, name.get(), info.get()) < 0))
                return -1;
        }
        // In `for k, v in [(1, 'a')]` the target `v` arrives with the trailer `[][1]` and the
        // whole list as `rhs`, so `parts` is {1} and the info comes from `'a'`.
        return item ? AddIteratedLiteralItems(self, name.get(), rhs, parts) : 0;
    }
    // Nesting of the source's targets bounds this recursion.
    PyRtRecursionGuard guard(" while unpacking assignment targets");
    if (!guard.ok()) return -1;
    int count = SubExprCount(lhs);
    if (count == -1 && PyErr_Occurred()) return -1;
    // The value is split beside the targets only when it is itself a sequence and no trailer is
    // pending. Otherwise the count stays -1, so the test `i < rhs_count` fails for each element
    // and all of them are named by index.
    int rhs_count = -1;
    if (extra_trailer == Py_None && IsSequence(rhs)) {
        rhs_count = SubExprCount(rhs);
        if (rhs_count == -1 && PyErr_Occurred()) return -1;
    }
    for (int i = 0; i < count; ++i) {
        // In `a, b = 1, 2` the pairs are `a` with `1` and `b` with `2`, with no trailer. In `a, b
        // = f()` both keep `f()` as their value, with the trailers `[0]` and `[1]`. None here
        // stands for an element that has no matching part.
        PyRtRef value(i < rhs_count ? SubExpr(rhs, i) : Py_NewRef(Py_None));
        PyRtRef elem(value ? SubExpr(lhs, i) : nullptr);
        if (!elem) return -1;
        // A starred target is bound to a list whatever is unpacked into it, so it gets the list
        // instance name as its info and not that of any value. One without text is skipped.
        if (IsA(elem.get(), CStarExpression_T)) {
            CNode *star = AsNode(elem.get());
            PyRtRef starred(TableOf<CStarExpression_Table>(star)->GetStarredExpression(star, 0));
            PyRtRef text(starred ? TextFor(self, starred.get(), 0) : nullptr);
            if (!text) return -1;
            if (text.get() == Py_None) continue;
            PyRtRef list_name(ModuleBytes("kListInstanceName"));
            if (!list_name || (bind && WT(self)->_AddNameDefined(self, text.get()) < 0) ||
                WT(self)->_AddTypeEquiv(self, text.get(), list_name.get()) < 0)
                return -1;
            continue;
        }
        // The trailer goes with the choice of `part` below: a matched element needs none, while an
        // unmatched one keeps the whole `rhs` and extends the trailer by its index.
        PyRtRef trailer(value.get() != Py_None ? Py_NewRef(Py_None)
                                               : IndexTrailer(extra_trailer, i));
        if (!trailer) return -1;
        PyObject *part = value.get() != Py_None ? value.get() : rhs;
        // The binding form recurses through the table, so a derived class's _ProcessTargets sees
        // nested targets as well. The other form must call this function directly, because the
        // slot's own implementation binds.
        int rc = bind ? WT(self)->_ProcessTargets(self, elem.get(), part, trailer.get())
                      : ProcessTargets(self, elem.get(), part, trailer.get(), false);
        if (rc < 0) return -1;
    }
    return 0;
}

static int W_ProcessTargets(CNodeWalker *self, PyObject *lhs, PyObject *rhs,
                            PyObject *extra_trailer) {
    return ProcessTargets(self, lhs, rhs, extra_trailer, true);
}

int ProcessIteratedTargetValues(CNodeWalker *self, PyObject *target, PyObject *iterable) {
    return ProcessTargets(self, target, iterable, *sd::kIterationSubscript, false);
}

// ---------------------------------------------------------------------------
// def lines, parameters and lambdas

static int W_VisitFuncdef(CNodeWalker *self, PyObject *node) {
    CNode *n = NodeOfClass(node, CFuncdefStmt_T, "GetFunctionName");
    if (!n) return -1;
    auto *t = TableOf<CFuncdefStmt_Table>(n);
    PyRtRef name(t->GetFunctionName(n));
    if (!name) return -1;
    // The function's name is recorded before its parameters are read. Only the def line is handled
    // here: name, parameters, then return type.
    if (name.get() != Py_None && WT(self)->_AddNameDefined(self, name.get()) < 0) return -1;
    PyRtRef params(t->GetParameters(n));
    if (!params) return -1;
    if (params.get() == Py_None) return 0;
    if (WT(self)->_VisitParameters(self, params.get()) < 0) return -1;
    PyRtRef ret(t->GetReturnType(n));
    if (!ret) return -1;
    return ret.get() == Py_None ? 0 : WT(self)->_VisitNode(self, ret.get());
}

static int W_VisitParameters(CNodeWalker *self, PyObject *node) {
    if (!NodeOrRaise(node, "GetDefiningArgInfoList")) return -1;
    // The list is a new reference, held by this call while the slot works through it.
    PyRtRef list(GetDefiningArgInfoList(node));
    if (!list) return -1;
    return WT(self)->_ProcessDefiningArgList(self, list.get());
}

// An element of an argument list that is neither a list nor a CArgInfo, or
// a name without text: a programming error, checked as an assertion.
static int BadArgEntry() {
    // With assertions on, the bad entry raises and the caller stops. With them off this gives 0
    // and the caller skips the entry, so one bad entry doesn't end the walk.
    return PyRt_AssertionsEnabled() ? PyRt_RaiseAssertion(nullptr) : 0;
}

static PyObject *ListOrRaise(PyObject *o) {
    // Returns the argument itself, borrowed, or null with TypeError. None gets the message that
    // Python gives for iterating over it.
    if (PyList_Check(o)) return o;
    if (o == Py_None)
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
    else
        PyRt_RaiseExpected("list", o);
    return nullptr;
}

static int W_ProcessDefiningArgList(CNodeWalker *self, PyObject *arg_list) {
    if (!ListOrRaise(arg_list)) return -1;
    PyRtRecursionGuard guard(" while reading parameter lists");
    if (!guard.ok()) return -1;
    // The list and, in the loop, each item are held because the slots called below can run Python
    // code that drops or changes them.
    PyRtRef hold(Py_NewRef(arg_list));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(arg_list); ++i) {
        PyRtRef item(Py_NewRef(PyList_GET_ITEM(arg_list, i)));
        if (PyList_Check(item.get())) {
            // A list within the list is a group of parameters of its own and goes back through the
            // table, which lets a derived class handle each level. The recursion guard bounds the
            // depth.
            if (WT(self)->_ProcessDefiningArgList(self, item.get()) < 0) return -1;
            continue;
        }
        if (!PyObject_TypeCheck(item.get(), &CArgInfo_TypeObj)) {
            if (BadArgEntry() < 0) return -1;
            continue;
        }
        auto *rec = reinterpret_cast<CArgInfo *>(item.get());
        // Each field is read only if the one before it succeeded, so a single null test on the
        // last one covers all four.
        PyObject *name = StmtRecordNode(rec->name);
        PyObject *value = name ? StmtRecordNode(rec->value) : nullptr;
        PyObject *prefix = value ? StmtRecordText(rec->prefix) : nullptr;
        PyObject *type_expr = prefix ? StmtRecordNode(rec->type_expr) : nullptr;
        if (!type_expr) return -1;
        if (name == Py_None) continue;
        // The visits below may run Python code that rewrites the record.
        PyRtRef hold_value(Py_NewRef(value)), hold_prefix(Py_NewRef(prefix)),
            hold_type(Py_NewRef(type_expr));
        PyObject *pname = AsNode(name)->fText;
        if (!pname || pname == Py_None) {
            if (BadArgEntry() < 0) return -1;
            continue;
        }
        PyRtRef hold_name(Py_NewRef(pname));
        // The parameter is recorded as defined before its default and annotation are visited, and
        // even if no info can be found for it.
        if (WT(self)->_AddArgNameDefined(self, pname) < 0) return -1;
        PyRtRef info;
        // A default decides first: `n=0` takes the info of `0`. Without one, `*args` gets the
        // tuple instance name and `**kw` the dict instance name. A plain parameter has None, which
        // means that nothing is added for it.
        if (value != Py_None)
            info.reset(WT(self)->_TypeEquivForNode(self, value, Py_None));
        else if (TextIs(prefix, "*"))
            info.reset(ModuleBytes("kTupleInstanceName"));
        else if (TextIs(prefix, "**"))
            info.reset(ModuleBytes("kDictInstanceName"));
        else
            info.reset(Py_NewRef(Py_None));
        if (!info) return -1;
        if (info.get() != Py_None && WT(self)->_AddArgInfoBytes(self, pname, info.get()) < 0)
            return -1;
        if (value != Py_None && WT(self)->_VisitNode(self, value) < 0) return -1;
        if (type_expr != Py_None && WT(self)->_VisitNode(self, type_expr) < 0) return -1;
    }
    return 0;
}

static int W_VisitLambdaExpr(CNodeWalker *self, PyObject *node) {
    CNode *n = NodeOfClass(node, CLambdaExpr_T, "GetArgumentsNode");
    if (!n) return -1;
    auto *t = TableOf<CLambdaExpr_Table>(n);
    PyRtRef args(t->GetArgumentsNode(n, 0));
    if (!args) return -1;
    // `lambda: 0` has no arguments node and goes straight to its body. Otherwise the parameters
    // are handled first, so their names are stored before the body is visited.
    if (args.get() != Py_None) {
        PyRtRef list(GetDefiningArgInfoList(args.get()));
        if (!list || WT(self)->_ProcessLambdaDefiningArgList(self, list.get()) < 0) return -1;
    }
    PyRtRef body(t->GetBodyExpr(n, 0));
    return body ? WT(self)->_VisitNode(self, body.get()) : -1;
}

static int W_ProcessLambdaDefiningArgList(CNodeWalker *self, PyObject *arg_list) {
    if (!ListOrRaise(arg_list)) return -1;
    PyRtRecursionGuard guard(" while reading parameter lists");
    if (!guard.ok()) return -1;
    PyRtRef hold(Py_NewRef(arg_list));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(arg_list); ++i) {
        PyRtRef item(Py_NewRef(PyList_GET_ITEM(arg_list, i)));
        if (PyList_Check(item.get())) {
            if (WT(self)->_ProcessLambdaDefiningArgList(self, item.get()) < 0) return -1;
            continue;
        }
        if (!PyObject_TypeCheck(item.get(), &CArgInfo_TypeObj)) {
            if (BadArgEntry() < 0) return -1;
            continue;
        }
        auto *rec = reinterpret_cast<CArgInfo *>(item.get());
        PyObject *name = StmtRecordNode(rec->name);
        PyObject *value = name ? StmtRecordNode(rec->value) : nullptr;
        if (!value) return -1;
        PyRtRef hold_name(Py_NewRef(name)), hold_value(Py_NewRef(value));
        // Unlike a def's parameters, a lambda's are visited as stores, and no info is taken from
        // their defaults. In `lambda x, y=n: x` the order is `x`, `y`, then `n`. Lambda syntax has
        // no annotations, so the type field isn't read.
        if (name != Py_None && WT(self)->_VisitStoreContextNode(self, name, 1) < 0) return -1;
        if (value != Py_None && WT(self)->_VisitNode(self, value) < 0) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// global, nonlocal, return, yield

static int NameListRecords(CNodeWalker *self, PyObject *node, PyTypeObject *cls, PyObject *info) {
    CNode *n = NodeOfClass(node, cls, "GetUtf8NameList");
    if (!n) return -1;
    // Both classes keep the slot in the same place of their tables.
    PyRtRef names(TableOf<CGlobalStmt_Table>(n)->GetUtf8NameList(n));
    if (!names) return -1;
    PyRtRef it(PyObject_GetIter(names.get()));
    if (!it) return -1;
    // The names may come from any iterable. For `global a, b` both `a` and `b` get the same info,
    // the bare prefix passed in by the caller.
    while (PyObject *name = PyIter_Next(it.get())) {
        PyRtRef hold(name);
        if (WT(self)->_AddTypeEquiv(self, name, info) < 0) return -1;
    }
    // PyIter_Next gives null at the end and on failure alike; only the pending exception tells the
    // two apart.
    return PyErr_Occurred() ? -1 : 0;
}

static int W_VisitGlobalStmt(CNodeWalker *self, PyObject *node) {
    return NameListRecords(self, node, CGlobalStmt_T, *sd::kGlobalPrefix);
}

static int W_VisitNonlocalStmt(CNodeWalker *self, PyObject *node) {
    return NameListRecords(self, node, CNonlocalStmt_T, *sd::kNonlocalPrefix);
}

static int W_VisitReturn(CNodeWalker *self, PyObject *return_stmt) {
    PyRtRef value(
        IsA(return_stmt, CReturnStmt_T)
            ? TableOf<CReturnStmt_Table>(AsNode(return_stmt))->GetValue(AsNode(return_stmt))
            : TI_CALL(return_stmt, "GetValue"));
    if (!value) return -1;
    // A bare `return` leaves no record.
    if (value.get() == Py_None) return 0;
    if (WT(self)->_VisitNode(self, value.get()) < 0) return -1;
    PyRtRef info(WT(self)->_TypeEquivForNode(self, value.get(), Py_None));
    if (!info) return -1;
    if (info.get() == Py_None) return 0;
    // The info is filed under the keyword `return`, which can't clash with a variable since no
    // variable can have that name. Several returns in a scope all add to this one name.
    PyRtRef name(BytesFromText("return"));
    return name ? WT(self)->_AddTypeEquiv(self, name.get(), info.get()) : -1;
}

static int W_VisitYield(CNodeWalker *self, PyObject *yield_expr) {
    bool native = IsA(yield_expr, CYieldExpr_T);
    auto *t = native ? TableOf<CYieldExpr_Table>(AsNode(yield_expr)) : nullptr;
    PyRtRef value(native ? t->GetValue(AsNode(yield_expr), 0) : TI_CALL(yield_expr, "GetValue"));
    if (!value) return -1;
    if (value.get() == Py_None) return 0;
    if (WT(self)->_VisitNode(self, value.get()) < 0) return -1;
    PyRtRef info(WT(self)->_TypeEquivForNode(self, value.get(), Py_None));
    if (!info) return -1;
    // A yield whose value has no info still leaves a record, unlike a return: zero-length bytes
    // take the place of None, which also gives the join below bytes to work on. This allocation
    // can fail, so `info` is tested again after the next call.
    if (info.get() == Py_None) info.reset(PyBytes_FromStringAndSize(nullptr, 0));
    int from;
    if (native) {
        from = t->IsYieldFrom(AsNode(yield_expr), 0);
    } else {
        PyRtRef r(TI_CALL(yield_expr, "IsYieldFrom"));
        from = r ? PyObject_IsTrue(r.get()) : -1;
    }
    if (!info || from < 0) return -1;
    // `yield from g()` is told apart from `yield g()` by the text `from ` put in front of the
    // value's info. Both are filed under the name `yield`.
    if (from) {
        PyRtRef prefix(BytesFromText("from "));
        info.reset(prefix ? BytesConcat(prefix.get(), info.get()) : nullptr);
        if (!info) return -1;
    }
    PyRtRef name(BytesFromText("yield"));
    return name ? WT(self)->_AddTypeEquiv(self, name.get(), info.get()) : -1;
}

void SetStatementVisitorSlots(CNodeWalker_Table *t) {
    // Only the visitors above are set here. They also call _VisitNode, _VisitChildren,
    // _AddTypeEquiv and other slots of the same table, so those must be filled in as well before a
    // walk starts.
    t->_VisitImportNames = W_VisitImportNames;
    t->_VisitFromImport = W_VisitFromImport;
    t->_VisitExprStmt = W_VisitExprStmt;
    t->_VisitWithItem = W_VisitWithItem;
    t->_VisitFuncdef = W_VisitFuncdef;
    t->_VisitLambdaExpr = W_VisitLambdaExpr;
    t->_ProcessLambdaDefiningArgList = W_ProcessLambdaDefiningArgList;
    t->_VisitGlobalStmt = W_VisitGlobalStmt;
    t->_VisitNonlocalStmt = W_VisitNonlocalStmt;
    t->_VisitParameters = W_VisitParameters;
    t->_ProcessDefiningArgList = W_ProcessDefiningArgList;
    t->_VisitAssignment = W_VisitAssignment;
    t->_VisitForStmt = W_VisitForStmt;
    t->_ProcessTargets = W_ProcessTargets;
    t->_VisitAugAssign = W_VisitAugAssign;
    t->_VisitAnnotatedAssign = W_VisitAnnotatedAssign;
    t->_VisitReturn = W_VisitReturn;
    t->_VisitYield = W_VisitYield;
}

}  // namespace duvadera::treeinspect::impl
