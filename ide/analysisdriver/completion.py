"""One completion request: the context at the cursor, the records that
answer it (the expression's, the call's defs, the scope's), and the names
the completion builder makes of them."""
import time

from . import cursor


def _KeywordDefs(ide, loc, scope, expr, resolved, ctx):
    """The defs that a call of `resolved` runs: a def itself, a class's
    __init__ (its __new__ when it has none), an instance's __call__."""
    from duvadera import symboldata as sd
    core = ide.core
    defs = set(core.GetDefsInvokedWhenCalled(resolved, False, ctx))
    inits = {d for d in defs if _DefName(d) == "__init__"}
    if inits:
        defs = (defs - {d for d in defs if _DefName(d) == "__new__"}) | inits
    if any(single.IsInstance() for single in resolved):
        call = core.Resolve(sd.FullyScopedName(loc, scope, "(%s).__call__" % expr), ctx)
        defs |= {single for single in call if single.IsDef()}
    return defs


def _DefName(single):
    from duvadera import symboldata as sd
    name = single.GetDefinedScopeName() or ""
    return sd.SplitScopeNameFromSuffixes(sd.ParentAndLeafScopeNames(name)[1])[0]


def _SuppliedNames(defs, positional, keywords):
    """The parameters that the call's complete arguments fill in every def
    that has them: the first `positional` positional ones (a bound method's
    first parameter is its instance) and those given by keyword."""
    from duvadera import symboldata as sd
    has, filled = {}, {}
    for single in defs:
        info = sd.UnpackDefInfoStr(single.ibytes, True)
        skip = 1 if single.kind == sd.kMethodKind else 0
        slot = 0
        open_positions = True
        for arg in info.arg_info_list:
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
    return {name for name, count in filled.items() if count == has[name]}


def _ScopeSingle(ide, loc, scope, ctx):
    """The record whose names a plain-name completion in `scope` lists: the
    module's, or the def or class that defines the scope."""
    from duvadera import symboldata as sd
    if scope:
        parent, leaf = sd.ParentAndLeafScopeNames(scope)
        name = sd.SplitScopeNameFromSuffixes(leaf)[0]
        for single in ide.core.Resolve(sd.FullyScopedName(loc, parent, name), ctx):
            if (single.IsClass() or single.IsDef()) and single.GetDefinedScopeName() == scope:
                return single
    return sd.SingleResolvedInfo(sd.kModulePrefix, loc, "", None)


def Complete(ide, src, line, col):
    """One request at (line, col) of a SourceFile: (mode, expression,
    {name: words}, milliseconds, the reasons of incompleteness met). The time
    covers the whole request, the file's analysis object included when this
    request makes it."""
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
    ctx = None
    if mode != "none":
        scope = ana.FindScopeContainingLine(line)
        ctx = ide.core.NewContext()
        visible = sd.FullyScopedName(loc, scope, "")
        if mode == "name":
            resolved = {_ScopeSingle(ide, loc, scope, ctx)}
            maker = cm.CCompletionsMaker(ide.core, visible_from=visible, for_attrib=False,
                                         incomplete_dict=incomplete)
        else:
            resolved = ide.core.Resolve(sd.FullyScopedName(loc, scope, expr), ctx)
            if mode == "attribute":
                maker = cm.CCompletionsMaker(ide.core, visible_from=visible, for_attrib=True,
                                             incomplete_dict=incomplete)
            else:
                resolved = _KeywordDefs(ide, loc, scope, expr, resolved, ctx)
                maker = cm.CCompletionsMaker(ide.core, visible_from=visible,
                                             invocation_keyword_args_only=True,
                                             incomplete_dict=incomplete)
        if mode == "keyword":
            if resolved:
                maker.Build(resolved, ctx)
        else:
            # One build per record, in a fixed order: where two records bind
            # a name, the first recorded wins, so the set's order (which
            # string hashing varies from process to process) must not decide.
            for single in sorted(resolved, key=lambda s: (str(s.loc), s.scope_name or "",
                                                          s.ibytes)):
                maker.Build({single}, ctx)
        names = {name: words for name, words in maker.GetCompletionsDict().items()
                 if name.startswith(word)}
        if mode == "keyword" and names:
            for name in _SuppliedNames(resolved, *args):
                names.pop(name, None)
    ms = (time.perf_counter() - t0) * 1000.0
    reasons = set(incomplete.values())
    if ctx is not None and ctx.fReasonIncomplete is not None:
        reasons.add(ctx.fReasonIncomplete)
    return mode, expr, names, ms, reasons
