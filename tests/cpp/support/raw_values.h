// The raw form of values, as the raw read path hands out cells: what the
// tests and fuzz targets compare that path against.
#pragma once

#include <complex>
#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "format/record.h"

namespace orvala::test {

// Appends the native-order bytes of a value's raw form: numbers as they lie
// in memory, Bool as one byte 0 or 1, arrays element after element.
inline void append_native(std::vector<uint8_t>& out, const RecordValue& v) {
    std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, bool>) {
                out.push_back(x ? 1 : 0);
            } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::complex<float>> ||
                                 std::is_same_v<T, std::complex<double>>) {
                const auto* p = reinterpret_cast<const uint8_t*>(&x);
                out.insert(out.end(), p, p + sizeof x);
            } else if constexpr (std::is_same_v<T, ArrayValue>) {
                for (const RecordValue& e : x.elements()) append_native(out, e);
            } else {
                throw std::logic_error("append_native: a value without a raw form");
            }
        },
        static_cast<const RecordValueVariant&>(v));
}

}  // namespace orvala::test
