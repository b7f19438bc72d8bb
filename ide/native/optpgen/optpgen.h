// Interface of duvadera.optpgen, the IDE's parser generator and table-driven
// LL(1) parser engine.
//
// Importing modules include "optpgen/optpgen.h" (ide/native is on the include
// path of every tarv_py_module) and list OPTPGEN_BINDING among the rows they
// give PyRt_BindModules. That binds `NodeConverter`, the base class of every
// converter, and `Parser` with their method tables. A converter class of
// another module takes NodeConverter_Type as its base and begins its table
// with NodeConverter_Table (PYRT_METHOD_TABLE_EXTENDS); the parser calls slot
// 0 of whatever table the converter carries.
#ifndef TARV_IDE_OPTPGEN_H
#define TARV_IDE_OPTPGEN_H

#include "pyrt/pyrt.h"

namespace duvadera::optpgen {

// ---------------------------------------------------------------------------
// NodeConverter: no fields of its own. The parser calls `convert` once for
// every token it shifts (`children` None) and every nonterminal it completes
// (`value` None, `children` a new list of the converted children, `context`
// the context of its first token), children before parents. `engine_arg` is
// the grammar. Returns a new reference (kept by the parser, None included) or
// null with an exception set, which fails the parse. No argument is ever null.
// The base implementation answers the tuple (type, value, context, children);
// a Python subclass overrides it with a method `convert(self, arg, type,
// value, context, children)`. Implementations of derived tables honour Python
// overrides the same way (PYRT_FIND_OVERRIDE with PYRT_HIDDEN_SLOT).

struct NodeConverter;
#define NODECONVERTER_SLOTS(X)                                                                    \
    X(convert, PyObject *,                                                                        \
      (NodeConverter * self, PyObject * engine_arg, int type, PyObject *value, PyObject *context, \
       PyObject *children))
PYRT_METHOD_TABLE(NodeConverter_Table, NODECONVERTER_SLOTS)

struct NodeConverter {
    PyObject_HEAD const NodeConverter_Table *vtab;
};

// ---------------------------------------------------------------------------
// Parser: made only by the module function CreateParser.
//
// setup(start): starts afresh with the symbol number `start`, releasing what
//   an earlier parse left. 0, or -1 with ValueError (no such symbol) or
//   RuntimeError (called from inside the parser's own convert).
// addtoken(type, value, context): `value` a str, None only for the end
//   marker (type 0). 0 when more tokens are wanted, 1 when the start symbol
//   is complete, -2 with an exception set: ParseError for a token the grammar
//   lacks or cannot take here, for any token after completion and for nesting
//   past 10,000 entries; the converter's own error; TypeError; RuntimeError
//   before the first setup or from inside convert. After a ParseError or a
//   failed convert every addtoken and finish raises ParseError until setup.
// finish(): the root (a new reference) once complete, else null with
//   ParseError (RuntimeError as above).

struct Parser;
#define PARSER_SLOTS(X)                                                             \
    X(setup, int, (Parser * self, int start))                                       \
    X(addtoken, int, (Parser * self, int type, PyObject *value, PyObject *context)) \
    X(finish, PyObject *, (Parser * self))
PYRT_METHOD_TABLE(Parser_Table, PARSER_SLOTS)

struct ParserEngine;  // the engine's stacks and tables; private to the module

struct Parser {
    PyObject_HEAD const Parser_Table *vtab;
    PyObject *fGrammar;       // the Grammar it was made from
    PyObject *fConverter;     // a NodeConverter (None only once the collector cleared it)
    int fPromoteSingleChild;  // a one-child nonterminal is replaced by its child
    ParserEngine *fEngine;
};

// ---------------------------------------------------------------------------
// Binding

inline PyTypeObject *NodeConverter_Type;
inline const NodeConverter_Table *NodeConverter_vtab;
inline PyTypeObject *Parser_Type;
inline const Parser_Table *Parser_vtab;

inline const PyRtClassImport kOptpgenClasses[] = {
    PYRT_CLASS_IMPORT("NodeConverter", NodeConverter, NodeConverter_Table, &NodeConverter_Type,
                      &NodeConverter_vtab),
    PYRT_CLASS_IMPORT("Parser", Parser, Parser_Table, &Parser_Type, &Parser_vtab),
    PYRT_CLASS_IMPORT_END};

#define OPTPGEN_BINDING \
    { "duvadera.optpgen", nullptr, duvadera::optpgen::kOptpgenClasses, nullptr }

}  // namespace duvadera::optpgen

#endif  // TARV_IDE_OPTPGEN_H
