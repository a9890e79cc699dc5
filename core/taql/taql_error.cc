/*
 * detail() maps each error variant to its text through std::visit with one lambda per kind.
 * message() adds a prefix only to Parse and Eval, so the other kinds read the same both ways.
 * Names and objects pass through clipped, so a huge name still gives a short message.
 */
#include "taql/taql_error.h"

#include "base/result.h"

namespace orvala::taql {

std::string TaqlError::detail() const {
    return std::visit(Overload{
                          [](const Parse& e) { return e.message; },
                          [](const Eval& e) { return e.message; },
                          [](const TableIndex& e) {
                              // Only the index is stored, so TableIndex{7} reads "... (got 7)".
                              return "table $N references an out-of-range table (got " + std::to_string(e.index) + ")";
                          },
                          [](const UnknownName& e) { return "unknown column or function: " + clipped(e.name); },
                          [](const NoAttribute& e) {
                              std::string s = "attribute `";
                              s += clipped(e.attribute);
                              s += "` of ";
                              s += clipped(e.object);
                              s += " does not exist";
                              return s;
                          },
                          [](const Read& e) { return e.error.message(); },
                          [](const Write& e) { return e.error.message(); },
                      },
                      v);
}

std::string TaqlError::message() const {
    // Kinds other than Parse and Eval fall through to detail() unchanged.
    if (const auto* p = get<Parse>()) return "TaQL parse error: " + p->message;
    if (const auto* e = get<Eval>()) return "TaQL error: " + e->message;
    return detail();
}

}  // namespace orvala::taql
