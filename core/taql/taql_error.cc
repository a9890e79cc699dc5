#include "taql/taql_error.h"

#include "format/result.h"

namespace orvala::taql {

std::string cut_for_message(std::string_view text) {
    if (text.size() <= kMessageCut) return std::string(text);
    size_t n = kMessageCut;
    // Back to the start of a UTF-8 sequence (continuation bytes are 10xxxxxx).
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::string out(text.substr(0, n));
    out += "...";
    return out;
}

std::string TaqlError::detail() const {
    return std::visit(Overload{
                          [](const Parse& e) { return e.message; },
                          [](const Eval& e) { return e.message; },
                          [](const TableIndex& e) {
                              return "table $N references an out-of-range table (got " + std::to_string(e.index) + ")";
                          },
                          [](const UnknownName& e) { return "unknown column or function: " + cut_for_message(e.name); },
                          [](const NoAttribute& e) {
                              std::string s = "attribute `";
                              s += cut_for_message(e.attribute);
                              s += "` of ";
                              s += cut_for_message(e.object);
                              s += " does not exist";
                              return s;
                          },
                          [](const Read& e) { return e.error.message(); },
                          [](const Write& e) { return e.error.message(); },
                      },
                      v);
}

std::string TaqlError::message() const {
    if (const auto* p = get<Parse>()) return "TaQL parse error: " + p->message;
    if (const auto* e = get<Eval>()) return "TaQL error: " + e->message;
    return detail();
}

}  // namespace orvala::taql
