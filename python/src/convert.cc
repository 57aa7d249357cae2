// Findings and rule matches as Python lists of dictionaries.
#include "convert.h"

namespace korlo::py {
namespace {

// A value that repeats from item to item (the file of every item of a call, the rule of
// consecutive matches): one str serves the run of equal texts. A text reported to a sink
// may be gone, or changed, by the next report, so the text is compared with the str's own
// characters where the str is ASCII (its bytes are the text), else with a copy.
class SharedStr {
 public:
  bool set(std::string_view text) {
    if (str_ && same(text, current())) return true;
    return replace(text);
  }
  PyObject* ref() const { return Py_NewRef(str_.get()); }

 private:
  std::string_view current() const {
    if (!ascii_) return text_;
    return {reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(str_.get())),
            static_cast<std::size_t>(PyUnicode_GET_LENGTH(str_.get()))};
  }

  // Texts here are mostly short (a severity, a category, a file name), so up to 16 bytes
  // are compared with two overlapping word loads each instead of a call to memcmp.
  static bool same(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    auto word = [](const char* p) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      return w;
    };
    auto half = [](const char* p) {
      std::uint32_t w;
      std::memcpy(&w, p, 4);
      return w;
    };
    if (n >= 8 && n <= 16) {
      return word(a.data()) == word(b.data()) && word(a.data() + n - 8) == word(b.data() + n - 8);
    }
    if (n >= 4 && n < 8) {
      return half(a.data()) == half(b.data()) && half(a.data() + n - 4) == half(b.data() + n - 4);
    }
    return a == b;
  }

  // Kept out of line: the comparison above is what runs for every item.
  [[gnu::noinline]] bool replace(std::string_view text) {
    str_ = Ref(new_str(text));
    ascii_ = str_ && PyUnicode_IS_COMPACT_ASCII(str_.get());
    if (ascii_) {
      text_.clear();
    } else {
      text_.assign(text);
    }
    return static_cast<bool>(str_);
  }

  Ref str_;
  bool ascii_ = false;
  std::string text_;
};

// The values of finding dicts; repeated texts become one str.
class FindingValues {
 public:
  bool fill(const FindingView& f, std::array<Ref, 6>& v) {
    if (!severity_.set(severity_text(f.severity)) || !category_.set(f.category) ||
        !description_.set(f.description) || !file_.set(f.file)) {
      return false;
    }
    v[0] = Ref(severity_.ref());
    v[1] = Ref(category_.ref());
    v[2] = Ref(description_.ref());
    v[3] = Ref(file_.ref());
    v[4] = Ref(f.line ? PyLong_FromUnsignedLongLong(*f.line) : Py_NewRef(Py_None));
    v[5] = Ref(f.snippet ? new_str(*f.snippet) : Py_NewRef(Py_None));
    return v[4] && v[5];
  }

 private:
  SharedStr severity_, category_, description_, file_;
};

constinit KeyNames<6> kFindingKeys(
    {"severity", "category", "description", "file", "line", "snippet"});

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
  Keys keys(kFindingKeys);
  if (!keys.ok()) return nullptr;
  FindingValues values;
  return list_of_records(findings, keys, [&](const Finding& f, std::array<Ref, 6>& v) {
    std::optional<std::string_view> snippet;
    if (f.snippet) snippet = *f.snippet;
    return values.fill(FindingView{f.severity, f.category, f.description, f.file, f.line, snippet}, v);
  });
}

struct FindingList::State {
  std::optional<Keys<6>> keys;  // made with the first finding
  std::optional<RecordList<6>> records;
  FindingValues values;
  bool failed = false;
};

FindingList::FindingList() : state_(std::make_unique<State>()) {}
FindingList::~FindingList() = default;

void FindingList::add(const FindingView& finding) {
  State& s = *state_;
  if (s.failed) return;
  if (!s.keys) {
    s.keys.emplace(kFindingKeys);
    s.records.emplace(*s.keys);
  }
  std::array<Ref, 6> v;
  if (!s.keys->ok() || !s.values.fill(finding, v) || !s.records->add(v)) s.failed = true;
}

PyObject* FindingList::finish() {
  if (state_->failed) {
    raise_item_failure();
    return nullptr;
  }
  return state_->records ? state_->records->finish() : PyList_New(0);
}

PyObject* matches_to_python(const std::vector<PatternMatch>& matches) {
  if (matches.empty()) return PyList_New(0);
  static constinit KeyNames<6> kNames({"rule_name", "description", "severity", "file", "line",
                                       "matched_text"});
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
