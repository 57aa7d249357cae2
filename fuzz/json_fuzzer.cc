// Fuzzes the strict JSON reader and walks every tree it accepts.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json.h"

// The tree is walked depth-first with an explicit stack instead of recursion, so deeply nested
// input cannot exhaust the call stack here. Text the reader rejects ends the run normally, while a
// tree that breaks a rule traps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto result = korlo::json::parse(text);
  if (auto* doc = std::get_if<korlo::json::Document>(&result)) {
    std::vector<korlo::json::Value> stack{doc->root()};
    std::size_t visited = 0;
    while (!stack.empty()) {
      korlo::json::Value v = stack.back();
      stack.pop_back();
      if (++visited > size + 1) __builtin_trap();  // more nodes than input bytes
      if (v.type() == korlo::json::Type::array) {
        for (std::size_t i = 0; i < v.size(); ++i) stack.push_back(v.element(i));
      } else if (v.type() == korlo::json::Type::object) {
        for (std::size_t i = 0; i < v.size(); ++i) {
          // Strict order also rules out duplicates: of two equal keys, neither is less, so the
          // second one traps.
          if (i > 0 && !(v.key(i - 1) < v.key(i))) __builtin_trap();  // strictly ascending
          stack.push_back(v.value(i));
        }
      }
    }
  }
  return 0;
}
