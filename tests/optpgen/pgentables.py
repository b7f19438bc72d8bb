"""The tables the parser constructor hands to duvadera.optpgen, and the staged
grammar files (shared by the tests and bench/optpgen)."""
import warnings

GRAMMAR_FILES = {"3.8": "Python-Grammar-3.8", "2.7": "Python-Grammar-2.7"}


def TokNumber2Name():
    """Token number -> name from the tokenizer's kTokenId_ constants."""
    from duvadera import _quickops
    table = {}
    for name, value in vars(_quickops).items():
        if name.startswith("kTokenId_") and isinstance(value, int):
            table[value] = name[len("kTokenId_"):]
    return table


def OpText2Number():
    """lib2to3's operator map with the tokenizer's ids of '...', '->' and ':='."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        from lib2to3.pgen2 import pgen
    table = dict(pgen.grammar.opmap)
    table.update({"...": 52, "->": 51, ":=": 53})
    return table


def GrammarPath(version):
    import config
    return config.GetTarvFilename("resources/pgen-grammars/" + GRAMMAR_FILES[version])
