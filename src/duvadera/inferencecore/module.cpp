// duvadera.inferencecore: module set-up. The ten classes exist and are
// published before anything is bound, so that a partner that binds
// CInferenceCore, CClassDetails, CTypingGenericSupport or
// CSimpleConditionEvaluator while this module is still initialising finds them.
#include "duvadera/inferencecore/callmatch.h"
#include "duvadera/inferencecore/generics.h"

namespace duvadera::inferencecore {
namespace {

namespace fs = familysupport;
namespace sd = symboldata;

// Set by ExecGuarded once Exec has succeeded, together with a strong reference that is kept. While
// it is null, ModuleAttr raises ImportError, so code that runs during set-up can't reach module
// attributes through it.
PyObject *gModule = nullptr;  // this module, once its set-up succeeded

// Whether the "[]" at `at` of `text` (str or bytes: NonNestedFind found it
// there, and refuses any other kind) is the iteration subscript: a trailer,
// right after what it subscripts (a name, a literal or a closing bracket).
// After an operator, a space or a keyword it is an empty list.
bool IsIterationSubscriptAt(PyObject *text, Py_ssize_t at) {
    // Bytes go through unsigned char, so a byte such as 0xC3 reads as 195 and not as a
    // sign-extended huge value. word_char depends on that for its 0x80 test.
    auto char_at = [text](Py_ssize_t i) -> Py_UCS4 {
        if (PyBytes_Check(text)) return static_cast<unsigned char>(PyBytes_AS_STRING(text)[i]);
        return PyUnicode_READ_CHAR(text, i);
    };
    // Everything from 0x80 up counts as part of a word. For bytes that covers the pieces of a
    // multi-byte UTF-8 character, and for str any non-ASCII code point, so both kinds of text find
    // the same word boundaries here.
    auto word_char = [](Py_UCS4 c) { return c == '_' || c >= 0x80 || Py_UNICODE_ISALNUM(c); };
    // This must come before the read of at - 1, which would otherwise fall in front of the text.
    if (at == 0) return false;
    Py_UCS4 c = char_at(at - 1);
    if (c == ')' || c == ']' || c == '}' || c == '"' || c == '\'') return true;
    if (!word_char(c)) return false;
    // Goes back to the first character of the word that ends at `at`. In "x in[]" the subscript is
    // at 4 and start becomes 2, which gives the word "in" and the answer false. In "margin[]"
    // start becomes 0, and the six-letter word matches no keyword.
    Py_ssize_t start = at - 1;
    while (start > 0 && word_char(char_at(start - 1))) --start;
    static const char *const kBeforeAValue[] = {"and", "else", "if", "in", "is", "not", "or"};
    for (const char *word : kBeforeAValue) {
        Py_ssize_t n = static_cast<Py_ssize_t>(strlen(word));
        // The whole word has to have the keyword's length, so a name that merely ends in a keyword
        // still counts as a value being subscripted.
        if (at - start != n) continue;
        bool same = true;
        for (Py_ssize_t i = 0; i < n && same; ++i)
            same = char_at(start + i) == static_cast<Py_UCS4>(word[i]);
        if (same) return false;
    }
    return true;
}

// Text holding the iteration subscript outside brackets and string literals
// is refused; an empty list ("[]" at the start, or after an operator or a
// keyword) is not. Parser failures of every kind give None; an interrupt or
// an exit passes.
PyObject *ParseTextToNodeImpl(PyObject *text) {
    // The steps run in a fixed order: look for an iteration subscript, tokenise, then have the
    // registry's analyzer parse the tokens. Null means an exception is set, None means there is no
    // tree for this text, and callers have to tell the two apart.
    PyObject *subscript = *sd::kIterationSubscript;
    for (Py_ssize_t from = 0;;) {
        const sd::OptFind after = {1, from, -1, 0};
        Py_ssize_t at = sd::NonNestedFind(text, subscript, &after);
        // The search answers with a position, with -1 for nothing found, or with a lower number
        // when an exception is set.
        if (at < -1) return nullptr;
        if (at == -1) break;
        if (IsIterationSubscriptAt(text, at)) Py_RETURN_NONE;
        // An empty list doesn't end the search. In "[] + xs[]" the first hit at 0 is passed over,
        // the search resumes at 2, and the hit at 7 follows the name xs, so the text gives None.
        from = at + PyBytes_GET_SIZE(subscript);
    }
    PyRtRef tokens(_quickops::Tokenize(text, nullptr, nullptr, 0));
    if (!tokens) return nullptr;
    // A text without tokens gives None. A negative size can also arrive here, and then the pending
    // exception decides that null is returned.
    if (PyObject_Size(tokens.get()) <= 0) return PyErr_Occurred() ? nullptr : Py_NewRef(Py_None);
    PyRtRef mgr(RegistryManager());
    if (!mgr) return nullptr;
    PyObject *node = nullptr;
    PyRtRef analyzer(PyObject_GetAttr(mgr.get(), PYRT_NAME("fPyiLogicalAnalyzer")));
    if (analyzer) {
        // The 3 counts the receiver in args[0] as well as the two arguments. The offset flag lets
        // the callee change args[0] for the duration of the call, so the array has to be a
        // writable local one.
        PyObject *args[] = {analyzer.get(), tokens.get(), Py_False};
        node = PyObject_VectorcallMethod(PYRT_NAME("ParseTokenListToNode"), args,
                                         3 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr);
    }
    if (node) return node;
    // Reached when either the analyzer attribute or the parse call failed. KeyboardInterrupt and
    // SystemExit don't derive from Exception, so this test leaves them set; errors from tokenising
    // or from the registry have already returned above.
    if (!PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    PyRt_ClearError();
    Py_RETURN_NONE;
}

// Each row ties an exported name to the native function that serves it. The end marker has to stay
// last, so new rows go before it.
const PyRtExport kExports[] = {
    PYRT_EXPORT(duvadera::inferencecore, ParseTextToNode, ParseTextToNodeImpl),
    PYRT_EXPORT(duvadera::inferencecore, OpenVariantMemo, OpenVariantMemoImpl),
    PYRT_EXPORT(duvadera::inferencecore, CloseVariantMemo, CloseVariantMemoImpl),
    PYRT_EXPORT(duvadera::inferencecore, BaseLendsAttributes, BaseLendsAttributesImpl),
    PYRT_EXPORT(duvadera::inferencecore, NoteStubNameUse, NoteStubNameUseImpl),
    PYRT_EXPORT(duvadera::inferencecore, KeptInStub, KeptInStubImpl),
    PYRT_EXPORT(duvadera::inferencecore, DecoratedMethodBinding, DecoratedMethodBindingImpl),
    PYRT_EXPORT(duvadera::inferencecore, DerivedResultCache, DerivedResultCacheImpl),
    PYRT_EXPORT(duvadera::inferencecore, IsBaseClassOf, IsBaseClassOfImpl),
    PYRT_EXPORT(duvadera::inferencecore, EngineTypingSupport, EngineTypingSupportImpl),
    PYRT_EXPORT(duvadera::inferencecore, EngineLocationCache, EngineLocationCacheImpl),
    PYRT_EXPORT(duvadera::inferencecore, EngineLiteralSupport, EngineLiteralSupportImpl),
    PYRT_EXPORT(duvadera::inferencecore, EngineSpecialCasedTypesSupport,
                EngineSpecialCasedTypesSupportImpl),
    PYRT_EXPORT(duvadera::inferencecore, ClsOrDefDefinitions, ClsOrDefDefinitionsImpl),
    PYRT_EXPORT(duvadera::inferencecore, PrefixSubscripts, PrefixSubscriptsImpl),
    PYRT_EXPORT(duvadera::inferencecore, ResolveGetItemForSpecialForm,
                ResolveGetItemForSpecialFormImpl),
    PYRT_EXPORT(duvadera::inferencecore, ResolveTypeHintTerm, ResolveTypeHintTermImpl),
    PYRT_EXPORT(duvadera::inferencecore, AddResolvedsForProperty, AddResolvedsForPropertyImpl),
    PYRT_EXPORT_END};

// a[0] is read without a count test, so the signature string "text" in kLateFunctions has to go on
// declaring one required argument.
PyObject *py_ParseTextToNode(PyObject *, PyObject *const *a) {
    return ParseTextToNodeImpl(a[0]);
}

// Calls inferencestate's _DbgDisableTimeChecks (by module attribute).
PyObject *py_DbgDisableTimeChecks(PyObject *m, PyObject *const *) {
    // The attribute is read anew on each call, so whatever the module holds under that name at
    // that moment is what gets called.
    PyObject *state = PyObject_GetAttrString(m, "inferencestate");
    if (!state) return nullptr;
    PyObject *r = PyObject_CallMethod(state, "_DbgDisableTimeChecks", nullptr);
    Py_DECREF(state);
    return r;
}

// BuildConstants adds this table near its start, while kLateFunctions is added as one of the last
// steps of Statements, after the constants and the plain classes exist.
PyRtFunctionDef kEarlyFunctions[] = {PYRT_FUNC("_DbgDisableTimeChecks", "", py_DbgDisableTimeChecks,
                                               "Turns the time checks of inference contexts off."),
                                     PYRT_FUNC_END};
PyRtFunctionDef kLateFunctions[] = {
    PYRT_FUNC("ParseTextToNode", "text", py_ParseTextToNode, "The parse tree of an expression."),
    PYRT_FUNC("_ParseOneArg", "arg_text, pos_index, defining", py_ParseOneArg,
              "One argument's text parsed."),
    PYRT_FUNC("_ParseArgs", "args_text, defining=False", py_ParseArgs, "Argument texts parsed."),
    PYRT_FUNC_END};

// Returns a new dict, or null with an exception set. A failure clears d, and the loop condition
// tests d first, so the loop ends there. PyDict_SetItemString takes its own reference to the
// value, which is why v is released in every round.
PyObject *StrDict(const char *const (*pairs)[2], size_t n) {
    PyObject *d = PyDict_New();
    for (size_t i = 0; d && i < n; ++i) {
        PyObject *v = PyUnicode_InternFromString(pairs[i][1]);
        if (!v || PyDict_SetItemString(d, pairs[i][0], v) < 0) Py_CLEAR(d);
        Py_XDECREF(v);
    }
    return d;
}

// Fills the globals defined near the end of the file and publishes some of them on the module.
// Statements calls it after the imports; any step that fails gives -1 with the exception left set.
int BuildConstants(PyObject *m) {
    if (fs::PublishTypeNameTables(m) < 0 || PyRt_AddFunctions(m, kEarlyFunctions) < 0) return -1;
    // The values carry a leading dot, the form in which an attribute is written after an
    // expression: "+" maps to ".__add__". "!=" and "<>" share one slot.
    static const char *const kBinary[][2] = {
        {"==", ".__eq__"},       {"!=", ".__ne__"}, {"<>", ".__ne__"},     {"<", ".__lt__"},
        {"<=", ".__le__"},       {">", ".__gt__"},  {">=", ".__ge__"},     {"+", ".__add__"},
        {"-", ".__sub__"},       {"*", ".__mul__"}, {"@", ".__matmul__"},  {"/", ".__truediv__"},
        {"//", ".__floordiv__"}, {"%", ".__mod__"}, {"**", ".__pow__"},    {"&", ".__and__"},
        {"|", ".__or__"},        {"^", ".__xor__"}, {"<<", ".__lshift__"}, {">>", ".__rshift__"}};
    // Unary operators need a dict of their own because "-" and "+" occur in both tables: binary
    // "-" is ".__sub__", unary "-" is ".__neg__".
    static const char *const kUnary[][2] = {
        {"-", ".__neg__"}, {"+", ".__pos__"}, {"~", ".__invert__"}};
    if (!(gSlotForBinaryOpStr = StrDict(kBinary, sizeof kBinary / sizeof kBinary[0])) ||
        !(gSlotForUnaryOpStr = StrDict(kUnary, sizeof kUnary / sizeof kUnary[0])))
        return -1;
    gDefInfoOnly =
        fs::MakeKindFilter({sd::kFunctionPrefix, sd::kMethodPrefix, sd::kUnboundMethodPrefix});
    gClassOrDefInfoOnly = fs::MakeKindFilter(
        {sd::kClassPrefix, sd::kFunctionPrefix, sd::kMethodPrefix, sd::kUnboundMethodPrefix});
    // The wide filter for the second pass of _ResolveUsingLookupName. A kind added to its switch
    // also has to be listed here, or its records won't be delivered; a kind listed here without a
    // case there adds nothing.
    gFilterForResolveInfoBytes = fs::MakeKindFilter(
        {sd::kClassPrefix, sd::kFunctionPrefix, sd::kMethodPrefix, sd::kUnboundMethodPrefix,
         sd::kImportPrefix, sd::kFromImportPrefix, sd::kSelfPrefix, sd::kModulePrefix,
         sd::kTypedLiteralPrefix, sd::kTypeHintPrefix, sd::kInferredTypeHintPrefix,
         sd::kInstancePrefix, sd::kBuiltinClassPrefix, sd::kArgPrefix, sd::kPlainEquivSpec,
         sd::kExpressionEquivPrefix});
    // Used for the first pass of _ResolveUsingLookupName, where declared hints are tried before
    // anything else.
    gTypeHintOnly = fs::MakeKindFilter({sd::kTypeHintPrefix});
    if (!gDefInfoOnly || !gClassOrDefInfoOnly || !gFilterForResolveInfoBytes || !gTypeHintOnly)
        return -1;
    // PyModule_AddObject takes over a reference only when it succeeds. The extra one is made for
    // the module beforehand and dropped again on failure, so the global keeps its own either way.
    Py_INCREF(gDefInfoOnly);
    if (PyModule_AddObject(m, "_kDefInfoOnly", gDefInfoOnly) < 0) {
        Py_DECREF(gDefInfoOnly);
        return -1;
    }
    // A list, not a tuple: the definedness support extends it.
    PyObject *prefixes = Py_BuildValue("[OOOOOO]", *sd::kFunctionPrefix, *sd::kUnboundMethodPrefix,
                                       *sd::kMethodPrefix, *sd::kClassPrefix,
                                       *sd::kTypedLiteralPrefix, *sd::kPlainEquivSpec);
    if (!prefixes) return -1;
    // A static type refuses ordinary attribute assignment, so the entry goes straight into
    // tp_dict. That dict exists only once the type has been readied, and kSteps lists ReadyClasses
    // ahead of Statements.
    int rc =
        PyDict_SetItemString(_CIsDefinedSupport_Type_obj.tp_dict, "_kCompletionPrefixes", prefixes);
    Py_DECREF(prefixes);
    // A direct write to tp_dict goes unnoticed by the interpreter's attribute caches; without this
    // call a lookup made earlier could keep giving its old answer.
    PyType_Modified(&_CIsDefinedSupport_Type_obj);
    return rc;
}

// The three plain record classes of overload matching: a constructor each.
int MakePlainClasses(PyObject *m) {
    // _COverload also derives its argument limits. Keyword-only arguments join the positional
    // ones; an argument whose value is None counts towards the minimum. For f(a, b=1, *, c) the
    // list is a, b, c, so min_arg_count is 2 and max_arg_count 3. Variable arguments of either
    // sort raise the maximum to sys.maxsize. A return hint adds one to type_hint_count, and
    // all_arg_typevar_names stays None when no argument has type variables.
    static const char *const kSource =
        "class _COverloadGroup(object):\n"
        "    def __init__(self, overload_list):\n"
        "        self.overload_list = overload_list\n"
        "class _CSingleOverloadArgData(object):\n"
        "    def __init__(self, arg_info, hint_resolved, is_slice, typevar_names,\n"
        "                 literal_values):\n"
        "        self.arg_info = arg_info\n"
        "        self.hint_resolved = hint_resolved\n"
        "        self.is_slice = is_slice\n"
        "        self.typevar_names = typevar_names\n"
        "        self.literal_values = literal_values\n"
        "class _COverload(object):\n"
        "    def __init__(self, def_single, def_unpacked, pos_arg_list, kw_arg_dict,\n"
        "                 has_varargs_arg, has_kw_arg, bound_self_arg,\n"
        "                 typevar_names_in_return_hint):\n"
        "        self.def_single = def_single\n"
        "        self.def_unpacked = def_unpacked\n"
        "        self.pos_arg_list = pos_arg_list\n"
        "        self.kw_arg_dict = kw_arg_dict\n"
        "        self.has_varargs_arg = has_varargs_arg\n"
        "        self.has_kw_arg = has_kw_arg\n"
        "        self.bound_self_arg = bound_self_arg\n"
        "        self.typevar_names_in_return_hint = typevar_names_in_return_hint\n"
        "        type_hint_count = min_arg_count = max_arg_count = 0\n"
        "        all_arg_typevar_names = None\n"
        "        any_slice_hint = False\n"
        "        all_arg_list = list(pos_arg_list)\n"
        "        for arg in kw_arg_dict.values():\n"
        "            if arg.arg_info.kw_only:\n"
        "                all_arg_list.append(arg)\n"
        "        for arg in all_arg_list:\n"
        "            if arg.arg_info.type_hint is not None:\n"
        "                type_hint_count += 1\n"
        "            if arg.is_slice:\n"
        "                any_slice_hint = True\n"
        "            if arg.typevar_names is not None:\n"
        "                if all_arg_typevar_names is None:\n"
        "                    all_arg_typevar_names = set()\n"
        "                all_arg_typevar_names.update(arg.typevar_names)\n"
        "            max_arg_count += 1\n"
        "            if arg.arg_info.value is None:\n"
        "                min_arg_count += 1\n"
        "        if has_kw_arg or has_varargs_arg:\n"
        "            max_arg_count = sys.maxsize\n"
        "        if def_unpacked.return_hint is not None:\n"
        "            type_hint_count += 1\n"
        "        self.type_hint_count = type_hint_count\n"
        "        self.all_arg_typevar_names = all_arg_typevar_names\n"
        "        self.any_slice_hint = any_slice_hint\n"
        "        self.min_arg_count = min_arg_count\n"
        "        self.max_arg_count = max_arg_count\n"
        "        self.all_arg_list = all_arg_list\n";
    // Running the source in the module's own dict makes the classes module attributes and lets
    // _COverload.__init__ find `sys` there. Statements has imported sys under that name before
    // this runs.
    PyObject *globals = PyModule_GetDict(m);
    PyObject *r = PyRun_String(kSource, Py_file_input, globals, globals);
    Py_XDECREF(r);
    return r ? 0 : -1;
}

// The Python forms of the inline functions of the bound modules' headers:
// the home modules' own function objects, which behave the same, and the
// copy of duvadera.treeinspect's FinishedWithNode its header gives.
int PublishInlineFunctions(PyObject *m) {
    // The names in a row are separated by whitespace. A name its home module lacks raises
    // AttributeError and fails the whole set-up.
    static const struct {
        const char *module;
        const char *names;
    } kInline[] = {
        {"duvadera.utf8text",
         "OrdAt Utf8Concat2 Utf8Concat3 Utf8Concat4 GetUtf8Ptr AdjustUtf8Pos Ucs4CharAtUtf8Pos "
         "IsSpaceAtUtf8Pos IsDigitAtUtf8Pos IsAlnumAtUtf8Pos IsIdentifierCharAtUtf8Pos PtrFindByte "
         "BytesFindByte"},
        {"duvadera._quickops",
         "StrInStr IsAlnum IsDigit ULongLongValueForDoubleBits DoubleValueForULongLongBits "
         "DoubleValueForPyIntBits GetNowTime OutOfTime LocationsEqual"},
        {"duvadera.symboldata",
         "IsDefKind GetInfoBytesKind IsTopLevelModuleScope IsDefLineScope IsParentOfDefLineScope "
         "NextNonNestedUtf8PtrIndex"},
    };
    for (const auto &group : kInline) {
        PyObject *home = PyRt_ImportModule(group.module);
        PyObject *names = home ? PyUnicode_FromString(group.names) : nullptr;
        PyObject *list = names ? PyUnicode_Split(names, nullptr, -1) : nullptr;
        Py_XDECREF(names);
        int rc = list ? 0 : -1;
        // rc is tested first, so a failed import or split, which leaves list null, doesn't reach
        // PyList_GET_SIZE. The name is borrowed from the list and therefore not released.
        for (Py_ssize_t i = 0; rc == 0 && i < PyList_GET_SIZE(list); ++i) {
            PyObject *name = PyList_GET_ITEM(list, i);
            PyObject *f = PyObject_GetAttr(home, name);
            rc = f ? PyObject_SetAttr(m, name, f) : -1;
            Py_XDECREF(f);
        }
        Py_XDECREF(list);
        Py_XDECREF(home);
        if (rc < 0) return -1;
    }
    return 0;
}

PyTypeObject *gArrayType = nullptr;  // array.array, bound as a type only

// The last of the set-up steps. Its order matters: `sys` has to be in the module before the plain
// classes can be used, and the partners must be bound already, because CInferContext_Type comes
// from one of them.
int Statements(PyObject *m) {
    if (fs::BindArrayType(&gArrayType) < 0) return -1;
    if (PublishInlineFunctions(m) < 0 || treeinspect::TreeInspect_AddHelperFunctions(m) < 0)
        return -1;
    // Later code reads some of these imports back as module attributes: RegistryManager needs
    // "singleton", and _ResolveInitialPart needs "symboldata" from the next table.
    static const char *const kFirst[][2] = {{"operator", "operator"},
                                            {"sys", "sys"},
                                            {"singleton", "singleton"},
                                            {"tarvbase.disposable", "disposable"}};
    for (const auto &i : kFirst)
        if (fs::ImportAs(m, i[0], i[1]) < 0) return -1;
    static const char *const kRest[][2] = {{"tarvbase.location", "location"},
                                           {"tarvbase.remoteclient", "remoteclient"},
                                           {"tarvbase.pyutils", "pyutils"},
                                           {"duvadera._quickops", "_quickops"},
                                           {"duvadera.canonicalize", "canonicalize"},
                                           {"duvadera.resultiterators", "resultiterators"},
                                           {"duvadera.inferencestate", "inferencestate"},
                                           {"duvadera.specialforms", "specialforms"},
                                           {"duvadera.literaleval", "literaleval"},
                                           {"duvadera.recencydict", "recencydict"},
                                           {"duvadera.utf8text", "utf8text"},
                                           {"duvadera.symboldata", "symboldata"},
                                           {"duvadera.treeinspect", "treeinspect"},
                                           {"duvadera.scoperecord", "scoperecord"}};
    for (const auto &i : kRest)
        if (fs::ImportAs(m, i[0], i[1]) < 0) return -1;
    // The same ownership rule as for _kDefInfoOnly: the module takes this reference on success,
    // and it is given back here on failure.
    Py_INCREF(inferencestate::CInferContext_Type);
    if (PyModule_AddObject(m, "CInferContext",
                           reinterpret_cast<PyObject *>(inferencestate::CInferContext_Type)) < 0) {
        Py_DECREF(inferencestate::CInferContext_Type);
        return -1;
    }
    if (BuildConstants(m) < 0 || MakePlainClasses(m) < 0) return -1;
    // KeepParseOneArg runs only after the functions, _ParseOneArg among them, have been added to
    // the module.
    return PyRt_AddFunctions(m, kLateFunctions) < 0 ? -1 : KeepParseOneArg(m);
}

// Lists the set-up as data for RunSetUp: exports, tables, classes, partners, statements. Changing
// the order of these entries changes what partners can find while this module is still being set
// up.
int Exec(PyObject *m) {
    static const PyRtModuleImport kPartners[] = {
        INFERFAMILY_BASE_BINDINGS,  resultiterators::kBinding,
        inferencestate::kBinding,   specialforms::kBinding,
        completionsmaker::kBinding, canonicalize::kBinding,
        literaleval::kBinding,      PYRT_BINDING_END};
    static const fs::SetUpSteps kSteps = {kExports, FillTables, ReadyClasses, kPartners,
                                          Statements};
    return fs::RunSetUp(m, kSteps);
}

// One module object per process: a reload of it returns at once, a second
// object is refused (the classes are static and already belong to the first).

int ExecGuarded(PyObject *m) {
    if (gModule) {
        if (gModule == m) return 0;
        PyErr_SetString(PyExc_RuntimeError,
                        "duvadera.inferencecore is already initialised in this process");
        return -1;
    }
    static bool done = false;
    // gModule is assigned only after this succeeded. After a failed set-up it is still null, so a
    // later attempt isn't taken for a reload.
    if (PyRt_ModuleExecOnce(m, &done, Exec) < 0) return -1;
    gModule = m;
    // Keeps the module alive even if it is removed from sys.modules, so the pointer that
    // ModuleAttr uses stays valid.
    Py_INCREF(m);
    return 0;
}

PyModuleDef_Slot kSlots[] = {{Py_mod_exec, reinterpret_cast<void *>(ExecGuarded)}, {0, nullptr}};
// The size of 0 says that there is no per-module state: everything is kept in process-wide
// globals. Multi-phase initialisation, which the slots table selects, requires a size that is not
// negative.
PyModuleDef kDef = {PyModuleDef_HEAD_INIT,
                    "duvadera.inferencecore",
                    "The inference core, class details and typing support.",
                    0,
                    nullptr,
                    kSlots,
                    nullptr,
                    nullptr,
                    nullptr};

}  // namespace

// These six stay null until BuildConstants has run and hold their references from then on. They
// have external linkage because other sources of this namespace, such as names.cpp, use the
// filters.
PyObject *gSlotForBinaryOpStr = nullptr;
PyObject *gSlotForUnaryOpStr = nullptr;
PyObject *gDefInfoOnly = nullptr;
PyObject *gClassOrDefInfoOnly = nullptr;
PyObject *gFilterForResolveInfoBytes = nullptr;
PyObject *gTypeHintOnly = nullptr;

// Returns a new reference, or null with ImportError before set-up is complete and AttributeError
// for an unknown name.
PyObject *ModuleAttr(PyObject *name) {
    if (!gModule) {
        PyErr_SetString(PyExc_ImportError, "duvadera.inferencecore is not initialised");
        return nullptr;
    }
    return PyObject_GetAttr(gModule, name);
}

// Makes the parser callable from other sources, with the same contract: null for an error, None
// for a text without a tree.
PyObject *ParseExpressionText(PyObject *text) {
    return ParseTextToNodeImpl(text);
}

// Asks for the registry on every call and keeps no copy, so a registry that is replaced takes
// effect at the next call. The result is a new reference.
PyObject *RegistryManager() {
    PyRtRef singleton(ModuleAttr(PYRT_NAME("singleton")));
    if (!singleton) return nullptr;
    PyRtRef registry(PyObject_CallMethodNoArgs(singleton.get(), PYRT_NAME("GetSingletons")));
    if (!registry) return nullptr;
    return PyObject_GetAttr(registry.get(), PYRT_NAME("fAnalysisMgr"));
}

PyObject *RegistryAnalysisMgr() {
    return RegistryManager();
}

// Writes the slots directly into the static types. PyType_Ready is what derives entries such as
// __init__ and __repr__ from slots and passes slots on to subclasses, so a slot written after it
// gets neither.
void InstallConstructors() {
    CSimpleConditionEvaluator_Type_obj.tp_init = CSimpleConditionEvaluator_Init;
    CTypingGenericSupport_Type_obj.tp_init = CTypingGenericSupport_Init;
    _CIsDefinedSupport_Type_obj.tp_init = _CIsDefinedSupport_Init;
    _CTypingGenericSupportImpl_Type_obj.tp_init = _CTypingGenericSupportImpl_Init;
    _CCallableSupport_Type_obj.tp_init = _CCallableSupport_Init;
    _CCallableMatchData_Type_obj.tp_init = _CCallableMatchData_Init;
    CInferenceCoreImpl_Type_obj.tp_init = CInferenceCoreImpl_Init;
    CClassDetailsImpl_Type_obj.tp_init = CClassDetailsImpl_Init;
    CClassDetailsImpl_Type_obj.tp_repr = CClassDetailsImpl_Repr;
    InstallClassDetailsMethods();
}

}  // namespace duvadera::inferencecore

// Returns just the definition; the import system then creates the module object and runs
// ExecGuarded through the slots table.
PyMODINIT_FUNC PyInit_inferencecore(void) {
    return PyModuleDef_Init(&duvadera::inferencecore::kDef);
}
