// The extension module korlo.ruleset: RuleSet, the built-in rules plus custom rules compiled
// once and used for any number of texts, from any number of threads. Every method gives
// exactly what the function of korlo_core of the same name gives, and scans with the
// interpreter lock released.
#include <array>
#include <memory>
#include <mutex>
#include <vector>
#include <string>
#include <optional>
#include <string_view>
#include <variant>

#include "convert.h"
#include "frame.h"

#include "package_analyzer.h"
#include "pattern_engine.h"

namespace korlo::py {

const char* const kPanicTypeName = "korlo.ruleset.PanicException";

namespace {

// The rules never change after construction, so threads share them without locks. The
// search states of their automata are kept between calls in a small pool: a call takes
// one (or makes one), scans without the interpreter lock, and gives it back. Each state
// is bounded, and the pool keeps a few; all go with the RuleSet.
struct Rules {
  PatternEngine all;     // the built-in rules, then the custom ones
  PatternEngine custom;  // the custom ones alone

  static constexpr std::size_t kKeptStates = 4;
  std::mutex mutex;
  std::vector<std::unique_ptr<PatternEngine::SearchState>> states;

  std::unique_ptr<PatternEngine::SearchState> take() {
    std::lock_guard<std::mutex> lock(mutex);
    if (states.empty()) return std::make_unique<PatternEngine::SearchState>();
    auto state = std::move(states.back());
    states.pop_back();
    return state;
  }
  void give_back(std::unique_ptr<PatternEngine::SearchState> state) {
    std::lock_guard<std::mutex> lock(mutex);
    if (states.size() < kKeptStates) states.push_back(std::move(state));
  }
};

// Scans with a pooled search state; the state goes back to the pool whatever happens.
template <class Scan>
auto with_state(Rules& rules, Scan&& scan) {
  struct Lease {
    Rules& rules;
    std::unique_ptr<PatternEngine::SearchState> state;
    ~Lease() { rules.give_back(std::move(state)); }
  } lease{rules, rules.take()};
  return scan(*lease.state);
}

struct RuleSetObject {
  PyObject_HEAD
  Rules* rules;
};

Rules& rules_of(PyObject* self) { return *reinterpret_cast<RuleSetObject*>(self)->rules; }

PyObject* new_body(PyObject* type, PyObject* const* slots) {
  std::optional<std::string_view> yaml;
  if (!convert_optional_str(slots[0], "custom_rules_yaml", yaml)) return nullptr;
  auto rules = std::make_unique<Rules>();
  rules->custom = PatternEngine::without_rules();
  if (yaml) {
    // A large rule file takes a while to compile; other threads go on meanwhile.
    LoadResult loaded = without_gil([&] {
      LoadResult r = rules->custom.load_rules_yaml(*yaml);
      if (std::holds_alternative<std::size_t>(r)) {
        rules->custom.prepare_literal_passes();
        rules->all.append(rules->custom);
      }
      return r;
    });
    if (const std::string* err = std::get_if<std::string>(&loaded)) {
      PyErr_SetObject(PyExc_ValueError, Ref(new_str(*err)).get());
      return nullptr;
    }
  }
  auto* tp = reinterpret_cast<PyTypeObject*>(type);
  PyObject* self = tp->tp_alloc(tp, 0);
  if (!self) return nullptr;
  reinterpret_cast<RuleSetObject*>(self)->rules = rules.release();
  return self;
}

// Converts (content, filename), runs `scan` on them without the interpreter lock and
// converts its result with `convert`.
template <class Scan, class Convert>
PyObject* content_body(PyObject* const* slots, Scan scan, Convert convert) {
  std::string_view content, filename;
  if (!convert_str(slots[0], "content", content)) return nullptr;
  if (!convert_str(slots[1], "filename", filename)) return nullptr;
  // The str arguments are held by the caller for the whole call: their UTF-8 forms stay.
  return convert(without_gil([&] { return scan(content, filename); }));
}

PyObject* match_body(PyObject* self, PyObject* const* slots) {
  Rules& rules = rules_of(self);
  return content_body(
      slots,
      [&](auto c, auto f) { return with_state(rules, [&](auto& state) { return rules.all.scan_content(c, f, state); }); },
      matches_to_python);
}
PyObject* match_custom_body(PyObject* self, PyObject* const* slots) {
  Rules& rules = rules_of(self);
  return content_body(
      slots,
      [&](auto c, auto f) { return with_state(rules, [&](auto& state) { return rules.custom.scan_content(c, f, state); }); },
      matches_to_python);
}
template <std::vector<Finding> (*Analyze)(std::string_view, std::string_view)>
PyObject* analyzer_body(PyObject*, PyObject* const* slots) {
  return content_body(slots, Analyze, findings_to_python);
}

constexpr Param kNewParams[] = {{"custom_rules_yaml", "None"}};
constexpr Param kContent[] = {{"content"}, {"filename"}};

constexpr Function kNew{"RuleSet", kNewParams,
                       "The built-in rules and the custom rules of custom_rules_yaml, compiled once. "
                       "Raises ValueError with match_patterns' message when the custom rules do not "
                       "load. Immutable; usable from several threads at once.",
                       new_body};
constexpr Function kMatch{"match", kContent,
                          "Every rule match in the text, built-in rules first: what "
                          "match_patterns(content, filename, custom_rules_yaml) returns.",
                          match_body, true};
constexpr Function kMatchCustom{"match_custom", kContent,
                                "The matches of the custom rules alone: the part of match() that "
                                "follows the built-in rules' matches.",
                                match_custom_body, true};
constexpr Function kSource{"analyze_source_file", kContent,
                           "What korlo_core.analyze_source_file(content, filename) returns.",
                           analyzer_body<analyze_source_file>, true};
constexpr Function kManifest{"analyze_package_json", kContent,
                             "What korlo_core.analyze_package_json(content, filename) returns.",
                             analyzer_body<analyze_package_json>, true};
constexpr Function kSetup{"analyze_python_setup", kContent,
                          "What korlo_core.analyze_python_setup(content, filename) returns.",
                          analyzer_body<analyze_python_setup>, true};

// Calls of the type itself: RuleSet(...) through the vectorcall protocol.
PyObject* rs_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kw) {
  return entry<kNew>(type, args, static_cast<Py_ssize_t>(nargsf), kw);
}

PyObject* rs_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // Reached only through calls that bypass vectorcall (RuleSet.__new__(RuleSet, ...)).
  return PyVectorcall_Call(reinterpret_cast<PyObject*>(type), args, kwargs);
}

void rs_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  delete reinterpret_cast<RuleSetObject*>(self)->rules;
  tp->tp_free(self);
  Py_DECREF(tp);
}

PyObject* rs_rule_count(PyObject* self, void*) {
  return PyLong_FromSize_t(rules_of(self).custom.rules().size());
}

constexpr std::size_t kMethodCount = 5;
std::array<std::string, kMethodCount + 1> g_docs;  // the methods', then the type's
std::array<PyMethodDef, kMethodCount + 1> g_rs_methods;  // ends with an empty entry

PyGetSetDef g_rs_getset[] = {
    {"custom_rule_count", rs_rule_count, nullptr, "Number of custom rules compiled.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_rs_slots[] = {
    {Py_tp_doc, nullptr},  // set at import, from kNew
    {Py_tp_new, reinterpret_cast<void*>(rs_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(rs_dealloc)},
    {Py_tp_methods, nullptr},  // set at import, from the declarations above
    {Py_tp_getset, g_rs_getset},
    {0, nullptr},
};

PyType_Spec g_rs_spec = {
    "korlo.ruleset.RuleSet",
    sizeof(RuleSetObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    g_rs_slots,
};

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "ruleset",
    "Rule sets compiled once: korlo_core's rule scan and analyzers for many texts and threads.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* g_module = nullptr;

PyObject* init_module() {
  if (!claim_interpreter("ruleset")) return nullptr;
  if (g_module) return Py_NewRef(g_module);
  Ref module(PyModule_Create2(&g_module_def, 1013));
  if (!module) return nullptr;
  g_rs_methods = {method_def<kMatch>(g_docs[0]), method_def<kMatchCustom>(g_docs[1]),
                  method_def<kSource>(g_docs[2]), method_def<kManifest>(g_docs[3]),
                  method_def<kSetup>(g_docs[4]), PyMethodDef{nullptr, nullptr, 0, nullptr}};
  g_docs[kMethodCount] = docstring(kNew);
  for (PyType_Slot& slot : g_rs_slots) {
    if (slot.slot == Py_tp_doc) slot.pfunc = g_docs[kMethodCount].data();
    if (slot.slot == Py_tp_methods) slot.pfunc = g_rs_methods.data();
  }
  Ref type(PyType_FromModuleAndSpec(module.get(), &g_rs_spec, nullptr));
  if (!type) return nullptr;
  reinterpret_cast<PyTypeObject*>(type.get())->tp_vectorcall =
      reinterpret_cast<vectorcallfunc>(rs_vectorcall);
  if (PyModule_AddObjectRef(module.get(), "RuleSet", type.get()) != 0) return nullptr;
  g_module = Py_NewRef(module.get());
  return module.release();
}

}  // namespace
}  // namespace korlo::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_ruleset() {
  return korlo::py::run_init(korlo::py::init_module);
}
