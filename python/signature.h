// The signature of a Python callable, declared once: its name, its
// parameters with the defaults Python shows for them, and its docstring.
// The argument parser (Args, args.h) reads the names and the number of
// required parameters from it; the docstring is built from it at compile
// time and begins with the signature line ("getcol($self, column,
// startrow=0, ...)\n--\n\n") from which Python derives __text_signature__.
//
// How to add a callable
//
// 1. Declare its signature next to the function, as a constexpr Signature:
//
//        constexpr Signature kGetcol{
//            "getcol", Kind::Method,
//            {{"column"}, {"startrow", "0"}, {"nrow", "-1"}, {"_rowincr", "1"}},
//            "Rows startrow, startrow + _rowincr, ... of a column."};
//
//    Kind::Method shows `$self` first; a module function is Kind::Function.
//    A parameter without a default is required; a default is the Python
//    text the signature shows ("None", "False", "\"aipsrc\""), and the
//    function itself applies it when the argument is not given. A callable
//    that accepts further arguments and ignores them ends the declaration
//    with Extra::Ignored (shown as `*_args, **_kwargs`). A misdeclared
//    signature (a required parameter after an optional one, a repeated
//    name, more than kMaxParams parameters) does not compile.
//
// 2. Write the function in the vectorcall form, inside guarded(), and parse
//    its arguments with the declaration; a[i] is the i-th declared
//    parameter (nullptr when not given):
//
//        PyObject* m_getcol(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
//                           PyObject* kwnames) {
//            return guarded([&]() -> PyObject* {
//                Args a(kGetcol);
//                if (!a.parse(args, nargs, kwnames)) return nullptr;
//                ...
//
// 3. Register it with method_def<kGetcol>(m_getcol):
//    - a method: in the method table of its file (a PyMethodDef array that
//      ends with a null entry). A new file of methods of `table` adds its
//      table to the list that make_table_type (table_type.cc) passes to
//      build_type (type_builder.h);
//    - a module function: as a PyMethodDef declared in bindings.h and
//      listed in the registration lists of module.cc, in the module's order.
//
// 4. Add its expected text signature to SIGNATURES in
//    tests/python/test_module.py.
#pragma once

#include "pyref.h"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace orvala::py {

struct Param {
    const char* name;
    // The default as the signature shows it; nullptr for a required parameter.
    const char* default_text = nullptr;
};

// A default that the signature does not show: the parameter may be left
// out, yet reads as required. Only for calls that already rely on it.
inline constexpr const char* kDefaultNotShown = "";

enum class Kind { Function, Method };

// What a call may pass beyond the declared parameters.
enum class Extra {
    Refused,  // TypeError, as for any Python function
    Ignored,  // accepted and dropped; the signature ends in *_args, **_kwargs
};

class Signature {
public:
    static constexpr size_t kMaxParams = 16;

    consteval Signature(const char* callable, Kind how, std::initializer_list<Param> declared,
                        const char* text, Extra extras = Extra::Refused)
        : name(callable), kind(how), extra(extras), doc(text), count(declared.size()) {
        if (name == nullptr || doc == nullptr) throw "a signature needs a name and a doc";
        if (count > kMaxParams) throw "too many parameters: raise kMaxParams";
        bool optional_seen = false;
        size_t i = 0;
        for (const Param& p : declared) {
            if (p.name == nullptr) throw "a parameter needs a name";
            for (size_t k = 0; k < i; ++k) {
                if (same_text(params[k].name, p.name)) throw "a parameter name is repeated";
            }
            if (p.default_text == nullptr) {
                if (optional_seen) throw "a required parameter follows an optional one";
                ++required;
            } else {
                optional_seen = true;
            }
            params[i++] = p;
        }
    }

    const char* name;
    Kind kind;
    Extra extra;
    const char* doc;               // the docstring after its signature line
    size_t count;                  // declared parameters
    size_t required = 0;           // the first `required` of them must be given
    std::array<Param, kMaxParams> params{};

private:
    static constexpr bool same_text(const char* a, const char* b) {
        while (*a != '\0' && *a == *b) ++a, ++b;
        return *a == *b;
    }
};

namespace signature_detail {

// Writes the docstring of `s` to `out` (when not null); returns its length.
constexpr size_t write_docstring(const Signature& s, char* out) {
    size_t n = 0;
    auto put = [&](const char* text) {
        for (; *text != '\0'; ++text, ++n) {
            if (out != nullptr) out[n] = *text;
        }
    };
    put(s.name);
    put("(");
    const char* separator = "";
    if (s.kind == Kind::Method) {
        put("$self");
        separator = ", ";
    }
    for (size_t i = 0; i < s.count; ++i) {
        put(separator);
        put(s.params[i].name);
        const char* def = s.params[i].default_text;
        if (def != nullptr && *def != '\0') {
            put("=");
            put(def);
        }
        separator = ", ";
    }
    if (s.extra == Extra::Ignored) {
        put(separator);
        put("*_args, **_kwargs");
    }
    put(")\n--\n\n");
    put(s.doc);
    return n;
}

template <const Signature& S>
constexpr auto make_docstring() {
    std::array<char, write_docstring(S, nullptr) + 1> text{};  // zero-terminated
    write_docstring(S, text.data());
    return text;
}

template <const Signature& S>
inline constexpr auto kDocstring = make_docstring<S>();

}  // namespace signature_detail

// The docstring of `S`, signature line first.
template <const Signature& S>
constexpr const char* docstring() {
    return signature_detail::kDocstring<S>.data();
}

// A binding in the vectorcall form (METH_FASTCALL | METH_KEYWORDS).
using FastcallFunction = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// The method-table entry of the callable declared by `S`.
template <const Signature& S>
PyMethodDef method_def(FastcallFunction fn) {
    return {S.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn)),
            METH_FASTCALL | METH_KEYWORDS, docstring<S>()};
}

}  // namespace orvala::py
