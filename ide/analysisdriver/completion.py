"""One completion request: the context at the cursor, the records that
answer it (the expression's, the scope's, the call's defs), and the names
the completion builder makes of them; at a call's argument position the
callee's keyword parameters besides the scope's names."""
import time

from . import cursor

# The words of a keyword parameter in a request's names: the parameter is
# offered as "name=", beside any name "name" of the scope.
kParameterWords = ("argument",)


def _CallDefs(ide, loc, scope, expr, resolved, ctx):
    """[(def, whether its first parameter is bound)] that a call of
    `resolved` runs: a def itself; for a class, the __init__ and __new__ of
    the nearest class of its bases (itself first) that defines either; for
    an instance, its __call__."""
    from duvadera import symboldata as sd
    core = ide.core
    invoked = core.GetDefsInvokedWhenCalled(resolved, False, ctx)
    by_class = {}
    out = []
    for single, called in invoked.items():
        if called.IsClass():
            by_class.setdefault(called, []).append(single)
        else:
            out.append((single, single.kind == sd.kMethodKind))
    for cls, defs in by_class.items():
        # A constructor's first parameter is the class or the instance.
        out += [(single, True) for single in _NearestConstructors(ide, cls, defs, ctx)]
    if any(single.IsInstance() for single in resolved):
        call = core.Resolve(sd.FullyScopedName(loc, scope, "(%s).__call__" % expr), ctx)
        out += [(single, single.kind == sd.kMethodKind) for single in call if single.IsDef()]
    return out


def _NearestConstructors(ide, cls, defs, ctx):
    """Of the constructors found for class `cls` (each class of its bases
    may add its own, and a base may bring a helper assigned from elsewhere,
    as the interpreter's typing module does), those of the first class in
    the base order that defines one; helpers that no class of the bases
    defines count only where no class does."""
    from duvadera import symboldata as sd
    details = ide.core._fTypingSupportImpl.GetClassDetails(cls, ctx)
    if details is None:
        return defs
    owner = {}
    for index, base in enumerate([details] + list(details.fAllBaseDetailsList or ())):
        for single in base.fAllSingles:
            owner.setdefault((single.loc, base.fNoSubscriptsDefinedScopeName), index)
    placed = []
    for single in defs:
        parent = sd.ParentAndLeafScopeNames(single.GetDefinedScopeName() or "")[0]
        placed.append((owner.get((single.loc, parent)), single))
    nearest = min((index for index, _ in placed if index is not None), default=None)
    return [single for index, single in placed if index == nearest]


def _KeywordParameters(ide, defs, positional, keywords, ctx):
    """The parameter names that a call running `defs` may still pass by
    keyword: every overload's and every definition's (source and stub)
    named parameters that are neither positional-only nor starred nor
    bound, less those the complete arguments (`positional` ones first, then
    `keywords`) fill in every def that has them. The built-in module's
    constructors keep the keywords their stub declares."""
    from duvadera import symboldata as sd
    loc_cache = ide.core._fLocCache
    finder = ide.core._fTypingSupportImpl
    has, filled, usable = {}, {}, set()
    for single, bound in defs:
        found = finder._FindAllClsOrDefSingles(single.loc, single.GetDefinedScopeName(),
                                               single.kind, ctx)
        for definition in found or [single]:
            if not definition.IsDef():
                continue
            info = sd.UnpackDefInfoStr(definition.ibytes, True,
                                       loc_cache.IsPyiLocation(definition.loc))
            skip = 1 if bound else 0
            slot = 0
            open_positions = True
            for arg in info.arg_info_list or ():
                if arg.prefix is not None:
                    if arg.prefix != "/":
                        open_positions = False  # keyword-only from here
                    continue
                if arg.name is None:
                    continue
                if skip:
                    skip -= 1
                    continue
                has[arg.name] = has.get(arg.name, 0) + 1
                if (open_positions and slot < positional) or arg.name in keywords:
                    filled[arg.name] = filled.get(arg.name, 0) + 1
                slot += 1
                if not arg.pos_only:
                    usable.add(arg.name)
    return {name for name in usable if filled.get(name, 0) < has[name]}


def _BaseUnresolved(ide, resolved, ctx):
    """Whether a class whose names an attribute answer lists (the class
    itself, or an instance's) has a base that did not resolve, as the
    engine's class details of it say."""
    from duvadera import symboldata as sd
    for single in resolved:
        if single.IsClass():
            cls = single
        elif single.IsInstance():
            cls = sd.CreateSingleResolvedForClass(single.loc, single.GetClassNameOfInstance())
        else:
            continue
        if not ide.core.AllBasesResolved(cls, ctx):
            return True
    return False


def _ScopeSingle(ide, loc, scope, ctx):
    """The record whose names a plain-name completion in `scope` lists: the
    module's, or the def or class that defines the scope in the cursor's
    file, as lookup finds it there (what its name resolves to may be another
    binding: a stub of the module may declare the name otherwise)."""
    from duvadera import symboldata as sd
    if scope:
        parent, leaf = sd.ParentAndLeafScopeNames(scope)
        name = sd.SplitScopeNameFromSuffixes(leaf)[0]
        where = sd.FullyScopedName(loc, parent, name)
        found = ide.core.SingleIterFromLookupResults(ide.core.LookupName(where, ctx), None, ctx)
        try:
            candidates = list(found)
        finally:
            found.Done()
        candidates += ide.core.Resolve(where, ctx)
        for single in candidates:
            if ((single.IsClass() or single.IsDef()) and single.loc == loc
                    and single.GetDefinedScopeName() == scope):
                return single
        for single in candidates:
            if (single.IsClass() or single.IsDef()) and single.GetDefinedScopeName() == scope:
                return single
    return sd.SingleResolvedInfo(sd.kModulePrefix, loc, "", None)


def Complete(ide, src, line, col, end_time=-1.0):
    """One request at (line, col) of a SourceFile: (mode, expression,
    {name: words}, milliseconds, the reasons of incompleteness met). At an
    argument position ("keyword") the names are the scope's and the
    callee's keyword parameters as "name=". `end_time` is the request's
    deadline on the engine's clock, -1.0 for the engine's own budget. The
    time covers the whole request, the file's analysis object included when
    this request makes it."""
    from duvadera import completionsmaker as cm, symboldata as sd
    t0 = time.perf_counter()
    ana = src.Analysis()
    loc = src.loc
    # The text from the start of the statement holding the cursor: an
    # expression or a call may span lines.
    first = ana.FindStatementFirstLine(line)
    prefix = src.text[src.starts[first - 1]:src.Offset(line, col)]
    mode, expr, word, args = cursor.CompletionContext(prefix)
    incomplete = {}
    names = {}
    ctx = unresolved_base = None
    if mode != "none":
        scope = ana.FindScopeContainingLine(line)
        ctx = ide.core.NewContext(end_time)
        visible = sd.FullyScopedName(loc, scope, "")
        if mode == "attribute":
            resolved = ide.core.Resolve(sd.FullyScopedName(loc, scope, expr), ctx)
        else:
            resolved = {_ScopeSingle(ide, loc, scope, ctx)}
        maker = cm.CCompletionsMaker(ide.core, visible_from=visible,
                                     for_attrib=mode == "attribute",
                                     incomplete_dict=incomplete)
        # One build per record, in a fixed order: where two records bind a
        # name, the first recorded wins, so the set's order (which string
        # hashing varies from process to process) must not decide.
        for single in sorted(resolved, key=lambda s: (str(s.loc), s.scope_name or "",
                                                      s.ibytes)):
            maker.Build({single}, ctx)
        names = {name: words for name, words in maker.GetCompletionsDict().items()
                 if name.startswith(word)}
        if mode == "keyword":
            callee = ide.core.Resolve(sd.FullyScopedName(loc, scope, expr), ctx)
            if callee:
                defs = _CallDefs(ide, loc, scope, expr, callee, ctx)
                for name in _KeywordParameters(ide, defs, *args, ctx):
                    if name.startswith(word):
                        names[name + "="] = kParameterWords
        if mode == "attribute" and _BaseUnresolved(ide, resolved, ctx):
            unresolved_base = ctx.kUnresolvedBaseClass
    ms = (time.perf_counter() - t0) * 1000.0
    reasons = set(incomplete.values())
    if unresolved_base is not None:
        reasons.add(unresolved_base)
    if ctx is not None and ctx.fReasonIncomplete is not None:
        reasons.add(ctx.fReasonIncomplete)
    return mode, expr, names, ms, reasons
