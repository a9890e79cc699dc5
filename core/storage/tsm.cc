// The tiled storage reader: locating and assembling cells.
#include "storage/tsm.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "format/byteorder.h"
#include "base/internal_error.h"

namespace orvala {

namespace {

// Wraps free text as the Message alternative of TsmError, the catch-all used for shape, size and
// column complaints below.
TsmError message(std::string text) { return TsmError{TsmError::Message{std::move(text)}}; }

// Char and UChar count as one element type, since both are stored as 8-bit elements; every other
// pair must match exactly.
bool same_element_type(DataType a, DataType b) {
    auto norm = [](DataType t) { return t == DataType::Char ? DataType::UChar : t; };
    return norm(a) == norm(b);
}

// The raw elements (Bool as bytes 0/1, others in `big_endian` order) as an
// ArrayData of the type's variant.
ArrayData elements_from_raw(const uint8_t* p, uint64_t n, DataType type, bool big_endian) {
    // The load_* helpers take a little-endian flag, so the file's big-endian flag is inverted once
    // here.
    const bool le = !big_endian;
    // Generic filler shared by the fixed-width cases: sizes the vector to n and loads element i
    // from byte i × w. For example, Int with n = 3 reads offsets 0, 4 and 8.
    auto fill = [&](auto& v, auto load, uint64_t w) {
        v.resize(n);
        for (uint64_t i = 0; i < n; ++i) v[i] = load(p + i * w);
    };
    switch (type) {
        case DataType::Bool: {
            std::vector<bool> v(n);
            // Any nonzero byte is true: this is the one-byte-per-Bool raw form, not the packed
            // bits of tile data.
            for (uint64_t i = 0; i < n; ++i) v[i] = p[i] != 0;
            return v;
        }
        case DataType::Char:
        // Eight-bit elements need no byte-order handling, so the bytes are copied as they stand.
        case DataType::UChar: return std::vector<uint8_t>(p, p + n);
        case DataType::Short: { std::vector<int16_t> v; fill(v, [&](const uint8_t* q) { return load_i16(q, le); }, 2); return v; }
        case DataType::UShort: { std::vector<uint16_t> v; fill(v, [&](const uint8_t* q) { return load_u16(q, le); }, 2); return v; }
        case DataType::Int: { std::vector<int32_t> v; fill(v, [&](const uint8_t* q) { return load_i32(q, le); }, 4); return v; }
        case DataType::UInt: { std::vector<uint32_t> v; fill(v, [&](const uint8_t* q) { return load_u32(q, le); }, 4); return v; }
        case DataType::Int64: { std::vector<int64_t> v; fill(v, [&](const uint8_t* q) { return load_i64(q, le); }, 8); return v; }
        case DataType::Float: { std::vector<float> v; fill(v, [&](const uint8_t* q) { return load_f32(q, le); }, 4); return v; }
        case DataType::Double: { std::vector<double> v; fill(v, [&](const uint8_t* q) { return load_f64(q, le); }, 8); return v; }
        case DataType::Complex: {
            std::vector<std::complex<float>> v;
            // The real part is the first four bytes and the imaginary part the next four, each in
            // the file's byte order.
            fill(v, [&](const uint8_t* q) { return std::complex<float>(load_f32(q, le), load_f32(q + 4, le)); }, 8);
            return v;
        }
        case DataType::DComplex: {
            std::vector<std::complex<double>> v;
            fill(v, [&](const uint8_t* q) { return std::complex<double>(load_f64(q, le), load_f64(q + 8, le)); }, 16);
            return v;
        }
        // Only types for which tsm_element_bits gives a width reach this function, so any other
        // type is an internal inconsistency rather than a file problem.
        default: throw InternalError("elements_from_raw: no tiled storage for the type");
    }
}

// The elements of a cell whose bytes lie together in `source`'s mapping, in
// the file's byte order: copied out in pieces that release the mapped pages
// behind them (copy_from_mapping), when the file's order is the machine's.
ArrayData elements_from_mapping(std::span<const uint8_t> bytes, uint64_t n, DataType type, bool big_endian,
                                const Buffer& source) {
    // A byte order other than the machine's, or Bool (whose vector has no contiguous storage),
    // needs element-by-element decoding. The mapped pages are dropped afterwards only when the
    // span is at least kReleaseMinBytes long.
    if (big_endian != (std::endian::native == std::endian::big) || type == DataType::Bool) {
        ArrayData out = elements_from_raw(bytes.data(), n, type, big_endian);
        if (bytes.size() >= kReleaseMinBytes) source.drop_range(bytes);
        return out;
    }
    // Starts from an empty array of the right variant so the visitor below can size it in place.
    ArrayData out = *ArrayData::empty_of(type);
    std::visit(
        [&](auto& v) {
            using E = typename std::decay_t<decltype(v)>::value_type;
            // The if constexpr keeps the bool and string alternatives out of the compiled copy;
            // neither has raw contiguous element storage to copy into.
            if constexpr (!std::is_same_v<E, bool> && !std::is_same_v<E, std::string>) {
                v.resize(n);
                // The file's bytes already match the machine's layout, so they go straight into
                // the vector's storage. `bytes` must hold at least n × sizeof(E) bytes for first()
                // to be valid.
                copy_from_mapping(reinterpret_cast<uint8_t*>(v.data()), bytes.first(n * sizeof(E)), &source);
            }
        },
        static_cast<ArrayDataVariant&>(out));
    return out;
}

}  // namespace

// ---- decoding helpers ----

void decode_bits_into(std::span<const uint8_t> bytes, uint64_t bit_offset, uint64_t count, std::vector<bool>& out) {
    // The size is tested before subtracting so the subtraction cannot wrap. For example, with 3
    // bytes (24 bits), bit_offset 20 and count 5, only 4 bits remain and the call throws. A count
    // of 0 is accepted at any offset.
    if (count > 0 && (bytes.size() * 8 < bit_offset || bytes.size() * 8 - bit_offset < count))
        throw InternalError("decode_bits_into: " + std::to_string(count) + " bits at " + std::to_string(bit_offset) +
                            " past " + std::to_string(bytes.size()) + " bytes");
    out.reserve(out.size() + count);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t b = bit_offset + i;
        // Bits are least significant first: bit b lies in byte b / 8 at position b % 8, so b = 11
        // is bit 3 of byte 1.
        out.push_back(((bytes[b >> 3] >> (b & 7)) & 1) != 0);
    }
}

TsmResult<ArrayData> decode_tile_data(std::span<const uint8_t> bytes, DataType type, uint64_t count,
                                      bool big_endian) {
    // A type with no tiled width is reported as unsupported instead of being decoded.
    auto bits = tsm_element_bits(type);
    if (!bits) return std::unexpected(TsmError{TsmError::UnsupportedType{type}});
    if (*bits == 1) {
        // Packed Bool needs ceil(count / 8) bytes; 9 elements need 2 bytes.
        if (bytes.size() < count / 8 + (count % 8 != 0))
            return std::unexpected(message("tile data of " + std::to_string(bytes.size()) + " bytes holds fewer than " +
                                           std::to_string(count) + " elements"));
        std::vector<bool> v;
        decode_bits_into(bytes, 0, count, v);
        return ArrayData(std::move(v));
    }
    // Dividing the byte count by the element width avoids overflowing count × width. Ten bytes of
    // Int hold 2 elements, so a count of 3 fails.
    if (bytes.size() / (*bits / 8) < count)
        return std::unexpected(message("tile data of " + std::to_string(bytes.size()) + " bytes holds fewer than " +
                                       std::to_string(count) + " elements"));
    // From here the bytes are one element per width in the file's byte order, the form
    // elements_from_raw expects.
    return elements_from_raw(bytes.data(), count, type, big_endian);
}

// ---- opening ----

TsmResult<TsmFile> TsmFile::open(const TableFiles& files, uint32_t seq, bool big_endian) {
    // Maps only the header file "table.f<seq>"; build maps the tile data files once the header
    // says which ones are needed.
    auto header = files.map(data_file_name(seq));
    if (!header) return std::unexpected(TsmError{TsmError::FileIo{header.error()}});
    // No tile images are given, so `files` supplies every tile data file that a cube names.
    return build(std::move(*header), {}, big_endian, &files, seq);
}

TsmResult<TsmFile> TsmFile::open(const std::string& dir, uint32_t seq, bool big_endian) {
    // The temporary TableFiles is used only for the duration of the call, which is the only time
    // build reads through its pointer.
    return open(TableFiles(dir), seq, big_endian);
}

TsmResult<TsmFile> TsmFile::from_buffers(Buffer header, std::vector<std::pair<uint32_t, Buffer>> tile_files,
                                         bool big_endian) {
    // With no TableFiles, every tile data file must be among `tile_files`; any other file a cube
    // names makes build fail with MissingTileFile.
    return build(std::move(header), std::move(tile_files), big_endian, nullptr, 0);
}

TsmResult<TsmFile> TsmFile::build(Buffer header, std::vector<std::pair<uint32_t, Buffer>> tile_files,
                                  bool big_endian, const TableFiles* files, uint32_t seq) {
    // The header bytes stay owned by the TsmFile, and the parsed header is taken from them before
    // anything else is derived.
    TsmFile f;
    f.big_endian_ = big_endian;
    f.header_buffer_ = std::move(header);
    auto parsed = parse_header(f.header_buffer_.bytes());
    if (!parsed) return std::unexpected(parsed.error());
    f.header_ = std::move(*parsed);
    f.files_ = std::move(tile_files);
    // Map the tile data file of every cube that has data, each once.
    for (const TsmCube& c : f.header_.cubes) {
        // A negative file number marks a cube with no stored data, so there is nothing to map.
        if (c.file < 0) continue;
        const uint32_t k = static_cast<uint32_t>(c.file);
        // Skips files supplied by the caller or mapped for an earlier cube, so each k is mapped at
        // most once.
        if (f.tile_file(k)) continue;
        const std::string name = data_file_name(seq, "_TSM" + std::to_string(k));
        // Without a directory there is no real path to report, so the error names a generic
        // "table.f_TSM<k>".
        if (!files) return std::unexpected(TsmError{TsmError::MissingTileFile{"table.f_TSM" + std::to_string(k)}});
        const std::string path = files->path(name);
        auto b = files->map(name);
        if (!b) {
            // A file that does not exist becomes MissingTileFile with its full path; any other
            // mapping error is passed on as FileIo.
            if (b.error().error == std::errc::no_such_file_or_directory)
                return std::unexpected(TsmError{TsmError::MissingTileFile{path}});
            return std::unexpected(TsmError{TsmError::FileIo{b.error()}});
        }
        f.files_.emplace_back(k, std::move(*b));
    }
    // Layouts must come after all files are in files_, because each layout records the index of
    // its cube's file there.
    f.lay_out_cubes();
    return f;
}

const Buffer* TsmFile::tile_file(uint32_t k) const {
    // Linear search; the first entry with seq k is returned.
    for (const auto& [seq, buffer] : files_)
        if (seq == k) return &buffer;
    return nullptr;
}

void TsmFile::lay_out_cubes() {
    // There is one layout per cube, index for index, so layouts_[cube] can be used wherever a cube
    // number appears.
    layouts_.resize(header_.cubes.size());
    for (size_t i = 0; i < header_.cubes.size(); ++i) {
        const TsmCube& c = header_.cubes[i];
        CubeLayout& l = layouts_[i];
        // The last cube axis is the row axis. A missing or non-positive extent leaves rows at 0,
        // which marks the cube as storing no rows.
        if (!c.cube_shape.empty() && c.cube_shape.back() > 0) l.rows = static_cast<uint64_t>(c.cube_shape.back());
        // Such a cube keeps file_index −1 and no error; segment_at then treats its rows as not
        // stored.
        if (c.file < 0 || l.rows == 0) continue;  // no cells stored
        // The loop does not stop at the first match, so if files_ holds k twice, the last entry
        // wins.
        for (size_t j = 0; j < files_.size(); ++j)
            if (files_[j].first == static_cast<uint32_t>(c.file)) l.file_index = static_cast<int64_t>(j);
        // Grid faults are recorded in the layout rather than returned, so only accesses to this
        // cube fail. Malformed becomes TilesSmaller, and a negative extent or an overflowing size
        // becomes a Message.
        auto grid = make_tile_grid(c.cube_shape, c.tile_shape);
        if (!grid) {
            if (grid.error() == TileGridFault::Malformed)
                l.error = TsmError{TsmError::TilesSmaller{c.cube_shape, c.tile_shape}};
            else
                l.error = message("cube " + std::to_string(i) + " has an invalid shape (" +
                                  (grid.error() == TileGridFault::Negative ? "a negative extent"
                                                                           : "too many elements") +
                                  ")");
            continue;
        }
        l.grid = std::move(*grid);
        // A tile holds every column's part in turn.
        uint64_t stride = 0;
        // Each column's part of a tile follows the previous one. For example, parts of 400 bytes
        // (Int) and 13 bytes (Bool) give column offsets 0 and 400 and a tile stride of 413.
        for (DataType t : header_.data_types) {
            auto bits = tsm_element_bits(element_type(t));
            if (!bits) {
                l.error = TsmError{TsmError::UnsupportedType{element_type(t)}};
                break;
            }
            auto part = tile_part_bytes(l.grid, *bits);
            // Either the part size itself or the running stride can overflow; both are reported as
            // too many elements.
            if (!part || __builtin_add_overflow(stride, *part, &stride)) {
                l.error = message("cube " + std::to_string(i) + " has an invalid shape (too many elements)");
                break;
            }
            // Subtracting the part just added gives the offset where this column's part starts.
            l.column_offset.push_back(stride - *part);
        }
        uint64_t total;
        // Checking that the bytes of all tiles fit in 64 bits means later products of a tile
        // number and tile_stride, which never exceed it, cannot wrap. The product itself is not
        // used afterwards.
        if (!l.error && __builtin_mul_overflow(l.grid.total_tiles, stride, &total))
            l.error = message("cube " + std::to_string(i) + " has an invalid shape (too many elements)");
        // Set even for an errored cube; no access uses it there, since usable_cube returns the
        // error first.
        l.tile_stride = stride;
    }
    // For example, cubes with 10, 0 and 5 rows give starts (0, cube 0) and (10, cube 2), and
    // cube_rows_end_ becomes 15; cubes without rows get no start.
    if (header_.kind == TsmKind::TiledColumn) {
        // Rows run through the cubes in cube order.
        uint64_t next = 0;
        for (size_t i = 0; i < layouts_.size(); ++i) {
            if (layouts_[i].rows == 0) continue;
            cube_starts_.emplace_back(next, static_cast<uint32_t>(i));
            // Row counts that overflow saturate at UINT64_MAX, so every row after that falls into
            // the last cube with a start.
            if (__builtin_add_overflow(next, layouts_[i].rows, &next)) next = UINT64_MAX;
        }
        cube_rows_end_ = next;
    }
}

// ---- locating rows ----

TsmFile::Segment TsmFile::segment_at(uint64_t row, uint64_t max_rows) const {
    Segment s;
    // The default Segment marks up to max_rows rows as stored in no cube; each return path below
    // narrows it.
    s.rows = max_rows;
    if (header_.kind == TsmKind::TiledShape) {
        const auto& rm = header_.row_map;
        // Finds the first run whose last row is at or after `row`. If there is none, the row lies
        // after every run and is not stored.
        auto it = std::lower_bound(rm.begin(), rm.end(), row, [](uint32_t a, uint64_t b) { return a < b; });
        if (it == rm.end()) return s;
        const size_t i = static_cast<size_t>(it - rm.begin());
        const uint64_t last = rm[i];
        // For example, with last = 20 and row = 17, the run still has rows 17 through 20, which is
        // 4 rows.
        const uint64_t left = last - row + 1;  // rows to the end of the run
        s.rows = std::min(max_rows, left);
        // The cube position of `row` counts back from the position of the run's last row. With
        // pos_map 5 and last − row = 3, the position is 2.
        const int64_t pos = int64_t{header_.pos_map[i]} - static_cast<int64_t>(last - row);
        if (pos < 0) {
            // Rows with a negative position come before the cube and are not stored. With pos_map
            // 1, last = 20 and row = 17, pos is −2, so rows 17 and 18 are unstored and row 19 is
            // at position 0.
            s.rows = std::min(s.rows, static_cast<uint64_t>(-pos));
            return s;
        }
        const uint32_t cube = header_.cube_map[i];  // checked against the cube count
        const CubeLayout& l = layouts_[cube];
        // Positions grow along the run, so the rest of the run also lies past the cube and is
        // reported as one unstored segment.
        if (static_cast<uint64_t>(pos) >= l.rows) return s;  // beyond the cube: not stored
        s.rows = std::min(s.rows, l.rows - static_cast<uint64_t>(pos));
        // A cube with an error keeps its number in the Segment so that the caller sees the error;
        // a cube that is just empty does not.
        if (l.file_index < 0 && !l.error) return s;
        s.cube = cube;
        s.position = static_cast<uint64_t>(pos);
        return s;
    }
    // This also covers a manager with no rows at all, where cube_starts_ is empty and the lookup
    // below would have no entry to step back to.
    if (row >= cube_rows_end_) return s;
    // upper_bound finds the first cube starting after `row`, and the entry before it holds the
    // row. With starts 0 and 10, row 12 falls in the cube starting at 10, at position 2. The first
    // start is always 0, so stepping back stays in range.
    auto it = std::upper_bound(cube_starts_.begin(), cube_starts_.end(), row,
                               [](uint64_t r, const std::pair<uint64_t, uint32_t>& e) { return r < e.first; });
    const auto& [start, cube] = *(it - 1);
    const CubeLayout& l = layouts_[cube];
    s.position = row - start;
    // The segment ends at the cube's last row, because the next cube starts its own positions at
    // 0.
    s.rows = std::min(max_rows, l.rows - s.position);
    if (l.file_index >= 0 || l.error) s.cube = cube;
    return s;
}

TsmResult<uint32_t> TsmFile::check_column(uint32_t column, std::optional<DataType> type) const {
    // Rejects a column index beyond the columns listed in the header.
    if (column >= header_.data_types.size())
        return std::unexpected(message("tiled data manager has no column " + std::to_string(column) + " (it holds " +
                                       std::to_string(header_.data_types.size()) + ")"));
    // Array columns are listed by their column type, so the element type is taken from it.
    DataType stored = element_type(header_.data_types[column]);
    // Both the requested and the stored type must have a tiled width, and they must match, with
    // Char and UChar treated as one.
    if (type && !tsm_element_bits(*type)) return std::unexpected(TsmError{TsmError::UnsupportedType{*type}});
    if (!tsm_element_bits(stored)) return std::unexpected(TsmError{TsmError::UnsupportedType{stored}});
    if (type && !same_element_type(*type, stored))
        return std::unexpected(message(std::string("tiled column holds ") + data_type_name(stored) +
                                       " elements, not " + data_type_name(*type)));
    // Returns the stored type's bits per element, which the readers use for sizes and offsets.
    return *tsm_element_bits(stored);
}

TsmResult<const TsmFile::CubeLayout*> TsmFile::usable_cube(uint32_t cube) const {
    // No bounds check: callers pass only cube numbers taken from a Segment, which come from
    // layouts_.
    const CubeLayout& l = layouts_[cube];
    if (l.error) return std::unexpected(*l.error);
    return &l;
}

TsmResult<std::optional<std::vector<uint32_t>>> TsmFile::cell_shape(uint64_t row) const {
    // Only the first row's segment matters; a cube without an error is required before its grid is
    // trusted.
    Segment s = segment_at(row, 1);
    if (!s.cube) return std::optional<std::vector<uint32_t>>{};
    auto l = usable_cube(*s.cube);
    if (!l) return std::unexpected(l.error());
    const TileGrid& g = (*l)->grid;
    std::vector<uint32_t> shape;
    // Walking the cell axes from the last down to the first turns storage order into C order. For
    // example, storage extents [4, 3] give [3, 4].
    for (uint32_t i = g.cell_dims(); i-- > 0;) {
        if (g.cube[i] > UINT32_MAX) return std::unexpected(message("cell extent " + std::to_string(g.cube[i]) + " of row " + std::to_string(row) + " is too large"));
        shape.push_back(static_cast<uint32_t>(g.cube[i]));
    }
    return shape;
}

TsmResult<std::optional<CellLocation>> TsmFile::cell_location(uint64_t row, uint32_t column) const {
    auto bits = check_column(column, std::nullopt);
    if (!bits) return std::unexpected(bits.error());
    Segment s = segment_at(row, 1);
    if (!s.cube) return std::optional<CellLocation>{};
    auto lr = usable_cube(*s.cube);
    if (!lr) return std::unexpected(lr.error());
    const CubeLayout& l = **lr;
    const TileGrid& g = l.grid;
    // A cell that is not one contiguous piece of a single tile has no single location.
    if (!g.whole_cells) return std::unexpected(TsmError{TsmError::SplitCell{row}});
    const TsmCube& c = header_.cubes[*s.cube];
    const uint64_t H = g.rows_per_tile();
    const uint64_t cell_bits = g.cell_elements * *bits;  // <= tile bits: no overflow
    // The bit offset of the row's cell within the column's part of its tile: the cells of a tile's
    // rows lie one after another.
    const uint64_t b = cell_bits * (s.position % H);
    // For example, with H = 4, position 6 and a cell of 10 Int elements (320 bits), the cell is in
    // tile 1 at bit 640, so rel = tile_stride + column offset + 80.
    const uint64_t rel = (s.position / H) * l.tile_stride + l.column_offset[column] + b / 8;
    CellLocation loc;
    loc.cube = *s.cube;
    loc.file = c.file;
    // Element widths other than Bool are whole bytes, so the remainder is 0 for every other type.
    loc.bit_offset = static_cast<uint32_t>(b % 8);
    // Rounds up the bits from the start byte. For a Bool cell of 10 bits starting at bit 2, (10 +
    // 2) / 8 rounded up gives 2 bytes.
    loc.length = (cell_bits + loc.bit_offset) / 8 + ((cell_bits + loc.bit_offset) % 8 != 0);
    loc.elements = g.cell_elements;
    // A cube that passed usable_cube with its number set has a file, so file_index is not −1 here.
    const uint64_t file_len = files_[static_cast<size_t>(l.file_index)].second.size();
    // The sum is checked for overflow and the region must end inside the file; either failure is
    // reported as the row lying outside the data.
    if (__builtin_add_overflow(c.offset, rel, &loc.offset) || loc.offset > file_len ||
        file_len - loc.offset < loc.length)
        return std::unexpected(TsmError{TsmError::RowOutside{row, header_.rows}});
    return loc;
}

// ---- reading ----

TsmResult<void> TsmFile::copy_cells(const CubeLayout& l, uint32_t column, uint64_t row, uint64_t pos, uint64_t n,
                                    uint8_t* out, Stores stores) const {
    const TileGrid& g = l.grid;
    // A zero-element cell or zero rows write nothing and need no bounds check.
    if (g.cell_elements == 0 || n == 0) return {};
    const DataType type = element_type(header_.data_types[column]);
    // Dereferencing is valid because callers have run check_column, and lay_out_cubes already
    // computed this part size without error.
    const uint32_t bits = *tsm_element_bits(type);
    const uint64_t part = *tile_part_bytes(g, bits);
    const std::span<const uint8_t> data = files_[static_cast<size_t>(l.file_index)].second.bytes();
    // The cube number is recovered from the layout's place in layouts_, so `l` must be an element
    // of that vector.
    const uint64_t offset = header_.cubes[&l - layouts_.data()].offset;
    const uint64_t ew = tsm_element_bytes(type);
    const uint64_t H = g.rows_per_tile();
    // One row of tiles at a time, each checked to lie in the file first.
    for (uint64_t p = pos; p < pos + n;) {
        // q ends the current band of H positions. For example, H = 4, pos = 2 and n = 7 give the
        // chunks [2, 4), [4, 8) and [8, 9).
        const uint64_t q = std::min(pos + n, (p / H + 1) * H);
        uint64_t end;
        // Every tile the band touches must end inside the file before any byte is copied; an error
        // names the first row of the chunk.
        if (__builtin_add_overflow(offset, last_tile_end(g, p, q - p, l.tile_stride, l.column_offset[column], part),
                                   &end) ||
            end > data.size())
            return std::unexpected(TsmError{TsmError::RowOutside{row + (p - pos), header_.rows}});
        // Bool is excluded because its packed bits must be widened to one byte per element, which
        // copy_tile_cells does.
        if (g.whole_cells && bits > 1) {
            // The rows' cells lie back to back in one tile: one copy, which
            // releases the pages of a large one as it goes.
            const uint8_t* from = data.data() + offset + l.column_offset[column] + (p / H) * l.tile_stride +
                                  (p % H) * g.cell_elements * ew;
            // Output cells are packed back to back, so chunk p starts (p − pos) cells into `out`.
            copy_from_mapping(out + (p - pos) * g.cell_elements * ew,
                              {from, static_cast<size_t>((q - p) * g.cell_elements * ew)},
                              &files_[static_cast<size_t>(l.file_index)].second, stores);
        } else {
            // Cells split over tiles, or Bool, are assembled element by element from the tile
            // pieces.
            copy_tile_cells(g, data.data() + offset + l.column_offset[column], l.tile_stride, bits, p, q - p,
                            out + (p - pos) * g.cell_elements * ew);
        }
        p = q;
    }
    return {};
}

TsmResult<std::optional<ArrayValue>> TsmFile::read_cell(uint64_t row, DataType type, uint32_t column) const {
    auto bits = check_column(column, type);
    if (!bits) return std::unexpected(bits.error());
    // cell_shape also returns a cube's stored error, so afterwards the segment's cube is set and
    // its layout has no error.
    auto shape = cell_shape(row);
    if (!shape) return std::unexpected(shape.error());
    if (!*shape) return std::optional<ArrayValue>{};
    // The segment is looked up again to get the cube and position, which cell_shape does not
    // return.
    Segment s = segment_at(row, 1);
    const CubeLayout& l = layouts_[*s.cube];
    const uint64_t ew = tsm_element_bytes(type);
    // Check the tiles before allocating for the cell: the cell's elements
    // all lie in them.
    std::vector<uint8_t> raw;
    // A cell with no elements skips the file entirely and decodes as an empty array of the shape.
    if (l.grid.cell_elements > 0) {
        const TileGrid& g = l.grid;
        const uint64_t part = *tile_part_bytes(g, *bits);
        const Buffer& file = files_[static_cast<size_t>(l.file_index)].second;
        const uint64_t offset = header_.cubes[*s.cube].offset;
        uint64_t end;
        // The bounds check happens before the vector is sized, so a bad offset cannot cause a
        // large allocation.
        if (__builtin_add_overflow(offset, last_tile_end(g, s.position, 1, l.tile_stride, l.column_offset[column], part),
                                   &end) ||
            end > file.size())
            return std::unexpected(TsmError{TsmError::RowOutside{row, header_.rows}});
        if (g.whole_cells && *bits > 1) {
            // The cell's bytes lie together in its tile: decoded from there.
            const uint64_t H = g.rows_per_tile();
            // The cell's byte offset in the file: cube offset, column part, band tile, then
            // earlier cells in the tile.
            const uint64_t at = offset + l.column_offset[column] + (s.position / H) * l.tile_stride +
                                (s.position % H) * g.cell_elements * ew;
            ArrayValue value;
            value.shape = std::move(**shape);
            value.data = elements_from_mapping(file.bytes().subspan(at, g.cell_elements * ew), g.cell_elements, type,
                                               big_endian_, file);
            return value;
        }
        // The raw form has one byte per Bool and the stored width for other types, matching
        // tsm_element_bytes.
        raw.resize(g.cell_elements * ew);
        if (auto ok = copy_cells(l, column, row, s.position, 1, raw.data(), Stores::Cached); !ok) return std::unexpected(ok.error());
    }
    ArrayValue value;
    value.shape = std::move(**shape);
    // With zero elements, raw is empty and this yields an empty array.
    value.data = elements_from_raw(raw.data(), l.grid.cell_elements, type, big_endian_);
    return value;
}

TsmResult<std::optional<ArrayData>> TsmFile::read_cell_elements(
    uint64_t row, DataType type, uint32_t column, std::span<const std::pair<uint64_t, uint64_t>> runs) const {
    auto bits = check_column(column, type);
    if (!bits) return std::unexpected(bits.error());
    Segment s = segment_at(row, 1);
    if (!s.cube) return std::optional<ArrayData>{};
    auto lr = usable_cube(*s.cube);
    if (!lr) return std::unexpected(lr.error());
    const CubeLayout& l = **lr;
    const TileGrid& g = l.grid;
    uint64_t total = 0;
    // The test is written as n > cell_elements − first so that first + n cannot wrap.
    for (const auto& [first, n] : runs) {
        if (first > g.cell_elements || n > g.cell_elements - first)
            throw InternalError("TsmFile::read_cell_elements: a run outside the cell");
        total += n;
    }
    std::vector<uint8_t> raw;
    if (total > 0) {
        // The same check as a whole cell's read: every tile of the cell's
        // row of tiles lies in the file, so each element read below does.
        const std::span<const uint8_t> data = files_[static_cast<size_t>(l.file_index)].second.bytes();
        const uint64_t part = *tile_part_bytes(g, *bits);
        const uint64_t offset = header_.cubes[*s.cube].offset;
        uint64_t end;
        if (__builtin_add_overflow(offset, last_tile_end(g, s.position, 1, l.tile_stride, l.column_offset[column], part),
                                   &end) ||
            end > data.size())
            return std::unexpected(TsmError{TsmError::RowOutside{row, header_.rows}});
        const uint8_t* base = data.data() + offset + l.column_offset[column];
        const uint64_t H = g.rows_per_tile();
        const uint64_t band = s.position / H;
        // The offset, in elements, of the row's slice within each tile of the band.
        const uint64_t in_band = (s.position % H) * g.tile_cell_elements;
        const uint32_t k = g.cell_dims();
        // Element strides of the cell, of one tile, and tile-number strides across the grid, all
        // with axis 0 fastest. Cube [6, 4] with tile [4, 4] gives [1, 6], [1, 4] and [1, 2].
        std::vector<uint64_t> cell_str(k), tile_str(k), ntile_str(k), c(k);
        for (uint32_t i = 0; i < k; ++i) {
            cell_str[i] = i == 0 ? 1 : cell_str[i - 1] * g.cube[i - 1];
            tile_str[i] = i == 0 ? 1 : tile_str[i - 1] * g.tile[i - 1];
            ntile_str[i] = i == 0 ? 1 : ntile_str[i - 1] * g.ntiles[i - 1];
        }
        const uint64_t w = *bits / 8;  // 0 for Bool
        // Bool is gathered into packed bits and everything else into stored-width bytes, the forms
        // decode_tile_data reads. The zero fill lets Bool bits simply be ORed in.
        raw.assign(*bits == 1 ? (total + 7) / 8 : total * w, 0);
        uint64_t out = 0;  // elements placed
        for (const auto& [first, count] : runs) {
            // The cell coordinates of the run's first element, taken from its index with the cell
            // strides.
            for (uint32_t i = 0; i < k; ++i) c[i] = (first / cell_str[i]) % g.cube[i];
            // Only axis 0 is advanced below, so a run must not wrap onto the next line of the
            // cell.
            if (k > 0 && c[0] + count > g.cube[0])
                throw InternalError("TsmFile::read_cell_elements: a run across the cell's first axis");
            for (uint64_t left = count; left > 0;) {
                // The piece of the run inside one tile.
                const uint64_t len = k == 0 ? left : std::min(left, g.tile[0] - c[0] % g.tile[0]);
                // The tile number and element index within it. With the example strides and c =
                // (5, 2), the tile adds 1 and the index adds 1 + 2 × 4 = 9.
                uint64_t number = band * g.slab_tiles, at = in_band;
                for (uint32_t i = 0; i < k; ++i) {
                    number += (c[i] / g.tile[i]) * ntile_str[i];
                    at += (c[i] % g.tile[i]) * tile_str[i];
                }
                const uint8_t* tile = base + number * l.tile_stride;
                if (*bits == 1) {
                    // Copies bit by bit because source and destination bit positions generally
                    // differ; each out element goes to byte out / 8, bit out % 8.
                    for (uint64_t j = 0; j < len; ++j, ++out)
                        if ((tile[(at + j) >> 3] >> ((at + j) & 7)) & 1) raw[out >> 3] |= static_cast<uint8_t>(1u << (out & 7));
                } else {
                    // Bytes stay in the file's order; decode_tile_data converts them afterwards.
                    std::memcpy(raw.data() + out * w, tile + at * w, len * w);
                    out += len;
                }
                if (k > 0) c[0] += len;
                left -= len;
            }
        }
    }
    // With no runs or zero-length runs, raw is empty and decoding gives an empty array.
    auto data = decode_tile_data(raw, type, total, big_endian_);
    if (!data) return std::unexpected(data.error());
    return std::move(*data);
}

TsmResult<std::vector<std::optional<ArrayValue>>> TsmFile::read_column(DataType type, uint64_t first,
                                                                       uint64_t count, uint32_t column) const {
    auto bits = check_column(column, type);
    if (!bits) return std::unexpected(bits.error());
    const uint64_t ew = tsm_element_bytes(type);
    std::vector<std::optional<ArrayValue>> out;
    std::vector<uint8_t> raw;
    // Comparing row − first against count avoids computing first + count, which could overflow.
    for (uint64_t row = first; row - first < count;) {
        Segment s = segment_at(row, count - (row - first));
        if (!s.cube) {
            // Not stored; the count is the caller's, so grow as rows come.
            out.resize(out.size() + s.rows);
            row += s.rows;
            continue;
        }
        // One shape serves the whole segment, since all of a cube's cells share it; this also
        // returns the cube's stored error.
        auto shape = cell_shape(row);
        if (!shape) return std::unexpected(shape.error());
        const CubeLayout& l = layouts_[*s.cube];
        const TileGrid& g = l.grid;
        // A row of tiles at a time: its tiles are checked before the buffer
        // for its cells is sized.
        const uint64_t H = g.rows_per_tile();
        for (uint64_t p = s.position; p < s.position + s.rows;) {
            const uint64_t q = std::min(s.position + s.rows, (p / H + 1) * H);
            const uint64_t r = row + (p - s.position);
            uint64_t end;
            const uint64_t part = *tile_part_bytes(g, *bits);
            // Zero-element cells touch no tile, so the check is skipped for them.
            if (g.cell_elements > 0 &&
                (__builtin_add_overflow(header_.cubes[*s.cube].offset,
                                        last_tile_end(g, p, q - p, l.tile_stride, l.column_offset[column], part),
                                        &end) ||
                 end > files_[static_cast<size_t>(l.file_index)].second.size()))
                return std::unexpected(TsmError{TsmError::RowOutside{r, header_.rows}});
            const uint64_t cell_bytes = g.cell_elements * ew;
            if (g.whole_cells && *bits > 1 && g.cell_elements > 0) {
                // The cells lie back to back in their tile: each is decoded
                // from there (a large one releasing its pages as it goes).
                const Buffer& file = files_[static_cast<size_t>(l.file_index)].second;
                // The start of this column's part in the band's tile; cells follow at cell_bytes
                // apart.
                const uint64_t tile = header_.cubes[*s.cube].offset + l.column_offset[column] + (p / H) * l.tile_stride;
                for (uint64_t i = p; i < q; ++i) {
                    ArrayValue v;
                    v.shape = **shape;
                    v.data = elements_from_mapping(file.bytes().subspan(tile + (i % H) * cell_bytes, cell_bytes),
                                                   g.cell_elements, type, big_endian_, file);
                    out.emplace_back(std::move(v));
                }
                p = q;
                continue;
            }
            // raw is reused between bands and sized only to the current band's cells after its
            // check.
            raw.resize((q - p) * cell_bytes);
            if (auto ok = copy_cells(l, column, r, p, q - p, raw.data(), Stores::Cached); !ok) return std::unexpected(ok.error());
            for (uint64_t i = 0; i < q - p; ++i) {
                ArrayValue v;
                v.shape = **shape;
                v.data = elements_from_raw(raw.data() + i * cell_bytes, g.cell_elements, type, big_endian_);
                out.emplace_back(std::move(v));
            }
            p = q;
        }
        row += s.rows;
    }
    return out;
}

TsmResult<void> TsmFile::read_cells_raw(DataType type, uint64_t first, uint64_t count, uint64_t cell_elements,
                                        std::span<uint8_t> out, uint32_t column, Stores stores) const {
    auto bits = check_column(column, type);
    if (!bits) return std::unexpected(bits.error());
    const uint64_t cell_bytes = cell_elements * tsm_element_bytes(type);
    // The division detects an overflowing cell_elements × width, and the second test requires room
    // for count cells. Zero-element cells skip both.
    if (cell_elements != 0 && (cell_bytes / cell_elements != tsm_element_bytes(type) || out.size() / cell_bytes < count))
        throw InternalError("TsmFile::read_cells_raw: output of " + std::to_string(out.size()) + " bytes for " +
                            std::to_string(count) + " cells of " + std::to_string(cell_elements) + " elements");
    for (uint64_t row = first; row - first < count;) {
        Segment s = segment_at(row, count - (row - first));
        // Output cells are back to back, so the segment starts (row − first) cells into `out`.
        uint8_t* dst = out.data() + (row - first) * cell_bytes;
        if (!s.cube) {
            // Unstored rows read as zero bytes in the raw form.
            if (cell_bytes > 0) std::memset(dst, 0, s.rows * cell_bytes);
        } else {
            auto l = usable_cube(*s.cube);
            if (!l) return std::unexpected(l.error());
            // The caller sizes `out` by cell_elements, so a cube with another cell size cannot be
            // copied into it.
            if ((*l)->grid.cell_elements != cell_elements)
                return std::unexpected(message("row " + std::to_string(row) + " holds a cell of " +
                                               std::to_string((*l)->grid.cell_elements) + " elements, expected " +
                                               std::to_string(cell_elements)));
            // copy_cells checks each band of tiles against the file before writing into dst.
            if (auto ok = copy_cells(**l, column, row, s.position, s.rows, dst, stores); !ok)
                return std::unexpected(ok.error());
        }
        row += s.rows;
    }
    return {};
}

}  // namespace orvala
