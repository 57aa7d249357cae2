// Findings and rule matches as Python lists of dictionaries.
#include "convert.h"

namespace korlo::py {
namespace {

// A value that repeats from item to item (the file of every item of a call, the rule of
// consecutive matches): one str serves the run of equal texts. The texts compared are the
// records' own, which outlive the conversion.
class SharedStr {
 public:
  bool set(std::string_view text) {
    if (!str_ || text != text_) {
      str_ = Ref(new_str(text));
      text_ = text;
    }
    return static_cast<bool>(str_);
  }
  PyObject* ref() const { return Py_NewRef(str_.get()); }

 private:
  Ref str_;
  std::string_view text_;
};

}  // namespace

void raise_item_failure() {
  std::string why = "failed to build a result item";
  if (PyObject* exc = PyErr_GetRaisedException()) {
    Ref e(exc);
    Ref text(PyObject_Str(exc));
    if (text) {
      const char* s = PyUnicode_AsUTF8(text.get());
      if (s && *s) why = s;
    }
    PyErr_Clear();
  }
  raise_panic(why);
}

PyObject* findings_to_python(const std::vector<Finding>& findings) {
  if (findings.empty()) return PyList_New(0);
  static constexpr const char* kNames[] = {"severity", "category", "description",
                                           "file",     "line",     "snippet"};
  Keys keys(kNames);
  if (!keys.ok()) return nullptr;
  SharedStr severity, category, description, file;
  return list_of_records(findings, keys, [&](const Finding& f, std::array<Ref, 6>& v) {
    if (!severity.set(severity_text(f.severity)) || !category.set(f.category) || !description.set(f.description) ||
        !file.set(f.file)) {
      return false;
    }
    v[0] = Ref(severity.ref());
    v[1] = Ref(category.ref());
    v[2] = Ref(description.ref());
    v[3] = Ref(file.ref());
    v[4] = Ref(f.line ? PyLong_FromUnsignedLongLong(*f.line) : Py_NewRef(Py_None));
    v[5] = Ref(optional_str(f.snippet));
    return v[4] && v[5];
  });
}

PyObject* matches_to_python(const std::vector<PatternMatch>& matches) {
  if (matches.empty()) return PyList_New(0);
  static constexpr const char* kNames[] = {"rule_name", "description", "severity",
                                           "file",      "line",        "matched_text"};
  Keys keys(kNames);
  if (!keys.ok()) return nullptr;
  SharedStr rule, description, severity, file;
  return list_of_records(matches, keys, [&](const PatternMatch& m, std::array<Ref, 6>& v) {
    if (!rule.set(m.rule_name) || !description.set(m.description) || !severity.set(m.severity) || !file.set(m.file)) {
      return false;
    }
    v[0] = Ref(rule.ref());
    v[1] = Ref(description.ref());
    v[2] = Ref(severity.ref());
    v[3] = Ref(file.ref());
    v[4] = Ref(PyLong_FromUnsignedLongLong(m.line));
    v[5] = Ref(new_str(m.matched_text));
    return v[4] && v[5];
  });
}

}  // namespace korlo::py
