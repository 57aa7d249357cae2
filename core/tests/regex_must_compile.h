// A compile that a test expects to succeed: a failure is reported with the engine's message,
// and the empty pattern stands in so that the test can go on.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "regex/regex.h"

namespace korlo::regex {

inline Regex must_compile(std::string_view p) {
  auto r = Regex::compile(p);
  if (auto* e = std::get_if<std::string>(&r)) {
    ADD_FAILURE() << "pattern " << p << " failed:\n" << *e;
    return std::get<Regex>(Regex::compile(""));
  }
  return std::get<Regex>(std::move(r));
}

}  // namespace korlo::regex
