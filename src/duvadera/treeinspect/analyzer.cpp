// duvadera.treeinspect: the analysis of one logical statement. The statement
// is marked parsed first, parsed, walked by the name walker and then the
// type-hint walker, its f-string fields and string annotations analysed the
// same way, and its tree handed back; the outcome is None or the SyntaxError
// to record, every other failure going to the IDE's exception reporter.
#include <algorithm>

#include "duvadera/_quickops.h"
#include "duvadera/treeinspect/hintsupport.h"

namespace duvadera::treeinspect::impl {

namespace ls = duvadera::logicalstmt;

CPGenAnalyzerImpl_Table gAnalyzerImplTable;

static CPGenAnalyzerImpl *Impl(NodeConverter *self) {
    return reinterpret_cast<CPGenAnalyzerImpl *>(self);
}
static const CPGenAnalyzerImpl_Table *ImplTable(NodeConverter *self) {
    return reinterpret_cast<const CPGenAnalyzerImpl_Table *>(self->vtab);
}

// `logical` as a statement record, or null: AttributeError naming `attr`
// for None (what reading it would raise), TypeError for anything else.
static CLogicalStmt *StmtOrRaise(PyObject *logical, const char *attr) {
    if (logical == Py_None) return RaiseNoneAttribute(attr), nullptr;
    if (!PyObject_TypeCheck(logical, ls::CLogicalStmt_Type))
        return PyRt_RaiseCannotConvert(logical, ls::CLogicalStmt_Type), nullptr;
    return reinterpret_cast<CLogicalStmt *>(logical);
}

static int ClearDerived(CLogicalStmt *stmt) {
    return stmt->vtab->ClearDerivedInfo(stmt);
}

// Hands `exc` to the IDE's reporter as the exception being handled.
static int Report(PyObject *exc) {
    PyRtRef report(ModuleAttr("reflect", "ReportCurrentException"));
    if (!report) return -1;
    PyObject *previous = PyErr_GetHandledException();
    PyErr_SetHandledException(exc);
    PyRtRef kwargs(Py_BuildValue("{sO}", "suppress_gui", Py_True));
    PyRtRef r(kwargs ? PyObject_Call(report.get(), PyRtRef(PyTuple_New(0)).get(), kwargs.get())
                     : nullptr);
    PyErr_SetHandledException(previous);
    Py_XDECREF(previous);
    return r ? 0 : -1;
}

// ---------------------------------------------------------------------------
// AnalyzeSingleLogical

static int InspectStatementsBefore(NodeConverter *self, PyObject *logical, PyObject *context,
                                   int in_async_def, int first_in_def);

// The Python forms run these, the slots' own work: a Python subclass's
// override may call them without being called back.
static PyObject *AnalyzeSingleLogical(NodeConverter *self, PyObject *logical, int in_async_def,
                                      int first_in_def) {
    CLogicalStmt *stmt = StmtOrRaise(logical, "fParsed");
    if (!stmt) return nullptr;
    if (stmt->fParsed) Py_RETURN_NONE;
    PyRtRef hold(Py_NewRef(logical));
    // Marked before anything can fail: a statement is analysed once only.
    if (stmt->vtab->SetParsed(stmt, Py_True) < 0) return nullptr;
    if (ClearDerived(stmt) == 0 &&
        ImplTable(self)->_InspectSingleLogical(self, logical, in_async_def, 0, first_in_def) >= 0)
        Py_RETURN_NONE;
    PyRtRef parse_error(TakeParseError());
    if (parse_error) {
        if (ClearDerived(stmt) < 0) return nullptr;
        PyRtRef context(PyObject_GetAttrString(parse_error.get(), "context"));
        if (context &&
            InspectStatementsBefore(self, logical, context.get(), in_async_def, first_in_def) < 0)
            return nullptr;
        PyRtRef msg(context ? PyUnicode_FromString("invalid syntax") : nullptr);
        return msg ? CreateSyntaxErrorImpl(msg.get(), logical, context.get(), Py_None) : nullptr;
    }
    if (!PyErr_Occurred()) return nullptr;
    PyRtRef exc(PyRt_FetchError());
    if (ClearDerived(stmt) < 0) return nullptr;
    if (PyObject_TypeCheck(exc.get(), reinterpret_cast<PyTypeObject *>(PyExc_SyntaxError)))
        return exc.release();
    if (Report(exc.get()) < 0) return nullptr;
    if (PyRt_IsInterruption(exc.get())) {
        // Reported, not dropped: Ctrl-C and exit requests reach the caller.
        PyRt_RaiseAgain(exc.release());
        return nullptr;
    }
    Py_RETURN_NONE;
}

static PyObject *Impl_AnalyzeSingleLogical(NodeConverter *self, PyObject *logical, int in_async_def,
                                           int first_in_def) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "AnalyzeSingleLogical", py_ImplAnalyzeSingleLogical,
                       return nullptr);
    if (ov)
        return PyRt_CallOverride(ov, "(OOO)", logical, in_async_def ? Py_True : Py_False,
                                 first_in_def ? Py_True : Py_False);
    return AnalyzeSingleLogical(self, logical, in_async_def, first_in_def);
}

PyObject *py_ImplAnalyzeSingleLogical(PyObject *self, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], ls::CLogicalStmt_Type, true, "logical", false)) return nullptr;
    int in_async_def, first_in_def = 0;
    if (PyRt_AsTruth(argv[1], &in_async_def) < 0 ||
        (argv[2] && PyRt_AsTruth(argv[2], &first_in_def) < 0))
        return nullptr;
    auto *conv = reinterpret_cast<NodeConverter *>(self);
    return AnalyzeSingleLogical(conv, argv[0], in_async_def, first_in_def);
}

// ---------------------------------------------------------------------------
// _InspectSingleLogical

// The ValueError of an unexpected failure during the walks, raised with the
// failure's traceback.
static void RaiseWrapped(CLogicalStmt *stmt) {
    PyRtRef exc(PyRt_FetchError());
    PyRtRef tb(PyException_GetTraceback(exc.get()));
    PyRtRef space(PyUnicode_FromString(" "));
    PyRtRef toks(space ? PyUnicode_Join(space.get(), stmt->fToks) : nullptr);
    PyRtRef msg(
        toks ? PyUnicode_FromFormat(
                   "Could not analyze logical -- inner exception is %R\n  logical tokens: %U",
                   exc.get(), toks.get())
             : nullptr);
    PyRtRef error(msg ? PyObject_CallOneArg(PyExc_ValueError, msg.get()) : nullptr);
    PyRtRef raise(error ? ModuleAttr("reflect", "RaiseWithTraceback") : nullptr);
    if (!raise) return;
    PyRtRef r(
        PyObject_CallFunctionObjArgs(raise.get(), error.get(), tb ? tb.get() : Py_None, nullptr));
    // The reporter's helper raises; should it return, the error is raised here.
    if (r) {
        if (tb) PyException_SetTraceback(error.get(), tb.get());
        PyErr_SetObject(PyExc_ValueError, error.get());
    }
}

// The name walker's and the type-hint walker's walks, then the embedded
// expressions. 0 or -1.
static int WalkPhase(NodeConverter *self, PyObject *tree, PyObject *logical, int in_async_def,
                     int in_embedded_expression, int first_in_def) {
    CPGenAnalyzerImpl *impl = Impl(self);
    PyRtRef names(Py_NewRef(impl->_fNodeWalker)), hints(Py_NewRef(impl->_fTypeHintWalker));
    if (names.get() == Py_None || hints.get() == Py_None) return RaiseNoneAttribute("Walk"), -1;
    if (!PyObject_TypeCheck(names.get(), CNodeWalker_T))
        return PyRt_RaiseCannotConvert(names.get(), CNodeWalker_T);
    if (!PyObject_TypeCheck(hints.get(), CDispatchWalker_T))
        return PyRt_RaiseCannotConvert(hints.get(), CDispatchWalker_T);
    auto *w = reinterpret_cast<CNodeWalker *>(names.get());
    if (w->vtab->Walk(w, tree, logical, 0) < 0) return -1;
    auto *h = reinterpret_cast<CDispatchWalker *>(hints.get());
    if (h->vtab->Walk(h, tree, logical, first_in_def, 0) < 0) return -1;
    if (in_embedded_expression) return 0;
    return ImplTable(self)->_InspectEmbeddedExpressions(self, logical, tree, in_async_def,
                                                        first_in_def);
}

static PyObject *Parser(NodeConverter *self) {
    PyObject *p = Impl(self)->_fLogicalParser;
    if (p == Py_None) return RaiseNoneAttribute("ParseToNode");
    if (!PyObject_TypeCheck(p, &CPGenParserImpl_TypeObj))
        return PyRt_RaiseCannotConvert(p, &CPGenParserImpl_TypeObj), nullptr;
    return Py_NewRef(p);
}

// Hands a tree back to the node free lists with the walks' pending error, if
// any, kept; a failed hand-back replaces that error. 0 or -1.
static int HandBack(CPGenParserImpl *parser, PyObject *tree) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyRtRef done(TableOf(parser)->DiscardNode(parser, tree, 0));
    if (!done) {
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        return -1;
    }
    PyErr_Restore(type, value, tb);
    return 0;
}

static int InspectSingleLogical(NodeConverter *self, PyObject *logical, int in_async_def,
                                int in_embedded_expression, int first_in_def) {
    CLogicalStmt *stmt = StmtOrRaise(logical, "fType");
    if (!stmt) return -1;
    PyRtRef hold(Py_NewRef(logical));
    int is_comment = PyObject_RichCompareBool(stmt->fType, *ls::kComment, Py_EQ);
    if (is_comment < 0) return -1;
    PyRtRef parser_obj, tree(Py_NewRef(Py_None));
    auto *parser = reinterpret_cast<CPGenParserImpl *>(0);
    if (!is_comment) {
        parser_obj.reset(Parser(self));
        if (!parser_obj) return -1;
        parser = reinterpret_cast<CPGenParserImpl *>(parser_obj.get());
        tree.reset(TableOf(parser)->ParseToNode(parser, logical, in_async_def));
        if (!tree) return -1;
        if (tree.get() == Py_None) return 1;
    }
    int r =
        WalkPhase(self, tree.get(), logical, in_async_def, in_embedded_expression, first_in_def);
    if (r < 0 && !PyErr_ExceptionMatches(PyExc_SyntaxError) &&
        PyErr_ExceptionMatches(PyExc_Exception))
        RaiseWrapped(stmt);
    if (!is_comment && HandBack(parser, tree.get()) < 0) return -1;
    return r < 0 ? -1 : 1;
}

static int Impl_InspectSingleLogical(NodeConverter *self, PyObject *logical, int in_async_def,
                                     int in_embedded_expression, int first_in_def) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_InspectSingleLogical", py_ImplInspectSingleLogical, return -1);
    if (ov) {
        PyRtRef r(PyRt_CallOverride(ov, "(OOOO)", logical, in_async_def ? Py_True : Py_False,
                                    in_embedded_expression ? Py_True : Py_False,
                                    first_in_def ? Py_True : Py_False));
        return r ? 1 : -1;
    }
    return InspectSingleLogical(self, logical, in_async_def, in_embedded_expression, first_in_def);
}

PyObject *py_ImplInspectSingleLogical(PyObject *self, PyObject *const *argv) {
    if (!PyRt_ArgTypeTest(argv[0], ls::CLogicalStmt_Type, true, "logical", false)) return nullptr;
    int flags[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        if (argv[i + 1] && PyRt_AsTruth(argv[i + 1], &flags[i]) < 0) return nullptr;
    auto *conv = reinterpret_cast<NodeConverter *>(self);
    if (InspectSingleLogical(conv, argv[0], flags[0], flags[1], flags[2]) < 0) return nullptr;
    Py_RETURN_TRUE;
}

// ---------------------------------------------------------------------------
// _InspectEmbeddedExpressions

// The SyntaxError of an embedded piece that does not parse, its line
// counted from the outer statement's first line. Always null.
static int RaiseEmbeddedSyntaxError(PyObject *outer, PyObject *piece, PyObject *piece_type,
                                    PyObject *parse_error) {
    PyRtRef cleared(PyObject_CallMethod(outer, "ClearDerivedInfo", nullptr));
    if (!cleared) return -1;
    int stringified = PyObject_RichCompareBool(piece_type, *ls::kStringifiedTypeHint, Py_EQ);
    if (stringified < 0) return -1;
    PyRtRef msg(PyUnicode_FromString(stringified ? "invalid syntax in stringified type hint"
                                                 : "invalid syntax"));
    PyRtRef context(msg ? PyObject_GetAttrString(parse_error, "context") : nullptr);
    PyRtRef record(context ? CreateSyntaxErrorImpl(msg.get(), piece, context.get(), Py_None)
                           : nullptr);
    if (!record) return -1;
    PyRtRef piece_line(PyObject_GetAttrString(piece, "fFirstLine"));
    PyRtRef outer_line(piece_line ? PyObject_GetAttrString(outer, "fFirstLine") : nullptr);
    PyRtRef lineno(outer_line ? PyObject_GetAttrString(record.get(), "lineno") : nullptr);
    PyRtRef offset(lineno ? PyObject_GetAttrString(record.get(), "offset") : nullptr);
    PyRtRef text(offset ? PyObject_GetAttrString(record.get(), "text") : nullptr);
    PyRtRef diff(text ? PyNumber_Subtract(piece_line.get(), outer_line.get()) : nullptr);
    PyRtRef line(diff ? PyNumber_Add(diff.get(), lineno.get()) : nullptr);
    PyRtRef details(line ? Py_BuildValue("(sOOO)", "<string>", line.get(), offset.get(), text.get())
                         : nullptr);
    PyRtRef error(
        details ? PyObject_CallFunctionObjArgs(PyExc_SyntaxError, msg.get(), details.get(), nullptr)
                : nullptr);
    if (error) PyErr_SetObject(PyExc_SyntaxError, error.get());
    return -1;
}

// Appends the piece's type-equivalence records to the outer statement.
static int CopyTypeEquivs(PyObject *outer, PyObject *piece) {
    PyRtRef equivs(PyObject_GetAttrString(piece, "fTypeEquivs"));
    if (!equivs) return -1;
    if (equivs.get() == Py_None) return 0;
    PyRtRef it(PyObject_GetIter(equivs.get()));
    if (!it) return -1;
    while (PyRtRef entry{PyIter_Next(it.get())}) {
        PyRtRef seq(PySequence_Fast(entry.get(), "cannot unpack non-iterable object"));
        if (!seq) return -1;
        if (PySequence_Fast_GET_SIZE(seq.get()) != 2) {
            PyErr_Format(PyExc_ValueError, "expected 2 values to unpack, got %zd",
                         PySequence_Fast_GET_SIZE(seq.get()));
            return -1;
        }
        PyRtRef r(PyObject_CallMethod(outer, "AppendTypeEquiv", "OO",
                                      PySequence_Fast_GET_ITEM(seq.get(), 0),
                                      PySequence_Fast_GET_ITEM(seq.get(), 1)));
        if (!r) return -1;
    }
    return PyErr_Occurred() ? -1 : 0;
}

// Whether an embedded expression of `logical` starts before `end`, the
// (row, column) position of one of the statement's tokens. 1, 0 or -1.
static int StartsBefore(PyObject *logical, PyObject *piece, PyObject *end) {
    if (!PyObject_TypeCheck(piece, ls::CLogicalStmt_Type) || !PyTuple_Check(end) ||
        PyTuple_GET_SIZE(end) != 2)
        return 0;
    long row = PyLong_AsLong(PyTuple_GET_ITEM(end, 0));
    long col = row == -1 && PyErr_Occurred() ? -1 : PyLong_AsLong(PyTuple_GET_ITEM(end, 1));
    if (col == -1 && PyErr_Occurred()) return -1;
    auto *p = reinterpret_cast<CLogicalStmt *>(piece);
    long piece_row =
        static_cast<long>(p->fFirstLine) - reinterpret_cast<CLogicalStmt *>(logical)->fFirstLine;
    return piece_row < row || (piece_row == row && p->fFirstCol < col);
}

// The embedded expressions of `logical`, or with `end` those that start
// before that token position.
static int InspectEmbeddedExpressions(NodeConverter *self, PyObject *logical, int in_async_def,
                                      int first_in_def, PyObject *end) {
    PyRtRef pieces(PyObject_CallMethod(logical, "GetExpLogicals", nullptr));
    if (!pieces) return -1;
    if (!PyTuple_Check(pieces.get())) return PyRt_RaiseExpected("tuple", pieces.get());
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(pieces.get()); ++i) {
        PyObject *piece = PyTuple_GET_ITEM(pieces.get(), i);
        if (end) {
            int before = StartsBefore(logical, piece, end);
            if (before < 0) return -1;
            if (!before) continue;
        }
        PyRtRef type(PyObject_GetAttrString(piece, "fType"));
        if (!type) return -1;
        // Type comments are read from the outer statement's own tokens.
        int skip = PyObject_RichCompareBool(type.get(), *ls::kCommentedTypeHint, Py_EQ);
        if (skip < 0) return -1;
        if (skip) continue;
        if (ImplTable(self)->_InspectSingleLogical(self, piece, in_async_def, 1, first_in_def) <
            0) {
            PyRtRef parse_error(TakeParseError());
            if (!parse_error) return -1;
            return RaiseEmbeddedSyntaxError(logical, piece, type.get(), parse_error.get());
        }
        if (CopyTypeEquivs(logical, piece) < 0) return -1;
    }
    return 0;
}

static int Impl_InspectEmbeddedExpressions(NodeConverter *self, PyObject *logical, PyObject *node,
                                           int in_async_def, int first_in_def) {
    PyObject *ov;
    PYRT_FIND_OVERRIDE(ov, self, "_InspectEmbeddedExpressions", py_ImplInspectEmbeddedExpressions,
                       return -1);
    if (ov) {
        PyRtRef r(PyRt_CallOverride(ov, "(OOOO)", logical, node, in_async_def ? Py_True : Py_False,
                                    first_in_def ? Py_True : Py_False));
        return r ? 0 : -1;
    }
    return InspectEmbeddedExpressions(self, logical, in_async_def, first_in_def, nullptr);
}

PyObject *py_ImplInspectEmbeddedExpressions(PyObject *self, PyObject *const *argv) {
    int in_async_def, first_in_def;
    if (PyRt_AsTruth(argv[2], &in_async_def) < 0 || PyRt_AsTruth(argv[3], &first_in_def) < 0)
        return nullptr;
    auto *conv = reinterpret_cast<NodeConverter *>(self);
    if (InspectEmbeddedExpressions(conv, argv[0], in_async_def, first_in_def, nullptr) < 0)
        return nullptr;
    Py_RETURN_NONE;
}

// ---------------------------------------------------------------------------
// The statements before a ";" of a line that does not parse

// The index of the last ";" outside brackets before token `end`, -1 when
// there is none, -2 with an exception set.
static Py_ssize_t LastStatementBreak(PyObject *types, Py_ssize_t end) {
    end = std::min(end, PyTuple_GET_SIZE(types));
    if (end <= 0) return -1;
    Py_ssize_t last = -1;
    for (Py_ssize_t from = 0;;) {
        Py_ssize_t at = ls::NextStatementBreak(types, from, end);
        if (at < 0) return -2;
        if (at >= end) return last;
        last = at;
        from = at + 1;
    }
}

// A line of several statements whose parse fails after one of its ";"s
// (`import pdb; pdb.` as the line is being typed): the statements before
// the last such ";" bind what they would on lines of their own. The line
// still gives its syntax error; when those statements do not analyse
// either, it binds nothing, as before: their syntax error is dropped, any
// other failure goes to the IDE's reporter. 0, or -1 on an interruption.
static int InspectStatementsBefore(NodeConverter *self, PyObject *logical, PyObject *context,
                                   int in_async_def, int first_in_def) {
    auto *stmt = reinterpret_cast<CLogicalStmt *>(logical);
    if (!PyLong_Check(context) || !PyTuple_Check(stmt->fToks) || !PyTuple_Check(stmt->fTokTypes) ||
        !PyTuple_Check(stmt->fPositions))
        return 0;
    Py_ssize_t at = PyLong_AsSsize_t(context);
    if (at == -1 && PyErr_Occurred()) {
        PyRt_ClearError();
        return 0;
    }
    Py_ssize_t cut = LastStatementBreak(stmt->fTokTypes, at);
    if (cut < 0) return cut == -1 ? 0 : -1;
    if (cut >= PyTuple_GET_SIZE(stmt->fToks) || cut >= PyTuple_GET_SIZE(stmt->fPositions)) return 0;
    PyRtRef hold(Py_NewRef(logical));
    PyRtRef toks(PyTuple_GetSlice(stmt->fToks, 0, cut));
    PyRtRef positions(toks ? PyTuple_GetSlice(stmt->fPositions, 0, cut) : nullptr);
    PyRtRef end(positions ? Py_NewRef(PyTuple_GET_ITEM(stmt->fPositions, cut)) : nullptr);
    PyRtRef parser_obj(end ? Parser(self) : nullptr);
    if (!parser_obj) return -1;
    auto *parser = reinterpret_cast<CPGenParserImpl *>(parser_obj.get());
    // The leaves of the shorter token list keep their indexes in the line.
    PyRtRef tree(
        TableOf(parser)->ParseToksToNode(parser, toks.get(), in_async_def, positions.get()));
    int r = tree ? 0 : -1;
    if (tree && tree.get() != Py_None) {
        r = WalkPhase(self, tree.get(), logical, in_async_def, 1, first_in_def);
        if (r == 0)
            r = InspectEmbeddedExpressions(self, logical, in_async_def, first_in_def, end.get());
        if (HandBack(parser, tree.get()) < 0) return -1;
    }
    if (r == 0) return 0;
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
        // Passed on, without the records the interrupted walk left.
        PyRtRef exc(PyRt_FetchError());
        if (ClearDerived(stmt) < 0) return -1;
        PyRt_RaiseAgain(exc.release());
        return -1;
    }
    if (ParseErrorPending() || PyErr_ExceptionMatches(PyExc_SyntaxError)) {
        PyRt_ClearError();
    } else {
        // A fault of the analysis itself, not of the line being typed.
        PyRtRef exc(PyRt_FetchError());
        if (Report(exc.get()) < 0) return -1;
    }
    return ClearDerived(stmt);
}

void SetAnalyzerImplSlots(const CPGenAnalyzer_Table *base) {
    gAnalyzerImplTable.base = *base;
    gAnalyzerImplTable.base.AnalyzeSingleLogical = Impl_AnalyzeSingleLogical;
    gAnalyzerImplTable._InspectSingleLogical = Impl_InspectSingleLogical;
    gAnalyzerImplTable._InspectEmbeddedExpressions = Impl_InspectEmbeddedExpressions;
}

}  // namespace duvadera::treeinspect::impl
