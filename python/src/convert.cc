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
  return list_of_dicts(findings, 6, [&](PyObject* d, const Finding& f) {
    return severity.set(severity_text(f.severity)) && category.set(f.category) &&
           description.set(f.description) && file.set(f.file) && keys.set(d, 0, severity.ref()) &&
           keys.set(d, 1, category.ref()) && keys.set(d, 2, description.ref()) &&
           keys.set(d, 3, file.ref()) &&
           keys.set(d, 4, f.line ? PyLong_FromUnsignedLongLong(*f.line) : Py_NewRef(Py_None)) &&
           keys.set(d, 5, optional_str(f.snippet));
  });
}

PyObject* matches_to_python(const std::vector<PatternMatch>& matches) {
  if (matches.empty()) return PyList_New(0);
  static constexpr const char* kNames[] = {"rule_name", "description", "severity",
                                           "file",      "line",        "matched_text"};
  Keys keys(kNames);
  if (!keys.ok()) return nullptr;
  SharedStr rule, description, severity, file;
  return list_of_dicts(matches, 6, [&](PyObject* d, const PatternMatch& m) {
    return rule.set(m.rule_name) && description.set(m.description) && severity.set(m.severity) &&
           file.set(m.file) && keys.set(d, 0, rule.ref()) && keys.set(d, 1, description.ref()) &&
           keys.set(d, 2, severity.ref()) && keys.set(d, 3, file.ref()) &&
           keys.set(d, 4, PyLong_FromUnsignedLongLong(m.line)) &&
           keys.set(d, 5, new_str(m.matched_text));
  });
}

}  // namespace korlo::py
