// Pattern nodes of case clauses: no accessors; their class and the order of
// their children carry the pattern's form.
#include "duvadera/treeinspect/stmtnodes.h"

namespace duvadera::treeinspect::impl {

TREEINSPECT_NODE_CLASS(CPatternNode, CNode, &kCNodeTable, &CNode_Table_desc, nullptr,
                       Py_TPFLAGS_BASETYPE, nullptr)
TREEINSPECT_NODE_CLASS(CSequencePatternNode, CPatternNode, &kCNodeTable, &CNode_Table_desc, nullptr,
                       Py_TPFLAGS_BASETYPE, nullptr)
TREEINSPECT_NODE_CLASS(CMappingPatternNode, CPatternNode, &kCNodeTable, &CNode_Table_desc, nullptr,
                       Py_TPFLAGS_BASETYPE, nullptr)
TREEINSPECT_NODE_CLASS(CClassArgumentPatternNode, CPatternNode, &kCNodeTable, &CNode_Table_desc,
                       nullptr, Py_TPFLAGS_BASETYPE, nullptr)
TREEINSPECT_NODE_CLASS(CClassPatternNode, CPatternNode, &kCNodeTable, &CNode_Table_desc, nullptr,
                       Py_TPFLAGS_BASETYPE, nullptr)

// CPassStmt: the parser never makes one (a pass statement is its keyword
// leaf), yet the rule table names it.
TREEINSPECT_NODE_CLASS(CPassStmt, CStmt, &kCNodeTable, &CNode_Table_desc, nullptr,
                       Py_TPFLAGS_BASETYPE, nullptr)

}  // namespace duvadera::treeinspect::impl
