#include "table/flush/create_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

#include "format/datafile.h"
#include "table/flush/file_commit.h"
#include "table/lock_sync.h"
#include "table/flush/pending_commit.h"
#include "meta/table_dat.h"

namespace orvala {

namespace {

// Hands out the caller's lists, copying or moving each.
class ListSource final : public ColumnValueSource {
public:
    ListSource(const std::vector<std::vector<RecordValue>>* copy, std::vector<std::vector<RecordValue>>* move)
        : copy_(copy), move_(move) {}
    WriteResult<ColumnCells> take(size_t column, bool) override {
        ColumnCells cells;
        cells.values = move_ ? std::move((*move_)[column]) : (*copy_)[column];
        return cells;
    }

private:
    const std::vector<std::vector<RecordValue>>* copy_;
    std::vector<std::vector<RecordValue>>* move_;
};

CreateResult<void> check_lists(const TableDesc& desc, const std::vector<std::vector<RecordValue>>& lists) {
    if (lists.size() != desc.columns.size())
        return std::unexpected(TableCreateError::MissingValues{std::to_string(desc.columns.size()) + " columns, " +
                                                               std::to_string(lists.size()) + " value lists"});
    if (lists.empty()) return {};
    uint64_t want = lists.front().size();
    for (size_t c = 0; c < lists.size(); ++c)
        if (lists[c].size() != want)
            return std::unexpected(TableCreateError::RowCountMismatch{desc.columns[c].name, lists[c].size(), want});
    return {};
}

CreateResult<TableImage> image_from(const TableDesc& desc, const std::vector<std::vector<RecordValue>>* copy,
                                   std::vector<std::vector<RecordValue>>* move) {
    const auto& lists = copy ? *copy : *move;
    if (auto ok = check_lists(desc, lists); !ok) return std::unexpected(ok.error());
    uint64_t nrow = lists.empty() ? 0 : lists.front().size();
    ListSource source(copy, move);
    auto image = build_table_image(desc, nrow, source);
    if (!image) {
        // The list source never fails, so the error is the writers'.
        if (auto* create = image.error().get<WriteTableError::Create>()) return std::unexpected(create->error);
        return std::unexpected(TableCreateError::io(image.error().message()));
    }
    return std::move(*image);
}

CreateResult<std::vector<std::string>> create_from(const std::string& dir, const TableDesc& desc,
                                                   const std::vector<std::vector<RecordValue>>* copy,
                                                   std::vector<std::vector<RecordValue>>* move) {
    auto image = image_from(desc, copy, move);
    if (!image) return std::unexpected(image.error());
    return write_table_image(dir, std::move(*image));
}

// Whether `name` is a data file of the data manager `dm`: "table.fN" for
// every type, the array file "table.fNi" of a StandardStMan or an
// IncrementalStMan, a tile data file "table.fN_TSMk" of a tiled manager.
bool is_data_file_of(std::string_view name, const DataManager& dm) {
    const std::string base = data_file_name(dm.sequence);
    if (!name.starts_with(base)) return false;
    std::string_view rest = name.substr(base.size());
    if (rest.empty()) return true;
    if (rest == "i") return dm.kind() == DmKind::Standard || dm.kind() == DmKind::Incremental;
    if (!is_tiled(dm.kind())) return false;
    if (!rest.starts_with("_TSM") || rest.size() == 4) return false;
    return rest.substr(4).find_first_not_of("0123456789") == std::string_view::npos;
}

// The entries of `dir` that belong to the table its table.dat describes:
// the data files of its data managers. A directory without a readable
// table.dat holds no table, and nothing in it is the table's.
std::vector<std::string> stored_table_files(const std::string& dir) {
    std::vector<std::string> names;
    auto bytes = Buffer::open(dir + "/table.dat");
    if (!bytes) return names;
    auto dat = parse_table_dat(bytes->bytes());
    if (!dat) return names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string_view name(e->d_name);
        for (const DataManager& dm : dat->column_set.data_managers)
            if (is_data_file_of(name, dm)) {
                names.emplace_back(name);
                break;
            }
    }
    ::closedir(d);
    return names;
}

}  // namespace

CreateResult<std::vector<std::string>> write_table_image(const std::string& dir, TableImage image) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(TableCreateError::os(dir, ec));
    if (auto done = complete_pending_commit(dir); !done) return std::unexpected(TableCreateError::io(done.error().message()));
    remove_commit_leftovers(dir);

    FileCommit commit;
    std::vector<std::string> written;
    std::set<std::string> names;
    for (auto& [name, bytes] : image.files) {
        written.push_back(name);
        names.insert(name);
        commit.add_file(name, std::move(bytes));
    }
    // Data files of the table being replaced that the new one does not
    // write again; nothing else of the directory is ever removed.
    for (const auto& entry : stored_table_files(dir))
        if (!names.contains(entry)) commit.add_removal(entry);

    // A lock file whose last "sync" record holds another row count would
    // override the count just written when the table is opened again.
    // A lock file that cannot be read is left alone; one that is not a
    // regular file would make the new table unopenable, so nothing is written.
    auto lock = Buffer::open_if_present(dir + "/table.lock");
    if (!lock && lock.error().error == not_regular_file()) return std::unexpected(TableCreateError::io(lock.error().message()));
    if (lock && *lock) {
        auto bytes = (*lock)->bytes();
        if (auto sync = find_lock_sync(bytes); sync && sync->nrow != 0 && sync->nrow != image.nrow) {
            if (auto field = encode_lock_sync_count(*sync, image.nrow))
                commit.add_patch("table.lock", bytes.size(), sync->count_offset, std::move(*field));
        }
    }

    if (auto ok = commit_files(dir, std::move(commit)); !ok) return std::unexpected(TableCreateError::io(ok.error().message()));
    return written;
}

CreateResult<std::vector<std::string>> create_table(const std::string& dir, const TableDesc& desc,
                                                    const std::vector<std::vector<RecordValue>>& lists) {
    return create_from(dir, desc, &lists, nullptr);
}

CreateResult<std::vector<std::string>> create_table(const std::string& dir, const TableDesc& desc,
                                                    std::vector<std::vector<RecordValue>>&& lists) {
    return create_from(dir, desc, nullptr, &lists);
}

CreateResult<void> write_scratch_table(const std::string& dir, const TableDesc& desc,
                                       std::vector<std::vector<RecordValue>>&& lists) {
    auto image = image_from(desc, nullptr, &lists);
    if (!image) return std::unexpected(image.error());
    for (const auto& [name, bytes] : image->files) {
        const std::string path = dir + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return std::unexpected(TableCreateError::os(path, std::error_code(errno, std::generic_category())));
        int e = write_pieces(fd, bytes);
        if (::close(fd) != 0 && !e && errno != EINTR) e = errno;
        if (e) return std::unexpected(TableCreateError::os(path, std::error_code(e, std::generic_category())));
    }
    return {};
}

}  // namespace orvala
