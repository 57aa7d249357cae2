// Argument binding, conversion and error shaping for the module's functions.
#include "frame.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace korlo::py {
namespace {

// The qualified type name as UTF-8, or the fixed stand-in when it cannot be read.
std::string type_name(PyObject* obj) {
  // PyType_GetQualName returns a new reference, which the Ref drops on return; the UTF-8 buffer
  // belongs to that str, so it is copied while the name is alive.
  Ref name(PyType_GetQualName(Py_TYPE(obj)));
  if (name) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(name.get(), &n);
    if (s) return std::string(s, static_cast<std::size_t>(n));
  }
  // Either failure above leaves an exception set. It is dropped because the caller goes on to
  // raise its own TypeError with the returned text.
  PyErr_Clear();
  return "<failed to extract type name>";
}

void set_cannot_convert(PyObject* obj, const char* kind) {
  std::string name = type_name(obj);
  PyErr_Format(PyExc_TypeError, "'%s' object cannot be converted to '%s'", name.c_str(), kind);
}

// An error of exactly TypeError gets the parameter name in front; everything else
// passes unchanged.
void rewrap(const char* param) {
  // This takes ownership of the exception and clears the indicator, so PyObject_Str below runs
  // with nothing pending. From here each path has to put an exception back.
  PyObject* exc = PyErr_GetRaisedException();
  if (!exc) {
    ensure_error_set();
    return;
  }
  // The types are compared for identity, so a subclass of TypeError also passes unchanged.
  // PyErr_SetRaisedException steals the reference, which is why no Ref holds it yet.
  if (Py_TYPE(exc) != reinterpret_cast<PyTypeObject*>(PyExc_TypeError)) {
    PyErr_SetRaisedException(exc);
    return;
  }
  Ref old(exc);
  Ref text(PyObject_Str(exc));
  // If the text, the message or the new instance cannot be made, the error from that failed call
  // is already set and takes the place of the original one.
  if (!text) return;
  Ref cause(PyException_GetCause(exc));
  PyObject* fresh_type = PyExc_TypeError;
  Ref fresh(PyUnicode_FromFormat("argument '%s': %U", param, text.get()));
  if (!fresh) return;
  Ref inst(PyObject_CallOneArg(fresh_type, fresh.get()));
  if (!inst) return;
  // The explicit cause moves to the new exception; traceback and context are not copied. Both
  // setters steal their argument, hence the release calls.
  if (cause) PyException_SetCause(inst.get(), cause.release());
  PyErr_SetRaisedException(inst.release());
}

const char* plural(Py_ssize_t n, const char* one, const char* many) { return n == 1 ? one : many; }

}  // namespace

void ensure_error_set() {
  if (!PyErr_Occurred()) {
    PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
  }
}

// For check_typosquat this gives "check_typosquat(name, ecosystem, threshold=2)", then the "--"
// marker and the doc text. CPython splits the string at that marker into __text_signature__ and
// __doc__, so its exact newlines matter.
std::string docstring(const Function& f) {
  std::string s = f.name;
  s += f.is_method ? "($self, /" : "(";
  // A method's "$self, /" already fills the first place, so even its first parameter needs a comma
  // in front.
  bool first = !f.is_method;
  for (const Param& p : f.params) {
    s += first ? "" : ", ";
    first = false;
    s += p.name;
    if (p.default_text) {
      s += "=";
      s += p.default_text;
    }
  }
  s += ")\n--\n\n";
  s += f.doc;
  return s;
}

// Positional arguments are placed first, then keywords by name, and last the required slots are
// checked for gaps. `slots` needs room for all of the function's parameters, and its pointers are
// good for the duration of the call.
bool bind_arguments(const Function& f, PyObject* const* args, Py_ssize_t nargsf,
                    PyObject* kwnames, PyObject** slots) {
  const Py_ssize_t n_params = static_cast<Py_ssize_t>(f.params.size());
  // The index of the first parameter with a default is the number of required ones, which holds
  // because required ones are declared first; check_typosquat gives 2 of 3.
  Py_ssize_t n_required = 0;
  while (n_required < n_params && !f.params[static_cast<std::size_t>(n_required)].default_text) ++n_required;
  Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  // The caller passes an uninitialised array. Null has to mean "absent" before the duplicate and
  // missing checks below, and later in the function bodies.
  for (Py_ssize_t i = 0; i < n_params; ++i) slots[i] = nullptr;
  // This check also keeps the copy below inside `slots`. Four positional arguments to
  // check_typosquat report "takes from 2 to 3 positional arguments but 4 were given".
  if (nargs > n_params) {
    const char* verb = plural(nargs, "was", "were");
    if (n_required == n_params) {
      PyErr_Format(PyExc_TypeError, "%s() takes %zd positional arguments but %zd %s given",
                   f.name, n_params, nargs, verb);
    } else {
      PyErr_Format(PyExc_TypeError,
                   "%s() takes from %zd to %zd positional arguments but %zd %s given", f.name,
                   n_required, n_params, nargs, verb);
    }
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[i] = args[i];
  if (kwnames) {
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      Py_ssize_t len = 0;
      const char* utf8 = PyUnicode_AsUTF8AndSize(key, &len);
      Py_ssize_t found = -1;
      if (utf8) {
        for (Py_ssize_t i = 0; i < n_params; ++i) {
          const char* param = f.params[static_cast<std::size_t>(i)].name;
          // Comparing lengths first keeps memcmp within both strings and stops a keyword with an
          // embedded NUL from matching a parameter that is its prefix.
          if (std::strlen(param) == static_cast<std::size_t>(len) &&
              std::memcmp(param, utf8, static_cast<std::size_t>(len)) == 0) {
            found = i;
            break;
          }
        }
      } else {
        PyErr_Clear();  // a name without a UTF-8 form cannot be one of ours
      }
      if (found < 0) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", f.name,
                     key);
        return false;
      }
      // A filled slot means the parameter already came by position or through an earlier keyword.
      if (slots[found]) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", f.name,
                     f.params[static_cast<std::size_t>(found)].name);
        return false;
      }
      // The fast-call convention puts keyword values after the positional ones, in the order of
      // kwnames: with one positional argument, the first keyword's value is args[1].
      slots[found] = args[nargs + k];
    }
  }
  Py_ssize_t missing = 0;
  // The array cannot overflow for functions registered through method_def, whose static_assert
  // limits the parameters to kMaxParams.
  const char* names[kMaxParams] = {};
  for (Py_ssize_t i = 0; i < n_required; ++i) {
    if (!slots[i]) names[missing++] = f.params[static_cast<std::size_t>(i)].name;
  }
  if (missing > 0) {
    std::string list;
    for (Py_ssize_t i = 0; i < missing; ++i) {
      // Two names read "'a' and 'b'", three read "'a', 'b' and 'c'".
      if (i > 0) list += (i + 1 == missing) ? " and " : ", ";
      list += "'";
      list += names[i];
      list += "'";
    }
    PyErr_Format(PyExc_TypeError, "%s() missing %zd required positional %s: %s", f.name, missing,
                 plural(missing, "argument", "arguments"), list.c_str());
    return false;
  }
  return true;
}

// The view points into the UTF-8 form cached inside the str object, so it must not outlive `obj`.
bool convert_str(PyObject* obj, const char* param, std::string_view& out) {
  if (!PyUnicode_Check(obj)) {
    set_cannot_convert(obj, "str");
    rewrap(param);
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(obj, &n);
  if (!s) {
    rewrap(param);  // UnicodeEncodeError passes through unchanged
    return false;
  }
  out = std::string_view(s, static_cast<std::size_t>(n));
  return true;
}

bool convert_optional_str(PyObject* obj, const char* param,
                          std::optional<std::string_view>& out) {
  // An omitted argument and an explicit None give the same empty optional; an empty str gives a
  // present view of length zero.
  if (!obj || obj == Py_None) {
    out.reset();
    return true;
  }
  std::string_view s;
  if (!convert_str(obj, param, s)) return false;
  out = s;
  return true;
}

namespace {
bool u64_from_index(PyObject* obj, std::uint64_t& out) {
  // Declared outside the branch so that the int made by __index__ stays alive until it has been
  // read below.
  Ref idx;
  if (!PyLong_Check(obj)) {
    idx = Ref(PyNumber_Index(obj));
    if (!idx) return false;
    obj = idx.get();
  }
  unsigned long long v = PyLong_AsUnsignedLongLong(obj);
  // All bits set is both the error result and the valid value 2**64 - 1, so the error indicator
  // decides. Negative and larger values raise OverflowError, which rewrap leaves without the
  // parameter name.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = v;
  return true;
}
}  // namespace

bool convert_u64(PyObject* obj, const char* param, std::uint64_t& out) {
  if (!u64_from_index(obj, out)) {
    rewrap(param);
    return false;
  }
  return true;
}

// Items are appended to `out` as they are converted, so after a failure it may hold the earlier
// pairs.
bool convert_pairs(PyObject* obj, const char* param,
                   std::vector<std::pair<std::string, std::uint64_t>>& out) {
  auto fail = [&]() {
    rewrap(param);
    return false;
  };
  // A str passes the sequence check below, so it has to be refused before it.
  if (PyUnicode_Check(obj)) {
    PyErr_SetString(PyExc_TypeError,
                    "a str cannot be taken as a sequence of (severity, count) pairs");
    return fail();
  }
  // Dicts, sets and generators fail this check even though they can be iterated.
  if (!PySequence_Check(obj)) {
    set_cannot_convert(obj, "Sequence");
    return fail();
  }
  // The reported length only sizes the first allocation: an object may claim any length (a
  // range of 2**40, a lying __len__), so the reservation is capped and the vector grows as the
  // items really arrive.
  constexpr Py_ssize_t kMaxReserve = 4096;
  Py_ssize_t hint = PySequence_Size(obj);
  if (hint < 0) {
    // A failing length is not fatal, but its exception must go: left set, it would make the normal
    // end of the loop below look like an error.
    PyErr_Clear();
  } else {
    out.reserve(static_cast<std::size_t>(std::min(hint, kMaxReserve)));
  }
  Ref it(PyObject_GetIter(obj));
  if (!it) return fail();
  for (;;) {
    Ref item(PyIter_Next(it.get()));
    if (!item) {
      // PyIter_Next returns null both at the end and on failure; the indicator tells them apart.
      if (PyErr_Occurred()) return fail();
      break;
    }
    if (!PyTuple_Check(item.get())) {
      set_cannot_convert(item.get(), "tuple");
      return fail();
    }
    Py_ssize_t len = PyTuple_GET_SIZE(item.get());
    if (len != 2) {
      PyErr_Format(PyExc_ValueError, "expected tuple of length %d, but got tuple of length %zd", 2,
                   len);
      // A ValueError would pass through rewrap unchanged, so this returns directly.
      return false;
    }
    PyObject* word = PyTuple_GET_ITEM(item.get(), 0);
    PyObject* count = PyTuple_GET_ITEM(item.get(), 1);
    if (!PyUnicode_Check(word)) {
      set_cannot_convert(word, "str");
      return fail();
    }
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(word, &n);
    if (!s) return fail();
    std::uint64_t c = 0;
    if (!u64_from_index(count, c)) return fail();
    // The text is copied because `s` points into the item's str, and the item is released at the
    // end of this round.
    out.emplace_back(std::string(s, static_cast<std::size_t>(n)), c);
  }
  return true;
}

namespace {
PyObject* panic_type() {
  // Created on first use and kept for the life of the process.
  static PyObject* type = nullptr;
  // If creation fails the pointer stays null, so the next panic tries again. With BaseException as
  // the base, Python's `except Exception` does not catch it.
  if (!type) {
    type = PyErr_NewExceptionWithDoc(
        kPanicTypeName,
        "An internal invariant of the KORLO core was broken; the call was abandoned.",
        PyExc_BaseException, nullptr);
  }
  return type;
}
}  // namespace

void raise_panic(std::string_view message) {
  PyObject* type = panic_type();
  if (!type) return;  // the interpreter's error from creating the type stays set
  // An exception already pending gives way to the panic.
  if (PyErr_Occurred()) PyErr_Clear();
  std::string text = message.empty() ? std::string("internal error in the KORLO core")
                                     : std::string(message);
  // A what() text need not be valid UTF-8; "replace" substitutes bad bytes instead of failing the
  // decode.
  Ref msg(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!msg) return;
  PyErr_SetObject(type, msg.get());
}

bool claim_interpreter(const char* module_name) {
  static std::atomic<std::int64_t> owner{-1};
  PyInterpreterState* interp = PyInterpreterState_Get();
  std::int64_t id = PyInterpreterState_GetID(interp);
  if (id == -1 && PyErr_Occurred()) return false;
  std::int64_t expected = -1;
  // The first import finds -1 and stores its id. A later one fails the exchange, which loads the
  // owner into `expected`: the same id passes, while owner 0 against id 1 raises ImportError.
  if (!owner.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_Format(PyExc_ImportError,
                 "%s does not support sub-interpreters: it can be imported only in the "
                 "interpreter that imported it first",
                 module_name);
    return false;
  }
  return true;
}

}  // namespace korlo::py
