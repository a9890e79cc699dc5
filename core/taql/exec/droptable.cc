// DROPTABLE table-ref {, table-ref}
//
// Each table directory goes with everything in it, in the order written;
// the ones removed before a failure stay removed. Only a table directory is
// removed (one holding table.dat), so that a mistyped path cannot take an
// arbitrary directory with it. A path that is a symbolic link is refused:
// removing the link would leave the table it names in place, and removing
// that table would reach outside the path given.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/result.h"
#include "table/table_path.h"
#include "taql/exec/modify_internal.h"
#include "taql/interrupt.h"
#include "taql/parse/parser.h"

namespace orvala::taql {
namespace {

std::unexpected<TaqlError> drop_failed(const std::string& path, const std::string& why) {
    return eval_fail("DROPTABLE " + clipped(path) + ": " + why);
}

TaqlExpected<void> remove_table_dir(const std::string& given) {
    namespace fs = std::filesystem;
    if (auto why = target_refusal(given)) return eval_fail("DROPTABLE: " + *why);
    // A trailing slash would make the system follow a final symbolic link.
    const std::string path = without_trailing_slashes(given);
    std::error_code ec;
    const fs::path dir(path);
    const fs::file_status link = fs::symlink_status(dir, ec);
    if (ec) return drop_failed(path, ec.message());
    if (fs::is_symlink(link)) return drop_failed(path, "is a symbolic link, not a table directory");
    // A file, or a directory without table.dat.
    if (!fs::is_directory(link) || !fs::is_regular_file(dir / "table.dat", ec)) return drop_failed(path, "not a table");
    // remove_all does not follow the symbolic links it finds inside.
    fs::remove_all(dir, ec);
    if (ec) return drop_failed(path, ec.message());
    return {};
}

}  // namespace

TaqlExpected<TaqlResult> run_droptable(std::vector<Tok> tokens, CallerTables, std::vector<std::string>& touched) {
    Parser p(std::move(tokens));
    p.next();  // DROPTABLE
    // The whole statement parses before anything is removed.
    std::vector<std::string> paths;
    for (;;) {
        ORVALA_TRY_ASSIGN(ref, parse_table_ref(p), TaqlError);
        const auto* path = std::get_if<TableRef::Path>(&ref.v);
        if (!path) return eval_fail("DROPTABLE requires an on-disk table path");
        paths.push_back(path->path);
        if (!p.peek_op(",")) break;
        p.next();
    }
    ORVALA_TRY(expect_end(p, "DROPTABLE"), TaqlError);
    for (const std::string& path : paths) {
        ORVALA_TRY(check_interrupt(), TaqlError);
        touched.push_back(path);
        ORVALA_TRY(remove_table_dir(path), TaqlError);
    }
    return no_columns();
}

}  // namespace orvala::taql
