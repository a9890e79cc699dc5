// Whole TaQL statements run by execute_into over a small table on disk
// (SELECT with every clause and subqueries, COUNT, CALC, SHOW), as a
// Python `taql` call would run them. Statements that change or create
// tables are skipped before they run: modifying_word must name every one
// of them, so a statement it lets through that still reports a created
// table or a touched path is a fault.
//
// The table is written once, into a fresh temporary directory, and removed
// at exit: 10 rows of I Int, D Double (a NaN and -0 among them), B Bool,
// S String (an empty one among them) and C Complex [2, 3]; a keyword on the
// table and one on a column.
#include <unistd.h>

#include <complex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "table/flush/create_table.h"
#include "table/table.h"
#include "taql/exec/execute.h"

namespace {

using namespace orvala;

constexpr uint64_t kRows = 10;

ColumnDesc scalar(std::string name, DataType type) {
    ColumnDesc c;
    c.name = std::move(name);
    c.data_type = type;
    c.data_manager_type = "StandardStMan";
    c.data_manager_group = "SSM";
    c.kind = ColumnKind::Scalar;
    c.ndim = -1;
    c.default_value = zero_value(type);
    return c;
}

std::string g_dir;

void remove_table() {
    std::error_code ec;
    if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
}

std::shared_ptr<const Table> make_table() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/orvala-fuzz-stmt-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    g_dir = pattern;
    std::atexit(remove_table);

    TableDesc desc;
    desc.columns = {scalar("I", DataType::Int), scalar("D", DataType::Double), scalar("B", DataType::Bool),
                    scalar("S", DataType::String)};
    ColumnDesc c = scalar("C", DataType::Complex);
    c.kind = ColumnKind::Array;
    c.shape = std::vector<int64_t>{3, 2};  // storage order: [2, 3] as Python sees it
    c.ndim = 2;
    c.option = 4;  // fixed shape
    c.default_value = {};
    desc.columns.push_back(std::move(c));
    desc.keywords.set("TELESCOPE", RecordValue(std::string("FUZZ")));
    desc.columns[1].keywords.set("UNIT", RecordValue(std::string("s")));

    const double d[kRows] = {0.5, -1.25, std::numeric_limits<double>::quiet_NaN(), -0.0, 1e300,
                             3.0, 3.0, -7.5, std::numeric_limits<double>::infinity(), 2.0};
    const char* s[kRows] = {"abc", "a%", "", "ABC", "x y", "abc", "zz", "a.c", "\xc3\xa9t\xc3\xa9", "q"};
    std::vector<std::vector<RecordValue>> lists(5);
    for (uint64_t r = 0; r < kRows; ++r) {
        const int32_t i = r == 4 ? std::numeric_limits<int32_t>::min() : static_cast<int32_t>(r % 4) - 1;
        lists[0].push_back(RecordValue(i));
        lists[1].push_back(RecordValue(d[r]));
        lists[2].push_back(RecordValue(r % 3 == 0));
        lists[3].push_back(RecordValue(std::string(s[r])));
        std::vector<std::complex<float>> cells(6);
        for (size_t k = 0; k < 6; ++k)
            cells[k] = {static_cast<float>(r) + static_cast<float>(k), static_cast<float>(k) - static_cast<float>(r)};
        lists[4].push_back(RecordValue(ArrayValue{{2, 3}, ArrayData(std::move(cells))}));
    }
    auto made = create_table(g_dir, desc, std::move(lists));
    if (!made) std::abort();
    auto t = Table::open(g_dir);
    if (!t) std::abort();
    return *t;
}

const std::vector<std::shared_ptr<const Table>>& tables() {
    // The same table as $1 and $2, so that statements over two tables run.
    static const std::vector<std::shared_ptr<const Table>> t = [] {
        auto one = make_table();
        return std::vector<std::shared_ptr<const Table>>{one, one};
    }();
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto& t = tables();
    if (!taql::modifying_word(text).empty()) return 0;
    std::vector<std::string> touched;
    auto result = taql::execute_into(text, t, touched);
    if (!touched.empty()) std::abort();  // a statement that writes got through
    if (result) {
        if (std::holds_alternative<taql::TaqlResult::Created>(result->v)) std::abort();
        (void)result->debug();
    } else {
        (void)result.error().message();
    }
    return 0;
}
