// The extension module korlo.korlo_core: module creation, the eight exported functions,
// the risk score, and the conversion of core records into new Python objects.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert.h"
#include "frame.h"

#include "command_parser.h"
#include "typosquat.h"
#include "pattern_engine.h"
#include "package_analyzer.h"

namespace korlo::py {

const char* const kPanicTypeName = "korlo.korlo_core.PanicException";

namespace {

// ---------------------------------------------------------------------------------------
// Risk score

double severity_weight(std::string_view word) noexcept {
  if (word == "critical") return 0.6;
  if (word == "high") return 0.35;
  if (word == "medium") return 0.15;
  if (word == "low") return 0.05;
  if (word == "info") return 0.0;
  return 0.1;
}

double risk_score(const std::vector<std::pair<std::string, std::uint64_t>>& counts) noexcept {
  double sum = 0.0;
  for (const auto& [word, count] : counts) {
    double product = severity_weight(word) * static_cast<double>(count);
    sum += product;
  }
  return sum < 1.0 ? sum : 1.0;
}

// ---------------------------------------------------------------------------------------
// Descriptors

constexpr const char* kCommandParams[] = {"command"};
constexpr const char* kTyposquatParams[] = {"name", "ecosystem", "threshold"};
constexpr const char* kContentParams[] = {"content", "filename"};
constexpr const char* kRiskParams[] = {"findings_count"};
constexpr const char* kMatchParams[] = {"content", "filename", "custom_rules_yaml"};
constexpr const char* kNameParams[] = {"name"};

constexpr Descriptor kParseCommand{"parse_command", kCommandParams, 1, 1};
constexpr Descriptor kCheckTyposquat{"check_typosquat", kTyposquatParams, 3, 2};
constexpr Descriptor kAnalyzePythonSetup{"analyze_python_setup", kContentParams, 2, 2};
constexpr Descriptor kAnalyzePackageJson{"analyze_package_json", kContentParams, 2, 2};
constexpr Descriptor kAnalyzeSourceFile{"analyze_source_file", kContentParams, 2, 2};
constexpr Descriptor kCalculateRiskScore{"calculate_risk_score", kRiskParams, 1, 1};
constexpr Descriptor kMatchPatterns{"match_patterns", kMatchParams, 3, 2};
constexpr Descriptor kNormalizePackageName{"normalize_package_name", kNameParams, 1, 1};

// ---------------------------------------------------------------------------------------
// The eight functions

PyObject* fn_parse_command(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kw) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[kMaxParams];
    if (!bind_arguments(kParseCommand, args, nargsf, kw, slots)) return nullptr;
    std::string_view command;
    if (!convert_str(slots[0], "command", command)) return nullptr;
    std::optional<ParsedCommand> parsed = parse_command(command);
    if (!parsed) Py_RETURN_NONE;
    Ref d(PyDict_New());
    if (!d) return nullptr;
    if (!dict_set(d.get(), "ecosystem", new_str(ecosystem_text(parsed->ecosystem)))) return nullptr;
    static constexpr const char* kPackageKeys[] = {"name", "version"};
    Keys keys(kPackageKeys);
    if (!keys.ok()) return nullptr;
    PyObject* packages = list_of_dicts(parsed->packages, [&](PyObject* pd, const PackageSpec& p) {
      return keys.set(pd, 0, new_str(p.name)) && keys.set(pd, 1, optional_str(p.version));
    });
    if (!packages) {
      // A failure inside a package dict is the panic exception; keep it as it is.
      return nullptr;
    }
    if (!dict_set(d.get(), "packages", packages)) return nullptr;
    if (!dict_set(d.get(), "is_install", PyBool_FromLong(parsed->is_install))) return nullptr;
    if (!dict_set(d.get(), "is_dev", PyBool_FromLong(parsed->is_dev))) return nullptr;
    if (!dict_set(d.get(), "force", PyBool_FromLong(parsed->force))) return nullptr;
    if (!dict_set(d.get(), "pre_release", PyBool_FromLong(parsed->pre_release))) return nullptr;
    if (!dict_set(d.get(), "raw_command", new_str(parsed->raw_command))) return nullptr;
    if (!dict_set(d.get(), "source", new_str(parsed->source.text()))) return nullptr;
    return d.release();
  });
}

PyObject* fn_check_typosquat(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kw) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[kMaxParams];
    if (!bind_arguments(kCheckTyposquat, args, nargsf, kw, slots)) return nullptr;
    std::string_view name, ecosystem;
    std::uint64_t threshold = 2;
    if (!convert_str(slots[0], "name", name)) return nullptr;
    if (!convert_str(slots[1], "ecosystem", ecosystem)) return nullptr;
    if (slots[2] && !convert_u64(slots[2], "threshold", threshold)) return nullptr;
    TyposquatDetector detector = TyposquatDetector::make(threshold);
    TyposquatResult r = detector.check(name, ecosystem);
    Ref d(PyDict_New());
    if (!d) return nullptr;
    if (!dict_set(d.get(), "query", new_str(r.query))) return nullptr;
    if (!dict_set(d.get(), "is_suspect", PyBool_FromLong(r.is_suspect))) return nullptr;
    if (!dict_set(d.get(), "closest_match", optional_str(r.closest_match))) return nullptr;
    if (!dict_set(d.get(), "distance", PyFloat_FromDouble(r.distance))) return nullptr;
    if (!dict_set(d.get(), "reason", optional_str(r.reason))) return nullptr;
    return d.release();
  });
}

template <class Analyze>
PyObject* analyzer_call(const Descriptor& desc, PyObject* const* args, Py_ssize_t nargsf,
                        PyObject* kw, Analyze analyze) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[kMaxParams];
    if (!bind_arguments(desc, args, nargsf, kw, slots)) return nullptr;
    std::string_view content, filename;
    if (!convert_str(slots[0], "content", content)) return nullptr;
    if (!convert_str(slots[1], "filename", filename)) return nullptr;
    return findings_to_python(analyze(content, filename));
  });
}


PyObject* fn_analyze_python_setup(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return analyzer_call(kAnalyzePythonSetup, a, n, kw, analyze_python_setup);
}
PyObject* fn_analyze_package_json(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return analyzer_call(kAnalyzePackageJson, a, n, kw, analyze_package_json);
}
PyObject* fn_analyze_source_file(PyObject*, PyObject* const* a, Py_ssize_t n, PyObject* kw) {
  return analyzer_call(kAnalyzeSourceFile, a, n, kw, analyze_source_file);
}

PyObject* fn_calculate_risk_score(PyObject*, PyObject* const* args, Py_ssize_t nargsf,
                                  PyObject* kw) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[kMaxParams];
    if (!bind_arguments(kCalculateRiskScore, args, nargsf, kw, slots)) return nullptr;
    std::vector<std::pair<std::string, std::uint64_t>> counts;
    if (!convert_pairs(slots[0], "findings_count", counts)) return nullptr;
    return PyFloat_FromDouble(risk_score(counts));
  });
}

PyObject* fn_match_patterns(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kw) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[kMaxParams];
    if (!bind_arguments(kMatchPatterns, args, nargsf, kw, slots)) return nullptr;
    std::string_view content, filename;
    std::optional<std::string_view> custom;
    if (!convert_str(slots[0], "content", content)) return nullptr;
    if (!convert_str(slots[1], "filename", filename)) return nullptr;
    if (!convert_optional_str(slots[2], "custom_rules_yaml", custom)) return nullptr;
    PatternEngine engine;
    if (custom) {
      auto loaded = engine.load_rules_yaml(*custom);
      if (const std::string* err = std::get_if<std::string>(&loaded)) {
        PyErr_SetObject(PyExc_ValueError, Ref(new_str(*err)).get());
        return nullptr;
      }
    }
    return matches_to_python(engine.scan_content(content, filename));
  });
}

PyObject* fn_normalize_package_name(PyObject*, PyObject* const* args, Py_ssize_t nargsf,
                                    PyObject* kw) {
  return guarded([&]() -> PyObject* {
    PyObject* slots[kMaxParams];
    if (!bind_arguments(kNormalizePackageName, args, nargsf, kw, slots)) return nullptr;
    std::string_view name;
    if (!convert_str(slots[0], "name", name)) return nullptr;
    return new_str(normalize_package_name(name));
  });
}

#ifdef KORLO_TEST_HOOKS
// Test-only builds: lets the tests drive the panic path through the real guard.
PyObject* fn_test_panic(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject*) {
  return guarded([&]() -> PyObject* {
    if (PyVectorcall_NARGS(nargsf) == 0) throw 42;
    std::string_view msg;
    if (!convert_str(args[0], "message", msg)) return nullptr;
    throw std::runtime_error(std::string(msg));
  });
}
#endif

// ---------------------------------------------------------------------------------------
// Module

#define KORLO_FASTCALL(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn))
constexpr int kFlags = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef g_methods[] = {
    {"parse_command", KORLO_FASTCALL(fn_parse_command), kFlags,
     "parse_command(command)\n--\n\nParse a shell command and extract package install info.\n"
     "Returns None if not a package install command."},
    {"check_typosquat", KORLO_FASTCALL(fn_check_typosquat), kFlags,
     "check_typosquat(name, ecosystem, threshold=2)\n--\n\nCheck a package name for "
     "typosquatting."},
    {"analyze_python_setup", KORLO_FASTCALL(fn_analyze_python_setup), kFlags,
     "analyze_python_setup(content, filename)\n--\n\nAnalyze a Python setup.py content for "
     "suspicious patterns."},
    {"analyze_package_json", KORLO_FASTCALL(fn_analyze_package_json), kFlags,
     "analyze_package_json(content, filename)\n--\n\nAnalyze a package.json content for "
     "suspicious patterns."},
    {"analyze_source_file", KORLO_FASTCALL(fn_analyze_source_file), kFlags,
     "analyze_source_file(content, filename)\n--\n\nAnalyze a generic source file for "
     "suspicious patterns."},
    {"calculate_risk_score", KORLO_FASTCALL(fn_calculate_risk_score), kFlags,
     "calculate_risk_score(findings_count)\n--\n\nCalculate risk score from findings (0.0 = "
     "safe, 1.0 = extremely dangerous)."},
    {"match_patterns", KORLO_FASTCALL(fn_match_patterns), kFlags,
     "match_patterns(content, filename, custom_rules_yaml=None)\n--\n\nScan content against "
     "built-in pattern rules."},
    {"normalize_package_name", KORLO_FASTCALL(fn_normalize_package_name), kFlags,
     "normalize_package_name(name)\n--\n\nNormalize a package name (lowercase, hyphens/dots "
     "\xE2\x86\x92 underscores)."},
};

#ifdef KORLO_TEST_HOOKS
PyMethodDef g_test_panic = {"_test_panic", KORLO_FASTCALL(fn_test_panic), kFlags,
                            "Raise the panic exception through the call guard (test builds)."};
#endif

PyModuleDef g_module_def = {
    PyModuleDef_HEAD_INIT,
    "korlo_core",
    "KORLO core analysis engine: install-command recognition, typosquat detection, "
    "rule scanning and package analysis.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* g_module = nullptr;

bool attach_function(PyObject* module, PyObject* module_name, PyMethodDef* def, bool export_all) {
  Ref fn(PyCMethod_New(def, module, module_name, nullptr));
  if (!fn) return false;
  static PyObject* name_attr = nullptr;
  static PyObject* all_attr = nullptr;
  if (!name_attr) {
    name_attr = PyUnicode_FromString("__name__");
    if (!name_attr) return false;
    PyUnicode_InternInPlace(&name_attr);
  }
  if (!all_attr) {
    all_attr = PyUnicode_FromString("__all__");
    if (!all_attr) return false;
    PyUnicode_InternInPlace(&all_attr);
  }
  Ref name(PyObject_GetAttr(fn.get(), name_attr));
  if (!name) return false;
  if (export_all) {
    Ref all(PyObject_GetAttr(module, all_attr));
    if (!all) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
      PyErr_Clear();
      all = Ref(PyList_New(0));
      if (!all || PyObject_SetAttr(module, all_attr, all.get()) != 0) return false;
    }
    if (!PyList_Check(all.get())) {
      PyErr_SetString(PyExc_TypeError, "__all__ is not a list");
      return false;
    }
    if (PyList_Append(all.get(), name.get()) != 0) return false;
  }
  return PyObject_SetAttr(module, name.get(), fn.get()) == 0;
}

PyObject* init_module() {
  if (!claim_interpreter("korlo_core")) return nullptr;
  if (g_module) return Py_NewRef(g_module);
  Ref module(PyModule_Create2(&g_module_def, 1013));
  if (!module) return nullptr;
  Ref module_name(PyModule_GetNameObject(module.get()));
  if (!module_name) return nullptr;
  for (PyMethodDef& def : g_methods) {
    if (!attach_function(module.get(), module_name.get(), &def, true)) return nullptr;
  }
#ifdef KORLO_TEST_HOOKS
  if (!attach_function(module.get(), module_name.get(), &g_test_panic, false)) return nullptr;
#endif
  g_module = Py_NewRef(module.get());
  return module.release();
}

}  // namespace
}  // namespace korlo::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_korlo_core() {
  PyGILState_STATE gil = PyGILState_Ensure();
  PyObject* result = korlo::py::guarded([] { return korlo::py::init_module(); });
  if (!result) korlo::py::ensure_error_set();
  PyGILState_Release(gil);
  return result;
}
