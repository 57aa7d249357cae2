// Fuzzes the three analyzers on one input and checks what must hold for any text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "package_analyzer.h"
#include "text/text.h"

namespace {

// A finding may have no line, but a line it does give counts from 1: with 3 lines, both 0 and 4
// trap. Its texts must be valid UTF-8 only when the input was.
void check(const std::vector<korlo::Finding>& findings, std::size_t lines, bool utf8) {
  for (const auto& f : findings) {
    if (f.line && (*f.line == 0 || *f.line > lines)) __builtin_trap();
    if (utf8 && !korlo::text::is_valid_utf8(f.description)) __builtin_trap();
    if (utf8 && f.snippet && !korlo::text::is_valid_utf8(*f.snippet)) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lines = korlo::text::split_lines(text).size();
  bool utf8 = korlo::text::is_valid_utf8(text);

  auto source = korlo::analyze_source_file(text, "f");
  if (source.size() > 4 * lines) __builtin_trap();  // one per rule and line at most
  check(source, lines, utf8);

  auto setup = korlo::analyze_python_setup(text, "f");
  // The 3 is an allowance that does not grow with the text: 2 lines permit up to 31 findings.
  if (setup.size() > 14 * lines + 3) __builtin_trap();
  check(setup, lines, utf8);

  auto manifest = korlo::analyze_package_json(text, "f");
  for (const auto& f : manifest) {
    if (f.line) __builtin_trap();
    if (f.category == "parse_error" && manifest.size() != 1) __builtin_trap();
  }
  // Invalid UTF-8 must yield exactly one parse_error. The size is tested first, so manifest[0] is
  // never read from an empty list.
  if (!utf8 && !(manifest.size() == 1 && manifest[0].category == "parse_error")) __builtin_trap();
  return 0;
}
