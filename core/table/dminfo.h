// How a table's columns are stored: per data manager of table.dat its type,
// name, columns and the parameters its own file header holds.
//
//   auto t = Table::open(dir);
//   auto info = get_dminfo((*t)->dir(), (*t)->dat());
//   for (const auto& [key, dm] : *info) ...   // "*1", "*10", "*2", ...
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "meta/table_dat.h"

namespace orvala {

// The parameters of one data manager, by its kind (members are set by
// get_dminfo; default member initialisers would keep the variant from
// being default-constructed inside its own class).
struct DmSpec {
    struct Standard {
        uint32_t cache_size;  // the persistent cache size
        uint32_t bucket_size;
        uint32_t pers_cache_size;
        uint32_t index_length;
    };
    struct Incremental {
        uint32_t cache_size;  // the persistent cache size
        uint32_t bucket_size;
        uint32_t pers_cache_size;
    };
    // Every hypercube's shapes, as the tiled header stores them.
    struct TiledColumn {
        std::vector<std::vector<int64_t>> cube_shapes;
        std::vector<std::vector<int64_t>> tile_shapes;
    };
    struct TiledShape {
        struct Cube {
            std::vector<int64_t> cube_shape, tile_shape, cell_shape;
            uint64_t bucket_size;  // bytes of one tile, Bool counted a byte an element
        };
        std::vector<int64_t> default_tile_shape;
        std::vector<Cube> cubes;
        uint32_t seqnr;  // the sequence number in the tiled header
    };
    // A type this system does not read: only its name.
    struct Other {
        std::string type_name;
    };
    std::variant<Standard, Incremental, TiledColumn, TiledShape, Other> v;
};

struct DmInfo {
    std::string type;                  // as table.dat names it
    std::string name;                  // see get_dminfo
    std::vector<std::string> columns;  // sorted by byte order
    uint32_t seqnr = 0;
    DmSpec spec;
};

// Keyed "*" followed by the manager's 1-based position in table.dat, in byte
// order of the keys ("*10" before "*2").
using DmInfoMap = std::map<std::string, DmInfo>;

// Reads the headers of the data managers of the table.dat `dat` in `dir`
// (in the table's byte order): StandardStMan, IncrementalStMan and
// tiled managers through their readers; no file of any other type is
// opened. The name of a manager is the one table.dat records for it (in
// its settings), else for a tiled manager the hypercolumn name of its
// header, else its type name. A tiled shape manager whose first column has
// no tiled element type is reported as a tiled column manager without
// hypercubes. The first file that cannot be opened or read ends the call
// with its reader's message. Columns are named as the description names
// them.
std::expected<DmInfoMap, std::string> get_dminfo(const std::string& dir, const TableDat& dat);

}  // namespace orvala
