#include "meta/table_dat_splice.h"

#include <cstring>

#include "format/aipsio.h"
#include "meta/table_dat.h"

namespace orvala {

std::optional<std::vector<uint8_t>> splice_table_desc(std::span<const uint8_t> stored, const TableDesc& desc) {
    auto before = parse_table_dat(stored);
    if (!before) return std::nullopt;

    // Walk the head of the "Table" object to the description: row count
    // (u32 in version 2, u64 in version 3), endianness, table type.
    Reader r(stored, false);
    auto head = r.read_object_start(true);
    if (!head || (head->version != 2 && head->version != 3)) return std::nullopt;
    if (!(head->version == 2 ? r.read_u32().has_value() : r.read_u64().has_value())) return std::nullopt;
    if (!r.read_u32() || !r.read_string()) return std::nullopt;
    const uint64_t desc_begin = r.position();
    if (!parse_table_desc(r)) return std::nullopt;
    const uint64_t desc_end = r.position();

    Writer w(false, 1024 + 256 * desc.columns.size());
    write_table_desc(w, desc);
    const std::vector<uint8_t> piece = w.take();

    // The "Table" object's length counts from its length field to its last
    // byte: it changes by the difference in the description's size.
    const int64_t grown = static_cast<int64_t>(piece.size()) - static_cast<int64_t>(desc_end - desc_begin);
    const int64_t length = static_cast<int64_t>(head->length) + grown;
    if (length < 0 || length > UINT32_MAX) return std::nullopt;

    std::vector<uint8_t> out;
    out.reserve(stored.size() + piece.size());
    out.insert(out.end(), stored.begin(), stored.begin() + static_cast<ptrdiff_t>(desc_begin));
    out.insert(out.end(), piece.begin(), piece.end());
    out.insert(out.end(), stored.begin() + static_cast<ptrdiff_t>(desc_end), stored.end());
    const uint32_t be = static_cast<uint32_t>(length);
    const uint8_t field[4] = {static_cast<uint8_t>(be >> 24), static_cast<uint8_t>(be >> 16),
                              static_cast<uint8_t>(be >> 8), static_cast<uint8_t>(be)};
    std::memcpy(out.data() + head->start, field, 4);

    // What was written must read back as the stored table with the new
    // description, or it is not used.
    auto after = parse_table_dat(out);
    if (!after || after->desc != desc || after->column_set != before->column_set ||
        after->row_count != before->row_count || after->big_endian != before->big_endian ||
        after->table_type != before->table_type)
        return std::nullopt;
    return out;
}

}  // namespace orvala
