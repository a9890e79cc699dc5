// The syntax tree of TaQL: expressions (Expr, each node owning its
// children), the SELECT statement and the clauses shared with UPDATE and
// DELETE. Nodes are plain data; the parser (parser.h) builds them and
// bounds their nesting (kMaxExprDepth), so every walk over a tree, its
// destruction included, recurses at most that deep.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvala::taql {

// Deepest nesting of expression nodes, parentheses, prefix operators and
// subqueries that a statement may have ("expression nested too deeply").
inline constexpr int kMaxExprDepth = 1000;

struct Expr;
struct Select;
using ExprPtr = std::unique_ptr<Expr>;

enum class UnaryOp { Neg, Not };

struct BinOp {
    // Between: the right operand is a Set of the two bounds, both included.
    enum class Kind { Or, And, Eq, Ne, Lt, Le, Gt, Ge, Add, Sub, Mul, Div, Mod, Like, In, Regex, Between };
    Kind kind = Kind::Or;
    bool case_insensitive = false;  // Like
    bool negated = false;           // Like, In, Regex, Between

    bool operator==(const BinOp&) const = default;
};

struct Expr {
    struct Int {
        int64_t value;
    };
    struct Float {
        double value;
    };
    struct Str {
        std::string value;
    };
    struct Name {
        std::string name;  // as written
    };
    struct Call {
        std::string name;  // as written
        std::vector<ExprPtr> args;
    };
    struct Unary {
        UnaryOp op;
        ExprPtr operand;
    };
    struct Binary {
        ExprPtr left;
        BinOp op;
        ExprPtr right;
    };
    struct Index {
        ExprPtr base;
        ExprPtr index;
    };
    // Its special members are defined where Select is complete (below), so
    // that a node's destructor never needs Select's size before then.
    struct Subquery {
        std::unique_ptr<Select> select;
        explicit Subquery(std::unique_ptr<Select> s);
        Subquery(Subquery&&) noexcept;
        Subquery& operator=(Subquery&&) noexcept;
        ~Subquery();
    };
    struct Set {
        std::vector<ExprPtr> elements;
    };

    std::variant<Int, Float, Str, Name, Call, Unary, Binary, Index, Subquery, Set> v;
    // Nodes on the longest path down from here, this one included, through
    // subqueries too; set from the children's by set_depth.
    int depth = 1;

    template <class T>
    const T* get() const { return std::get_if<T>(&v); }
    template <class T>
    bool is() const { return std::holds_alternative<T>(v); }

    // A node over `payload`, its depth set from its children.
    template <class T>
    static ExprPtr make(T payload);
    static ExprPtr make_int(int64_t v) { return make(Int{v}); }
    static ExprPtr make_float(double v) { return make(Float{v}); }
    static ExprPtr make_str(std::string v) { return make(Str{std::move(v)}); }
    static ExprPtr make_name(std::string v) { return make(Name{std::move(v)}); }
    static ExprPtr make_unary(UnaryOp op, ExprPtr e) { return make(Unary{op, std::move(e)}); }
    static ExprPtr make_binary(ExprPtr l, BinOp op, ExprPtr r) { return make(Binary{std::move(l), op, std::move(r)}); }
};

// Sets e.depth from the depths of its direct children (not recursive).
void set_depth(Expr& e);

template <class T>
ExprPtr Expr::make(T payload) {
    auto e = std::make_unique<Expr>();
    e->v = std::move(payload);
    set_depth(*e);
    return e;
}

struct OrderKey {
    ExprPtr expr;
    bool desc = false;
};

// FROM: a table directory path, or the n-th table handed in (n >= 1).
struct TableRef {
    struct Path {
        std::string path;
    };
    struct Table {
        uint64_t n = 1;
    };
    std::variant<Path, Table> v;
};

struct SelectColumn {
    ExprPtr expr;
    std::optional<std::string> alias;
};

struct Select {
    bool unique = false;
    std::optional<std::vector<SelectColumn>> columns;  // none for *
    TableRef table;
    ExprPtr where_;
    std::vector<OrderKey> orderby;
    std::vector<ExprPtr> groupby;
    ExprPtr having;
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
    std::optional<std::string> into;
};

inline Expr::Subquery::Subquery(std::unique_ptr<Select> s) : select(std::move(s)) {}
inline Expr::Subquery::Subquery(Subquery&&) noexcept = default;
inline Expr::Subquery& Expr::Subquery::operator=(Subquery&&) noexcept = default;
inline Expr::Subquery::~Subquery() = default;

// The clauses after the target of UPDATE and DELETE.
struct Tail {
    ExprPtr where_;
    std::vector<OrderKey> orderby;
    std::optional<int64_t> limit;
    std::optional<int64_t> offset;
};

// Debug forms for messages, in the style Name("x"), Int(1),
// Binary(Name("a"), Add, Int(1)), Call("f", [Int(1)]), Set([...]),
// Like { case_insensitive: false, negated: true }.
std::string expr_debug(const Expr& e);
std::string binop_debug(const BinOp& op);
std::string select_debug(const Select& s);

}  // namespace orvala::taql
