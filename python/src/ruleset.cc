// The extension module korlo.ruleset: RuleSet, the built-in rules plus custom rules compiled
// once and used for any number of texts, from any number of threads. Every method gives
// exactly what the function of korlo_core of the same name gives, and scans with the
// interpreter lock released.
#include <memory>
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

// Never changed after construction, so threads share it without locks; searches keep
// their state per thread.
struct Rules {
  PatternEngine all;     // the built-in rules, then the custom ones
  PatternEngine custom;  // the custom ones alone
};

struct RuleSetObject {
  PyObject_HEAD
  Rules* rules;
};

Rules& rules_of(PyObject* self) { return *reinterpret_cast<RuleSetObject*>(self)->rules; }

constexpr const char* kNewParams[] = {"custom_rules_yaml"};
constexpr const char* kContentParams[] = {"content", "filename"};
constexpr Descriptor kNew{"RuleSet", kNewParams, 1, 0};
constexpr Descriptor kMatch{"match", kContentParams, 2, 2};
constexpr Descriptor kMatchCustom{"match_custom", kContentParams, 2, 2};
constexpr Descriptor kSource{"analyze_source_file", kContentParams, 2, 2};
constexpr Descriptor kManifest{"analyze_package_json", kContentParams, 2, 2};
constexpr Descriptor kSetup{"analyze_python_setup", kContentParams, 2, 2};

PyObject* rs_vectorcall(PyObject* type, PyObject* const* args, std::size_t nargsf, PyObject* kw) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[kMaxParams];
    if (!bind_arguments(kNew, args, static_cast<Py_ssize_t>(nargsf), kw, slots)) return nullptr;
    std::optional<std::string_view> yaml;
    if (!convert_optional_str(slots[0], "custom_rules_yaml", yaml)) return nullptr;
    auto rules = std::make_unique<Rules>(Rules{PatternEngine(), PatternEngine::without_rules()});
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
  });
}

PyObject* rs_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // Reached only through PyObject_Call paths that bypass vectorcall.
  return PyVectorcall_Call(reinterpret_cast<PyObject*>(type), args, kwargs);
}

void rs_dealloc(PyObject* self) {
  PyTypeObject* tp = Py_TYPE(self);
  delete reinterpret_cast<RuleSetObject*>(self)->rules;
  tp->tp_free(self);
  Py_DECREF(tp);
}

// Binds (content, filename), runs `scan` on them without the interpreter lock and
// converts its result with `convert`.
template <class Scan, class Convert>
PyObject* content_call(const Descriptor& desc, PyObject* const* args, Py_ssize_t nargsf,
                       PyObject* kw, Scan scan, Convert convert) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[kMaxParams];
    if (!bind_arguments(desc, args, nargsf, kw, slots)) return nullptr;
    std::string_view content, filename;
    if (!convert_str(slots[0], "content", content)) return nullptr;
    if (!convert_str(slots[1], "filename", filename)) return nullptr;
    // The str arguments are held by the caller for the whole call: their UTF-8 forms stay.
    return convert(without_gil([&] { return scan(content, filename); }));
  });
}

PyObject* rs_match(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  const PatternEngine& engine = rules_of(self).all;
  return content_call(kMatch, a, n, kw,
                      [&](auto c, auto f) { return engine.scan_content(c, f); }, matches_to_python);
}
PyObject* rs_match_custom(PyObject* self, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  const PatternEngine& engine = rules_of(self).custom;
  return content_call(kMatchCustom, a, n, kw,
                      [&](auto c, auto f) { return engine.scan_content(c, f); }, matches_to_python);
}
PyObject* rs_source(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return content_call(kSource, a, n, kw, analyze_source_file, findings_to_python);
}
PyObject* rs_manifest(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return content_call(kManifest, a, n, kw, analyze_package_json, findings_to_python);
}
PyObject* rs_setup(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return content_call(kSetup, a, n, kw, analyze_python_setup, findings_to_python);
}

PyObject* rs_rule_count(PyObject* self, void*) {
  return PyLong_FromSize_t(rules_of(self).custom.rules().size());
}

#define KORLO_FASTCALL(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn))
constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef g_rs_methods[] = {
    {"match", KORLO_FASTCALL(rs_match), kFlags,
     "match($self, /, content, filename)\n--\n\nEvery rule match in the text, built-in rules "
     "first: what match_patterns(content, filename, custom_rules_yaml) returns."},
    {"match_custom", KORLO_FASTCALL(rs_match_custom), kFlags,
     "match_custom($self, /, content, filename)\n--\n\nThe matches of the custom rules alone: "
     "the part of match() that follows the built-in rules' matches."},
    {"analyze_source_file", KORLO_FASTCALL(rs_source), kFlags,
     "analyze_source_file($self, /, content, filename)\n--\n\nWhat "
     "korlo_core.analyze_source_file(content, filename) returns."},
    {"analyze_package_json", KORLO_FASTCALL(rs_manifest), kFlags,
     "analyze_package_json($self, /, content, filename)\n--\n\nWhat "
     "korlo_core.analyze_package_json(content, filename) returns."},
    {"analyze_python_setup", KORLO_FASTCALL(rs_setup), kFlags,
     "analyze_python_setup($self, /, content, filename)\n--\n\nWhat "
     "korlo_core.analyze_python_setup(content, filename) returns."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef g_rs_getset[] = {
    {"custom_rule_count", rs_rule_count, nullptr, "Number of custom rules compiled.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot g_rs_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "RuleSet(custom_rules_yaml=None)\n--\n\n"
                    "The built-in rules and the custom rules of custom_rules_yaml, compiled once. "
                    "Raises ValueError with match_patterns' message when the custom rules do not "
                    "load. Immutable; usable from several threads at once.")},
    {Py_tp_new, reinterpret_cast<void*>(rs_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(rs_dealloc)},
    {Py_tp_methods, g_rs_methods},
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
  PyGILState_STATE gil = PyGILState_Ensure();
  PyObject* result = korlo::py::guarded([] { return korlo::py::init_module(); });
  if (!result) korlo::py::ensure_error_set();
  PyGILState_Release(gil);
  return result;
}
