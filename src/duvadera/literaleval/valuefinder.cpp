// CValueFinderImpl: the finder of the constant values of names, made for a
// core by the factory ValueFinder. Its operations belong to literal
// evaluation.
#include "duvadera/literaleval/internal.h"

namespace duvadera::literaleval {

namespace fs = familysupport;

// Finds the constant values that a name or expression can have, by evaluating parse nodes and
// following names through the inference core. A request starts from a term or a node: terms are
// parsed or looked up, the records found are turned into text and parsed, and nodes that are no
// literal become terms again. The value list, the set of seen terms and the context are passed
// through the whole walk; the seen set ends cycles, and the list takes no more than a fixed number
// of distinct values. Initialisation must have set the core, the no-value marker and the
// node-to-text converter before a request runs.
int CValueFinderImpl_Init(PyObject *o, PyObject *args, PyObject *kwds) {
    PYRT_ARGSPEC(spec, "__init__", 1, "engine");
    PyObject *a[1];
    if (PyRt_ParseInitArgs(&spec, args, kwds, a) < 0 || fs::InitDisposable(o) < 0 ||
        !PyRt_ArgTypeTest(a[0], inferencecore::CInferenceCore_Type, true, "engine", false))
        return -1;
    auto *self = reinterpret_cast<CValueFinderImpl *>(o);
    Py_XSETREF(self->_fEngine, Py_NewRef(a[0]));
    // Upper limit for one value list; _AddValue drops further values silently once five distinct
    // ones are held.
    self->kMaxValueCount = 5;
    // A fresh object() that equals nothing but itself. Operators return it for "no result" and
    // callers compare by identity, so None, False and 0 are not mistaken for it.
    if (fs::SetField(&self->_kNoValue,
                     PyObject_CallNoArgs(reinterpret_cast<PyObject *>(&PyBaseObject_Type))) < 0)
        return -1;
    // The converter class is looked up by name, through this module's
    // `treeinspect`, when it is needed.
    if (!gModule) {
        PyErr_SetString(PyExc_ImportError, "duvadera.literaleval is not initialised");
        return -1;
    }
    PyRtRef treeinspect(PyObject_GetAttr(gModule, PYRT_NAME("treeinspect")));
    if (!treeinspect) return -1;
    PyRtRef converter(PyObject_GetAttr(treeinspect.get(), PYRT_NAME("CNodeToTextConverterImpl")));
    if (!converter) return -1;
    PyRtRef kwnames(Py_BuildValue("(sss)", "include_arg_text", "include_bracket_text",
                                  "include_string_contents"));
    if (!kwnames) return -1;
    // All three options are passed by keyword: the positional count in the call is 0, and the
    // values pair up with `kwnames` in order, so the two lists must keep the same length and
    // order.
    PyObject *flags[] = {Py_False, Py_False, Py_False};
    return fs::SetField(&self->base._fToText,
                        PyObject_Vectorcall(converter.get(), flags, 0, kwnames.get()));
}

// Calls the type object, so the full initialisation runs, including its check of the engine's
// type. Gives a new reference, or null with an error set.
PyObject *NewValueFinder(PyObject *engine) {
    return PyObject_CallOneArg(reinterpret_cast<PyObject *>(&CValueFinderImpl_Type_obj), engine);
}

// A subclass written in Python may give the converter through a property.
PyObject *ValueFinderToTextImpl(PyObject *finder) {
    // A type that is not heap allocated cannot have been defined by a Python class statement, so
    // its field is read directly; an unset field reads as None. Heap types go through attribute
    // lookup.
    if (PyObject_TypeCheck(finder, &CValueFinder_Type_obj) &&
        !(Py_TYPE(finder)->tp_flags & Py_TPFLAGS_HEAPTYPE)) {
        PyObject *to_text = reinterpret_cast<CValueFinder *>(finder)->_fToText;
        return Py_NewRef(to_text ? to_text : Py_None);
    }
    PyObject *name = PYRT_NAME("_fToText");
    return name ? PyObject_GetAttr(finder, name) : nullptr;
}

}  // namespace duvadera::literaleval

namespace duvadera::literaleval {

namespace sd = symboldata;
namespace ic = inferencecore;
namespace ri = resultiterators;
using VF = CValueFinderImpl;

namespace {

// The -1 serves int callers; pointer callers drop it with a comma and return nullptr.
int RaiseNoneAttribute(const char *name) {
    PyErr_Format(PyExc_AttributeError, "'NoneType' object has no attribute '%s'", name);
    return -1;
}

// Calls between the steps go through this table, so an object with its own entries has them used
// throughout the walk.
const CValueFinderImpl_Table *Table(VF *self) {
    return reinterpret_cast<const CValueFinderImpl_Table *>(self->base.base.vtab);
}

// The pointer is borrowed from the finder's own reference; `what` is used only for the error text.
ic::CInferenceCore *Core(VF *self, const char *what) {
    if (!self->_fEngine || self->_fEngine == Py_None) return RaiseNoneAttribute(what), nullptr;
    return reinterpret_cast<ic::CInferenceCore *>(self->_fEngine);
}
const ic::CInferenceCore_Table *CoreTable(ic::CInferenceCore *core) {
    return reinterpret_cast<const ic::CInferenceCore_Table *>(core->base.vtab);
}

// Turns the result of a table operation, an object or null, into 0 or -1 and drops the reference,
// since these operations report by adding to a list.
int Done(PyObject *r) {
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

// A node class of treeinspect, looked up by name through this module.
PyObject *NodeClass(const char *name) {
    if (!gModule)
        return PyErr_SetString(PyExc_ImportError, "duvadera.literaleval is not initialised"),
               nullptr;
    PyRtRef ti(PyObject_GetAttrString(gModule, "treeinspect"));
    return ti ? PyObject_GetAttrString(ti.get(), name) : nullptr;
}

// isinstance(node, treeinspect.<name>): 1, 0, -1.
int IsNode(PyObject *node, const char *name) {
    // A failed class lookup gives -1, just as a failed instance test does, so callers need one
    // check for both.
    PyRtRef cls(NodeClass(name));
    return cls ? PyObject_IsInstance(node, cls.get()) : -1;
}

// Reads characters straight from the text, so the caller must have made sure that it is a str.
bool HasFloatMarks(PyObject *text) {
    Py_ssize_t n = PyUnicode_GET_LENGTH(text);
    for (Py_ssize_t i = 0; i < n; ++i) {
        Py_UCS4 c = PyUnicode_READ_CHAR(text, i);
        if (c == '.' || c == 'e' || c == 'E') return true;
    }
    return false;
}

// The value of a number literal's text: a float when it has ".", "e" or
// "E" and IsFloat accepts it, else the decimal int; null without error when
// the text does not convert (hexadecimal, octal, binary, imaginary).
PyObject *NumberValue(PyObject *text) {
    if (!PyUnicode_Check(text)) return nullptr;
    // IsFloat is asked only when a mark is present. "12" goes straight to int; "1e3", if accepted,
    // becomes 1000.0; "0x1F" has no mark, fails as a decimal int and ends without a value.
    int is_float = HasFloatMarks(text) ? sd::IsFloat(text) : 0;
    if (is_float < 0) {
        PyRt_ClearError();
        return nullptr;
    }
    PyObject *v = is_float ? PyFloat_FromString(text) : PyLong_FromUnicodeObject(text, 10);
    // Only ordinary exceptions are cleared. One outside Exception, such as KeyboardInterrupt,
    // stays set, which is why callers test PyErr_Occurred after a null result.
    if (!v && PyErr_ExceptionMatches(PyExc_Exception)) PyRt_ClearError();
    return v;
}

int AddValue(VF *self, PyObject *value_list, PyObject *value) {
    return Done(Table(self)->_AddValue(self, value_list, value));
}

int AddFromNode(VF *self, PyObject *value_list, PyObject *node, PyObject *loc, PyObject *scope,
                PyObject *terms_seen, PyObject *ctx) {
    return Done(
        Table(self)->_AddValuesFromNode(self, value_list, node, loc, scope, terms_seen, ctx));
}

// Evaluates `node` into an empty scratch list: its one value (new), or null
// without error when it has none or several.
PyObject *OneValue(VF *self, PyObject *scratch, PyObject *node, PyObject *loc, PyObject *scope,
                   PyObject *terms_seen, PyObject *ctx) {
    // The scratch list must be empty on entry, or its old contents would count as values of this
    // node.
    if (AddFromNode(self, scratch, node, loc, scope, terms_seen, ctx) < 0) return nullptr;
    PyObject *v = nullptr;
    if (PyList_GET_SIZE(scratch) == 1) v = Py_NewRef(PyList_GET_ITEM(scratch, 0));
    // Empties the list for the caller's next use. If that fails the value is dropped too, so the
    // result is null with the error set.
    if (PyList_SetSlice(scratch, 0, PyList_GET_SIZE(scratch), nullptr) < 0) Py_CLEAR(v);
    return v;
}

PyObject *Call0(PyObject *o, const char *name) {
    return PyObject_CallMethod(o, name, nullptr);
}

// Keeps a context given by the caller, so that its state covers this walk too, and asks the core
// for a new one only when it is None.
PyObject *NewRequestContext(VF *self, PyObject *ctx) {
    if (ctx != Py_None) return Py_NewRef(ctx);
    ic::CInferenceCore *core = Core(self, "NewContext");
    return core ? CoreTable(core)->NewContext(core, 0, nullptr) : nullptr;
}

// A list argument, a set of terms, or TypeError.
bool CheckRequest(PyObject *value_list, PyObject *terms_seen) {
    // The list and set macros used further on do not check their argument, so both types are
    // settled here first.
    if (!PyList_Check(value_list)) return PyRt_RaiseExpected("list", value_list), false;
    if (!PyAnySet_Check(terms_seen)) return PyRt_RaiseExpected("set", terms_seen), false;
    return true;
}

}  // namespace

// Gives a new list of at most kMaxValueCount values, empty when none is known. The base pointer is
// cast to the implementation type, so this entry fits only objects of that type or types derived
// from it.
PyObject *VF_FindValues(CValueFinder *base, PyObject *term, int,
                        const CValueFinder_FindValues_opt *opt) {
    auto *self = reinterpret_cast<VF *>(base);
    PyRtRef ctx(NewRequestContext(self, opt && opt->n > 0 ? opt->ctx : Py_None));
    if (!ctx) return nullptr;
    // List and seen set are made anew per request, so terms visited by an earlier request do not
    // hide values in this one.
    PyRtRef values(PyList_New(0)), seen(PySet_New(nullptr));
    if (!values || !seen) return nullptr;
    if (Done(Table(self)->_AddValuesFromTerm(self, values.get(), term, seen.get(), ctx.get())) < 0)
        return nullptr;
    return values.release();
}

// Same request as for a term, but it starts at a parsed node; names inside the node are looked up
// at the given location and scope.
PyObject *VF_FindValuesFromNode(CValueFinder *base, PyObject *node, PyObject *loc, PyObject *scope,
                                int, const CValueFinder_FindValuesFromNode_opt *opt) {
    auto *self = reinterpret_cast<VF *>(base);
    PyRtRef ctx(NewRequestContext(self, opt && opt->n > 0 ? opt->ctx : Py_None));
    if (!ctx) return nullptr;
    PyRtRef values(PyList_New(0)), seen(PySet_New(nullptr));
    if (!values || !seen) return nullptr;
    if (AddFromNode(self, values.get(), node, loc, scope, seen.get(), ctx.get()) < 0)
        return nullptr;
    return values.release();
}

// Handles one term: a plain name is looked up through the core and its records evaluated, while
// any other text is parsed and evaluated as a node at the term's own location and scope.
PyObject *VF_AddValuesFromTerm(VF *self, PyObject *value_list, PyObject *term, PyObject *terms_seen,
                               PyObject *ctx) {
    if (!CheckRequest(value_list, terms_seen)) return nullptr;
    if (!PyObject_TypeCheck(term, sd::CFullyScopedName_Type))
        return PyRt_RaiseCannotConvert(term, sd::CFullyScopedName_Type), nullptr;
    int seen = PySet_Contains(terms_seen, term);
    if (seen < 0) return nullptr;
    if (seen) Py_RETURN_NONE;
    // The term is marked before it is evaluated. With `a = b` and `b = a` the walk goes a, b, then
    // meets a again and stops; marking it afterwards would recurse without end.
    if (PySet_Add(terms_seen, term) < 0) return nullptr;
    // The seen set stops repeats but not long chains of different names, so the depth is limited
    // as well.
    PyRtRecursionGuard guard(" while finding values");
    if (!guard.ok()) return nullptr;
    auto *t = reinterpret_cast<sd::CFullyScopedName *>(term);
    if (!PyUnicode_Check(t->name)) return PyRt_RaiseExpected("str", t->name), nullptr;
    int32_t id = _quickops::GetTokenType(t->name, 0, 0);
    if (id == -1 && PyErr_Occurred()) return nullptr;
    if (id != kTokenId_NAME) {
        PyRtRef node(ic::ParseTextToNode(t->name));
        if (!node) return nullptr;
        // None from the parser means there is no node to evaluate; the term then adds nothing and
        // no error is raised.
        if (node.get() != Py_None &&
            AddFromNode(self, value_list, node.get(), t->loc, t->scope_name, terms_seen, ctx) < 0)
            return nullptr;
        Py_RETURN_NONE;
    }
    ic::CInferenceCore *core = Core(self, "LookupName");
    if (!core) return nullptr;
    // The leading 2 says that the first two options, the context and the flag after it, are given;
    // the remaining members are not counted.
    ic::CInferenceCore_LookupName_opt lopt = {2, ctx, 1, 0, 0};
    PyRtRef results(CoreTable(core)->LookupName(core, term, 0, &lopt));
    if (!results) return nullptr;
    ic::CInferenceCore_SingleIterFromLookupResults_opt iopt = {2, gKindFilter, ctx, 0};
    PyRtRef it(CoreTable(core)->SingleIterFromLookupResults(core, results.get(), 0, &iopt));
    if (!it) return nullptr;
    PyRtRef iter(PyObject_GetIter(it.get()));
    if (!iter) return nullptr;
    // PyIter_Next gives null both at the end and on an error; the PyErr_Occurred test after the
    // loop tells them apart.
    while (PyObject *single = PyIter_Next(iter.get())) {
        PyRtRef held(single);
        if (!PyObject_TypeCheck(single, sd::CSingleResolvedInfo_Type))
            return PyRt_RaiseCannotConvert(single, sd::CSingleResolvedInfo_Type), nullptr;
        char k = reinterpret_cast<sd::CSingleResolvedInfo *>(single)->kind;
        // Passes only the three record kinds that _AddValuesFromSingleResolved can turn into text;
        // others are skipped without a call.
        if (k != *sd::kTypedLiteralKind && k != *sd::kPlainEquivKind &&
            k != *sd::kExpressionEquivKind)
            continue;
        if (Done(Table(self)->_AddValuesFromSingleResolved(self, value_list, single, terms_seen,
                                                           ctx)) < 0)
            return nullptr;
    }
    if (PyErr_Occurred()) return nullptr;
    // The iterator may be of another type, so its own Done operation is called only after a type
    // check. The outer Done is the local helper that drops the result.
    if (PyObject_TypeCheck(it.get(), ri::CSingleResolvedIter_Type)) {
        auto *sri = reinterpret_cast<ri::CSingleResolvedIter *>(it.get());
        if (Done(sri->vtab->Done(sri)) < 0) return nullptr;
    }
    Py_RETURN_NONE;
}

// Gets source text from a record, by a way that depends on its kind, then parses and evaluates it.
// A record of another kind, or one without text, adds no value and is no error.
PyObject *VF_AddValuesFromSingleResolved(VF *self, PyObject *value_list, PyObject *single_r,
                                         PyObject *terms_seen, PyObject *ctx) {
    if (!CheckRequest(value_list, terms_seen)) return nullptr;
    if (!PyObject_TypeCheck(single_r, sd::CSingleResolvedInfo_Type))
        return PyRt_RaiseCannotConvert(single_r, sd::CSingleResolvedInfo_Type), nullptr;
    auto *s = reinterpret_cast<sd::CSingleResolvedInfo *>(single_r);
    PyRtRef text;
    if (s->kind == *sd::kTypedLiteralKind) {
        PyRtRef pair(sd::UnpackLiteralInfo(s->ibytes));
        if (!pair) return nullptr;
        if (!PyTuple_Check(pair.get()) || PyTuple_GET_SIZE(pair.get()) != 2)
            return PyRt_RaiseExpected("tuple", pair.get()), nullptr;
        // The pair holds the type name and the literal's text; only the text matters here, because
        // evaluation finds the type again by parsing.
        text.reset(Py_NewRef(PyTuple_GET_ITEM(pair.get(), 1)));
    } else if (s->kind == *sd::kPlainEquivKind) {
        text.reset(s->vtab->GetPlainEquivBytes(s));
    } else if (s->kind == *sd::kExpressionEquivKind) {
        if (!PyBytes_Check(s->ibytes)) return PyRt_RaiseExpected("bytes", s->ibytes), nullptr;
        // Skips the prefix in front of the expression. Info shorter than the prefix is clamped to
        // an empty text, so no read goes past the end, and the length test below then turns it
        // away.
        Py_ssize_t skip = *sd::kPrefixLen, n = PyBytes_GET_SIZE(s->ibytes);
        text.reset(PyBytes_FromStringAndSize(PyBytes_AS_STRING(s->ibytes) + (skip < n ? skip : n),
                                             skip < n ? n - skip : 0));
    } else {
        Py_RETURN_NONE;
    }
    if (!text) return nullptr;
    // An object without a length makes PyObject_Length return -1 with an error; that is cleared
    // and treated like empty text.
    if (text.get() == Py_None || PyObject_Length(text.get()) <= 0) {
        PyRt_ClearError();
        Py_RETURN_NONE;
    }
    PyRtRef node(ic::ParseTextToNode(text.get()));
    if (!node) return nullptr;
    if (node.get() == Py_None) Py_RETURN_NONE;
    // Uses the record's location and scope and not those of the term that led here, since names in
    // the text must be looked up where the value was written.
    if (AddFromNode(self, value_list, node.get(), s->loc, s->scope_name, terms_seen, ctx) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

namespace {

// Step 4 of node evaluation: list and tuple displays; a parenthesised
// expression gives the values of the expression inside, a comprehension or
// generator expression none.
int AddDisplay(VF *self, PyObject *value_list, PyObject *node, PyObject *bracket, PyObject *loc,
               PyObject *scope, PyObject *terms_seen, PyObject *ctx) {
    // The comparison requires a str, which the caller has already checked.
    bool paren = PyUnicode_CompareWithASCIIString(bracket, "(") == 0;
    PyRtRef count_obj(Call0(node, "GetSubExprCount"));
    if (!count_obj) return -1;
    Py_ssize_t count = PyLong_AsSsize_t(count_obj.get());
    if (count == -1 && PyErr_Occurred()) return -1;
    // No subexpressions means either an empty display or brackets around one inner node. `()` and
    // `[]` have just the two bracket children and go on to give an empty tuple or list.
    if (count == 0) {
        PyRtRef children_obj(Call0(node, "GetChildCount"));
        if (!children_obj) return -1;
        Py_ssize_t children = PyLong_AsSsize_t(children_obj.get());
        if (children == -1 && PyErr_Occurred()) return -1;
        if (children > 2) {
            PyRtRef inner(PyObject_CallMethod(node, "GetChild", "n", Py_ssize_t(1)));
            if (!inner) return -1;
            int comprehension = IsNode(inner.get(), "CTestListStarExpr");
            // A comprehension, or square brackets in this case, gives no value; a failed class
            // test gives -1. Only a parenthesised expression goes on to be evaluated.
            if (comprehension != 0 || !paren) return comprehension < 0 ? -1 : 0;
            return AddFromNode(self, value_list, inner.get(), loc, scope, terms_seen, ctx);
        }
    }
    PyRtRef elements(PyList_New(0)), scratch(PyList_New(0));
    if (!elements || !scratch) return -1;
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyRtRef sub(PyObject_CallMethod(node, "GetSubExpr", "n", i));
        if (!sub) return -1;
        PyRtRef v(OneValue(self, scratch.get(), sub.get(), loc, scope, terms_seen, ctx));
        // One element without a single value leaves the whole display without one: for `[1, x]`
        // where x has two values, nothing is added. A partial list would be a wrong constant.
        if (!v) return PyErr_Occurred() ? -1 : 0;
        if (PyList_Append(elements.get(), v.get()) < 0) return -1;
    }
    PyRtRef again(Call0(node, "GetInitialBracket"));
    if (!again) return -1;
    if (PyUnicode_Check(again.get()) && PyUnicode_CompareWithASCIIString(again.get(), "(") == 0) {
        PyRtRef t(PyList_AsTuple(elements.get()));
        return t ? AddValue(self, value_list, t.get()) : -1;
    }
    return AddValue(self, value_list, elements.get());
}

// Evaluates a sign or "~" in front of a number literal. Other operands, such as a name in `-x`,
// add nothing, and the return is 0 unless an error is set.
int AddFactor(VF *self, PyObject *value_list, PyObject *node) {
    PyRtRef op(Call0(node, "GetUnaryOperator"));
    if (!op) return -1;
    if (op.get() == Py_None) return 0;
    PyRtRef n_obj(Call0(node, "GetChildCount"));
    if (!n_obj) return -1;
    Py_ssize_t n = PyLong_AsSsize_t(n_obj.get());
    if (n == -1 && PyErr_Occurred()) return -1;
    // Expects exactly the operator and its operand, so that child 1 below is the operand.
    if (n != 2) return 0;
    PyRtRef operand(PyObject_CallMethod(node, "GetChild", "n", Py_ssize_t(1)));
    if (!operand) return -1;
    int is_number = IsNode(operand.get(), "CNumberLiteral");
    // Passes the test result straight on: 0 means no number and so no value, -1 means an error.
    if (is_number <= 0) return is_number;
    PyRtRef v(Call0(operand.get(), "GetNumericValue"));
    if (!v) return -1;
    PyRtRef r;
    // "-5" gives -5 and "~5" gives -6; any other operator leaves the number as it is, so "+5"
    // gives 5.
    if (PyUnicode_Check(op.get()) && PyUnicode_CompareWithASCIIString(op.get(), "-") == 0)
        r.reset(PyNumber_Negative(v.get()));
    else if (PyUnicode_Check(op.get()) && PyUnicode_CompareWithASCIIString(op.get(), "~") == 0)
        r.reset(PyNumber_Invert(v.get()));
    else
        r.reset(v.release());
    // An operator that does not fit the number, as in `~1.5`, raises TypeError; that means no
    // value and not a failed request.
    if (!r) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) return -1;
        PyRt_ClearError();
        return 0;
    }
    return r.get() == Py_None ? 0 : AddValue(self, value_list, r.get());
}

}  // namespace

// Tries node kinds in a fixed order: string, number, signed number, bracketed display, operator
// expression. What is left, names and calls for example, is turned into text and handled as a
// term, which may lead back here.
PyObject *VF_AddValuesFromNode(VF *self, PyObject *value_list, PyObject *node, PyObject *loc,
                               PyObject *scope, PyObject *terms_seen, PyObject *ctx) {
    if (!PyList_Check(value_list)) return PyRt_RaiseExpected("list", value_list), nullptr;
    if (!PyObject_TypeCheck(node, treeinspect::CNode_Type))
        return PyRt_RaiseCannotConvert(node, treeinspect::CNode_Type), nullptr;
    // Nested displays, operators and followed names all re-enter this function, so the depth is
    // limited here as well as per term.
    PyRtRecursionGuard guard(" while evaluating a node");
    if (!guard.ok()) return nullptr;
    int is = IsNode(node, "CStringLiteral");
    if (is < 0) return nullptr;
    if (is) {
        PyRtRef text(PyObject_GetAttrString(node, "fText"));
        if (!text) return nullptr;
        PyRtRef utf8(utf8text::AsUtf8(text.get(), nullptr));
        if (!utf8) return nullptr;
        PyRtRef decoded(sd::DecodeStringLiteral(utf8.get()));
        if (!decoded) return nullptr;
        PyRtRef v(sd::ObjectForStringLiteral(decoded.get()));
        // A token that is no valid literal (a NUL inside) has no value.
        if (!v && (PyErr_ExceptionMatches(PyExc_ValueError) ||
                   PyErr_ExceptionMatches(PyExc_SyntaxError))) {
            PyRt_ClearError();
            Py_RETURN_NONE;
        }
        if (!v) return nullptr;
        // Only str results are kept; a literal that decodes to another type adds nothing.
        if (PyUnicode_Check(v.get()) && AddValue(self, value_list, v.get()) < 0) return nullptr;
        Py_RETURN_NONE;
    }
    if ((is = IsNode(node, "CNumberLiteral")) < 0) return nullptr;
    if (is) {
        PyRtRef text(PyObject_GetAttrString(node, "fText"));
        if (!text) return nullptr;
        PyRtRef v(NumberValue(text.get()));
        if (!v) {
            // NumberValue gives null without an error for text it cannot convert; only a pending
            // error ends the request.
            if (PyErr_Occurred()) return nullptr;
            Py_RETURN_NONE;
        }
        if (AddValue(self, value_list, v.get()) < 0) return nullptr;
        Py_RETURN_NONE;
    }
    if ((is = IsNode(node, "CFactorExpr")) < 0) return nullptr;
    if (is) {
        if (AddFactor(self, value_list, node) < 0) return nullptr;
        Py_RETURN_NONE;
    }
    if ((is = IsNode(node, "CAtom")) < 0) return nullptr;
    if (is) {
        PyRtRef bracket(Call0(node, "GetInitialBracket"));
        if (!bracket) return nullptr;
        // An atom that opens with anything else, or has no bracket, falls through to the later
        // tests and usually ends as a term.
        if (PyUnicode_Check(bracket.get()) &&
            (PyUnicode_CompareWithASCIIString(bracket.get(), "[") == 0 ||
             PyUnicode_CompareWithASCIIString(bracket.get(), "(") == 0)) {
            if (AddDisplay(self, value_list, node, bracket.get(), loc, scope, terms_seen, ctx) < 0)
                return nullptr;
            Py_RETURN_NONE;
        }
    }
    if ((is = IsNode(node, "COperatorExpression")) < 0) return nullptr;
    if (is)
        return Table(self)->_AddValuesFromOperatorExpressionNode(self, value_list, node, loc, scope,
                                                                 terms_seen, ctx);
    if (!self->base._fToText || self->base._fToText == Py_None)
        return RaiseNoneAttribute("TextForNode"), nullptr;
    PyRtRef text(PyObject_CallMethod(self->base._fToText, "TextForNode", "OO", node, Py_True));
    if (!text) return nullptr;
    if (text.get() == Py_None) {
        // The notice for a node that has no text form is printed only when Python runs without the
        // optimize flag; the node then simply has no value.
        if (!Py_OptimizeFlag) PySys_FormatStdout("Unexpected node: %R\n", node);
        Py_RETURN_NONE;
    }
    // If the text is no plain name, the term step parses it again and returns here. The loop ends
    // when the same term comes back, because it is then already in `terms_seen`.
    PyRtRef term(sd::FullyScopedName(loc, scope, text.get()));
    if (!term) return nullptr;
    return Table(self)->_AddValuesFromTerm(self, value_list, term.get(), terms_seen, ctx);
}

// Folds the terms from left to right into `current`. For `'a' + 'b' + 'c'` it holds 'a', then
// 'ab', then 'abc'. Each term must have exactly one value, and the first step without a result
// ends the evaluation with nothing added.
PyObject *VF_AddValuesFromOperatorExpressionNode(VF *self, PyObject *value_list, PyObject *node,
                                                 PyObject *loc, PyObject *scope,
                                                 PyObject *terms_seen, PyObject *ctx) {
    // One scratch list serves all terms, which works because OneValue empties it again after each
    // successful evaluation.
    PyRtRef scratch(PyList_New(0));
    if (!scratch) return nullptr;
    PyRtRef n_obj(Call0(node, "GetTermCount"));
    if (!n_obj) return nullptr;
    Py_ssize_t n = PyLong_AsSsize_t(n_obj.get());
    if (n == -1 && PyErr_Occurred()) return nullptr;
    PyRtRef current(Py_NewRef(self->_kNoValue));
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyRtRef term(PyObject_CallMethod(node, "GetTerm", "n", i));
        if (!term) return nullptr;
        PyRtRef v(OneValue(self, scratch.get(), term.get(), loc, scope, terms_seen, ctx));
        if (!v) {
            if (PyErr_Occurred()) return nullptr;
            Py_RETURN_NONE;
        }
        if (i == 0) {
            current.reset(v.release());
            // A single term means a unary expression, whose operator has index 0 and is applied at
            // once.
            if (n == 1) {
                PyRtRef op(PyObject_CallMethod(node, "GetOperatorStr", "n", Py_ssize_t(0)));
                if (!op) return nullptr;
                current.reset(Table(self)->_ApplyUnaryOperator(self, op.get(), current.get()));
            }
        } else {
            // Operator i - 1 stands between terms i - 1 and i, so the second term uses operator 0.
            PyRtRef op(PyObject_CallMethod(node, "GetOperatorStr", "n", i - 1));
            if (!op) return nullptr;
            current.reset(
                Table(self)->_ApplyBinaryOperator(self, current.get(), op.get(), v.get()));
        }
        if (!current) return nullptr;
        if (current.get() == self->_kNoValue) Py_RETURN_NONE;
    }
    // With no terms at all, `current` still holds the marker, which must not reach the caller's
    // list.
    if (current.get() != self->_kNoValue && AddValue(self, value_list, current.get()) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// Adds a value unless an equal one is there or the list is full; both cases return None like a
// normal add. Equality is Python's, so 1, 1.0 and True count as one value and the first one stays.
PyObject *VF_AddValue(VF *self, PyObject *value_list, PyObject *value) {
    if (!PyList_Check(value_list)) return PyRt_RaiseExpected("list", value_list), nullptr;
    int has = PySequence_Contains(value_list, value);
    if (has < 0) return nullptr;
    if (!has && PyList_GET_SIZE(value_list) < self->kMaxValueCount &&
        PyList_Append(value_list, value) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

namespace {

// int (bool included), the module's long type, list, tuple, set, bytes, str.
int IsBasicValue(PyObject *v) {
    if (PyLong_Check(v) || PyList_Check(v) || PyTuple_Check(v) || PyAnySet_Check(v) ||
        PyBytes_Check(v) || PyUnicode_Check(v))
        return 1;
    // The extra long type is optional; without it the built-in checks above decide alone. Floats
    // are not in the list, so the operators that ask here give no result for them.
    return gLongType ? PyObject_IsInstance(v, gLongType) : 0;
}

// Operators may come as None or another type; these compare as false instead of raising.
bool OpIs(PyObject *op, const char *s) {
    return PyUnicode_Check(op) && PyUnicode_CompareWithASCIIString(op, s) == 0;
}

}  // namespace

// Gives a new reference to the result, or to the no-value marker when operator and value do not
// fit. "not" takes any basic value, so `not []` is True; "-" takes only integers, and bool counts
// as one, so -True is -1.
PyObject *VF_ApplyUnaryOperator(VF *self, PyObject *op, PyObject *value) {
    if (OpIs(op, "not")) {
        int basic = IsBasicValue(value);
        if (basic < 0) return nullptr;
        if (!basic) return Py_NewRef(self->_kNoValue);
        int t = PyObject_IsTrue(value);
        if (t < 0) return nullptr;
        return Py_NewRef(t ? Py_False : Py_True);
    }
    if (OpIs(op, "-")) {
        int is_int = PyLong_Check(value) ? 1
                     : gLongType         ? PyObject_IsInstance(value, gLongType)
                                         : 0;
        if (is_int < 0) return nullptr;
        return is_int ? PyNumber_Negative(value) : Py_NewRef(self->_kNoValue);
    }
    return Py_NewRef(self->_kNoValue);
}

// Only "+" on two values of exactly the same type is evaluated: 1 + 2 gives 3 and [1] + [2] gives
// [1, 2], while 1 + True gives the marker because int and bool differ.
PyObject *VF_ApplyBinaryOperator(VF *self, PyObject *first, PyObject *op, PyObject *second) {
    if (Py_TYPE(first) != Py_TYPE(second) || !OpIs(op, "+")) return Py_NewRef(self->_kNoValue);
    // Both operands share one type by now, so testing the first covers the second.
    int basic = IsBasicValue(first);
    if (basic < 0) return nullptr;
    return basic ? PyNumber_Add(first, second) : Py_NewRef(self->_kNoValue);
}

}  // namespace duvadera::literaleval
