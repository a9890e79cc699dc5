// The texts of a String scalar column without a value per cell: straight
// from the cells of the data buckets (or their string buckets), or one text
// per run of equal IncrementalStMan values.
#include <cstring>

#include "base/internal_error.h"
#include "format/utf8.h"
#include "storage/ism_values.h"
#include "table/column_reader.h"
#include "table/table_internal.h"

namespace orvala {

TableReadResult<void> ColumnReader::strings(uint64_t first, uint64_t count, StringSink& sink) const {
    const ColumnDesc& d = *desc_;
    if (d.kind != ColumnKind::Scalar || d.data_type != DataType::String)
        return std::unexpected(TableReadError{TableReadError::RawUnsupported{d.name, "not a String scalar column"}});
    if (auto ok = check_rows(first, count); !ok) return ok;
    auto read = [&]() -> TableReadResult<void> {
        if (const auto* s = std::get_if<ColumnSource::Standard>(&source_.v)) {
            auto plan = this->plan();
            if (!plan) return std::unexpected(std::move(plan.error()));
            auto cursor = s->file->runs((*plan)->layout, first, count);
            if (!cursor) return std::unexpected(TableReadError(std::move(cursor.error())));
            // A fixed-length cell holds the text up to its first zero byte;
            // a variable one holds it, or where in the string buckets it is.
            const size_t maxlen = d.maxlen > 0 ? static_cast<size_t>(d.maxlen) : 0;
            SsmRun run;
            for (;;) {
                auto more = cursor->next(run);
                if (!more) return std::unexpected(TableReadError(std::move(more.error())));
                if (!*more) return {};
                for (uint64_t i = 0; i < run.rows; ++i) {
                    auto cell = ssm_run_cell(run, (*plan)->layout, i).first;
                    if (maxlen > 0) {
                        if (cell.size() < maxlen) throw InternalError("ColumnReader::strings: short string cell");
                        auto text = cell.first(maxlen);
                        if (const void* z = std::memchr(text.data(), 0, maxlen))
                            text = text.first(static_cast<size_t>(static_cast<const uint8_t*>(z) - text.data()));
                        if (auto ok = sink.put(decode_text(text), 1); !ok) return ok;
                        continue;
                    }
                    auto text = s->file->read_string_cell(cell);
                    if (!text) return std::unexpected(TableReadError(std::move(text.error())));
                    if (auto ok = sink.put(*text, 1); !ok) return ok;
                }
            }
        }
        if (const auto* s = std::get_if<ColumnSource::Incremental>(&source_.v)) {
            IsmValueWalker walker(*s->file, static_cast<uint32_t>(s->index), d.name, first, count);
            for (;;) {
                auto run = walker.next();
                if (!run) return std::unexpected(TableReadError(std::move(run.error())));
                if (!*run) return {};
                if ((*run)->rows == 0) continue;
                auto text = ism_string_value((*run)->value, s->file->big_endian());
                if (!text) return std::unexpected(TableReadError(std::move(text.error())));
                if (auto ok = sink.put(*text, (*run)->rows); !ok) return ok;
            }
        }
        if (count == 0) return {};
        auto v = cell(first);  // a tiled String scalar: the reader's error
        if (!v) return std::unexpected(std::move(v.error()));
        throw InternalError("ColumnReader::strings: a tiled scalar cell was read");
    };
    auto ok = read();
    if (!ok) return std::unexpected(reader_row_error(std::move(ok.error()), d.name));
    if (count >= kGetcolDropRows) table_->drop_pages();
    return {};
}

}  // namespace orvala
