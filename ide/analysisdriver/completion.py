"""One completion request: the context at the cursor, the records that
answer it (the expression's, the scope's, the call's defs), and the names
the completion builder makes of them; at a call's argument position the
callee's keyword parameters besides the scope's names."""
import time

from . import cursor, searchpath

# The words of a keyword parameter in a request's names: the parameter is
# offered as "name=", beside any name "name" of the scope.
kParameterWords = ("argument",)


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


def _NamesModulesLack(ide, resolved):
    """Of the names every module's record lists, those Python gives a module
    only as it loads it, where no module of an attribute answer has them: a
    module of stubs alone (its code is C) runs no Python with __builtins__,
    and has a __file__ only when loaded from an extension's file. A stub
    beside the module's source declares a module that Python loads from
    that source: it has both."""
    from duvadera import symboldata as sd
    lacked = {"__builtins__", "__file__"}
    for single in resolved:
        # A module's record at its source is the common case: asked first.
        if not single.IsModule() or not sd.IsPyiFileloc(single.loc):
            return set()
        primary = ide.factory.GetPrimaryLocation(single.loc) or single.loc
        if not sd.IsPyiFileloc(primary) or not primary.IsLocalFile():
            return set()
        if any(not sd.IsPyiFileloc(loc) for loc in ide.factory.GetSecondaryLocations(primary)):
            return set()
        name = ide.factory.GetImportNameForLocation(primary)
        if name is None or searchpath.LoadsFromAFile(name, primary.GetLocalPath(), ide.python):
            lacked.discard("__file__")
    return lacked if resolved else set()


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


def _BlankIndent(before):
    """The indentation the text before the cursor on its line gives a
    statement typed there, as the tokenizer measures it (a tab to the next
    multiple of 8, a form feed back to 0), or None when that text holds
    more than blanks."""
    indent = 0
    for c in before:
        if c == " ":
            indent += 1
        elif c == "\t":
            indent = (indent // 8 + 1) * 8
        elif c == "\f":
            indent = 0
        else:
            return None
    return indent


def _CursorScope(ana, line, first, before, prefix):
    """The scope whose names the cursor sees: the innermost def or class
    holding its row (on a blank row, as the cursor's indentation places a
    statement typed there); on the header of a def or class (its name,
    parameters or bases, up to the colon that ends it) the scope around
    it, where Python evaluates what is written there. `before` is the
    line's text before the cursor, `prefix` the statement's."""
    from duvadera import symboldata as sd
    scope = ana.FindScopeContainingLine(line, _BlankIndent(before))
    header = ana.GetScopeDefForFullName(scope) if scope else None
    if header is not None and header.fFirstLine == first and not cursor.EndsHeader(prefix):
        scope = sd.ParentAndLeafScopeNames(scope)[0]
    return scope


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
        scope = _CursorScope(ana, line, first, src.text[src.starts[line - 1]:
                                                        src.Offset(line, col)], prefix)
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
                for name in maker.KeywordParameters(callee, *args, ctx):
                    if name.startswith(word):
                        names[name + "="] = kParameterWords
        if mode == "attribute":
            for name in _NamesModulesLack(ide, resolved):
                names.pop(name, None)
            if _BaseUnresolved(ide, resolved, ctx):
                unresolved_base = ctx.kUnresolvedBaseClass
    ms = (time.perf_counter() - t0) * 1000.0
    reasons = set(incomplete.values())
    if ctx is not None and ctx.fReasonIncomplete is not None:
        reasons.add(ctx.fReasonIncomplete)
    # Details cut at the hierarchy's depth limit leave its deepest base
    # unbuilt, which says nothing of whether that base resolves.
    if unresolved_base is not None and ctx.kHierarchyTooDeep not in reasons:
        reasons.add(unresolved_base)
    return mode, expr, names, ms, reasons
