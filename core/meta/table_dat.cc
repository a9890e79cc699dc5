// Reading and writing table.dat.
#include "meta/table_dat.h"

#include "base/internal_error.h"
#include "format/quoted.h"
#include "base/result.h"

namespace orvala {

// Each error alternative gets its own text: AipsIo and Desc pass on the inner error's message, Io
// passes its text as it came, and names found in the file are shown in quoted form.
std::string TableDatError::message() const {
    return std::visit(
        Overload{
            [](const AipsIo& e) { return e.error.message(); },
            [](const Desc& e) { return e.error.message(); },
            [](const BadRootType& e) {
                return "table.dat root object has type " + quoted_form(e.found) + ", expected \"Table\"";
            },
            [](const UnsupportedTableVersion& e) {
                return "unsupported table.dat version " + std::to_string(e.version) + " (the format supports up to 3)";
            },
            [](const BadEndianness& e) {
                return "invalid endianness flag " + std::to_string(e.value) + " in table.dat (expected 0 or 1)";
            },
            [](const UnexpectedType& e) {
                return "unexpected object type " + quoted_form(e.found) + ", expected " + quoted_form(e.expected);
            },
            [](const UnsupportedColumnSetVersion& e) {
                return "unsupported column set version " + std::to_string(e.version) + " in table.dat (expected 1 to 3)";
            },
            [](const NegativeRowCount& e) {
                return "negative row count " + std::to_string(e.count) + " in the table.dat column set";
            },
            [](const UnsupportedPlainColumnVersion& e) {
                return "unsupported PlainColumn class version " + std::to_string(e.version);
            },
            [](const BadSsmBlobType& e) {
                return "data-manager blob has type " + quoted_form(e.found) + ", expected \"SSM\" for " +
                       quoted_form("StandardStMan");
            },
            [](const Io& e) { return e.text; },
            [](const Storage& e) { return "storage error: " + e.text; },
            [](const NotTable& e) { return "cannot open table " + clipped(e.path) + ": " + e.reason; },
        },
        v);
}

TableDatResult<TableDat> parse_table_dat(std::span<const uint8_t> bytes) {
    Reader r(bytes, false);
    // table.dat begins with magic, so the root header is read as top-level, and it must be a
    // "Table" object.
    auto head = r.read_object_start(true);
    if (!head) return std::unexpected(head.error());
    if (head->type_name != "Table") return std::unexpected(TableDatError::BadRootType{head->type_name});

    TableDat dat;
    // The Table version fixes the width of the row count: 2 reads a u32, 3 reads a u64, and any
    // other version fails before more is read.
    if (head->version == 2) {
        auto rows = r.read_u32();
        if (!rows) return std::unexpected(rows.error());
        dat.row_count = *rows;
    } else if (head->version == 3) {
        auto rows = r.read_u64();
        if (!rows) return std::unexpected(rows.error());
        dat.row_count = *rows;
    } else {
        return std::unexpected(TableDatError::UnsupportedTableVersion{head->version});
    }

    auto endian = r.read_u32();
    if (!endian) return std::unexpected(endian.error());
    // Only 0 and 1 are valid: 0 means big-endian data files and 1 means little-endian ones.
    if (*endian > 1) return std::unexpected(TableDatError::BadEndianness{*endian});
    dat.big_endian = *endian == 0;

    // The table type is kept as read; no particular value is required.
    auto type = r.read_string();
    if (!type) return std::unexpected(type.error());
    dat.table_type = std::move(*type);

    auto desc = parse_table_desc(r);
    if (!desc) return std::unexpected(std::move(desc.error()));
    dat.desc = std::move(*desc);

    // The column set needs the description just read, because its column kinds decide which
    // entries carry an array part.
    auto columns = parse_column_set(r, dat.desc);
    if (!columns) return std::unexpected(std::move(columns.error()));
    dat.column_set = std::move(*columns);
    return dat;
}

// All checks come first, so a failing call throws InternalError before any byte is written.
std::vector<uint8_t> build_table_dat(uint64_t row_count, const TableDesc& desc, std::span<const DmBlob> data_managers,
                                     std::span<const uint32_t> column_sequences) {
    // The version-2 column set that this writer produces has a u32 row count.
    if (row_count > UINT32_MAX) throw InternalError("row count exceeds the u32 range of a v2 ColumnSet");
    if (column_sequences.size() != desc.columns.size()) {
        throw InternalError("build_table_dat: " + std::to_string(column_sequences.size()) +
                            " data-manager numbers for " + std::to_string(desc.columns.size()) + " columns");
    }
    if (data_managers.size() > UINT32_MAX) throw InternalError("build_table_dat: too many data managers");

    // The capacity is an estimate: 1024 bytes plus 256 per column, then, for each data manager,
    // its blob, its type name and 16 bytes for count and sequence words.
    size_t capacity = 1024 + 256 * desc.columns.size();
    for (const auto& dm : data_managers) capacity += 16 + dm.type_name.size() + dm.bytes.size();
    Writer w(false, capacity);

    w.put_magic();
    // Version 2 of "Table" stores the row count as a u32, which the range check above keeps exact.
    w.put_object_start("Table", 2);
    w.put_u32(static_cast<uint32_t>(row_count));
    w.put_u32(1);  // data files are written little-endian
    w.put_string("PlainTable");
    write_table_desc(w, desc);

    // -2 declares a column set of version 2, which parse_column_set follows with a u32 row count,
    // so the table's row count is written a second time.
    w.put_i32(-2);
    w.put_u32(static_cast<uint32_t>(row_count));
    // The counter equals the number of data managers, whatever their sequence numbers: three
    // managers give 3.
    w.put_u32(static_cast<uint32_t>(data_managers.size()));  // sequence counter
    w.put_u32(static_cast<uint32_t>(data_managers.size()));
    for (const auto& dm : data_managers) {
        w.put_string(dm.type_name);
        w.put_u32(dm.sequence);
    }
    // An array column without a shape still writes the flag as true, followed by an empty
    // IPosition.
    static const std::vector<int64_t> kNoShape;
    for (size_t i = 0; i < desc.columns.size(); ++i) {
        const ColumnDesc& c = desc.columns[i];
        // PlainColumn class version 2 comes first, the only version the reader accepts; the column
        // name and a derived version of 1 follow.
        w.put_u32(2);
        w.put_string(c.name);
        w.put_u32(1);
        w.put_u32(column_sequences[i]);
        if (c.kind == ColumnKind::Array) {
            w.put_bool(true);
            w.put_iposition(c.shape ? *c.shape : kNoShape);
        }
    }
    // The blobs follow in the same order as the data-manager list above, each as a u32 byte count
    // and then the bytes; the reader pairs them by position.
    for (const auto& dm : data_managers) {
        if (dm.bytes.size() > UINT32_MAX) throw InternalError("build_table_dat: data-manager blob too large");
        w.put_u32(static_cast<uint32_t>(dm.bytes.size()));
        w.put_bytes(dm.bytes);
    }
    w.put_object_end();
    return w.take();
}

}  // namespace orvala
