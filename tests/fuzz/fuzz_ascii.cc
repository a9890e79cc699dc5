// The plain-text table reader on arbitrary bytes. Whatever it accepts must
// write back as text that reads again to the same columns: the same names
// and types, numbers with the same bits (any NaN for a NaN), the same
// strings; rows beyond what the columns need are the only thing lost. The
// writer may refuse only what no readable file holds: bytes that are not
// UTF-8, or a first name that starts with a byte-order mark (the reader
// skips one before it).
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "format/utf8.h"
#include "table/ascii_table.h"

namespace {

using namespace orvala;

bool same_bits(double a, double b) {
    return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

bool same_bits(float a, float b) {
    return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

bool same_bits(std::complex<double> a, std::complex<double> b) {
    return same_bits(a.real(), b.real()) && same_bits(a.imag(), b.imag());
}

bool same_bits(int32_t a, int32_t b) { return a == b; }
bool same_bits(bool a, bool b) { return a == b; }
bool same_bits(const std::string& a, const std::string& b) { return a == b; }

void same_values(const ArrayData& a, const ArrayData& b) {
    if (a.index() != b.index() || a.size() != b.size()) std::abort();
    std::visit(
        [&](const auto& va) {
            using V = std::decay_t<decltype(va)>;
            if constexpr (std::is_same_v<V, std::vector<double>> || std::is_same_v<V, std::vector<float>> ||
                          std::is_same_v<V, std::vector<int32_t>> ||
                          std::is_same_v<V, std::vector<std::complex<double>>> || std::is_same_v<V, std::vector<bool>> ||
                          std::is_same_v<V, std::vector<std::string>>) {
                const auto& vb = std::get<V>(b);
                for (size_t i = 0; i < va.size(); ++i) {
                    if (!same_bits(va[i], vb[i])) std::abort();
                }
            } else {
                std::abort();  // the reader makes no other element type
            }
        },
        static_cast<const ArrayDataVariant&>(a));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto table = parse_ascii_table(text);
    if (!table) {
        (void)table.error().message();
        return 0;
    }
    AsciiWriter writer(table->nrow);
    for (const AsciiColumn& c : table->columns) {
        if (c.values.size() != table->nrow) std::abort();
        ArrayValue column{{static_cast<uint32_t>(table->nrow)}, c.values};
        if (!writer.add_column(c.name, column.elements())) {
            if (is_valid_utf8(text) && !c.name.starts_with("\xEF\xBB\xBF")) std::abort();
            return 0;
        }
    }
    auto again = parse_ascii_table(writer.text());
    if (!again || again->nrow != table->nrow || again->columns.size() != table->columns.size()) std::abort();
    for (size_t i = 0; i < table->columns.size(); ++i) {
        const AsciiColumn& a = table->columns[i];
        const AsciiColumn& b = again->columns[i];
        // With no rows every column writes as S.
        if (a.name != b.name || (table->nrow > 0 && a.letter != b.letter)) std::abort();
        if (table->nrow > 0) same_values(a.values, b.values);
    }
    return 0;
}
