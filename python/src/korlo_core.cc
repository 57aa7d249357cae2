// The extension module korlo.korlo_core: the eight exported functions, each declared once
// (binding, method entry, signature and docstring), and module creation.
#include <array>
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
#include "risk_score.h"

namespace korlo::py {

// The extern declaration in frame.h gives this constant external linkage, so frame.cc can use it.
// Python takes the part after the last dot as the class name and the rest as its module.
const char* const kPanicTypeName = "korlo.korlo_core.PanicException";

namespace {

// ---------------------------------------------------------------------------------------
// The eight functions: bodies, called with the bound arguments

PyObject* parse_command_body(PyObject*, PyObject* const* slots) {
  // The view borrows from the caller's str, which stays alive for the whole call, so it can be
  // parsed without a copy.
  std::string_view command;
  if (!convert_str(slots[0], "command", command)) return nullptr;
  std::optional<ParsedCommand> parsed = parse_command(command);
  // A command that yields no parse result is a normal outcome and returns None, not an exception.
  if (!parsed) Py_RETURN_NONE;
  // The numbers given to keys.set below are positions in this list, 0 for ecosystem up to 7 for
  // source. Reordering or inserting a name means renumbering those calls.
  static constinit KeyNames<8> kKeys({"ecosystem", "packages", "is_install", "is_dev", "force",
                                      "pre_release", "raw_command", "source"});
  static constinit KeyNames<2> kPackageKeys({"name", "version"});
  Keys keys(kKeys);
  Keys package_keys(kPackageKeys);
  if (!keys.ok() || !package_keys.ok()) return nullptr;
  // The size is a hint that avoids regrowing the dict while it is filled. The Ref drops the
  // half-filled dict on any early return below.
  Ref d(_PyDict_NewPresized(kKeys.size()));
  if (!d) return nullptr;
  if (!keys.set(d.get(), 0, new_str(ecosystem_text(parsed->ecosystem)))) return nullptr;
  // A failure inside a package dict is the panic exception; it stays as it is.
  PyObject* packages = list_of_dicts(parsed->packages, kPackageKeys.size(),
                                     [&](PyObject* pd, const PackageSpec& p) {
    // The && stops at the first failure, so the version is not set once the name has failed.
    return package_keys.set(pd, 0, new_str(p.name)) && package_keys.set(pd, 1, optional_str(p.version));
  });
  if (!packages || !keys.set(d.get(), 1, packages)) return nullptr;
  if (!keys.set(d.get(), 2, PyBool_FromLong(parsed->is_install))) return nullptr;
  if (!keys.set(d.get(), 3, PyBool_FromLong(parsed->is_dev))) return nullptr;
  if (!keys.set(d.get(), 4, PyBool_FromLong(parsed->force))) return nullptr;
  if (!keys.set(d.get(), 5, PyBool_FromLong(parsed->pre_release))) return nullptr;
  if (!keys.set(d.get(), 6, new_str(parsed->raw_command))) return nullptr;
  if (!keys.set(d.get(), 7, new_str(parsed->source.text()))) return nullptr;
  // Hands the one strong reference to the interpreter; without the release the Ref would free the
  // dict on return.
  return d.release();
}

PyObject* check_typosquat_body(PyObject*, PyObject* const* slots) {
  std::string_view name, ecosystem;
  // This is the default that takes effect. The "2" in kTyposquat goes into the signature text and
  // marks the parameter as optional, so the two must be changed together.
  std::uint64_t threshold = 2;
  if (!convert_str(slots[0], "name", name)) return nullptr;
  if (!convert_str(slots[1], "ecosystem", ecosystem)) return nullptr;
  // A null slot means the threshold was omitted and keeps the default. An explicit None is not
  // treated as absent: it goes to convert_u64 and raises a TypeError.
  if (slots[2] && !convert_u64(slots[2], "threshold", threshold)) return nullptr;
  TyposquatDetector detector = TyposquatDetector::make(threshold);
  TyposquatResult r = detector.check(name, ecosystem);
  static constinit KeyNames<5> kKeys(
      {"query", "is_suspect", "closest_match", "distance", "reason"});
  Keys keys(kKeys);
  if (!keys.ok()) return nullptr;
  Ref d(_PyDict_NewPresized(kKeys.size()));
  if (!d) return nullptr;
  if (!keys.set(d.get(), 0, new_str(r.query))) return nullptr;
  if (!keys.set(d.get(), 1, PyBool_FromLong(r.is_suspect))) return nullptr;
  if (!keys.set(d.get(), 2, optional_str(r.closest_match))) return nullptr;
  if (!keys.set(d.get(), 3, PyFloat_FromDouble(r.distance))) return nullptr;
  if (!keys.set(d.get(), 4, optional_str(r.reason))) return nullptr;
  return d.release();
}

// The analyzer is a template argument, so each instance is a plain function with the signature
// that Function::body expects, and the three analyzers share one set of conversions.
template <void (*Analyze)(std::string_view, std::string_view, FindingSink&)>
PyObject* analyzer_body(PyObject*, PyObject* const* slots) {
  std::string_view content, filename;
  if (!convert_str(slots[0], "content", content)) return nullptr;
  if (!convert_str(slots[1], "filename", filename)) return nullptr;
  FindingList findings;  // the dicts are made as the analyzer reports its findings
  Analyze(content, filename, findings);
  return findings.finish();
}

PyObject* calculate_risk_score_body(PyObject*, PyObject* const* slots) {
  // The pairs keep the order of the input and repeated severities stay separate entries; an empty
  // sequence reaches risk_score as an empty vector.
  std::vector<std::pair<std::string, std::uint64_t>> counts;
  if (!convert_pairs(slots[0], "findings_count", counts)) return nullptr;
  return PyFloat_FromDouble(risk_score(counts));
}

PyObject* match_patterns_body(PyObject*, PyObject* const* slots) {
  std::string_view content, filename;
  std::optional<std::string_view> custom;
  if (!convert_str(slots[0], "content", content)) return nullptr;
  if (!convert_str(slots[1], "filename", filename)) return nullptr;
  if (!convert_optional_str(slots[2], "custom_rules_yaml", custom)) return nullptr;
  PatternEngine engine;
  // Custom rules must be loaded before the scan below. An empty str still counts as given and goes
  // to the loader; None or an omitted argument skips it.
  if (custom) {
    auto loaded = engine.load_rules_yaml(*custom);
    // The string alternative of the result carries the loader's error message, which becomes the
    // text of a ValueError.
    if (const std::string* err = std::get_if<std::string>(&loaded)) {
      // PyErr_SetObject takes its own reference, so the temporary Ref may release the message at
      // the end of the statement.
      PyErr_SetObject(PyExc_ValueError, Ref(new_str(*err)).get());
      return nullptr;
    }
  }
  return matches_to_python(engine.scan_content(content, filename));
}

PyObject* normalize_package_name_body(PyObject*, PyObject* const* slots) {
  std::string_view name;
  if (!convert_str(slots[0], "name", name)) return nullptr;
  // new_str copies the text into a new Python str, so the result does not depend on the argument's
  // buffer.
  return new_str(normalize_package_name(name));
}

// ---------------------------------------------------------------------------------------
// The eight functions, declared once each, in registration order

constexpr Param kCommand[] = {{"command"}};
// The order of entries fixes the slot numbers used in check_typosquat_body: 0 name, 1 ecosystem, 2
// threshold. A default text makes an entry optional, and such entries must come last.
constexpr Param kTyposquat[] = {{"name"}, {"ecosystem"}, {"threshold", "2"}};
// Shared by the three analyzer functions, whose common body reads slots 0 and 1.
constexpr Param kContent[] = {{"content"}, {"filename"}};
constexpr Param kFindingsCount[] = {{"findings_count"}};
// The text "None" matches the body, where convert_optional_str treats an explicit None like an
// omitted argument.
constexpr Param kMatch[] = {{"content"}, {"filename"}, {"custom_rules_yaml", "None"}};
constexpr Param kName[] = {{"name"}};

// These declarations are passed to method_def as reference template arguments, so they need static
// storage, and each gets its own entry function. is_method stays false, so the signatures have no
// $self.
constexpr Function kParseCommand{
    "parse_command", kCommand,
    "Parse a shell command and extract package install info.\nReturns None if not a package "
    "install command.",
    parse_command_body};
constexpr Function kCheckTyposquat{"check_typosquat", kTyposquat,
                                   "Check a package name for typosquatting.", check_typosquat_body};
// The three analyzer declarations differ in name, doc and the function plugged into analyzer_body.
constexpr Function kAnalyzePythonSetup{"analyze_python_setup", kContent,
                                       "Analyze a Python setup.py content for suspicious patterns.",
                                       analyzer_body<analyze_python_setup>};
constexpr Function kAnalyzePackageJson{"analyze_package_json", kContent,
                                       "Analyze a package.json content for suspicious patterns.",
                                       analyzer_body<analyze_package_json>};
constexpr Function kAnalyzeSourceFile{"analyze_source_file", kContent,
                                      "Analyze a generic source file for suspicious patterns.",
                                      analyzer_body<analyze_source_file>};
constexpr Function kCalculateRiskScore{
    "calculate_risk_score", kFindingsCount,
    "Calculate risk score from findings (0.0 = safe, 1.0 = extremely dangerous).",
    calculate_risk_score_body};
constexpr Function kMatchPatterns{"match_patterns", kMatch,
                                  "Scan content against built-in pattern rules.", match_patterns_body};
constexpr Function kNormalizePackageName{
    "normalize_package_name", kName,
    "Normalize a package name (lowercase, hyphens/dots \xE2\x86\x92 underscores).",
    normalize_package_name_body};

// Sizes both arrays in method_table and bounds the loop in init_module. A count larger than the
// list of initialisers would leave zeroed entries for that loop to register.
constexpr std::size_t kFunctionCount = 8;

// Method entries built from the declarations at the first import; the docstrings they point
// to live beside them for the life of the process.
PyMethodDef* method_table() {
  // Must be declared before `defs`, whose initialiser fills these strings and keeps their c_str()
  // pointers. The strings must not be moved or changed afterwards.
  static std::array<std::string, kFunctionCount> docs;
  // Python function objects keep a pointer to their PyMethodDef, so the entries need static
  // storage. There is no terminating null entry, because init_module walks the table by count.
  static std::array<PyMethodDef, kFunctionCount> defs = {
      method_def<kParseCommand>(docs[0]),        method_def<kCheckTyposquat>(docs[1]),
      method_def<kAnalyzePythonSetup>(docs[2]),  method_def<kAnalyzePackageJson>(docs[3]),
      method_def<kAnalyzeSourceFile>(docs[4]),   method_def<kCalculateRiskScore>(docs[5]),
      method_def<kMatchPatterns>(docs[6]),       method_def<kNormalizePackageName>(docs[7]),
  };
  return defs.data();
}

#ifdef KORLO_TEST_HOOKS
// Test-only builds: lets the tests drive the panic path through the real guard.
PyObject* fn_test_panic(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject*) {
  return guarded([&]() -> PyObject* {
    // A thrown int is not a std::exception, so it takes the guard's catch-all branch and produces
    // the generic panic text.
    if (PyVectorcall_NARGS(nargsf) == 0) throw 42;
    std::string_view msg;
    if (!convert_str(args[0], "message", msg)) return nullptr;
    // This takes the std::exception branch, where what() becomes the panic message.
    throw std::runtime_error(std::string(msg));
  });
}

PyMethodDef g_test_panic = {"_test_panic",
                            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn_test_panic)),
                            METH_FASTCALL | METH_KEYWORDS,
                            "Raise the panic exception through the call guard (test builds)."};
#endif

// ---------------------------------------------------------------------------------------
// Module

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

// Holds its own strong reference and stays null until an import has fully succeeded, so a failed
// one starts afresh next time.
PyObject* g_module = nullptr;

// Wraps `def` in a function object, lists its name in __all__ when `export_all` is set, and stores
// it on the module. A false return leaves a Python exception set.
bool attach_function(PyObject* module, PyObject* module_name, PyMethodDef* def, bool export_all) {
  Ref fn(PyCMethod_New(def, module, module_name, nullptr));
  if (!fn) return false;
  // The two attribute names are created once and kept; a failed creation leaves null, so a later
  // call tries again.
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
      // Only AttributeError means the list does not exist yet; any other error is passed on.
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
      PyErr_Clear();
      all = Ref(PyList_New(0));
      // The module and this Ref share the same list, so the append below shows up in the module's
      // __all__.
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
  // This has to come before the cached module is returned, or another interpreter would receive
  // the first one's module object instead of an ImportError.
  if (!claim_interpreter("korlo_core")) return nullptr;
  // A repeated init in the same interpreter returns the same module with a new reference for the
  // caller.
  if (g_module) return Py_NewRef(g_module);
  Ref module(PyModule_Create2(&g_module_def, 1013));
  if (!module) return nullptr;
  // Each function object is given this name, which Python shows as its __module__.
  Ref module_name(PyModule_GetNameObject(module.get()));
  if (!module_name) return nullptr;
  PyMethodDef* defs = method_table();
  for (std::size_t i = 0; i < kFunctionCount; ++i) {
    if (!attach_function(module.get(), module_name.get(), &defs[i], true)) return nullptr;
  }
#ifdef KORLO_TEST_HOOKS
  // Passing false keeps the test hook out of __all__, though it is still a module attribute.
  if (!attach_function(module.get(), module_name.get(), &g_test_panic, false)) return nullptr;
#endif
  // Done last, after all functions are attached. The global takes a second reference and the
  // original goes to the caller.
  g_module = Py_NewRef(module.get());
  return module.release();
}

}  // namespace
}  // namespace korlo::py

// The importer looks this symbol up by name, PyInit_ plus the module name, so it needs C linkage
// and default visibility. run_init turns an escaping C++ exception into a Python one.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_korlo_core() {
  return korlo::py::run_init(korlo::py::init_module);
}
