// duvadera.treeinspect, walkers: what the name walker's and the dispatch
// walker's sources share beyond the module's internal header.
#ifndef DUVADERA_TREEINSPECT_WALKER_H
#define DUVADERA_TREEINSPECT_WALKER_H

#include <vector>

#include "duvadera/treeinspect/internal.h"

namespace duvadera::treeinspect::impl {

extern PyTypeObject CNodeWalker_TypeObj, CDispatchWalker_TypeObj;
extern PyRtClassDef kCNodeWalkerClass, kCDispatchWalkerClass;
extern PyTypeObject *CNodeWalker_T, *CDispatchWalker_T;

// CDispatchWalker's two slots, for a derived class's table: its own Walk
// runs the walk itself through DispatchWalker_Walk with skip_dispatch true.
int DispatchWalker_Walk(CDispatchWalker *self, PyObject *node, PyObject *logical, int first_in_def,
                        int skip_dispatch);
int DispatchWalker_VisitNode(CDispatchWalker *self, PyObject *node);

// Sets the walker classes' slots before they are made ready.
void PrepareWalkerClasses();
// The visitor slots of the statement, call and type-equivalence files.
void SetStatementVisitorSlots(CNodeWalker_Table *t);
void SetCallVisitorSlots(CNodeWalker_Table *t);
void SetTypeEquivSlots(CNodeWalker_Table *t);
// Records what one item of iterating `iterable` gives each name of `target`
// (a comprehension clause's), without recording the names as set. 0 or -1.
int ProcessIteratedTargetValues(CNodeWalker *self, PyObject *target, PyObject *iterable);
// Records for `name` what one item of iterating the literal `literal` is,
// when it is a string or a list, tuple, set or dict display; with `parts`,
// what the part of the item that those indices name is (a target unpacked
// from the item), where the item is a tuple or list display. 0 or -1.
int AddIteratedLiteralItems(CNodeWalker *self, PyObject *name, PyObject *literal,
                            const std::vector<long> &parts);

inline const CNodeWalker_Table *WT(CNodeWalker *w) {
    return w->vtab;
}

// `o` as a borrowed CNode: None raises AttributeError naming `attr` (what
// Python code would have read first), any other non-node TypeError.
CNode *NodeOrRaise(PyObject *o, const char *attr);
// `o` as a borrowed node of class `cls` (or a subclass): as NodeOrRaise,
// then TypeError naming `cls` for a node of another class.
CNode *NodeOfClass(PyObject *o, PyTypeObject *cls, const char *attr);
// The walker's converter, or null with TypeError.
CNodeToTextConverterImpl *ConverterOf(CNodeWalker *self);
// The converter's text of a node (bytes or None; a new reference).
PyObject *TextFor(CNodeWalker *self, PyObject *node, int dotted_name_only,
                  int discard_simple_parens = 1, int literal_only = 0,
                  int add_parens_if_operator = 0);
PyObject *TextForAtomPlusTrailers(CNodeWalker *self, PyObject *atom, PyObject *trailers,
                                  int dotted_name_only);
// A converter text checked to be bytes or None ("Expected bytes, got ...").
// Consumes `text`; null passes through.
PyObject *CheckedBytes(PyObject *text);

// obj.name() for accessors without a slot: a new reference or null.
PyObject *CallAccessor(PyObject *obj, PyObject *name);
#define TI_CALL(obj, name) CallAccessor(obj, PYRT_NAME(name))

// A module constant looked up by name at each use (NameError when gone).
PyObject *ModuleConstantNamed(PyObject *name);
#define ModuleConstant(name) ModuleConstantNamed(PYRT_NAME(name))

// The same, checked to be bytes or None.
#define ModuleBytes(name) CheckedBytes(ModuleConstant(name))

// bytes a + b (+ c): a new reference.
PyObject *BytesConcat(PyObject *a, PyObject *b, PyObject *c = nullptr);
PyObject *BytesFromText(const char *s);

// The walkers' limit errors and the printed line of a RuntimeError that a
// walk swallows (which clears it).
int RaiseVisitLimit();
int RaiseDepthLimit();
void ReportWalkRuntimeError();

}  // namespace duvadera::treeinspect::impl

#endif  // DUVADERA_TREEINSPECT_WALKER_H
