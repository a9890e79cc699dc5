// The regular expressions of the ~ operator and the pattern functions.
//
// Syntax, over the characters (code points) of the pattern: alternatives
// separated by |; a sequence of atoms, each optionally followed by one
// quantifier * + ? (a second quantifier right after the first is a literal
// character). Atoms: . any character, ^ start of text, $ end of text,
// ( ... ) a group, [ ... ] a class (optional leading ^ to negate, ranges
// a-z, a - just before ] literal, \ escaping the next character), \c the
// character c, and any other character itself (so is a * + ? with no atom
// before it). There are no shortcut classes and no counted repetition.
//
// A text matches when some substring matches (^ and $ anchor). Matching runs
// a compiled automaton over the text, one pass with a set of states: its cost
// is linear in the text for a given pattern, whatever the pattern.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "taql/taql_error.h"

namespace orvala::taql {

// Deepest nesting of groups in a pattern ("regex: nested too deeply").
inline constexpr int kMaxRegexDepth = 1000;

struct RClass {
    std::vector<std::pair<char32_t, char32_t>> ranges;
    bool negated = false;
    bool contains(char32_t c) const;
};

struct RNode {
    enum class Kind { Char, Any, Start, End, Class, Star, Plus, Opt, Group, Alt };
    Kind kind = Kind::Char;
    char32_t ch = 0;
    RClass cls;
    // Star, Plus, Opt: the one node; Group: the sequence; Alt: one Group per
    // alternative.
    std::vector<RNode> children;
};

// Parses a whole pattern. Failures (Eval): "regex: unterminated [...]",
// "regex: trailing \\", "regex: missing ')'", "regex: nested too deeply",
// and "invalid regex pattern P" when part of it is left unparsed.
TaqlExpected<std::vector<RNode>> parse_regex(std::string_view pattern);

// A compiled pattern, reusable over many texts.
class Regex {
public:
    static TaqlExpected<Regex> compile(std::string_view pattern);
    // Whether some part of `text` (UTF-8) matches.
    bool search(std::string_view text) const;
    bool search(const std::u32string& text) const;

private:
    struct Inst {
        enum Op : uint8_t { Char, Any, Class, Split, Jmp, Bol, Eol, Match } op;
        char32_t c = 0;
        uint32_t x = 0, y = 0;  // Split: both targets; Jmp: x; Class: x = class index
    };
    void emit_seq(const std::vector<RNode>& seq);
    void emit_node(const RNode& n);
    uint32_t add(Inst i) {
        prog_.push_back(i);
        return static_cast<uint32_t>(prog_.size() - 1);
    }

    std::vector<Inst> prog_;
    std::vector<RClass> classes_;
};

// ~ with a text on the right: true when the pattern parses and matches
// somewhere in the text; a pattern that does not parse matches nothing.
bool regex_search(std::string_view text, std::string_view pattern);

}  // namespace orvala::taql
