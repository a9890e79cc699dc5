// The kinds of data manager this system reads and writes, named in
// table.dat and in column descriptions by their type names. The names are
// compared here only; everything else switches on the kind.
#pragma once

#include <string_view>

namespace orvala {

enum class DmKind { Standard, Incremental, TiledColumn, TiledShape, Other };

// "StandardStMan", "IncrementalStMan", "TiledColumnStMan",
// "TiledShapeStMan"; any other name is Other.
inline DmKind dm_kind(std::string_view type_name) {
    if (type_name == "StandardStMan") return DmKind::Standard;
    if (type_name == "IncrementalStMan") return DmKind::Incremental;
    if (type_name == "TiledColumnStMan") return DmKind::TiledColumn;
    if (type_name == "TiledShapeStMan") return DmKind::TiledShape;
    return DmKind::Other;
}

inline bool is_tiled(DmKind k) { return k == DmKind::TiledColumn || k == DmKind::TiledShape; }

// The kinds whose files this system reads and writes.
inline bool is_known(DmKind k) { return k != DmKind::Other; }

}  // namespace orvala
