// Core records → new Python objects, shared by both extension modules. Each call builds
// its dictionary keys once and gives every dictionary of its result the same key objects.
#pragma once

#include "frame.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "package_analyzer.h"
#include "pattern_engine.h"

namespace korlo::py {

// The texts of one kind of result dictionary's keys, and their str hashes once known. A
// str's hash depends only on its text and the interpreter's hash secret, which is fixed
// for the life of the process, so the keys a later call makes carry the hash the first
// call computed instead of computing it again. The module is used by one interpreter
// only; the hashes are atomic so that no thread reads one half-written.
template <std::size_t N>
class KeyNames {
 public:
  // Key texts are ASCII and not empty, which is checked when this module is compiled.
  consteval explicit KeyNames(const char* const (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
      names_[i] = names[i];
      if (names_[i].empty()) throw "a key text is empty";
      for (char c : names_[i]) {
        if (static_cast<unsigned char>(c) >= 0x80) throw "a key text is not ASCII";
      }
    }
  }
  static constexpr Py_ssize_t size() noexcept { return static_cast<Py_ssize_t>(N); }
  std::string_view name(std::size_t i) const noexcept { return names_[i]; }
  // 0 until known (a text whose hash is 0 just has it computed every time).
  std::atomic<Py_hash_t>& hash(std::size_t i) noexcept { return hashes_[i]; }

 private:
  std::array<std::string_view, N> names_{};
  std::array<std::atomic<Py_hash_t>, N> hashes_{};
};

// The keys of one kind of result dictionary, created once per call (plain, not interned).
template <std::size_t N>
class Keys {
 public:
  explicit Keys(KeyNames<N>& names) {
    for (std::size_t i = 0; i < N; ++i) {
      const std::string_view name = names.name(i);
      keys_[i] = Ref(PyUnicode_New(static_cast<Py_ssize_t>(name.size()), 127));
      if (!keys_[i]) {
        ok_ = false;
        return;
      }
      std::memcpy(PyUnicode_1BYTE_DATA(keys_[i].get()), name.data(), name.size());
      std::atomic<Py_hash_t>& known = names.hash(i);
      if (Py_hash_t h = known.load(std::memory_order_relaxed); h != 0) {
        _PyASCIIObject_CAST(keys_[i].get())->hash = h;  // a new str: no hash yet
      } else if (Py_hash_t computed = PyObject_Hash(keys_[i].get()); computed != -1) {
        known.store(computed, std::memory_order_relaxed);
      } else {
        ok_ = false;
        return;
      }
    }
  }
  bool ok() const noexcept { return ok_; }
  PyObject* key(std::size_t i) const noexcept { return keys_[i].get(); }
  // Sets dict[key i] = value, stealing `value`. Returns false on failure.
  bool set(PyObject* dict, std::size_t i, PyObject* value) const noexcept {
    Ref v(value);
    return v && PyDict_SetItem(dict, keys_[i].get(), v.get()) == 0;
  }

 private:
  std::array<Ref, N> keys_;
  bool ok_ = true;
};

// Raises the panic exception for a failure while a result item was built, carrying the
// interpreter's message when there is one.
void raise_item_failure();

// A new list holding one new dict per item, filled by `fill(dict, item)`. A failure while
// an item's dict is filled is the panic exception; the partial list is released.
// Each dict is made with room for `keys` entries, so filling it never resizes it.
template <class T, class Fill>
PyObject* list_of_dicts(const std::vector<T>& items, Py_ssize_t keys, Fill fill) {
  Ref list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const T& item : items) {
    Ref d(_PyDict_NewPresized(keys));
    if (!d || !fill(d.get(), item)) {
      raise_item_failure();
      return nullptr;
    }
    PyList_SET_ITEM(list.get(), i++, d.release());
  }
  return list.release();
}

// A list of dicts with the N keys in order, built one record at a time. After the first,
// each dict starts as a copy of the one before, and only the values that are not the very
// same objects are set anew: the records of one call mostly repeat their file, rule or
// severity, and a copy of a small dict costs less than filling a new one.
template <std::size_t N>
class RecordList {
 public:
  explicit RecordList(const Keys<N>& keys) : keys_(keys) {}

  // Adds a dict of the values in `v` (new references, taken); false on failure.
  bool add(std::array<Ref, N>& v) {
    PyObject* previous = dicts_.empty() ? nullptr : dicts_.back().get();
    Ref d(previous != nullptr ? PyDict_Copy(previous) : _PyDict_NewPresized(static_cast<Py_ssize_t>(N)));
    if (!d) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (previous != nullptr && v[i].get() == previous_values_[i]) continue;
      if (PyDict_SetItem(d.get(), keys_.key(i), v[i].get()) != 0) return false;
    }
    for (std::size_t i = 0; i < N; ++i) previous_values_[i] = v[i].get();  // held by the dict
    dicts_.push_back(std::move(d));
    return true;
  }

  // A new list of the dicts added.
  PyObject* finish() {
    Ref list(PyList_New(static_cast<Py_ssize_t>(dicts_.size())));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < dicts_.size(); ++i) PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), dicts_[i].release());
    return list.release();
  }

 private:
  const Keys<N>& keys_;
  std::vector<Ref> dicts_;
  std::array<PyObject*, N> previous_values_{};
};

// A new list of one dict per item, the values put in `v` by `values(item, v)` as new
// references (false on failure). A failure is the panic exception; the partial list is
// released.
template <std::size_t N, class T, class Values>
PyObject* list_of_records(const std::vector<T>& items, const Keys<N>& keys, Values values) {
  RecordList<N> records(keys);
  for (const T& item : items) {
    std::array<Ref, N> v;
    if (!values(item, v) || !records.add(v)) {
      raise_item_failure();
      return nullptr;
    }
  }
  return records.finish();
}

inline PyObject* optional_str(const std::optional<std::string>& s) {
  if (!s) Py_RETURN_NONE;
  return new_str(*s);
}

// A new list of finding dictionaries (severity, category, description, file, line, snippet).
PyObject* findings_to_python(const std::vector<Finding>& findings);

// An analyzer's findings made into that list as they are reported; `finish()` gives the
// list once the analyzer is done. A failure while a finding's dict is filled is the panic
// exception, raised by `finish()`.
class FindingList final : public FindingSink {
 public:
  FindingList();
  ~FindingList();
  void add(const FindingView& finding) override;
  PyObject* finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A new list of match dictionaries (rule_name, description, severity, file, line, matched_text).
PyObject* matches_to_python(const std::vector<PatternMatch>& matches);

// Runs `scan` with the interpreter lock released. The text it reads must be pinned by the
// caller (a str the caller holds a reference to is: its UTF-8 form lives as long as the str).
// A C++ exception thrown by `scan` is rethrown once the lock is held again, for the guard.
template <class Scan>
auto without_gil(Scan&& scan) -> decltype(scan()) {
  std::exception_ptr failure;
  decltype(scan()) result{};
  Py_BEGIN_ALLOW_THREADS
  try {
    result = scan();
  } catch (...) {
    failure = std::current_exception();
  }
  Py_END_ALLOW_THREADS
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace korlo::py
