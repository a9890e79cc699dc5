// Small idioms shared by the fallible code of every layer: a visitor made
// of lambdas, and propagating the failure of a std::expected.
#pragma once

#include <expected>
#include <utility>

namespace orvala {

// std::visit(Overload{[](const A&) {...}, [](const B&) {...}}, variant)
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace orvala

// Inside a function that returns std::expected<T, E>: evaluates `expr`, a
// std::expected of any value and error type; on failure returns
// std::unexpected(wrap(error)), `wrap` being anything callable with that
// error that gives an E (E's own constructor, or a lambda that also
// rewinds a reader, say); on success declares `var` holding the value.
#define ORVALA_TRY_ASSIGN(var, expr, wrap)                                       \
    auto var##_result_ = (expr);                                                 \
    if (!var##_result_) return std::unexpected(wrap(std::move(var##_result_.error()))); \
    auto var = std::move(*var##_result_)

// The same for an expression whose value is not needed.
#define ORVALA_TRY(expr, wrap)                                                   \
    do {                                                                         \
        auto try_result_ = (expr);                                               \
        if (!try_result_) return std::unexpected(wrap(std::move(try_result_.error()))); \
    } while (0)
