// Expression nodes: operators become calls of the left operand's slot
// methods, class unions a typing Union, a conditional expression its two
// values, literals and displays instances of their built-in class, and
// every other node is resolved through its text.
// The nodes are read through their Python methods.
#include "duvadera/inferencecore/internal.h"

namespace duvadera::inferencecore {

namespace sd = symboldata;

namespace {

// Turns parsed expression nodes into sets of resolved records, merged into a set the caller owns.
// _AddResolvedsForNode picks a path by node class and recurses into operands, while operator nodes
// are folded from left to right, each step feeding its result set to the next through
// _FindResolvedsForSlotResult. Names and call chains leave as text through Resolve, which comes
// back in through AddResolvedsForOperatorText when a text is a conditional or an operator
// expression. The same ctx travels the whole way round, so that Resolve can recognise a term
// already being looked for. Failure is a null or -1 with a Python exception set; an expression
// that gives nothing just adds nothing.
PyObject *Call0(PyObject *o, const char *method) {
    return PyObject_CallMethod(o, method, nullptr);
}
PyObject *CallI(PyObject *o, const char *method, Py_ssize_t i) {
    return PyObject_CallMethod(o, method, "n", i);
}

// Whether `node` is an instance of the node class `name` of treeinspect.
int IsNode(PyObject *node, const char *name) {
    PyRtRef treeinspect(ModuleAttr(PYRT_NAME("treeinspect")));
    PyRtRef cls(treeinspect ? PyObject_GetAttrString(treeinspect.get(), name) : nullptr);
    // A class that can't be fetched is an error, not a "no". Callers have to test for a negative
    // answer before using the result as a condition, since -1 would count as true.
    if (!cls) return -1;
    return PyObject_IsInstance(node, cls.get());
}

// Whether the brace atom `node` is a set display or comprehension (else a
// dict's), as treeinspect tells.
int IsSetDisplay(PyObject *node) {
    PyRtRef treeinspect(ModuleAttr(PYRT_NAME("treeinspect")));
    PyRtRef test(treeinspect ? PyObject_GetAttrString(treeinspect.get(), "IsSetLiteral") : nullptr);
    PyRtRef r(test ? PyObject_CallOneArg(test.get(), node) : nullptr);
    return r ? PyObject_IsTrue(r.get()) : -1;
}

// The node's text from the value finder's converter, or None.
PyObject *NodeText(CInferenceCoreImpl *self, PyObject *node, bool dotted_name_only) {
    PyRtRef to_text(literaleval::ValueFinderToText(self->base.fValueFinder));
    if (!to_text) return nullptr;
    PyRtRef method(PyObject_GetAttr(to_text.get(), PYRT_NAME("TextForNode")));
    // Each step below runs only if the one before it succeeded, so the single test of `text`
    // covers a failure in any of them.
    PyRtRef kw(
        method ? Py_BuildValue("{s:O}", "dotted_name_only", dotted_name_only ? Py_True : Py_False)
               : nullptr);
    PyRtRef args(kw ? PyTuple_Pack(1, node) : nullptr);
    PyRtRef text(args ? PyObject_Call(method.get(), args.get(), kw.get()) : nullptr);
    if (!text) return nullptr;
    // None means that the node has no text of the wanted form. It is handed on as a normal answer,
    // so callers test for null and for None separately.
    if (text.get() == Py_None) return text.release();
    return utf8text::AsStr(text.get(), nullptr);
}

// Resolves `text` as a term of the given place and scope and merges the answer into `into`.
// Passing ctx on matters: Resolve answers a term that the context is already looking for with an
// empty set and marks the context incomplete, which stops an expression that leads back to itself.
// An empty answer leaves `into` as it was and still counts as success.
int ResolveTextInto(CInferenceCoreImpl *self, PyObject *into, PyObject *loc, PyObject *scope,
                    PyObject *text, PyObject *ctx) {
    PyRtRef term(sd::FullyScopedName(loc, scope, text));
    if (!term) return -1;
    const CInferenceCore_Resolve_opt opt = {1, ctx};
    PyRtRef got(ImplTable(self)->base.Resolve(&self->base, term.get(), 0, &opt));
    return got ? _PySet_Update(into, got.get()) : -1;
}

// The bool records: the ready-made typed literal and the instance.
PyObject *BoolSet(CInferenceCoreImpl *self) {
    sd::CLocationCache *lc = CoreLocCache(self);
    if (!lc) return nullptr;
    PyRtRef out(PySet_New(nullptr));
    PyRtRef name(out ? PyBytes_FromString("bool") : nullptr);
    if (!name) return nullptr;
    PyRtRef ready(reinterpret_cast<PyObject *>(
        lc->Table()->GetBuiltinTypeInstanceSingleResolved(lc, name.get())));
    if (!ready) return nullptr;
    // None stands for no ready-made literal; the set then holds just what AddBuiltinInstance puts
    // in.
    if (ready.get() != Py_None && PySet_Add(out.get(), ready.get()) < 0) return nullptr;
    if (AddBuiltinInstance(self, out.get(), "bool") < 0) return nullptr;
    return out.release();
}

}  // namespace

// Returns 1 when the text was read as an operator, factor or conditional node, 0 when it doesn't
// parse to one of these, and -1 on error. 1 doesn't promise that anything was added: both values
// of a conditional may be unknown. _ResolveImpl relies on the difference, since for a conditional
// text 0 lets it go on to its other readings. Other node classes are turned away because
// _AddResolvedsForNode could send their text straight back to Resolve.
int AddResolvedsForOperatorText(CInferenceCoreImpl *self, PyObject *resolved, PyObject *text,
                                PyObject *loc, PyObject *scope, PyObject *ctx) {
    PyRtRef node(ParseExpressionText(text));
    if (!node) return -1;
    if (node.get() == Py_None) return 0;
    int is = IsNode(node.get(), "COperatorExpression");
    // The next class is tried only after a plain 0, so an error from an earlier test falls through
    // unchanged to the check below.
    if (is == 0) is = IsNode(node.get(), "CFactorExpr");
    if (is == 0) is = IsNode(node.get(), "CIfElseExpression");
    if (is <= 0) return is;
    return DropResult(ImplTable(self)->_AddResolvedsForNode(self, resolved, node.get(), loc, scope,
                                                            ctx)) < 0
               ? -1
               : 1;
}

// Adds to `resolved` what `node` may evaluate to and returns None, also when nothing was found.
// The tests run from operators through atoms and literals to the text fallback, and the first that
// fits decides. On failure the set may already hold part of the answer, for example the first
// value of a conditional whose second value raised.
PyObject *CInferenceCoreImpl__AddResolvedsForNode(CInferenceCoreImpl *self, PyObject *resolved,
                                                  PyObject *node, PyObject *loc, PyObject *scope,
                                                  PyObject *ctx) {
    // The set is updated in place, so a frozenset is refused here.
    if (!PySet_Check(resolved)) return PyRt_RaiseExpected("set", resolved), nullptr;
    auto *tab = ImplTable(self);
    int is = IsNode(node, "COperatorExpression");
    if (is < 0) return nullptr;
    if (is)
        return tab->_AddResolvedsForOperatorExpressionNode(self, resolved, node, loc, scope, ctx);
    if ((is = IsNode(node, "CFactorExpr")) < 0) return nullptr;
    if (is) {
        // For `-x`, child 0 gives the text `-` and child 1 the node of `x`. If either is None, the
        // expression adds nothing.
        PyRtRef op(CallI(node, "GetChildText", 0));
        PyRtRef operand(op ? CallI(node, "GetChild", 1) : nullptr);
        if (!operand) return nullptr;
        if (op.get() != Py_None && operand.get() != Py_None) {
            PyRtRef got(
                tab->_FindResolvedForUnaryOperator(self, op.get(), operand.get(), loc, scope, ctx));
            if (!got || _PySet_Update(resolved, got.get()) < 0) return nullptr;
        }
        Py_RETURN_NONE;
    }
    if ((is = IsNode(node, "CIfElseExpression")) < 0) return nullptr;
    if (is) {
        // `a if c else b` is a or b: its two values, children 0 and 4 (the
        // condition between them gives nothing).
        PyRtRef count(Call0(node, "GetChildCount"));
        if (!count) return nullptr;
        Py_ssize_t n = PyLong_AsSsize_t(count.get());
        if (n == -1 && PyErr_Occurred()) return nullptr;
        // The five children are value, `if`, condition, `else` and value, which puts the two
        // values at 0 and 4. With another count these positions can't be relied on, so nothing is
        // added.
        if (n != 5) Py_RETURN_NONE;
        for (Py_ssize_t i : {0, 4}) {
            PyRtRef value(CallI(node, "GetChild", i));
            if (!value) return nullptr;
            if (value.get() != Py_None && DropResult(tab->_AddResolvedsForNode(
                                              self, resolved, value.get(), loc, scope, ctx)) < 0)
                return nullptr;
        }
        Py_RETURN_NONE;
    }
    if ((is = IsNode(node, "CAtom")) < 0) return nullptr;
    bool text_only = false;
    if (is) {
        PyRtRef bracket(Call0(node, "GetInitialBracket"));
        if (!bracket) return nullptr;
        auto opens = [&](const char *b) {
            return PyUnicode_Check(bracket.get()) &&
                   PyUnicode_CompareWithASCIIString(bracket.get(), b) == 0;
        };
        // A list, set or dict display (or comprehension) is an instance of
        // its class, as a number or string literal is: an operand of [0] * n
        // has no dotted name to resolve.
        if (opens("[") || opens("{")) {
            // Only a brace is ambiguous, so treeinspect is asked for that bracket alone: `{1}`
            // becomes set and `{1: 2}` dict.
            int set = opens("{") ? IsSetDisplay(node) : 0;
            if (set < 0) return nullptr;
            const char *cls = opens("[") ? "list" : set ? "set" : "dict";
            if (AddBuiltinInstance(self, resolved, cls) < 0) return nullptr;
            Py_RETURN_NONE;
        }
        if (opens("(")) {
            PyRtRef count(Call0(node, "GetChildCount"));
            if (!count) return nullptr;
            Py_ssize_t n = PyLong_AsSsize_t(count.get());
            if (n == -1 && PyErr_Occurred()) return nullptr;
            // Three children are the two brackets with one node between them, so `(x)` is resolved
            // as `x`. Otherwise None takes the place of the inner node, which keeps null free to
            // mean that GetChild failed.
            PyRtRef inner(n == 3 ? CallI(node, "GetChild", 1) : Py_NewRef(Py_None));
            if (!inner) return nullptr;
            if (inner.get() != Py_None)
                return tab->_AddResolvedsForNode(self, resolved, inner.get(), loc, scope, ctx);
            // A parenthesised atom without an inner node, such as `()`, is no number or string, so
            // the literal tests are skipped and only its text is tried.
            text_only = true;
        }
    }
    if (!text_only) {
        if ((is = IsNode(node, "CNumberLiteral")) < 0) return nullptr;
        if (is) {
            PyRtRef text(PyObject_GetAttr(node, PYRT_NAME("fText")));
            const char *type = text ? sd::NumberTypeName(text.get()) : nullptr;
            if (!type || AddBuiltinInstance(self, resolved, type) < 0) return nullptr;
            Py_RETURN_NONE;
        }
        if ((is = IsNode(node, "CStringLiteral")) < 0) return nullptr;
        if (is) {
            sd::CLocationCache *lc = CoreLocCache(self);
            if (!lc) return nullptr;
            int major = lc->Table()->GetPythonMajorVersion(lc);
            // -1 is an error only together with a pending exception.
            if (major == -1 && PyErr_Occurred()) return nullptr;
            // The version of the analysed code decides which question separates the two string
            // types. In Python 2 a plain literal is str and the marked one unicode; otherwise a
            // plain literal is str and the marked one bytes. So `b"x"` gives bytes for major
            // version 3, but str for 2, where IsUnicode answers no.
            PyRtRef flag(Call0(node, major == 2 ? "IsUnicode" : "IsBytes"));
            int set = flag ? PyObject_IsTrue(flag.get()) : -1;
            if (set < 0) return nullptr;
            const char *cls = major == 2 ? (set ? "unicode" : "str") : (set ? "bytes" : "str");
            if (AddBuiltinInstance(self, resolved, cls) < 0) return nullptr;
            Py_RETURN_NONE;
        }
    }
    int whole = IsNode(node, "CAtomExpr");
    if (whole < 0) return nullptr;
    // A CAtomExpr gives its full text, calls and subscripts included, because Resolve can walk
    // such trailers. For other nodes only a dotted name is accepted; without one the text is None
    // and the node adds nothing.
    PyRtRef text(NodeText(self, node, !whole));
    if (!text) return nullptr;
    if (text.get() != Py_None && ResolveTextInto(self, resolved, loc, scope, text.get(), ctx) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// Folds the terms from left to right. For `a + b - c`, `current` starts as what `a` gives, becomes
// the result of the `+` slot on that, and then the result of the `-` slot on the new set.
// `resolved` is written only once the whole chain has an answer, so a chain that stops midway
// leaves no intermediate types behind.
PyObject *CInferenceCoreImpl__AddResolvedsForOperatorExpressionNode(CInferenceCoreImpl *self,
                                                                    PyObject *resolved,
                                                                    PyObject *op_node,
                                                                    PyObject *loc, PyObject *scope,
                                                                    PyObject *ctx) {
    if (!PySet_Check(resolved)) return PyRt_RaiseExpected("set", resolved), nullptr;
    int is = IsNode(op_node, "COperatorExpression");
    if (is <= 0)
        return is < 0 ? nullptr : (PyRt_RaiseExpected("COperatorExpression", op_node), nullptr);
    auto *tab = ImplTable(self);
    PyRtRef count(Call0(op_node, "GetTermCount"));
    if (!count) return nullptr;
    Py_ssize_t n = PyLong_AsSsize_t(count.get());
    if (n == -1 && PyErr_Occurred()) return nullptr;
    if (n == 0) Py_RETURN_NONE;
    // A single term means a prefix operator, as in `not x`, and operator 0 then belongs in front
    // of term 0. With more terms, operator i stands between terms i and i + 1.
    if (n == 1) {
        PyRtRef op(CallI(op_node, "GetOperatorStr", 0));
        PyRtRef term(op ? CallI(op_node, "GetTerm", 0) : nullptr);
        if (!term) return nullptr;
        if (term.get() == Py_None) Py_RETURN_NONE;
        PyRtRef got(
            tab->_FindResolvedForUnaryOperator(self, op.get(), term.get(), loc, scope, ctx));
        if (!got || _PySet_Update(resolved, got.get()) < 0) return nullptr;
        Py_RETURN_NONE;
    }
    PyRtRef first_op(CallI(op_node, "GetOperatorStr", 0));
    if (!first_op) return nullptr;
    // Checking the first operator is enough to try the union reading, since the method called
    // looks at the remaining ones itself. Its None means that this is no class union, and the `|`
    // is then handled by its slot like other binary operators.
    if (PyUnicode_Check(first_op.get()) &&
        PyUnicode_CompareWithASCIIString(first_op.get(), "|") == 0) {
        PyRtRef u(tab->_FindResolvedForOrTypingUnionExpr(self, op_node, loc, scope, ctx));
        if (!u) return nullptr;
        if (u.get() != Py_None) {
            if (_PySet_Update(resolved, u.get()) < 0) return nullptr;
            Py_RETURN_NONE;
        }
    }
    PyRtRef current;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyRtRef term(CallI(op_node, "GetTerm", i));
        if (!term) return nullptr;
        if (i == 0) {
            current.reset(PySet_New(nullptr));
            if (!current || DropResult(tab->_AddResolvedsForNode(self, current.get(), term.get(),
                                                                 loc, scope, ctx)) < 0)
                return nullptr;
        } else {
            PyRtRef op(CallI(op_node, "GetOperatorStr", i - 1));
            if (!op) return nullptr;
            PyObject *slot = PyDict_Check(gSlotForBinaryOpStr) && PyUnicode_Check(op.get())
                                 ? PyDict_GetItemWithError(gSlotForBinaryOpStr, op.get())
                                 : nullptr;
            if (!slot && PyErr_Occurred()) return nullptr;
            if (slot) {
                // The old set is still alive while the call reads it, as reset lets go of it only
                // after the new set has been computed.
                current.reset(
                    tab->_FindResolvedsForSlotResult(self, current.get(), slot, term.get(), ctx));
                if (!current) return nullptr;
            } else {
                // These operators give a bool whatever their operands are, so the set so far is
                // replaced, not extended. An operator that has no slot and isn't listed here ends
                // the method with nothing added.
                static const char *const kBoolOps[] = {"in", "not in", "is", "is not"};
                bool to_bool = false;
                for (const char *b : kBoolOps)
                    to_bool = to_bool || (PyUnicode_Check(op.get()) &&
                                          PyUnicode_CompareWithASCIIString(op.get(), b) == 0);
                if (!to_bool) Py_RETURN_NONE;
                current.reset(BoolSet(self));
                if (!current) return nullptr;
            }
        }
        // With nothing known on the left there is no slot to look up, so the rest of the chain is
        // skipped and `resolved` stays untouched.
        if (PySet_GET_SIZE(current.get()) == 0) Py_RETURN_NONE;
    }
    if (_PySet_Update(resolved, current.get()) < 0) return nullptr;
    Py_RETURN_NONE;
}

// Reads `A | B` as a typing Union and returns a set with that one record. None means that it isn't
// a class union: there are fewer than two terms, another operator occurs, or no term resolves to a
// class. Callers must keep that apart from null, which is an error.
PyObject *CInferenceCoreImpl__FindResolvedForOrTypingUnionExpr(CInferenceCoreImpl *self,
                                                               PyObject *op_node, PyObject *loc,
                                                               PyObject *scope, PyObject *ctx) {
    int is = IsNode(op_node, "COperatorExpression");
    if (is <= 0)
        return is < 0 ? nullptr : (PyRt_RaiseExpected("COperatorExpression", op_node), nullptr);
    PyRtRef count(Call0(op_node, "GetTermCount"));
    if (!count) return nullptr;
    Py_ssize_t n = PyLong_AsSsize_t(count.get());
    if (n == -1 && PyErr_Occurred()) return nullptr;
    if (n <= 1) Py_RETURN_NONE;
    PyRtRef texts(PyList_New(0));
    if (!texts) return nullptr;
    bool class_seen = false;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyRtRef op(CallI(op_node, "GetOperatorStr", i));
        if (!op) return nullptr;
        // The loop also asks for the operator at the last term's index, where none follows, so
        // None is accepted. Another operator anywhere, as in `A | B + c`, rules out the union even
        // if a class was already seen.
        if (op.get() != Py_None &&
            !(PyUnicode_Check(op.get()) && PyUnicode_CompareWithASCIIString(op.get(), "|") == 0))
            Py_RETURN_NONE;
        PyRtRef term(CallI(op_node, "GetTerm", i));
        PyRtRef text(term ? NodeText(self, term.get(), true) : nullptr);
        if (!text) return nullptr;
        // A term without a dotted name is left out of the union instead of ending it.
        if (text.get() == Py_None) continue;
        // One class among the terms is enough. Once it is found, later terms are no longer
        // resolved and contribute just their text, so if `A` is a class, `A | B` needs one nested
        // Resolve.
        if (!class_seen) {
            PyRtRef got(PySet_New(nullptr));
            if (!got || ResolveTextInto(self, got.get(), loc, scope, text.get(), ctx) < 0)
                return nullptr;
            if (ForEachItem(got.get(), [&](PyObject *x) {
                    if (AsSingle(x)->kind == 'c') class_seen = true;
                    return class_seen ? 1 : 0;
                }) < 0)
                return nullptr;
        }
        if (PyList_Append(texts.get(), text.get()) < 0) return nullptr;
    }
    // Without a class this is an ordinary `|` between values, such as two integers, which the
    // operand's slot has to answer.
    if (!class_seen) Py_RETURN_NONE;
    sd::CLocationCache *lc = CoreLocCache(self);
    if (!lc) return nullptr;
    PyRtRef typing_loc(lc->Table()->GetTypingLoc(lc));
    PyRtRef comma(typing_loc ? PyUnicode_FromString(",") : nullptr);
    PyRtRef joined(comma ? PyUnicode_Join(comma.get(), texts.get()) : nullptr);
    // For `A | B` the texts are joined to `[A,B]`. _PrefixSubscripts may change that text, and the
    // record's name is `Union` followed by what it returns, so `Union[A,B]` if nothing changed.
    PyRtRef subscripts(joined ? PyUnicode_FromFormat("[%U]", joined.get()) : nullptr);
    _CTypingGenericSupportImpl *t = subscripts ? CoreTyping(self) : nullptr;
    if (!t) return nullptr;
    PyRtRef rewritten(ImplTypingTable(t)->_PrefixSubscripts(t, subscripts.get(), typing_loc.get(),
                                                            *sd::kModuleScopeName, ctx));
    if (!rewritten) return nullptr;
    // `%U` takes only a str, so a None answer gets its name spelled out.
    PyRtRef name(rewritten.get() == Py_None ? PyUnicode_FromString("UnionNone")
                                            : PyUnicode_FromFormat("Union%U", rewritten.get()));
    PyRtRef single(name ? reinterpret_cast<PyObject *>(
                              sd::CreateSingleResolvedForClass(typing_loc.get(), name.get()))
                        : nullptr);
    if (!single) return nullptr;
    PyObject *out = PySet_New(nullptr);
    // If the add fails, the set is released and `out` becomes null, so the return below reports
    // the error.
    if (out && PySet_Add(out, single.get()) < 0) Py_CLEAR(out);
    return out;
}

// Returns a new set for the operator applied to the term. An operator with a slot resolves the
// operand first and then calls that slot. `not` never looks at its operand, because its result is
// a bool in any case.
PyObject *CInferenceCoreImpl__FindResolvedForUnaryOperator(CInferenceCoreImpl *self,
                                                           PyObject *op_str, PyObject *term_node,
                                                           PyObject *loc, PyObject *scope,
                                                           PyObject *ctx) {
    auto *tab = ImplTable(self);
    PyObject *slot = PyDict_Check(gSlotForUnaryOpStr) && PyUnicode_Check(op_str)
                         ? PyDict_GetItemWithError(gSlotForUnaryOpStr, op_str)
                         : nullptr;
    if (!slot && PyErr_Occurred()) return nullptr;
    if (slot) {
        // The dictionary lookup lends its reference only, and resolving the operand runs Python
        // code before the slot is used, so a reference of its own keeps it alive until then.
        PyRtRef hold(Py_NewRef(slot));
        PyRtRef operand(PySet_New(nullptr));
        if (!operand || DropResult(tab->_AddResolvedsForNode(self, operand.get(), term_node, loc,
                                                             scope, ctx)) < 0)
            return nullptr;
        return tab->_FindResolvedsForSlotResult(self, operand.get(), slot, Py_None, ctx);
    }
    bool is_not = PyUnicode_Check(op_str) && PyUnicode_CompareWithASCIIString(op_str, "not") == 0;
    if (!is_not) {
        // Behaves like a Python assert: an operator that is neither in the table nor `not`, None
        // included, raises AssertionError, while under -O it gives an empty set.
        if (!Py_OptimizeFlag) return PyErr_SetNone(PyExc_AssertionError), nullptr;
        return PySet_New(nullptr);
    }
    return BoolSet(self);
}

// Looks up the slot as an attribute on the whole operand set and resolves a call of what it finds.
// The other operand is ignored, so the type of `a + b` depends on `a` alone, and unary operators
// can pass None for it.
PyObject *CInferenceCoreImpl__FindResolvedsForSlotResult(CInferenceCoreImpl *self,
                                                         PyObject *exp_resolved, PyObject *slot_str,
                                                         PyObject *, PyObject *ctx) {
    auto *tab = ImplTable(self);
    PyRtRef attrs(tab->_ResolveGetAttr(self, exp_resolved, slot_str, ctx));
    if (!attrs) return nullptr;
    // No operand type has the slot. The empty set is an answer and not an error, and it makes the
    // operator chain stop there.
    if (PySet_GET_SIZE(attrs.get()) == 0) return PySet_New(nullptr);
    // The call is written without arguments, in the form of a call trailer that _ResolveCall
    // takes.
    PyRtRef call(PyUnicode_FromString("()"));
    return call ? tab->_ResolveCall(self, attrs.get(), call.get(), ctx) : nullptr;
}

}  // namespace duvadera::inferencecore
