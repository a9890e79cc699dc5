// How messages show a shape or any list of integers: "[3, 2]".
#pragma once

#include <concepts>
#include <span>
#include <string>
#include <vector>

namespace orvala {

template <std::integral T>
std::string shape_text(std::span<const T> values) {
    std::string s = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) s += ", ";
        s += std::to_string(values[i]);
    }
    return s + "]";
}

template <std::integral T>
std::string shape_text(const std::vector<T>& values) {
    return shape_text(std::span<const T>(values));
}

}  // namespace orvala
