"""A pure-Python scope-body finder: the oracle of the native _CScopeBodyFinder
and the peer of its benchmark. Comment and blank-line statements wait on the
pending list until a code statement or the end of a scope places them. Each
scope's item also gets its async flag and decorator statements, and a body on
its header's line as its first statement."""
from duvadera._quickops import GetTokenType

kClassDef, kFunctionDef = "class definition", "function definition"
kHeldBack = ("comment", "blank line")


def IsScopeDef(logical):
    return logical.fType in (kClassDef, kFunctionDef)


def IsAsyncDef(scope_def):
    if scope_def is None or scope_def.fType != kFunctionDef:
        return False
    for i in range(scope_def.fTokenCount):
        tok = scope_def.GetTokenString(i)
        if tok == "async":
            return True
        if tok == "def":
            return False
    return False


def FindDecoratorLogicals(scope_i, logicals):
    found = []
    for i in range(scope_i - 1, -1, -1):
        logical = logicals[i]
        if not logical.fToks:
            continue
        kind = GetTokenType(logical.fToks[0])
        if kind == 202:
            continue
        if kind != 50:
            break
        found.insert(0, logical)
    return found


class InlineBody:
    """The statement the finder makes of a body on its header's line; the
    model keeps its tokens only."""

    def __init__(self, toks):
        self.fToks = toks


def InlineBodyOf(scope_def):
    """The tokens after the header's colon, outside brackets, when code
    follows it on the header's line and is more than a lone "..." or "pass";
    else None."""
    depth, toks, types = 0, scope_def.fToks, scope_def.fTokTypes
    for i, t in enumerate(types):
        if t in (7, 9, 26):
            depth += 1
        elif t in (8, 10, 27):
            depth -= 1
        elif t == 11 and depth == 0:
            first = i + 1
            while first < len(types) and types[first] in (202, 4):
                first += 1
            more = [ty for ty in types[first + 1:] if ty not in (202, 4)]
            if first >= len(types) or not more and toks[first] in ("...", "pass"):
                return None
            return InlineBody(tuple(toks[first:]))
    return None


class Item:
    __slots__ = ("scope_def", "scope_name", "body", "is_async_def", "decorator_logicals")

    def __init__(self, scope_def, scope_name, is_async_def=False, decorator_logicals=()):
        self.scope_def, self.scope_name, self.body = scope_def, scope_name, []
        self.is_async_def, self.decorator_logicals = is_async_def, list(decorator_logicals)

    def Indent(self):
        return -1 if self.scope_def is None else self.scope_def.fIndentLevel


class ModelFinder:
    """The finder over a statement list; name_of gives a definition's scope name."""

    def __init__(self, logicals, scope_def_i, top_scope_only, name_of):
        index = scope_def_i if 0 <= scope_def_i < len(logicals) else -1
        if index != -1 and not IsScopeDef(logicals[index]):
            raise ValueError("Logical at [{}] does not start scope: {}".format(
                scope_def_i, repr(logicals[index])))
        self.logicals, self.pos, self.name_of = logicals, index + 1, name_of
        self.stack, self.completed, self.pending = [], [], []
        self.ignore, self.ignored = bool(top_scope_only), -1
        self.stack.append(self._NewItem(logicals[index] if index != -1 else None, index))

    def _NewItem(self, logical, logical_i):
        if logical is None:
            return Item(None, "")
        item = Item(logical, self.name_of(logical), IsAsyncDef(logical),
                    FindDecoratorLogicals(logical_i, self.logicals))
        inline = InlineBodyOf(logical)
        if inline is not None:
            item.body.append(inline)
        return item

    def ProcessNextLogical(self):
        if self.pos >= len(self.logicals):
            self._DiscardIgnored()
            while self.stack:
                self._CompleteScope()
        if not self.stack:
            return None
        current = self.stack[-1]
        logical = self.logicals[self.pos]
        self.pos += 1
        if logical.fType in kHeldBack:
            self.pending.append(logical)
            return logical
        current = self._MaybeEnd(current, logical)
        if current is None:
            return None
        if self.ignore and self.ignored != -1:
            del self.pending[:]
        else:
            current.body.extend(self.pending)
            del self.pending[:]
            current.body.append(logical)
        if IsScopeDef(logical):
            if self.ignore:
                if self.ignored == -1:
                    self.ignored = logical.fIndentLevel
            else:
                self.stack.append(self._NewItem(logical, self.pos - 1))
        return logical

    def ProcessUntilEnd(self):
        while self.ProcessNextLogical() is not None:
            pass

    def _MaybeEnd(self, current, logical):
        while True:
            from_ignored = self.ignore and self.ignored != -1
            limit = self.ignored if from_ignored else current.Indent()
            if limit == -1 or logical.fIndentLevel > limit:
                return current
            if from_ignored:
                self._DiscardIgnored()
                self.ignored = -1
                continue
            current = self._CompleteScope()
            if current is None:
                return None

    def _LastPendingFor(self, split_level):
        for i in range(len(self.pending) - 1, -1, -1):
            if self.pending[i].fIndentLevel > split_level:
                return i
        return -1

    def _DiscardIgnored(self):
        if self.ignored == -1 or not self.pending:
            return
        i = self._LastPendingFor(self.ignored)
        if i >= 0:
            del self.pending[:i + 1]

    def _CompleteScope(self):
        item = self.stack.pop()
        if self.pending:
            if item.scope_def is None:
                item.body.extend(self.pending)
                del self.pending[:]
            else:
                i = self._LastPendingFor(item.Indent())
                if i >= 0:
                    item.body.extend(self.pending[:i + 1])
                    del self.pending[:i + 1]
        self.completed.append(item)
        return self.stack[-1] if self.stack else None


def WholeFile(logicals, name_of):
    """[(scope name, body, async flag, decorators)] in completion order."""
    f = ModelFinder(logicals, -1, False, name_of)
    f.ProcessUntilEnd()
    return [(i.scope_name, i.body, int(i.is_async_def), i.decorator_logicals)
            for i in f.completed]


def SingleScope(logicals, scope_def_i, name_of):
    f = ModelFinder(logicals, scope_def_i, True, name_of)
    f.ProcessUntilEnd()
    return f.completed[-1].body if f.completed else None
