// duvadera.treeinspect: CNodeWalker's visits of atoms with trailers, calls
// and isinstance tests, decorators, classes, except clauses, assignment
// expressions, match and case clauses with their patterns, and type
// parameters; and the two syntax errors a walk raises for code that parses
// but that Python rejects.
#include "duvadera/logicalstmt.h"
#include "duvadera/symboldata.h"
#include "duvadera/treeinspect/parser.h"
#include "duvadera/treeinspect/stmtnodes.h"
#include "duvadera/treeinspect/walker.h"
#include "duvadera/utf8text.h"

namespace duvadera::treeinspect::impl {

namespace sd = duvadera::symboldata;
namespace ls = duvadera::logicalstmt;

// Raises the SyntaxError CreateSyntaxError makes for the statement being
// walked at a node's context. Returns -1.
static int RaiseWalkSyntaxError(CNodeWalker *self, const char *message, PyObject *node) {
    // The -1 on each path lets a visitor write "return RaiseWalkSyntaxError(...)" and stop the
    // walk in one step.
    CNode *n = NodeOrRaise(node, "fContext");
    if (!n) return -1;
    PyRtRef msg(PyUnicode_FromString(message));
    // Context and statement are held because CreateSyntaxErrorImpl runs Python-level attribute
    // lookups and calls, during which the node's or the walker's field could be replaced.
    PyRtRef ctx(Py_NewRef(n->fContext));
    PyRtRef logical(Py_NewRef(self->_fLogical));
    PyRtRef error(msg ? CreateSyntaxErrorImpl(msg.get(), logical.get(), ctx.get(), Py_None)
                      : nullptr);
    if (!error) return -1;
    PyErr_SetObject(AsObj(Py_TYPE(error.get())), error.get());
    return -1;
}

// ---------------------------------------------------------------------------
// Atoms with trailers

static int W_VisitPower(CNodeWalker *self, PyObject *node) {
    // Handles "atom trailers ** exponent". The atom and its trailers are walked as one chain
    // first, then the exponent as a separate node, so a.b ** c visits the chain a.b and then c.
    CNode *n = NodeOfClass(node, CPower_T, "GetAtom");
    if (!n) return -1;
    auto *t = TableOf<CPower_Table>(n);
    PyRtRef atom(t->GetAtom(n));
    PyRtRef trailers(atom ? t->GetTrailers(n) : nullptr);
    // Trailers are fetched only after the atom succeeded, so a null here stands for a failure of
    // either.
    if (!trailers || WT(self)->_VisitAtomPlusTrailers(self, atom.get(), trailers.get()) < 0)
        return -1;
    PyRtRef exponent(t->GetExponentNode(n));
    if (!exponent) return -1;
    return exponent.get() == Py_None ? 0 : WT(self)->_VisitNode(self, exponent.get());
}

// The same chain visit as W_VisitPower, for a node with no exponent to follow.
static int W_VisitAtomExpr(CNodeWalker *self, PyObject *node) {
    CNode *n = NodeOfClass(node, CAtomExpr_T, "GetAtom");
    if (!n) return -1;
    auto *t = TableOf<CAtomExpr_Table>(n);
    PyRtRef atom(t->GetAtom(n, 0));
    PyRtRef trailers(atom ? t->GetTrailers(n, 0) : nullptr);
    if (!trailers) return -1;
    return WT(self)->_VisitAtomPlusTrailers(self, atom.get(), trailers.get());
}

// The exact class takes the direct C path. Another type goes through its GetInitialToken method,
// so that a subclass's own version is used.
static PyObject *InitialToken(CNode *trailer) {
    if (Py_IS_TYPE(AsObj(trailer), CTrailer_T)) return TrailerInitialToken(trailer);
    return TI_CALL(AsObj(trailer), "GetInitialToken");
}

// Walks the atom, then the trailers from left to right. A name is passed along with the whole
// chain and its index in it, -1 standing for the atom itself. For a.b(c)[d], a gets -1 and b gets
// 0, the call at index 1 is handled with [.b] as its earlier trailers, and d is visited as a
// subscript.
static int W_VisitAtomPlusTrailers(CNodeWalker *self, PyObject *atom_node, PyObject *all_trailers) {
    if (!PyList_Check(all_trailers)) {
        if (all_trailers == Py_None) {
            PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
            return -1;
        }
        return PyRt_RaiseExpected("list", all_trailers);
    }
    // The visits below can run overridden code, so the list is held, and the loop reads its size
    // again on each turn so as not to index past a shortened list.
    PyRtRef hold(Py_NewRef(all_trailers));
    int r = IsA(atom_node, CNameLiteral_T)
                ? WT(self)->_VisitNameLiteral(self, atom_node, atom_node, all_trailers, -1)
                : WT(self)->_VisitNode(self, atom_node);
    if (r < 0) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(all_trailers); ++i) {
        PyRtRef trailer_obj(Py_NewRef(PyList_GET_ITEM(all_trailers, i)));
        CNode *trailer = NodeOrRaise(trailer_obj.get(), "GetInitialToken");
        if (!trailer) return -1;
        PyRtRef initial(InitialToken(trailer));
        PyRtRef second(initial ? NodeChildAt(trailer, 1) : nullptr);
        if (!second) return -1;
        Py_ssize_t count = ChildCountOrRaise(trailer);
        if (count < 0) return -1;
        // Three children are "(", the arguments and ")". An empty "()" has two, so it goes to the
        // last branch, where the second child visited is the ")" leaf.
        if (TextIs(initial.get(), "(") && count == 3) {
            // The slice stops before the call's own trailer, because the callee is what stands to
            // the left of the bracket.
            PyRtRef before(PyList_GetSlice(all_trailers, 0, i));
            r = before ? WT(self)->_VisitCall(self, atom_node, before.get(), second.get()) : -1;
        } else if (TextIs(initial.get(), ".") && IsA(second.get(), CNameLiteral_T)) {
            r = WT(self)->_VisitNameLiteral(self, second.get(), atom_node, all_trailers, i);
        } else if (TextIs(initial.get(), "[") || TextIs(initial.get(), "{")) {
            // What stands inside the brackets is read even where the chain as a whole is assigned
            // to, as i is in a[i] = 1, hence a different visit from the plain one.
            r = WT(self)->_VisitLoadContextNode(self, second.get());
        } else {
            r = WT(self)->_VisitNode(self, second.get());
        }
        if (r < 0) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Calls

static int W_VisitCall(CNodeWalker *self, PyObject *atom, PyObject *prev_trailers,
                       PyObject *arglist) {
    // The text may be None for a callee that has none. The arguments are still visited then, and
    // _ProcessFunctionCall records nothing for the call.
    PyRtRef callee(TextForAtomPlusTrailers(self, atom, prev_trailers, 1));
    if (!callee) return -1;
    // Checks that the argument list is a node before GetUsedArgInfoList reads it.
    if (!NodeOrRaise(arglist, "fChildren")) return -1;
    PyRtRef args(GetUsedArgInfoList(arglist));
    if (!args) return -1;
    return WT(self)->_ProcessFunctionCall(self, callee.get(), args.get());
}

// The record at `i` of an argument list, checked.
static CArgInfo *ArgInfoAt(PyObject *list, Py_ssize_t i) {
    // The record is borrowed from the list, and PyList_GET_ITEM does no bounds check, so i must be
    // in range and the list must outlive the use of the result.
    PyObject *item = PyList_GET_ITEM(list, i);
    if (!PyObject_TypeCheck(item, &CArgInfo_TypeObj)) {
        PyRt_RaiseCannotConvert(item, &CArgInfo_TypeObj);
        return nullptr;
    }
    return reinterpret_cast<CArgInfo *>(item);
}

// Returns its argument as a borrowed reference, or null with a TypeError. The None case words it
// as Python does when iterating over None.
static PyObject *ArgListOrRaise(PyObject *o) {
    if (PyList_Check(o)) return o;
    if (o == Py_None)
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not iterable");
    else
        PyRt_RaiseExpected("list", o);
    return nullptr;
}

// Makes two passes over the arguments. The first visits each value. The second builds the text of
// the call and records it against the function's name: foo(a, b) gives foo the called prefix
// followed by "(a,b)". Decorators come through here too, so arg_list need not stem from a call
// trailer.
static int W_ProcessFunctionCall(CNodeWalker *self, PyObject *func_name, PyObject *arg_list) {
    if (!ArgListOrRaise(arg_list)) return -1;
    PyRtRef hold(Py_NewRef(arg_list));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(arg_list); ++i) {
        CArgInfo *rec = ArgInfoAt(arg_list, i);
        if (!rec) return -1;
        PyObject *v = StmtRecordNode(rec->value);
        if (!v) return -1;
        // Held because the visit may change the record that v was borrowed from.
        PyRtRef value(Py_NewRef(v));
        // A bare generator expression is legal as the sole argument, as in f(x for x in y), but
        // not beside another, as in f(x for x in y, 1). The test runs just before the argument's
        // own visit, so the arguments to its left have been walked by the time the error is
        // raised.
        if (PyList_GET_SIZE(arg_list) > 1 && IsA(v, CSingleUsedArgumentNode_T)) {
            int gen = TableOf<CSingleUsedArgumentNode_Table>(AsNode(v))->IsUnparenthesizedGenExpr(
                AsNode(v));
            if (gen < 0) return -1;
            if (gen)
                return RaiseWalkSyntaxError(
                    self, "Generator expression must be parenthesized if not sole argument", v);
        }
        if (WT(self)->_VisitNode(self, v) < 0) return -1;
    }
    // Without a name there is nothing to record against, but the arguments had to be visited first
    // for the names they use.
    if (func_name == Py_None) return 0;
    // The length is compared first because memcmp reads ten bytes. Only the bare name matches, not
    // a dotted one ending in isinstance. After a successful match control goes on, so the call is
    // also recorded like another.
    if (PyBytes_Check(func_name) && PyBytes_GET_SIZE(func_name) == 10 &&
        memcmp(PyBytes_AS_STRING(func_name), "isinstance", 10) == 0 &&
        WT(self)->_ProcessIsInstanceCall(self, arg_list) < 0)
        return -1;
    PyRtRef texts(PyList_New(0));
    if (!texts) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(arg_list); ++i) {
        // Records are fetched and checked again, since the visits above could have changed the
        // list.
        CArgInfo *rec = ArgInfoAt(arg_list, i);
        if (!rec) return -1;
        // One keyword, starred or valueless argument drops the record for the whole call, as does
        // one whose text is None further down. That is a normal outcome, so it returns 0.
        if (rec->value == Py_None || rec->name != Py_None || rec->prefix != Py_None) return 0;
        PyRtRef value(Py_NewRef(rec->value));
        PyRtRef text(TextFor(self, value.get(), 0));
        if (!text) return -1;
        if (text.get() == Py_None) return 0;
        if (PyList_Append(texts.get(), text.get()) < 0) return -1;
    }
    // Joins the texts with commas and no spaces. An empty argument list skips both loops and
    // yields the prefix followed by "()".
    PyRtRef comma(PyBytes_FromStringAndSize(",", 1));
    PyRtRef joined(comma ? _PyBytes_Join(comma.get(), texts.get()) : nullptr);
    PyRtRef open(joined ? PyBytes_FromStringAndSize("(", 1) : nullptr);
    PyRtRef close(open ? PyBytes_FromStringAndSize(")", 1) : nullptr);
    PyRtRef head(close ? BytesConcat(*sd::kCalledPrefix, open.get()) : nullptr);
    PyRtRef info(head ? BytesConcat(head.get(), joined.get(), close.get()) : nullptr);
    return info ? WT(self)->_AddTypeEquiv(self, func_name, info.get()) : -1;
}

// The UTF-8 instance name of a class text.
static PyObject *InstanceNameFor(PyObject *class_text) {
    // The result is converted to UTF-8 bytes, the form in which the walker stores its info texts.
    PyRtRef name(sd::GetInstanceNameForClass(class_text));
    return name ? duvadera::utf8text::AsUtf8(name.get(), nullptr) : nullptr;
}

// The dotted texts of a value: its own, else those of the elements of the
// parenthesised display it is, leaving out elements without one.
static PyObject *DottedTexts(CNodeWalker *self, PyObject *value, int discard_simple_parens) {
    // The result is a list in each successful case, empty when no text was found, so callers can
    // loop over it without testing for None. A class expression A gives [A], and (A, B.C) gives
    // [A, B.C].
    PyRtRef own(TextFor(self, value, 1, discard_simple_parens));
    if (!own) return nullptr;
    if (own.get() != Py_None) return ListOfOne(own.release());
    PyRtRef out(PyList_New(0));
    PyRtRef elems(out ? ExpandSeqLiteral(value) : nullptr);
    if (!elems) return nullptr;
    if (elems.get() == Py_None) return out.release();
    PyRtRef it(PyObject_GetIter(elems.get()));
    if (!it) return nullptr;
    // PyIter_Next returns a new reference, which hold releases at the end of the turn.
    while (PyObject *elem = PyIter_Next(it.get())) {
        PyRtRef hold(elem);
        PyRtRef text(TextFor(self, elem, 1));
        if (!text) return nullptr;
        if (text.get() != Py_None && PyList_Append(out.get(), text.get()) < 0) return nullptr;
    }
    // The iterator returns null both at its end and on an error; the pending exception tells the
    // two apart.
    return PyErr_Occurred() ? nullptr : out.release();
}

// Records what a test says about its first argument: isinstance(x, (A, B)) appends to x the
// instance name of A and then that of B. Calls that do not have two plain positional arguments are
// passed over without an error, as is a first argument without dotted text.
static int W_ProcessIsInstanceCall(CNodeWalker *self, PyObject *arg_list) {
    if (!ArgListOrRaise(arg_list)) return -1;
    if (PyList_GET_SIZE(arg_list) != 2) return 0;
    PyRtRef hold(Py_NewRef(arg_list));
    CArgInfo *inst = ArgInfoAt(arg_list, 0);
    CArgInfo *cls = inst ? ArgInfoAt(arg_list, 1) : nullptr;
    if (!cls) return -1;
    if (inst->prefix != Py_None || inst->name != Py_None || cls->prefix != Py_None ||
        cls->name != Py_None)
        return 0;
    // The values are held because TextFor and DottedTexts work on them after the records were
    // read.
    PyRtRef inst_value(Py_NewRef(inst->value)), cls_value(Py_NewRef(cls->value));
    PyRtRef inst_text(TextFor(self, inst_value.get(), 1));
    if (!inst_text) return -1;
    if (inst_text.get() == Py_None) return 0;
    PyRtRef classes(DottedTexts(self, cls_value.get(), 1));
    if (!classes) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(classes.get()); ++i) {
        PyRtRef info(InstanceNameFor(PyList_GET_ITEM(classes.get(), i)));
        if (!info) return -1;
        // The statement is read anew on each turn and held over the call. The info goes straight
        // to the statement's AppendTypeEquiv, not through the walker's _AddTypeEquiv slot.
        PyObject *logical = self->_fLogical;
        if (logical == Py_None) return RaiseNoneAttribute("AppendTypeEquiv"), -1;
        PyRtRef hold_logical(Py_NewRef(logical));
        auto *stmt = reinterpret_cast<ls::CLogicalStmt *>(logical);
        if (stmt->vtab->AppendTypeEquiv(stmt, inst_text.get(), info.get()) < 0) return -1;
    }
    return 0;
}

// Treats a decorator as a call of its dotted name: @a.b(c) visits a.b, then passes the text "a.b"
// and the record for c to _ProcessFunctionCall.
static int W_VisitSingleDecorator(CNodeWalker *self, PyObject *node) {
    CNode *n = NodeOfClass(node, CSingleDecorator_T, "GetDottedName");
    if (!n) return -1;
    auto *t = TableOf<CSingleDecorator_Table>(n);
    PyRtRef dotted(t->GetDottedName(n));
    if (!dotted || WT(self)->_VisitNode(self, dotted.get()) < 0) return -1;
    PyRtRef args(t->GetUsedArgList(n));
    PyRtRef text(args ? TextFor(self, dotted.get(), 0) : nullptr);
    if (!text) return -1;
    return WT(self)->_ProcessFunctionCall(self, text.get(), args.get());
}

// ---------------------------------------------------------------------------
// class, except, :=

static int W_VisitClassdef(CNodeWalker *self, PyObject *node) {
    // Defines the class name first, then visits the base expressions. The class body is not walked
    // from here.
    CNode *n = NodeOfClass(node, CClassdefStmt_T, "GetClassName");
    if (!n) return -1;
    auto *t = TableOf<CClassdefStmt_Table>(n);
    PyRtRef name(t->GetClassName(n));
    if (!name) return -1;
    if (name.get() != Py_None && WT(self)->_AddNameDefined(self, name.get()) < 0) return -1;
    PyRtRef bases(t->GetBaseClassList(n));
    if (!bases || !ArgListOrRaise(bases.get())) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(bases.get()); ++i) {
        CArgInfo *rec = ArgInfoAt(bases.get(), i);
        // Just the value of a record is visited; its name and prefix are not looked at, so a
        // keyword is not taken for a name in use.
        PyObject *value = rec ? StmtRecordNode(rec->value) : nullptr;
        if (!value) return -1;
        PyRtRef hold(Py_NewRef(value));
        if (WT(self)->_VisitNode(self, value) < 0) return -1;
    }
    return 0;
}

// Follows the order of evaluation: the exception type is visited before the target is bound. For
// "except (A, B) as e", e is processed as a target and then gets the instance names of A and B.
static int W_VisitExceptClause(CNodeWalker *self, PyObject *node) {
    CNode *n = NodeOfClass(node, CExceptClause_T, "GetTarget");
    if (!n) return -1;
    auto *t = TableOf<CExceptClause_Table>(n);
    PyRtRef target(t->GetTarget(n));
    PyRtRef type(target ? t->GetExceptionType(n) : nullptr);
    if (!type) return -1;
    // A bare "except:" has no type, so there is nothing to visit or bind.
    if (type.get() == Py_None) return 0;
    if (WT(self)->_VisitNode(self, type.get()) < 0) return -1;
    if (target.get() == Py_None) return 0;
    // A target such as a.b parses but is rejected by Python, so it becomes a SyntaxError placed at
    // the target.
    if (!IsA(target.get(), CNameLiteral_T))
        return RaiseWalkSyntaxError(self, "Name in except clause must be a simple name",
                                    target.get());
    // The value passed is None because no expression in the source stands for the caught
    // exception; what is known of it comes from the class texts below.
    if (WT(self)->_ProcessTargets(self, target.get(), Py_None, Py_None) < 0) return -1;
    PyRtRef classes(DottedTexts(self, type.get(), 1));
    if (!classes) return -1;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(classes.get()); ++i) {
        PyRtRef info(InstanceNameFor(PyList_GET_ITEM(classes.get(), i)));
        if (!info || WT(self)->_AddNodeInfoStr(self, target.get(), info.get()) < 0) return -1;
    }
    return 0;
}

// The := form arrives either as a node of its own or folded into an argument node, as in f(x :=
// 1). Both are reduced to a target and a value. The target is processed with its value first, and
// the value is then visited for the names it uses.
static int W_VisitNamedExpr(CNodeWalker *self, PyObject *node) {
    PyRtRef target, value;
    if (IsA(node, CNamedExpr_T)) {
        auto *t = TableOf<CNamedExpr_Table>(AsNode(node));
        target.reset(t->GetAssignedName(AsNode(node)));
        value.reset(target ? t->GetRightHandExpression(AsNode(node)) : nullptr);
    } else if (IsA(node, CSingleUsedArgumentNode_T)) {
        auto *t = TableOf<CSingleUsedArgumentNode_Table>(AsNode(node));
        target.reset(t->GetNameAssigned(AsNode(node)));
        value.reset(target ? t->GetNamedRightHandExpression(AsNode(node)) : nullptr);
    } else {
        // Another kind of node fails like a Python assert statement: an AssertionError while
        // assertions are enabled, otherwise nothing is done.
        return PyRt_AssertionsEnabled() ? PyRt_RaiseAssertion(nullptr) : 0;
    }
    if (!value || WT(self)->_ProcessTargets(self, target.get(), value.get(), Py_None) < 0)
        return -1;
    return WT(self)->_VisitNode(self, value.get());
}

// ---------------------------------------------------------------------------
// match and case

static int W_VisitMatchStmt(CNodeWalker *self, PyObject *node) {
    // Visits just the subject of the match; the case clauses have W_VisitCaseStmt.
    CNode *n = NodeOfClass(node, CMatchStmt_T, "GetTestExpression");
    if (!n) return -1;
    PyRtRef subject(TableOf<CMatchStmt_Table>(n)->GetTestExpression(n));
    if (!subject) {
        // The accessor takes only an expression; the subject of `match ...:`
        // is the "..." token's plain leaf, which is visited like any node.
        if (!PyErr_ExceptionMatches(PyExc_TypeError)) return -1;
        PyObject *type, *value, *tb;
        // The TypeError is set aside because NodeChildAt may raise an error of its own, and the
        // first one must be reported if the fallback does not apply.
        PyErr_Fetch(&type, &value, &tb);
        PyRtRef child(NodeChildAt(n, 1));
        // An expression as child 1 means the TypeError had some other cause, so the fallback is
        // refused and the saved error goes back. PyErr_Restore takes over the three references,
        // which is why they are released by hand only on the path that drops the error.
        if (!child || !IsNode(child.get()) || IsA(child.get(), CExpression_T)) {
            if (!child) PyRt_ClearError();
            PyErr_Restore(type, value, tb);
            return -1;
        }
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        subject.reset(child.release());
    }
    return IsNode(subject.get()) ? WT(self)->_VisitNode(self, subject.get()) : 0;
}

static int W_VisitCaseStmt(CNodeWalker *self, PyObject *node) {
    // Visits pattern, guard and body in that order, so in "case [a, b] if a > b:" the names a and
    // b are defined before the guard uses them.
    CNode *n = NodeOfClass(node, CCaseStmt_T, "GetPattern");
    if (!n) return -1;
    auto *t = TableOf<CCaseStmt_Table>(n);
    // A bare leaf or a dotted value pattern is no pattern node: passed over.
    PyRtRef pattern(t->GetPattern(n));
    if (!pattern) return -1;
    if (IsA(pattern.get(), CPatternNode_T) && WT(self)->_VisitPatternNode(self, pattern.get()) < 0)
        return -1;
    PyRtRef guard(t->GetGuard(n));
    if (!guard || (guard.get() != Py_None && WT(self)->_VisitNode(self, guard.get()) < 0))
        return -1;
    PyRtRef body(t->GetBody(n));
    if (!body) return -1;
    return body.get() == Py_None ? 0 : WT(self)->_VisitNode(self, body.get());
}

// Sorts the children of a pattern into names it binds, expressions it reads and nested patterns.
// In Point(x=px), Point is visited as an expression, the keyword x is skipped and px is defined.
static int W_VisitPatternNode(CNodeWalker *self, PyObject *node) {
    CNode *n = NodeOrRaise(node, "fChildren");
    if (!n) return -1;
    // Nested pattern nodes are visited directly, outside the walk's limits:
    // the runtime's guard bounds that recursion.
    PyRtRecursionGuard guard(" while walking a case pattern");
    if (!guard.ok()) return -1;
    PyRtRef children(IterableChildren(n));
    if (!children) return -1;
    Py_ssize_t start = 0;
    if (IsA(node, CClassPatternNode_T)) {
        // The class of a class pattern is looked up, not bound, so it must not reach the loop,
        // where a plain name would be defined.
        PyRtRef cls(ChildAt(n, 0));
        if (!cls || WT(self)->_VisitNode(self, cls.get()) < 0) return -1;
        start = 1;
    } else if (IsA(node, CClassArgumentPatternNode_T)) {
        // With "=" as second child, the first two children are the keyword and the sign, and the
        // pattern starts at index 2. A positional argument has no "=" and starts at 0.
        PyRtRef second(ChildText(n, 1));
        if (!second) return -1;
        if (TextIs(second.get(), "=")) start = 2;
    }
    for (Py_ssize_t i = start; i < PyList_GET_SIZE(children.get()); ++i) {
        PyRtRef child(Py_NewRef(PyList_GET_ITEM(children.get(), i)));
        if (!IsNode(child.get())) continue;
        PyObject *text = AsNode(child.get())->fText;
        int r = 0;
        // The wildcard matches without binding, so it is dropped before the name test below would
        // define it. Nodes that fit none of the branches, such as punctuation leaves, leave r at 0
        // and are passed over.
        if (TextIs(text, "_"))
            continue;
        else if (IsA(child.get(), CNameLiteral_T))
            r = WT(self)->_AddNameDefined(self, text);
        else if (IsA(child.get(), CExpression_T))
            r = WT(self)->_VisitNode(self, child.get());
        else if (IsA(child.get(), CPatternNode_T))
            r = WT(self)->_VisitPatternNode(self, child.get());
        if (r < 0) return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Type parameters

static int IsScopeStart(PyObject *logical) {
    // Looks up the Python-level function on each call. Returns 1 or 0 for its truth value, and -1
    // with an error set.
    PyRtRef module(ModuleConstant("logicalstmt"));
    PyRtRef fn(module ? PyObject_GetAttrString(module.get(), "IsScopeStartLogical") : nullptr);
    PyRtRef r(fn ? PyObject_CallOneArg(fn.get(), logical) : nullptr);
    return r ? PyObject_IsTrue(r.get()) : -1;
}

// Builds the info of one type parameter from its prefix and spec: "T: int" gives the
// type-parameter prefix followed by "int", and "*Ts" gives it followed by "*". A parameter without
// a name is passed over.
static int W_VisitTypeParameter(CNodeWalker *self, PyObject *node) {
    if (!NodeOrRaise(node, "GetName")) return -1;
    PyRtRef name(TI_CALL(node, "GetName"));
    if (!name) return -1;
    if (name.get() == Py_None) return 0;
    PyRtRef prefix(TI_CALL(node, "GetPrefix"));
    PyRtRef spec(prefix ? TI_CALL(node, "GetSpecNode") : nullptr);
    if (!spec) return -1;
    PyRtRef info(Py_NewRef(*sd::kTypeParameterPrefix));
    if (prefix.get() != Py_None) {
        PyRtRef prefix8(duvadera::utf8text::AsUtf8(prefix.get(), nullptr));
        info.reset(prefix8 ? BytesConcat(info.get(), prefix8.get()) : nullptr);
        if (!info) return -1;
    }
    if (spec.get() != Py_None) {
        // The spec is visited before the scope test at the end, so the names it uses are seen even
        // when the info is then dropped.
        if (WT(self)->_VisitNode(self, spec.get()) < 0) return -1;
        PyRtRef text(TextFor(self, spec.get(), 0));
        if (!text) return -1;
        if (text.get() != Py_None) {
            PyRtRef space(PyBytes_FromStringAndSize(" ", 1));
            if (!space) return -1;
            // A text longer than the bare prefix already carries a star, which a space must
            // separate from the spec: "* X" against plain "X". This relies on kTypeParameterPrefix
            // being kPrefixLen bytes long.
            if (PyBytes_GET_SIZE(info.get()) > *sd::kPrefixLen)
                info.reset(BytesConcat(info.get(), space.get(), text.get()));
            else
                info.reset(BytesConcat(info.get(), text.get()));
            if (!info) return -1;
        }
    }
    int scope = IsScopeStart(self->_fLogical);
    // Zero and -1 are both passed on unchanged: a statement that starts no scope keeps no argument
    // info, and a failed test stays an error.
    if (scope <= 0) return scope;
    return WT(self)->_AddArgInfoBytes(self, name.get(), info.get());
}

// The visitors call each other through WT(self), not directly, so a table that replaces one of
// these slots after this call changes the behaviour of the others too. SetTypeEquivSlots fills the
// slots for type equivalence in the same table.
void SetCallVisitorSlots(CNodeWalker_Table *t) {
    t->_VisitPower = W_VisitPower;
    t->_VisitAtomExpr = W_VisitAtomExpr;
    t->_VisitAtomPlusTrailers = W_VisitAtomPlusTrailers;
    t->_VisitCall = W_VisitCall;
    t->_ProcessFunctionCall = W_ProcessFunctionCall;
    t->_VisitSingleDecorator = W_VisitSingleDecorator;
    t->_ProcessIsInstanceCall = W_ProcessIsInstanceCall;
    t->_VisitClassdef = W_VisitClassdef;
    t->_VisitExceptClause = W_VisitExceptClause;
    t->_VisitNamedExpr = W_VisitNamedExpr;
    t->_VisitCaseStmt = W_VisitCaseStmt;
    t->_VisitMatchStmt = W_VisitMatchStmt;
    t->_VisitPatternNode = W_VisitPatternNode;
    t->_VisitTypeParameter = W_VisitTypeParameter;
}

}  // namespace duvadera::treeinspect::impl
