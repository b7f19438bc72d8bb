"""Version conditions made from every part of the evaluator's grammar, and
what Python's own eval answers for them with a `sys` whose version_info is
a given triple. Shared by the differential test and the benchmark."""
import types

TRIPLES = [(3, 11, 0), (2, 7, 18), (3,), (), (3, 10), (10, 0, 1, 5)]
BIG = "99999999999999999999999"
SUBSCRIPTS = ["", "[0]", "[1]", "[2]", "[3]", "[-1]", "[-3]", "[-4]", "[+1]", "[00]", "[:]",
              "[::]", "[:2]", "[1:]", "[::2]", "[::-1]", "[:-1]", "[::0]", "[-100:100]",
              "[2:0:-1]", "[0:2:]", "[%s]" % BIG, "[:%s]" % BIG, "[-%s:]" % BIG,
              "[::%s]" % BIG, "[::-%s]" % BIG]
OPERATORS = ["<", "<=", ">", ">=", "==", "!="]
LITERALS = ["(3)", "(-1)", "(+11)", "(0)", "(00)", "(3,)", "(3,11)", "(3,11,0)", "(3,11,)", "()",
            "[]", "[3,11]", "[3]", "[3,11,0,]", "(%s,)" % BIG, "(-%s)" % BIG, "(3,-1)",
            "(2,7,18,0)", "(10,0,1,5)", "(11)", "(2, 7)"]
WRAPS = ["{}", "({})", "not {}", "(not {})", "not ({})", "((not not {}))", "not not not ( {} )"]


def conditions():
    """Every combination, as text."""
    return [wrap.format("sys.version_info%s %s %s" % (sub, op, lit))
            for sub in SUBSCRIPTS for op in OPERATORS for lit in LITERALS for wrap in WRAPS]


def python_answer(condition, triple):
    """(answer, raised): what eval says, or (False, True) where it raises."""
    try:
        return bool(eval(condition, {"sys": types.SimpleNamespace(version_info=triple)})), False
    except (TypeError, ValueError, IndexError):
        return False, True
