// duvadera.optpgen: the IDE's parser generator and LL(1) parser engine.
#include "internal.h"

namespace {

// Fills the module when it is imported, readying the converter and error classes, then the
// grammar, the generator and the parser; the first failure returns -1 and skips the rest.
int OptpgenExec(PyObject *m) {
    using namespace duvadera::optpgen;
    if (ReadyConverterAndError(m) < 0 || ReadyGrammar(m) < 0 || ReadyGenerator(m) < 0 ||
        ReadyParser(m) < 0)
        return -1;
    return 0;
}

}  // namespace

PYRT_MODULE(optpgen, "duvadera.optpgen",
            "The parser generator (ParserGenerator), its grammars (Grammar) and the table-driven\n"
            "LL(1) parser (CreateParser, Parser, NodeConverter, ParseError).",
            OptpgenExec)
