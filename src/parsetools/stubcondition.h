// The grammar of the platform and version tests that stubs put under `if`,
// over a test's token texts, shared by the scanner that records which
// bindings lie under such a test and the evaluator that later answers it,
// so that what one records the other can answer:
//
//   condition   := conjunction ("or" conjunction)*
//   conjunction := negation ("and" negation)*
//   negation    := "not" negation | "(" condition ")" | comparison
//   comparison  := "sys" "." "version_info" [subscript] operator literal
//                | "sys" "." "platform" ("==" | "!=") string
//   subscript   := "[" integer "]" | "[" [integer] ":" [integer] [":" [integer]] "]"
//   literal     := "(" items ")" | "[" items "]"   ("(" integer ")" is that integer)
//   items       := [integer ("," integer)* [","]]
//   integer     := ["-" | "+"] digits   (no leading "0" unless all zeros)
//   string      := a quoted literal without prefix or backslash
//
// Conditions may come out of a damaged database: the walk is iterative
// (any number of "not"s and parentheses) and integers of any length compare
// exactly. Nothing here allocates Python objects or raises.
#ifndef TARV_PARSETOOLS_STUBCONDITION_H
#define TARV_PARSETOOLS_STUBCONDITION_H

#include <string_view>
#include <vector>

namespace stubcondition {

using Tokens = std::vector<std::string_view>;

enum class Answer { kFalse, kTrue, kFail };

// What the analysed interpreter's version and platform are.
struct System {
    bool version_known = false;
    std::vector<long long> version;
    std::string_view platform;
};

// Whether the tokens form a condition of the grammar; `*single` says
// whether it is one comparison alone, which needs no parentheses to be
// negated or joined.
bool Matches(const Tokens &tokens, bool *single);

// The condition's value on `system`; kFail when the tokens do not form a
// condition of the grammar or a comparison cannot be evaluated (an unknown
// version, an index out of range, an order between unlike values). Every
// operand is evaluated, so a failure anywhere fails the whole.
Answer Evaluate(const Tokens &tokens, const System &system);

}  // namespace stubcondition

#endif
