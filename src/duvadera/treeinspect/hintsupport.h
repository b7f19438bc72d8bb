// duvadera.treeinspect: what the type-hint walker's two sources share.
#ifndef DUVADERA_TREEINSPECT_HINTSUPPORT_H
#define DUVADERA_TREEINSPECT_HINTSUPPORT_H

#include "duvadera/logicalstmt.h"
#include "duvadera/treeinspect/hintwalker.h"
#include "duvadera/treeinspect/parser.h"

namespace duvadera::treeinspect::impl {

using duvadera::logicalstmt::CLogicalStmt;

// The statement being walked, or null: AttributeError naming `attr` between
// walks (what reading it from None raises), TypeError for a non-statement.
CLogicalStmt *WalkedStmt(CTypeHintWalker *self, const char *attr);
// The hint parser, or null with the error of a missing or wrong parser.
CPGenParserImpl *HintParserOf(CTypeHintWalker *self);
// Hands a hint tree back to the hint parser's free lists. 0 or -1.
int DiscardHintTree(CTypeHintWalker *self, PyObject *tree);
// The same on the way out of a step that gave `result`: a pending error
// stays the one reported; returns `result`, or -1 when anything failed.
int DiscardKeepingError(CTypeHintWalker *self, PyObject *tree, int result);
// When the pending error is the engine's ParseError, takes it (a new
// reference to the exception, no error left set); else null, the error kept.
PyObject *TakeParseError();
// The general node walker's Walk of `tree` for the walked statement. 0 or -1.
int WalkWithGeneralWalker(CTypeHintWalker *self, PyObject *tree);
// An attribute of a module the import bound (utils, reflect, ...): a new
// reference, or null (NameError when the module is gone).
PyObject *ModuleAttr(const char *module, const char *name);
// `node` (borrowed) when it is a CExpression or None; else null, TypeError.
PyObject *ExpressionOrNone(PyObject *node);

// The visitor, target, signature and rewriting slots (hintvisitors.cpp).
void SetHintVisitorSlots(CTypeHintWalker_Table *t);

}  // namespace duvadera::treeinspect::impl

#endif  // DUVADERA_TREEINSPECT_HINTSUPPORT_H
