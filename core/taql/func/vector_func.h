// Calls of the function library over typed batches, for the vectorised
// evaluator. Where every argument has a known lane type (Bool, Int, Float
// or Str) and the result's type follows from the name and those types, a
// call gets a kernel that writes a typed result lane: the elementary
// numeric functions as loops over the numbers, the others value by value
// through scalar_func (so the values and messages are the library's own).
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "taql/eval/vector_eval.h"

namespace orvala::taql {

struct VecKernel {
    Vec::Type type = Vec::Type::Val;
    // Fills `out` (of `type`, n rows) from the argument lanes. Rows where
    // an argument failed may hold anything: the caller gives them the
    // argument's failure afterwards.
    std::function<void(std::span<const Vec* const> args, size_t n, Vec& out)> run;
};

// The kernel of a call, or none (the call is then evaluated on TqValues).
std::optional<VecKernel> vector_kernel(std::string_view upper_name, std::span<const Vec::Type> arg_types);

// Marks row r of an n-row lane as failed.
inline void vec_fail(Vec& o, size_t r, size_t n, TaqlError e) {
    if (o.err.empty()) o.err.assign(n, 0);
    o.errors.push_back(std::move(e));
    o.err[r] = static_cast<uint32_t>(o.errors.size());
}

}  // namespace orvala::taql
