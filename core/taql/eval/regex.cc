/*
 * Implements a small regex engine over Unicode code points. RParse turns the pattern into an RNode
 * tree, compile flattens the tree into an instruction program, and search runs that program as a
 * set of simultaneous states. Because of this, the work grows with text length times program size.
 * The syntax covers literals, backslash escapes, dot, ^, $, groups, alternation, bracket classes
 * and * + ?. Searches are unanchored, and regex_search compiles the pattern again on every call.
 */
#include "taql/eval/regex.h"

#include "base/result.h"
#include "taql/eval/value.h"
#include "taql/interrupt.h"

namespace orvala::taql {

// An empty class, or a range whose low end is above its high end, contains nothing; negating it
// therefore accepts every character.
bool RClass::contains(char32_t c) const {
    bool in = false;
    for (const auto& [lo, hi] : ranges)
        if (c >= lo && c <= hi) {
            in = true;
            break;
        }
    return in != negated;
}

namespace {

RNode mk(RNode::Kind k, char32_t c = 0, std::vector<RNode> children = {}) {
    RNode n;
    n.kind = k;
    n.ch = c;
    n.children = std::move(children);
    return n;
}

class RParse {
public:
    explicit RParse(std::u32string p) : p_(std::move(p)) {}

    TaqlExpected<std::vector<RNode>> whole() {
        ORVALA_TRY_ASSIGN(nodes, parse_alt(), TaqlError);
        // parse_alt stops at an unmatched ')', so a pattern such as a)b ends here with input left
        // over and fails.
        if (i_ != p_.size()) return eval_fail("invalid regex pattern " + utf8(p_));
        return nodes;
    }

private:
    // Encodes code points back to UTF-8, which is used only to show the pattern in error messages.
    static std::string utf8(const std::u32string& s) {
        std::string out;
        for (char32_t c : s) append_cp(out, c);
        return out;
    }
    static void append_cp(std::string& out, char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    bool at(char32_t c) const { return i_ < p_.size() && p_[i_] == c; }

    // sequence { | sequence }: one node, an Alt of Groups when there are
    // several alternatives, else the sequence's own nodes.
    TaqlExpected<std::vector<RNode>> parse_alt() {
        ORVALA_TRY_ASSIGN(first, parse_seq(), TaqlError);
        // Without '|', the sequence's nodes are returned flat. With '|', each alternative becomes
        // a Group under one Alt, so ab|c gives Alt(Group(a,b), Group(c)).
        if (!at(U'|')) return first;
        RNode alt = mk(RNode::Kind::Alt);
        alt.children.push_back(mk(RNode::Kind::Group, 0, std::move(first)));
        while (at(U'|')) {
            ++i_;
            ORVALA_TRY_ASSIGN(next, parse_seq(), TaqlError);
            alt.children.push_back(mk(RNode::Kind::Group, 0, std::move(next)));
        }
        std::vector<RNode> out;
        out.push_back(std::move(alt));
        return out;
    }

    TaqlExpected<std::vector<RNode>> parse_seq() {
        std::vector<RNode> seq;
        // Stopping before '|' and ')' leaves them for the caller. An empty alternative or group
        // therefore becomes an empty sequence that matches the empty string.
        while (i_ < p_.size() && !at(U'|') && !at(U')')) {
            ORVALA_TRY_ASSIGN(atom, parse_atom(), TaqlError);
            // Only one quantifier binds to an atom; in a** the second * is read as a literal.
            if (at(U'*') || at(U'+') || at(U'?')) {
                const char32_t q = p_[i_++];
                RNode wrap = mk(q == U'*' ? RNode::Kind::Star : q == U'+' ? RNode::Kind::Plus : RNode::Kind::Opt);
                wrap.children.push_back(std::move(atom));
                seq.push_back(std::move(wrap));
            } else {
                seq.push_back(std::move(atom));
            }
        }
        return seq;
    }

    TaqlExpected<RNode> parse_atom() {
        // This runs only while a character remains, since parse_seq checks first. Any character
        // not listed, including a leading *, is a literal.
        const char32_t c = p_[i_++];
        switch (c) {
            case U'.': return mk(RNode::Kind::Any);
            case U'^': return mk(RNode::Kind::Start);
            case U'$': return mk(RNode::Kind::End);
            case U'\\':
                if (i_ >= p_.size()) return eval_fail("regex: trailing \\");
                return mk(RNode::Kind::Char, p_[i_++]);
            case U'(': {
                // Capping the nesting of groups bounds the recursion of parse_alt and parse_atom.
                if (++depth_ > kMaxRegexDepth) return eval_fail("regex: nested too deeply");
                ORVALA_TRY_ASSIGN(inner, parse_alt(), TaqlError);
                --depth_;
                if (!at(U')')) return eval_fail("regex: missing ')'");
                ++i_;
                return mk(RNode::Kind::Group, 0, std::move(inner));
            }
            case U'[': return parse_class();
            default: return mk(RNode::Kind::Char, c);
        }
    }

    TaqlExpected<RNode> parse_class() {
        RNode n = mk(RNode::Kind::Class);
        if (at(U'^')) {
            n.cls.negated = true;
            ++i_;
        }
        for (;;) {
            if (i_ >= p_.size()) return eval_fail("regex: unterminated [...]");
            char32_t c = p_[i_++];
            // A ']' right after '[' or '[^' closes the class at once, so [] is an empty class.
            if (c == U']') break;
            if (c == U'\\') {
                if (i_ >= p_.size()) return eval_fail("regex: trailing \\");
                c = p_[i_++];
            }
            // c-d is a range unless the - is the last thing before ].
            if (at(U'-') && i_ + 1 < p_.size() && p_[i_ + 1] != U']') {
                ++i_;
                char32_t hi = p_[i_++];
                if (hi == U'\\') {
                    if (i_ >= p_.size()) return eval_fail("regex: trailing \\");
                    hi = p_[i_++];
                }
                // An escaped end still forms a range, so [\--z] runs from - to z.
                n.cls.ranges.emplace_back(c, hi);
            } else {
                n.cls.ranges.emplace_back(c, c);
            }
        }
        return n;
    }

    std::u32string p_;
    size_t i_ = 0;
    int depth_ = 0;
};

}  // namespace

TaqlExpected<std::vector<RNode>> parse_regex(std::string_view pattern) { return RParse(code_points(pattern)).whole(); }

// Thompson construction: each node becomes a fragment of instructions that
// falls through to the next one.
void Regex::emit_seq(const std::vector<RNode>& seq) {
    for (const auto& n : seq) emit_node(n);
}

void Regex::emit_node(const RNode& n) {
    using K = RNode::Kind;
    switch (n.kind) {
        case K::Char: add({Inst::Char, n.ch}); break;
        case K::Any: add({Inst::Any}); break;
        case K::Start: add({Inst::Bol}); break;
        case K::End: add({Inst::Eol}); break;
        case K::Class:
            classes_.push_back(n.cls);
            // The class is copied into classes_, and the instruction keeps only its index in x.
            add({Inst::Class, 0, static_cast<uint32_t>(classes_.size() - 1)});
            break;
        case K::Group: emit_seq(n.children); break;
        case K::Star: {
            // The emitted layout is: split S (x = body, y = after), then the body, then jmp S. S's
            // targets are patched once the body's end is known.
            const uint32_t split = add({Inst::Split});
            emit_node(n.children[0]);
            add({Inst::Jmp, 0, split});
            prog_[split].x = split + 1;
            prog_[split].y = static_cast<uint32_t>(prog_.size());
            break;
        }
        case K::Plus: {
            const uint32_t start = static_cast<uint32_t>(prog_.size());
            emit_node(n.children[0]);
            // The body comes first, so it runs at least once. The split's y is its own index plus
            // one, because prog_.size() is the split's index while the split is being built.
            add({Inst::Split, 0, start, static_cast<uint32_t>(prog_.size() + 1)});
            break;
        }
        case K::Opt: {
            const uint32_t split = add({Inst::Split});
            emit_node(n.children[0]);
            // This works like Star without the back jump: the split either enters the body once or
            // skips past it.
            prog_[split].x = split + 1;
            prog_[split].y = static_cast<uint32_t>(prog_.size());
            break;
        }
        case K::Alt: {
            // split a1, next; a1; jmp end; split a2, next; ... ; an
            std::vector<uint32_t> jumps;
            for (size_t k = 0; k < n.children.size(); ++k) {
                uint32_t split = 0;
                const bool last = k + 1 == n.children.size();
                if (!last) split = add({Inst::Split});
                emit_node(n.children[k]);
                if (!last) {
                    jumps.push_back(add({Inst::Jmp}));
                    prog_[split].x = split + 1;
                    prog_[split].y = static_cast<uint32_t>(prog_.size());
                }
            }
            // Each alternative except the last ends in a jump, which is patched here to point past
            // the whole Alt.
            for (uint32_t j : jumps) prog_[j].x = static_cast<uint32_t>(prog_.size());
            break;
        }
    }
}

TaqlExpected<Regex> Regex::compile(std::string_view pattern) {
    ORVALA_TRY_ASSIGN(nodes, parse_regex(pattern), TaqlError);
    Regex r;
    r.emit_seq(nodes);
    r.add({Inst::Match});
    return r;
}

bool Regex::search(std::string_view text) const { return search(code_points(text)); }

bool Regex::search(const std::u32string& text) const {
    const size_t n = prog_.size();
    // Two state lists (the current and the next position), each a dense
    // list with a generation mark per instruction to keep it a set.
    std::vector<uint32_t> cur, nxt, stack;
    // mark[pc] == gen means pc is already in the list being built, so bumping gen empties that set
    // without clearing the vector.
    std::vector<size_t> mark(n, SIZE_MAX);
    cur.reserve(n);
    nxt.reserve(n);
    size_t gen = 0;
    // Adds pc and everything reachable from it without consuming a
    // character at text position `pos` to `list`; true when Match is reached.
    auto add_state = [&](std::vector<uint32_t>& list, uint32_t pc0, size_t pos) {
        stack.clear();
        stack.push_back(pc0);
        while (!stack.empty()) {
            const uint32_t pc = stack.back();
            stack.pop_back();
            // Marking before expanding stops empty loops such as (a*)* from cycling through Split
            // and Jmp forever.
            if (mark[pc] == gen) continue;
            mark[pc] = gen;
            const Inst& in = prog_[pc];
            switch (in.op) {
                case Inst::Jmp: stack.push_back(in.x); break;
                case Inst::Split:
                    stack.push_back(in.y);
                    stack.push_back(in.x);
                    break;
                case Inst::Bol:
                    // Bol and Eol consume nothing and are tested against pos here, so ^ passes
                    // only at position 0 and $ only at the end of the text.
                    if (pos == 0) stack.push_back(pc + 1);
                    break;
                case Inst::Eol:
                    if (pos == text.size()) stack.push_back(pc + 1);
                    break;
                // Reaching Match in any closure ends the search, since only whether a match exists
                // is reported.
                case Inst::Match: return true;
                default: list.push_back(pc);
            }
        }
        return false;
    };
    // The start closure is added at each position under the gen that nxt was filled with, so it
    // does not duplicate carried-over states. For example, with ^a against "ba", Bol passes at 0
    // but a fails on b, and from position 1 on Bol never passes.
    for (size_t pos = 0;; ++pos) {
        // The cost is the states stepped. An interrupted search ends as no
        // match; the statement it belongs to fails at its next check.
        if (interrupt_due(cur.size() + 1)) return false;
        // A new attempt may start at every position (the search).
        if (add_state(cur, 0, pos)) return true;
        // When no state is live, gen still advances, so the start closure is expanded afresh at
        // the next position.
        if (pos == text.size() || cur.empty()) {
            if (pos == text.size()) return false;
            // No live state: skip to the next start position.
            ++gen;
            continue;
        }
        const char32_t c = text[pos];
        // gen advances before nxt is built, so states already in cur may appear again for the next
        // position.
        ++gen;
        nxt.clear();
        for (uint32_t pc : cur) {
            const Inst& in = prog_[pc];
            bool ok = false;
            switch (in.op) {
                case Inst::Char: ok = in.c == c; break;
                case Inst::Any: ok = true; break;
                case Inst::Class: ok = classes_[in.x].contains(c); break;
                default: break;
            }
            // cur holds only character-consuming instructions. Each one that accepts c adds the
            // closure of its successor at pos + 1.
            if (ok && add_state(nxt, pc + 1, pos + 1)) return true;
        }
        std::swap(cur, nxt);
    }
}

bool regex_search(std::string_view text, std::string_view pattern) {
    auto r = Regex::compile(pattern);
    // A pattern that fails to compile counts as no match rather than as an error.
    return r && r->search(text);
}

}  // namespace orvala::taql
