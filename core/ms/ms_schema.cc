// The schema texts, made from the column tables of ms_columns.cc.
#include "ms/ms_schema.h"

#include <charconv>

#include "base/internal_error.h"
#include "format/json.h"

namespace orvala {
namespace {

// The frames a frequency column may name by code in MEAS_FREQ_REF.
constexpr std::string_view kFreqRefTypes[] = {"REST", "LSRK", "LSRD", "BARY", "GEO",
                                              "TOPO", "GALACTO", "LGROUP", "CMB", "Undefined"};
// Parallel to kFreqRefTypes: the code at index i names the frame at index i, so 64 maps to
// "Undefined"; both lists must keep the same length and order.
constexpr int kFreqRefCodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 64};
// A measure whose Ref equals this column name gets the per-row frame form in measinfo_json instead
// of a fixed "Ref".
constexpr std::string_view kVarRefColumn = "MEAS_FREQ_REF";

// The array marker of a column's type: none (scalar), "[n]", "(k)", "(any)".
struct Marker {
    std::string_view value_type;
    bool array = false;
    // -1 stands for any number of axes, as "(any)" gives; it is written only when array is true.
    int ndim = -1;
    int fixed = 0;  // the one fixed extent, 0 for none
};

// The whole text must be a positive decimal number: "3" gives 3, while "", "0", "-1" and "3x"
// throw.
int parse_count(std::string_view digits, const MsColumnSpec& c) {
    int n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size() || n <= 0) {
        throw InternalError("ms schema: bad array marker of column " + std::string(c.name));
    }
    return n;
}

// Worked cases: "double[3]" gives value_type "double", ndim 1, fixed 3; "complex(2)" gives ndim 2,
// fixed 0; "string(any)" gives ndim -1; "int" has no marker and stays scalar.
Marker parse_marker(const MsColumnSpec& c) {
    size_t open = c.type.find_first_of("[(");
    Marker m;
    m.value_type = c.type.substr(0, open);
    if (open == std::string_view::npos) return m;
    // Drops the opening bracket and the last character, so the marker must end the type text.
    std::string_view inner = c.type.substr(open + 1, c.type.size() - open - 2);
    char close = c.type.back();
    m.array = true;
    if (c.type[open] == '[' && close == ']') {
        m.ndim = 1;
        m.fixed = parse_count(inner, c);
    } else if (close == ')') {
        m.ndim = inner == "any" ? -1 : parse_count(inner, c);
    } else {
        throw InternalError("ms schema: bad array marker of column " + std::string(c.name));
    }
    return m;
}

// Writes the items between brackets with commas only between them; the callback appends each item
// itself, and an empty range gives "[]".
template <class Range, class Write>
void json_list(std::string& out, const Range& items, Write write) {
    out += '[';
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ',';
        first = false;
        write(item);
    }
    out += ']';
}

// Splits at the first slash, so "frequency/LSRK" gives {"type":"frequency","Ref":"LSRK"}; a
// measure without a slash throws.
std::string measinfo_json(std::string_view measure, const MsColumnSpec& c) {
    size_t slash = measure.find('/');
    if (slash == std::string_view::npos) {
        throw InternalError("ms schema: bad measure of column " + std::string(c.name));
    }
    std::string_view kind = measure.substr(0, slash);
    std::string_view ref = measure.substr(slash + 1);
    std::string out = "{\"type\":" + json_string(kind);
    if (ref == kVarRefColumn) {
        // The frame varies per row: its code is in another column, and the
        // two lists map the codes to frame names.
        out += ",\"VarRefCol\":" + json_string(ref) + ",\"TabRefTypes\":";
        json_list(out, kFreqRefTypes, [&](std::string_view t) { out += json_string(t); });
        out += ",\"TabRefCodes\":";
        json_list(out, kFreqRefCodes, [&](int code) { out += std::to_string(code); });
    } else {
        out += ",\"Ref\":" + json_string(ref);
    }
    return out + '}';
}

// Keeps empty pieces, so "m,m,m" gives three units and "s," gives "s" and ""; callers skip an
// empty units string before calling.
std::vector<std::string_view> split_units(std::string_view units) {
    std::vector<std::string_view> out;
    while (true) {
        size_t comma = units.find(',');
        out.push_back(units.substr(0, comma));
        if (comma == std::string_view::npos) return out;
        units.remove_prefix(comma + 1);
    }
}

// One column's member: "NAME":{...}. `extra_keywords` is JSON text of
// further keyword members (without braces), appended after the others.
void column_json(std::string& out, const MsColumnSpec& c, std::string_view extra_keywords) {
    Marker m = parse_marker(c);
    out += json_string(c.name);
    out += ":{\"valueType\":" + json_string(m.value_type);
    out += ",\"dataManagerType\":\"StandardStMan\",\"dataManagerGroup\":\"StandardStMan\"";
    out += ",\"option\":";
    // 5 marks a column whose single axis has a fixed extent; every other column gets 0.
    out += m.fixed > 0 ? "5" : "0";
    out += ",\"maxlen\":0,\"comment\":" + json_string(c.comment);
    if (m.array) {
        out += ",\"ndim\":" + std::to_string(m.ndim);
        if (m.fixed > 0) out += ",\"shape\":[" + std::to_string(m.fixed) + "]";
        out += ",\"_c_order\":true";
    }
    // Keyword members are gathered in a separate string so that a comma goes only between members
    // that are present; a column with none gets "keywords":{}.
    out += ",\"keywords\":{";
    std::string keywords;
    if (!c.units.empty()) {
        keywords += "\"QuantumUnits\":";
        json_list(keywords, split_units(c.units), [&](std::string_view u) { keywords += json_string(u); });
    }
    if (!c.measure.empty()) {
        if (!keywords.empty()) keywords += ',';
        keywords += "\"MEASINFO\":" + measinfo_json(c.measure, c);
    }
    if (!extra_keywords.empty()) {
        if (!keywords.empty()) keywords += ',';
        keywords += extra_keywords;
    }
    out += keywords + "}}";
}

std::string table_json(const MsTableSpec& t, bool complete) {
    // Only the exact name "MS" counts as the main table here; the name rule for "main" belongs to
    // ms_table_name.
    const bool main = t.name == "MS";
    std::string out = "{";
    bool first = true;
    auto add = [&](const MsColumnSpec& c) {
        if (!first) out += ',';
        first = false;
        // The complete main table names its flag categories (none yet) in
        // FLAG_CATEGORY's keywords; the required form leaves that to the
        // writer of the data.
        bool categories = main && complete && c.name == "FLAG_CATEGORY";
        column_json(out, c, categories ? "\"CATEGORY\":[]" : "");
    };
    // Required columns come first and optional ones after, which fixes the column order in the
    // text.
    for (const MsColumnSpec& c : t.required) add(c);
    if (complete) {
        for (const MsColumnSpec& c : t.further) add(c);
    }
    // The comma is written only when a column came before, so a table without columns still yields
    // valid JSON.
    if (!first) out += ',';
    out += "\"_define_hypercolumn_\":{},\"_keywords_\":{";
    if (main) out += "\"MS_VERSION\":2.0";
    out += "},\"_private_keywords_\":{}}";
    return out;
}

std::vector<MsSchemaEntry> make_schemas() {
    std::vector<MsSchemaEntry> out;
    // Complete forms come first, then required forms, each in the order of ms_table_specs; this
    // gives the entry order that ms_schemas promises.
    for (bool complete : {true, false}) {
        for (const MsTableSpec& t : ms_table_specs()) {
            out.push_back({std::string(t.name), complete, table_json(t, complete)});
        }
    }
    return out;
}

}  // namespace

// Dispatches on the active alternative; the wrapped errors pass their own message through
// unchanged.
std::string MsError::message() const {
    struct Visitor {
        std::string operator()(const UnknownTable& e) const {
            return "descriptor for " + e.name + " could not be read from the vendored schema";
        }
        std::string operator()(const Desc& e) const { return e.error.message(); }
        std::string operator()(const Write& e) const { return e.error.message(); }
        std::string operator()(const Record& e) const { return e.error.message(); }
        std::string operator()(const LinkedSubtable& e) const {
            return "cannot create subtable " + e.path + ": it is a symbolic link";
        }
    };
    return std::visit(Visitor{}, v);
}

const std::vector<MsSchemaEntry>& ms_schemas() {
    // A function-local static is initialised once, on the first call, so every text is built once
    // and every caller shares the same vector.
    static const std::vector<MsSchemaEntry> schemas = make_schemas();
    return schemas;
}

// "main", "MAIN" and "Main" all give "MS"; "mains" and "ANTENNA" are returned unchanged.
std::string ms_table_name(std::optional<std::string_view> name) {
    if (!name) return "MS";
    std::string_view n = *name;
    if (n.size() == 4) {
        bool is_main = true;
        for (size_t i = 0; i < 4; ++i) {
            char ch = n[i];
            // Folds only ASCII capitals, so the match ignores case just for plain letters.
            if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
            if (ch != "main"[i]) is_main = false;
        }
        if (is_main) return "MS";
    }
    return std::string(n);
}

// Searches the 36 entries in order and parses the matching text again on each call; a parse
// failure comes back wrapped as MsError::Desc.
MsResult<TableDesc> schema_desc(std::string_view name, bool complete) {
    for (const MsSchemaEntry& e : ms_schemas()) {
        if (e.name != name || e.complete != complete) continue;
        auto desc = TableDesc::from_desc_json(e.text);
        if (!desc) return std::unexpected(MsError(desc.error()));
        return std::move(*desc);
    }
    // Reached when no entry has both the exact name and the chosen form, for example a lowercase
    // "antenna".
    return std::unexpected(MsError(MsError::UnknownTable{std::string(name)}));
}

MsResult<TableDesc> required_ms_desc(std::optional<std::string_view> name) {
    // Passes false to select the required form, after the name rule has turned "main" or no name
    // into "MS".
    return schema_desc(ms_table_name(name), false);
}

}  // namespace orvala
