// Opening a table directory and finding the reader of each column.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>

#include "base/internal_error.h"
#include "table/flush/pending_commit.h"
#include "table/table.h"
#include "format/utf8.h"

namespace orvala {

namespace {

// The operating system's text alone for table.dat (a missing table says
// just that); a name that is not a regular file is named.
TableDatError dat_io_error(const FileIoError& error) {
    if (error.error == not_regular_file()) return TableDatError{TableDatError::Io{error.message()}};
    return TableDatError{TableDatError::Io{os_error_text(error.error)}};
}

TableDatError storage(std::string text) { return TableDatError{TableDatError::Storage{std::move(text)}}; }

// When an open fails for want of files: whether the path holds no table
// at all, said so with the path, so that a mistyped path is told from a
// directory that is not a table.
std::optional<TableDatError> not_a_table(std::string_view given, const std::string& dir) {
    auto named = [&](std::string reason) {
        return TableDatError{TableDatError::NotTable{std::string(given), std::move(reason)}};
    };
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) return named("no such directory");
        return named(os_error_text(std::error_code(err, std::generic_category())));
    }
    if (!S_ISDIR(st.st_mode)) return named("not a directory");
    if (::stat((dir + "/table.dat").c_str(), &st) != 0 && errno == ENOENT)
        return named("not a table: no table.dat");
    return std::nullopt;
}

}  // namespace

std::string absolute_dir(std::string_view path) {
    if (path.starts_with("/")) return lexical_normalize(path);
    std::vector<char> buf(PATH_MAX);
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE || buf.size() > (size_t{1} << 20)) return std::string(path);
        buf.resize(buf.size() * 2);
    }
    std::string joined(buf.data());
    joined += '/';
    joined += path;
    return lexical_normalize(joined);
}

std::expected<std::shared_ptr<const Table>, TableDatError> Table::open(std::string_view path) {
    std::shared_ptr<Table> t(new Table());
    t->dir_ = absolute_dir(path);
    // A commit that a crash left pending is completed first, or read
    // through when it cannot be: the table is seen whole, old or new.
    auto files = open_table_files(t->dir_);
    if (!files) {
        if (auto none = not_a_table(path, t->dir_)) return std::unexpected(std::move(*none));
        return std::unexpected(storage(files.error().message()));
    }
    auto bytes = files->read("table.dat");
    if (!bytes) {
        if (auto none = not_a_table(path, t->dir_)) return std::unexpected(std::move(*none));
        return std::unexpected(dat_io_error(bytes.error()));
    }
    auto dat = parse_table_dat(*bytes);
    if (!dat) return std::unexpected(std::move(dat.error()));
    t->dat_ = std::move(*dat);
    t->nrow_ = t->dat_.row_count;
    // A lock file that cannot be read gives no count; one that is not a
    // regular file is refused rather than waited on.
    auto lock = files->map_if_present("table.lock");
    if (!lock && lock.error().error == not_regular_file())
        return std::unexpected(TableDatError{TableDatError::Io{lock.error().message()}});
    if (lock && *lock)
        if (auto n = lock_sync_nrrow_bytes((*lock)->bytes()); n && *n != 0) t->nrow_ = *n;

    const bool be = t->dat_.big_endian;
    for (const DataManager& dm : t->dat_.column_set.data_managers) {
        if (dm.kind() == DmKind::Standard) {
            auto f = StandardStManFile::open(*files, dm.sequence, be);
            if (!f) return std::unexpected(storage(f.error().message()));
            t->ssm_.emplace_back(dm.sequence, std::move(*f));
        } else if (dm.kind() == DmKind::Incremental) {
            auto f = IsmFile::open(*files, dm.sequence, be);
            if (!f) return std::unexpected(storage(f.error().message()));
            // Array cells of the manager live in its array file, when it has
            // any; a file that is there but cannot be mapped fails the open.
            auto arrays = files->map_if_present(data_file_name(dm.sequence, "i"));
            if (!arrays) return std::unexpected(storage(arrays.error().message()));
            t->ism_.push_back(IsmManager{dm.sequence, std::move(*f), std::move(*arrays)});
        } else if (is_tiled(dm.kind())) {
            auto f = TsmFile::open(*files, dm.sequence, be);
            if (!f) return std::unexpected(storage(f.error().message()));
            t->tsm_.emplace_back(dm.sequence, std::move(*f));
        } else {
            return std::unexpected(storage("unsupported data-manager type " + dm.type_name));
        }
    }
    if (auto held = t->rows_held(); held && t->nrow_ > *held)
        return std::unexpected(storage(t->dir_ + "/table.lock gives the table " + std::to_string(t->nrow_) +
                                       " rows, but its data files hold at most " + std::to_string(*held)));
    return std::shared_ptr<const Table>(std::move(t));
}

std::optional<uint64_t> Table::rows_held() const {
    if (ssm_.empty() && ism_.empty() && tsm_.empty()) return std::nullopt;
    uint64_t held = 0;
    // Only a row count from the lock file needs this (it decodes the
    // StandardStMan indexes).
    if (nrow_ == dat_.row_count) return std::nullopt;
    for (const auto& [seq, f] : ssm_)
        for (const SsmIndex& ix : f.indices())
            if (!ix.last_rows.empty()) held = std::max(held, ix.last_rows.back() + 1);
    for (const IsmManager& m : ism_) held = std::max(held, m.file.index().row_count());
    for (const auto& [seq, f] : tsm_) held = std::max(held, f.header().rows);
    return held;
}

std::string Table::name() const { return is_valid_utf8(dir_) ? dir_ : std::string(); }

std::vector<std::string> Table::colnames() const {
    std::vector<std::string> names;
    names.reserve(ncolumns());
    for (const ColumnDesc& c : desc().columns) names.push_back(c.name);
    return names;
}

std::optional<size_t> Table::column_index(std::string_view name) const {
    const auto& cols = desc().columns;
    for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i].name == name) return i;
    return std::nullopt;
}

const std::string& Table::data_manager_type(size_t column) const {
    if (column >= ncolumns() || column >= column_set().columns.size())
        throw InternalError("Table::data_manager_type: column " + std::to_string(column) + " of " +
                            std::to_string(ncolumns()));
    const DataManager* dm = column_set().find_data_manager(column_set().columns[column].dm_sequence);
    return dm ? dm->type_name : desc().columns[column].data_manager_type;
}

TableReadResult<ColumnSource> Table::column_source(size_t column) const {
    const std::string& type = data_manager_type(column);  // checks the index
    const auto& infos = column_set().columns;
    const uint32_t seq = infos[column].dm_sequence;
    size_t k = 0;
    for (size_t j = 0; j < column; ++j)
        if (infos[j].dm_sequence == seq) ++k;
    const std::string& name = desc().columns[column].name;
    auto not_readable = [&](std::string text) {
        return std::unexpected(TableReadError{TableReadError::NotReadable{name, std::move(text)}});
    };

    const DmKind kind = dm_kind(type);
    if (kind == DmKind::Standard) {
        const StandardStManFile* file = nullptr;
        for (const auto& [s, f] : ssm_)
            if (s == seq) {
                file = &f;
                break;
            }
        if (!file) return not_readable("StandardStMan");
        const DataManager* dm = column_set().find_data_manager(seq);
        const StandardStMan* settings = dm ? std::get_if<StandardStMan>(&dm->blob) : nullptr;
        if (!settings) return not_readable("no spec");
        return ColumnSource{ColumnSource::Standard{k, file, settings}};
    }
    if (kind == DmKind::Incremental) {
        for (const IsmManager& m : ism_)
            if (m.seq == seq)
                return ColumnSource{
                    ColumnSource::Incremental{k, &m.file, m.array_file ? &*m.array_file : nullptr}};
        return not_readable("IncrementalStMan");
    }
    if (is_tiled(kind)) {
        for (const auto& [s, f] : tsm_)
            if (s == seq) return ColumnSource{ColumnSource::Tiled{k, &f}};
        return not_readable("tiled storage manager");
    }
    return not_readable(type);
}

void Table::drop_pages() const {
    for (const auto& [s, f] : ssm_) f.drop_pages();
    for (const IsmManager& m : ism_) {
        m.file.buffer().drop_pages();
        if (m.array_file) m.array_file->drop_pages();
    }
    for (const auto& [s, f] : tsm_)
        for (const auto& entry : f.header().files)
            if (entry)
                if (const Buffer* b = f.tile_file(entry->seq)) b->drop_pages();
}

}  // namespace orvala
