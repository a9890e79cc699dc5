// Lists (flat Arr values) and IIF.
#include "taql/func/library.h"

namespace orvala::taql {

// ARRAY wraps its arguments as they are, and FLATTEN opens only one level of lists. AREVERSE with
// no argument gives 0, and a scalar is returned unchanged. TRANSPOSE returns its argument
// unchanged.
FuncAnswer list_func(std::string_view name, Args args) {
    using List = std::vector<TqValue>;
    const TqValue* x = args.empty() ? nullptr : &args[0];
    const List* xa = x ? x->get<List>() : nullptr;
    if (name == "ARRAY") return TqValue(List(args.begin(), args.end()));
    if (name == "FLATTEN" || name == "ARRAYFLATTEN") {
        List out;
        for (const auto& a : args) {
            if (const auto* l = a.get<List>()) out.insert(out.end(), l->begin(), l->end());
            else out.push_back(a);
        }
        return TqValue(std::move(out));
    }
    if (name == "AREVERSE" || name == "REVERSEARRAY") {
        if (!x) return TqValue(int64_t{0});
        if (!xa) return *x;
        return TqValue(List(xa->rbegin(), xa->rend()));
    }
    if (name == "TRANSPOSE") return x ? *x : TqValue(int64_t{0});
    if (name == "NELEMENTS" || name == "COUNT") {
        if (!x) return TqValue(int64_t{0});
        // Texts count code points rather than bytes, and any other scalar counts as 1.
        if (const auto* s = x->get<std::string>()) return TqValue(static_cast<int64_t>(code_points(*s).size()));
        if (xa) return TqValue(static_cast<int64_t>(xa->size()));
        return TqValue(int64_t{1});
    }
    if (name == "NDIM") return TqValue(int64_t{xa ? 1 : 0});
    if (name == "SHAPE") return TqValue(xa ? List{TqValue(static_cast<int64_t>(xa->size()))} : List{});
    if (name == "IIF") {
        if (auto e = arity(name, args, 3)) return fail(*e);
        // Both branches arrive already evaluated, and truthy of the first argument only picks
        // which one is returned.
        return truthy(args[0]) ? args[1] : args[2];
    }
    return std::nullopt;
}

}  // namespace orvala::taql
