// The call frame shared by every exported function: argument binding in the fast-call
// convention, argument conversion with the module's error texts, and the guard that
// turns any C++ failure into the panic exception.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korlo::py {

// Owns one strong reference.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* o) noexcept : o_(o) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& r) noexcept : o_(r.release()) {}
  Ref& operator=(Ref&& r) noexcept {
    if (this != &r) {
      Py_XDECREF(o_);
      o_ = r.release();
    }
    return *this;
  }
  ~Ref() { Py_XDECREF(o_); }
  PyObject* get() const noexcept { return o_; }
  PyObject* release() noexcept { return std::exchange(o_, nullptr); }
  explicit operator bool() const noexcept { return o_ != nullptr; }

 private:
  PyObject* o_ = nullptr;
};

constexpr Py_ssize_t kMaxParams = 3;

// One parameter: its name and, for an optional one, its default as Python writes it.
struct Param {
  const char* name;
  const char* default_text = nullptr;
};

// One function or method of a module, declared once: its argument binding, method entry,
// text signature and docstring all derive from this declaration.
struct Function {
  const char* name;
  std::span<const Param> params;  // required ones first; at most kMaxParams
  const char* doc;                // the docstring, after the signature
  // Runs with the bound arguments: borrowed, nullptr where an optional one is absent.
  PyObject* (*body)(PyObject* self, PyObject* const* slots);
  bool is_method = false;  // a method of a type: the signature starts with `$self, /`
};

// Fills `slots` (borrowed references, nullptr when absent). Returns false with a
// TypeError set on a binding failure.
bool bind_arguments(const Function& f, PyObject* const* args, Py_ssize_t nargsf,
                    PyObject* kwnames, PyObject** slots);

// The docstring Python shows for `f`: its text signature, then its doc.
std::string docstring(const Function& f);

// Each converter returns false with the exception set; TypeErrors are already
// rewrapped with the parameter name.
bool convert_str(PyObject* obj, const char* param, std::string_view& out);
bool convert_optional_str(PyObject* obj, const char* param, std::optional<std::string_view>& out);
bool convert_u64(PyObject* obj, const char* param, std::uint64_t& out);
bool convert_pairs(PyObject* obj, const char* param,
                   std::vector<std::pair<std::string, std::uint64_t>>& out);

// Raises the panic exception with `message` (or a generic text when empty). Each module
// names its own exception type: `kPanicTypeName` is defined by the module.
extern const char* const kPanicTypeName;
void raise_panic(std::string_view message);

// The modules keep process-wide state and work in the first interpreter that imports them
// only. Returns false with ImportError set in any other interpreter.
bool claim_interpreter(const char* module_name);

// Makes sure an exception is set after an interpreter call reported failure.
void ensure_error_set();

// Runs `body`, converting any escaping C++ exception into the panic exception, so that
// nothing ever unwinds into the interpreter.
template <class F>
PyObject* guarded(F&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    raise_panic(e.what());
  } catch (...) {
    raise_panic({});
  }
  return nullptr;
}

// The fast-call entry of `F`: binds the arguments and runs its body under the guard.
template <const Function& F>
PyObject* entry(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    PyObject* slots[kMaxParams];
    if (!bind_arguments(F, args, nargsf, kwnames, slots)) return nullptr;
    return F.body(self, slots);
  });
}

// The method table entry of `F`; `doc` keeps its docstring and must live as long as the entry.
template <const Function& F>
PyMethodDef method_def(std::string& doc) {
  static_assert(F.params.size() <= static_cast<std::size_t>(kMaxParams));
  doc = docstring(F);
  return {F.name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(&entry<F>)),
          METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
}

// A module's init function run as the interpreter calls it: holding the lock, under the
// guard, never returning null without an exception set.
inline PyObject* run_init(PyObject* (*init)()) noexcept {
  PyGILState_STATE gil = PyGILState_Ensure();
  PyObject* result = guarded([init] { return init(); });
  if (!result) ensure_error_set();
  PyGILState_Release(gil);
  return result;
}

// New str from UTF-8 text; the core guarantees valid UTF-8 for everything it returns.
// ASCII text, most of what results hold, is copied straight into a new compact str
// instead of going through the decoder.
inline PyObject* new_str(std::string_view s) noexcept {
  const auto n = static_cast<Py_ssize_t>(s.size());
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    seen |= w;
  }
  if (i < s.size() && s.size() >= 8) {  // the last eight bytes, overlapping the words read
    std::uint64_t w;
    std::memcpy(&w, s.data() + s.size() - 8, 8);
    seen |= w;
  } else {
    for (; i < s.size(); ++i) seen |= static_cast<unsigned char>(s[i]);
  }
  if (n < 2 || (seen & 0x8080808080808080ULL) != 0) return PyUnicode_FromStringAndSize(s.data(), n);
  PyObject* str = PyUnicode_New(n, 127);
  if (str) std::memcpy(PyUnicode_1BYTE_DATA(str), s.data(), s.size());
  return str;
}

}  // namespace korlo::py
