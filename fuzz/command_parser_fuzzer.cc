// Fuzzes install-command recognition: any bytes as a command line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "command_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto parsed = korlo::parse_command(line);
  if (parsed) {
    // Every recognised command owns its text and names something.
    if (parsed->raw_command != line) __builtin_trap();
    if (parsed->packages.empty() && parsed->source.kind == korlo::PackageSource::Kind::kRegistry)
      __builtin_trap();
  }
  (void)korlo::tokenize_command(line);
  return 0;
}
