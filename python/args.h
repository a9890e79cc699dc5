// Argument parsing for every binding: one parser for the positional and
// keyword forms of a call, driven by the callable's declared Signature
// (signature.h), and typed accessors that raise the right Python exception
// (TypeError naming the parameter; OverflowError for integers that do not
// fit). Bindings use the vectorcall convention (METH_FASTCALL |
// METH_KEYWORDS), so no tuple or dict is built per call.
//
//   Args a(kNumpyDtype);
//   if (!a.parse(args, nargs, kwnames)) return nullptr;
//   auto name = a.str(0);
//   if (!name) return nullptr;
#pragma once

#include "pyref.h"
#include "signature.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace orvala::py {

class Args {
public:
    // The signature lives as long as the program (a constexpr declaration).
    explicit Args(const Signature& signature) : sig_(&signature) {}

    // Fills the parameters from a vectorcall; false with TypeError set on a
    // missing required argument, an unexpected keyword, a repeated argument
    // or too many positional arguments. Under Extra::Ignored, further
    // positional and unknown keyword arguments are dropped instead.
    bool parse(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

    // The argument object (borrowed), or nullptr when it was not given.
    PyObject* operator[](size_t i) const { return values_[i]; }
    bool given(size_t i) const { return values_[i] != nullptr; }
    const char* function() const { return sig_->name; }
    const char* name(size_t i) const { return sig_->params[i].name; }

    // Typed reads; nullopt with the Python error set on failure.
    std::optional<std::string> str(size_t i) const;
    std::optional<std::string> path(size_t i) const;  // path_text of the argument
    std::optional<int64_t> int64(size_t i) const;
    std::optional<bool> boolean(size_t i) const;
    std::optional<double> real(size_t i) const;

    // TypeError "f() argument 'p' must be <what>, not <type>".
    std::nullopt_t wrong_type(size_t i, const char* what) const;

private:
    const Signature* sig_;
    std::array<PyObject*, Signature::kMaxParams> values_{};
};

// The text of a path argument: a str, or an object whose __fspath__ gives
// one; nullopt with TypeError "expected a str or os.PathLike" otherwise.
std::optional<std::string> path_text_unchecked(PyObject* obj);
// The same for a path that names a table or a file: nullopt with
// ValueError for the empty path and for one holding a NUL (table_path.h).
std::optional<std::string> path_text(PyObject* obj);
// The same for a path to be created, copied to or removed: also refuses
// the root and a last component "." or "..".
std::optional<std::string> target_path_text(PyObject* obj);

// Reads a Python str as UTF-8; nullopt with the Python error set when it
// has no UTF-8 form (a lone surrogate: UnicodeEncodeError, a ValueError).
std::optional<std::string> utf8_of(PyObject* obj);

// str(obj) (repr(obj) when `repr`) as UTF-8 for a message: characters with
// no UTF-8 form appear as backslash escapes, and "?" stands for a text that
// cannot be made (that error is cleared). Never fails.
std::string message_text(PyObject* obj, bool repr = false);

}  // namespace orvala::py
