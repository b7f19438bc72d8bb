"""The node-to-text converter: every form of the canonical texts (each row of
the table the stored format is defined by), the flags, the interface class
and its Python subclasses, and DropSimpleParens."""
import pytest

B, S, A = "B", "S", "A"


def Conv(ti, options):
    return ti.CNodeToTextConverterImpl(B in options, S in options, A in options)


# source, converter options, call flags, text (None: no text).
ROWS = [
    ("a.b.c", "BSA", {}, b"a.b.c"),
    ("a.b.c", "", {"dotted_name_only": True}, b"a.b.c"),
    ("a.b()", "BSA", {"dotted_name_only": True}, None),
    ("(a).b", "BSA", {"dotted_name_only": True}, None),
    ("f(x, y=1)", "AB", {}, b"f(x,y=1)"),
    ("f(x, y=1)", "A", {}, b"f()"),
    ("f(x)", "A", {}, b"f(x)"),
    ("f(x)(y)", "", {}, b"f()()"),
    ("x[1:2]", "B", {}, b"x[1: 2]"),
    ("x[1:2]", "", {}, b"x[]"),
    ("a + b * c", "B", {}, b"a+b*c"),
    ("a + b * c", "", {}, None),
    ("a + b", "B", {"add_parens_if_operator": True}, b"(a+b)"),
    ("[1, 2]", "B", {"add_parens_if_operator": True}, b"([1,2])"),
    ("not x", "B", {}, b"not x"),
    ("x if y else z", "B", {}, b"x if y else z"),
    ("lambda x: x + 1", "B", {}, b"lambda x: x+1"),
    ("[i for i in r]", "B", {}, b"[i for i in r]"),
    ("[i for i in r]", "", {}, b"[]"),
    ("{'a': 1}", "BS", {}, b"{'a': 1}"),
    ("{'a': 1}", "B", {}, b"{'': 1}"),
    ("{}", "", {}, b"{}"),
    ("{}", "BSA", {}, b"{}"),
    ("()", "B", {}, b"( )"),
    ("()", "", {}, None),
    ("(a)", "", {}, b"a"),
    ("(a)", "BSA", {}, b"a"),
    ("(a)", "B", {"discard_simple_parens": False}, b"(a)"),
    ("((a, b))", "B", {}, b"(a,b)"),
    ("(x for x in y)", "B", {}, b"(x for x in y)"),
    ("-1", "B", {}, b"-1"),
    ("-1", "", {}, None),
    ("a ** 2", "", {}, b"a"),
    ("a ** 2", "BSA", {}, b"a"),
    ("await f(x)", "A", {}, b"f(x)"),
    ('"a" "b"', "S", {}, b'"a"'),
    ('"a" "b"', "", {}, b"''"),
    ('u"x"', "", {}, b"u''"),
    # Without contents a bytes literal still reads as bytes.
    ('b"x"', "", {}, b"b''"),
    ('Rb"x"', "", {}, b"b''"),
    ('b"x y"', "S", {}, b'b"x y"'),
    ('b"x-y"', "S", {}, b"b''"),
    ('r"\\d"', "S", {}, b"''"),
    ("'½ é'", "S", {}, "'½ é'".encode()),
    ("'é;'", "S", {}, b"''"),
    ("x", "BSA", {"literal_only": True}, None),
    ("True", "BSA", {"literal_only": True}, b"True"),
    ('"ab".upper', "BSA", {"literal_only": True}, None),
    ('"ab"[0]', "BA", {"literal_only": True}, b"''[]"),
    ('"ab"[i]', "BA", {"literal_only": True}, b"''[i]"),
    ("1.5", "", {"literal_only": True}, b"1.5"),
    ("x", "", {"dotted_name_only": True}, b"x"),
]


@pytest.mark.parametrize("source, options, flags, text", ROWS)
def test_texts(t3, ti, source, options, flags, text):
    assert Conv(ti, options).TextForNode(t3.Expr(source), **flags) == text


@pytest.mark.parametrize("source, options, text", [
    ("a.b(c)[d]", "AB", b"a.b(c)[d]"),
    ("[a, b]", "B", b"[a,b]"),
    ("f(x, y=1)", "A", b"f()"),
])
def test_texts_under_the_python_2_grammar(t2, ti, source, options, text):
    assert Conv(ti, options).TextForNode(t2.Expr(source)) == text


def test_keyword_leaves_as_literals_and_as_dotted_names(ti, b):
    none_kw = b.leaf("None", ti.CKeywordLiteral)
    true_name = b.leaf("True", ti.CNameLiteral)
    conv = Conv(ti, "BSA")
    assert conv.TextForNode(none_kw, literal_only=True) == b"None"
    assert conv.TextForNode(none_kw, dotted_name_only=True) is None
    assert conv.TextForNode(true_name, literal_only=True) == b"True"


@pytest.mark.native
def test_bad_trailers_and_nodes(ti, b, t3):
    odd = b.node(ti.CAtomExpr, b.leaf("x"), b.node(ti.CTrailer, "{", "}"))
    with pytest.raises(ValueError, match="Bad trailer node"):
        Conv(ti, "").TextForNode(odd)
    not_trailer = b.node(ti.CAtomExpr, b.leaf("x"), b.node(ti.CNode, ".", "y"))
    with pytest.raises(TypeError, match="Cannot convert duvadera.treeinspect.CNode to "
                                         "duvadera.treeinspect.CTrailer"):
        Conv(ti, "").TextForNode(not_trailer)
    with pytest.raises(AttributeError, match="fText"):
        Conv(ti, "").TextForNode(None)
    with pytest.raises(TypeError, match="Argument 'node' has incorrect type"):
        Conv(ti, "").TextForNode("x")
    with pytest.raises(ValueError, match="Atom node with no children"):
        Conv(ti, "B").TextForNode(b.node(ti.CAtom))


@pytest.mark.native
def test_overrides_and_late_failures(ti, b):
    class Renamed(ti.CAtomExpr):
        def GetAtom(self):
            return b.leaf("z")

    node = b.node(Renamed, b.leaf("x"), b.node(ti.CTrailer, ".", b.leaf("y")))
    assert Conv(ti, "").TextForNode(node) == b"z.y"
    # A leaf text with no UTF-8 form fails where the join would, once every
    # child is converted: a later child's None or error comes first.
    bad = b.leaf("\udc80", ti.CNode)
    conv = Conv(ti, "B")
    assert conv.TextForNode(b.node(ti.CNode, bad, b.leaf("x")), literal_only=True) is None
    with pytest.raises(AttributeError, match="fText"):
        conv.TextForNode(b.node(ti.CNode, bad, None))
    with pytest.raises(UnicodeEncodeError):
        conv.TextForNode(b.node(ti.CNode, bad, "+", b.leaf("x")))


@pytest.mark.native
def test_string_run_changed_by_an_override(ti, b):
    # The run converted is the one checked: an override that swaps the
    # atom's children for other nodes hands none of them to the string path.
    class Swapping(ti.CStringLiteral):
        def IsUnicode(self):
            atom.fChildren[:] = [b.leaf("x"), b.node(ti.CNode, "+", "y")]
            return False

    atom = b.node(ti.CAtom, b.leaf("'a'", Swapping), b.leaf("'b'", Swapping))
    assert Conv(ti, "").TextForNode(atom) == b"''"


def test_unicode_text_and_reuse(ti, t3):
    conv = Conv(ti, "BSA")
    assert conv.TextForNode(t3.Expr("é.ü(ß)")) == "é.ü(ß)".encode()
    assert conv.TextForNode(t3.Expr("'é'")) == "'é'".encode()
    assert [conv.TextForNode(t3.Expr(s)) for s in ("a", "b.c")] == [b"a", b"b.c"]


def test_constructor_and_property(ti):
    assert ti.CNodeToTextConverterImpl()._fIncludeArgText is False
    assert ti.CNodeToTextConverterImpl(include_arg_text=[1])._fIncludeArgText is True
    with pytest.raises(TypeError):
        ti.CNodeToTextConverterImpl(1, 2, 3, 4)
    with pytest.raises(TypeError):
        ti.CNodeToTextConverterImpl(bracket=True)
    with pytest.raises(AttributeError):
        ti.CNodeToTextConverterImpl()._fIncludeArgText = True
    with pytest.raises(TypeError):
        type("Sub", (ti.CNodeToTextConverterImpl,), {})


@pytest.mark.native
def test_interface_entry_and_python_subclasses(ti, probe, t3):
    node = t3.Expr("a.b")
    plain = ti.CNodeToTextConverter()
    assert plain.TextForNode(node) is None
    assert probe.ConverterTextForNode(plain, node, False, True, False) is None
    impl = Conv(ti, "")
    # Slot 0 of the implementation drops the parenthesis flag.
    assert probe.ConverterTextForNode(impl, t3.Expr("(a)"), False, False, False) is None
    assert probe.ConverterTextForNode(impl, node, True, True, False) == b"a.b"
    calls = []

    class Mine(ti.CNodeToTextConverter):
        def TextForNode(self, node, dotted_name_only=False, discard_simple_parens=True,
                        literal_only=False):
            calls.append((dotted_name_only, discard_simple_parens, literal_only))
            return "mine"

    assert probe.ConverterTextForNode(Mine(), node, 1, 0, []) == "mine"
    assert calls == [(True, False, False)]
    assert ti.CNodeToTextConverter.TextForNode(Mine(), node) is None and len(calls) == 1


@pytest.mark.parametrize("source, kept", [
    ("(a)", "a"), ("((a))", "a"), ("(a, b)", "atom"), ("((a, b))", "atom"),
    ("(x for x in y)", "atom"), ("[a]", "atom"), ("a", "a"),
])
def test_drop_simple_parens(t3, ti, source, kept):
    out = ti.DropSimpleParens(t3.Expr(source))
    assert (out.fText or out.GetStateName()) == kept
    if source == "((a, b))":
        assert out.GetChild(1).GetStateName() == "testlist_comp"


def test_drop_simple_parens_edges(ti, b):
    assert ti.DropSimpleParens(None) is None
    clause = b.node(ti.CAtom, "(", b.node(ti.CCompForNode, "for", "x", "in", "y"), ")")
    assert ti.DropSimpleParens(clause) is clause
    with pytest.raises(TypeError, match="Argument 'node' has incorrect type"):
        ti.DropSimpleParens(1)
