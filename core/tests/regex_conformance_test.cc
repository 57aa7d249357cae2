// Runs the Rust regex crate's test data (TOML) through our engine: every case that is
// one pattern, Unicode and UTF-8 on, leftmost-first, unbounded, compared on its first
// match. A small reader covers the TOML those files use.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "regex/regex.h"
#include "regex_dfa_check.h"
#include "repo_sources.h"
#include "text/text.h"

namespace korlo::regex {
namespace {

// Parses each TOML file into a list of tables, one per case, and runs those cases through the
// regex engine in two tests. A recursive value tree carries the data: the reader builds it, and
// the test code looks up keys in it by name, treating an absent key as the default. The first test
// screens a case by its flags, then compares the engine's result with the expected span, gathering
// outcomes per file before reporting them. The second ignores expected results and compares the
// engine with itself, so it also takes cases the first one skips. Reading errors are exceptions
// caught per file, so one unreadable file counts as a failure while the rest still run.
struct Value {
  // Tells which of the members below holds the data; the others keep their defaults.
  enum Kind { kString, kInt, kBool, kArray, kTable } kind;
  explicit Value(Kind k = kString) : kind(k) {}
  Value(Kind k, std::string str) : kind(k), s(std::move(str)) {}
  std::string s;
  long long i = 0;
  bool b = false;
  std::vector<Value> items;
  // Kept in file order and not checked for repeated keys.
  std::vector<std::pair<std::string, Value>> fields;

  // Linear search; the first of several equal keys wins. Null means the key is absent, and the
  // pointer stays valid only while the fields are not changed.
  const Value* get(std::string_view key) const {
    for (const auto& [k, v] : fields) {
      if (k == key) return &v;
    }
    return nullptr;
  }
};

// Enough TOML for test data: comments, [[array-of-tables]], key = value with basic,
// literal and multi-line strings, integers, booleans, arrays and inline tables.
class TomlReader {
 public:
  explicit TomlReader(std::string text) : t_(std::move(text)) {}

  // The tables of the "test" array, in order.
  std::vector<Value> tests() {
    // Consumes the text, so a second call would return an empty list.
    std::vector<Value> out;
    while (true) {
      skip_ws_lines();
      if (p_ >= t_.size()) break;
      // The name between the brackets is not looked at: each double-bracket header starts a new
      // table. A single-bracket header falls through to bare_key, which throws on the bracket.
      if (t_.compare(p_, 2, "[[") == 0) {
        std::size_t e = t_.find("]]", p_);
        if (e == std::string::npos) throw std::runtime_error("bad header");
        p_ = e + 2;
        out.push_back(Value{Value::kTable});
        continue;
      }
      std::string key = bare_key();
      skip_inline_ws();
      expect('=');
      skip_inline_ws();
      Value v = value();
      // Keys belong to the latest header, so one that comes before the first header has no table
      // to go into.
      if (out.empty()) throw std::runtime_error("key outside a table: " + key);
      out.back().fields.push_back({key, std::move(v)});
    }
    return out;
  }

 private:
  void expect(char c) {
    if (p_ >= t_.size() || t_[p_] != c) {
      throw std::runtime_error(std::string("expected '") + c + "' at " + std::to_string(p_));
    }
    ++p_;
  }
  void skip_inline_ws() {
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t')) ++p_;
  }
  // White space, newlines and comments.
  void skip_ws_lines() {
    while (p_ < t_.size()) {
      char c = t_[p_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++p_;
      } else if (c == '#') {
        while (p_ < t_.size() && t_[p_] != '\n') ++p_;
      } else {
        break;
      }
    }
  }
  std::string bare_key() {
    std::size_t s = p_;
    // The cast matters: isalnum is undefined for negative values, which a plain char can hold for
    // bytes above 0x7F.
    while (p_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[p_])) || t_[p_] == '-' ||
                              t_[p_] == '_')) {
      ++p_;
    }
    if (s == p_) throw std::runtime_error("bad key at " + std::to_string(p_));
    return t_.substr(s, p_ - s);
  }
  // Dispatches on the first character and leaves the position just past the value. Callers skip
  // white space beforehand, since none is skipped here.
  Value value() {
    char c = t_[p_];
    if (c == '"' || c == '\'') return Value{Value::kString, string()};
    if (c == '[') {
      ++p_;
      Value v{Value::kArray};
      // Elements may spread over several lines with comments between them. The comma is consumed
      // if present but not required, which also admits a trailing one. In an unclosed array the
      // recursive call finds no value at the end of the text and throws, which ends the loop.
      while (true) {
        skip_ws_lines();
        if (t_[p_] == ']') {
          ++p_;
          return v;
        }
        v.items.push_back(value());
        skip_ws_lines();
        if (t_[p_] == ',') ++p_;
      }
    }
    if (c == '{') {
      ++p_;
      Value v{Value::kTable};
      // Same loop as for arrays, but with a key before each value; at the end of the text bare_key
      // throws.
      while (true) {
        skip_ws_lines();
        if (t_[p_] == '}') {
          ++p_;
          return v;
        }
        std::string key = bare_key();
        skip_inline_ws();
        expect('=');
        skip_inline_ws();
        v.fields.push_back({key, value()});
        skip_ws_lines();
        if (t_[p_] == ',') ++p_;
      }
    }
    if (t_.compare(p_, 4, "true") == 0) {
      p_ += 4;
      Value v{Value::kBool};
      v.b = true;
      return v;
    }
    if (t_.compare(p_, 5, "false") == 0) {
      p_ += 5;
      return Value{Value::kBool};
    }
    // Whatever is left must be an integer. If neither a sign nor a digit is consumed, the position
    // has not moved and the value is rejected.
    std::size_t s = p_;
    if (t_[p_] == '-' || t_[p_] == '+') ++p_;
    while (p_ < t_.size() && (std::isdigit(static_cast<unsigned char>(t_[p_])) || t_[p_] == '_')) ++p_;
    if (s == p_) throw std::runtime_error("bad value at " + std::to_string(p_));
    // TOML allows underscores between digits but stoll stops at them, so 1_000 has to become 1000
    // first.
    std::string digits;
    for (char d : t_.substr(s, p_ - s)) {
      if (d != '_') digits.push_back(d);
    }
    Value v{Value::kInt};
    v.i = std::stoll(digits);
    return v;
  }
  std::string string() {
    char q = t_[p_];
    // Three equal quotes open a multi-line string. An empty string followed by a comma has only
    // two, so it is read as a single-line string whose closing quote comes at once.
    bool multi = t_.compare(p_, 3, std::string(3, q)) == 0;
    p_ += multi ? 3 : 1;
    if (multi && p_ < t_.size() && t_[p_] == '\n') ++p_;  // newline right after the opener
    std::string out;
    while (true) {
      if (p_ >= t_.size()) throw std::runtime_error("unterminated string");
      char c = t_[p_];
      // A multi-line string ends only at three quotes in a row, so one or two inside it are
      // ordinary text.
      if (multi ? t_.compare(p_, 3, std::string(3, q)) == 0 : c == q) {
        p_ += multi ? 3 : 1;
        return out;
      }
      // Only double-quoted strings have escapes. In single-quoted ones a backslash is kept, so a
      // pattern such as '\d+' reaches the engine unchanged.
      if (c == '\\' && q == '"') {
        char e = t_[p_ + 1];
        p_ += 2;
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case 'r': out += '\r'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case 'u':
          case 'U': {
            std::size_t n = e == 'u' ? 4 : 8;
            text::append_utf8(out, static_cast<char32_t>(std::stoul(t_.substr(p_, n), nullptr, 16)));
            p_ += n;
            break;
          }
          default:
            throw std::runtime_error(std::string("unknown escape \\") + e);
        }
        continue;
      }
      out += c;
      ++p_;
    }
  }

  std::string t_;
  // Byte offset of the next unread character, shared by all the reading methods, each of which
  // moves it past what it consumed.
  std::size_t p_ = 0;
};

// The test data's own unescaping of haystacks: \xNN bytes and a few C escapes.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash that ends the text has nothing to escape and is copied as it is.
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char e = s[i + 1];
    // Makes one raw byte, not a code point: \xFF adds the single byte FF, so the result can be
    // invalid UTF-8. The index moves by three here and once more in the loop header, past all four
    // characters.
    if (e == 'x' && i + 3 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 3]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16));
      i += 3;
    } else if (e == '0') {
      out += '\0';
      ++i;
    } else if (e == 'n') {
      out += '\n';
      ++i;
    } else if (e == 'r') {
      out += '\r';
      ++i;
    } else if (e == 't') {
      out += '\t';
      ++i;
    } else if (e == '\\') {
      out += '\\';
      ++i;
    } else {
      // An unknown escape keeps its backslash, and the next round copies the character after it.
      out += s[i];
    }
  }
  return out;
}

// The whole-match span of one entry of `matches`, whichever of its four shapes it has.
bool whole_span(const Value& m, std::size_t& s, std::size_t& e) {
  // The shapes are [0, 3], [[0, 3], [1, 2]], and a table with either form under "span" or "spans".
  // Each is narrowed to one pair. In a nested list the first pair is the whole match and the later
  // ones are capture groups, so the second example gives 0 and 3. The outputs are written only on
  // success.
  const Value* v = &m;
  if (v->kind == Value::kTable) {
    v = v->get("span") ? v->get("span") : v->get("spans");
    if (!v) return false;
  }
  if (v->kind != Value::kArray || v->items.empty()) return false;
  if (v->items[0].kind == Value::kArray) v = &v->items[0];
  if (v->items.size() != 2 || v->items[0].kind != Value::kInt) return false;
  s = static_cast<std::size_t>(v->items[0].i);
  e = static_cast<std::size_t>(v->items[1].i);
  return true;
}

// An empty result means the case can run. Absent flags count as their defaults, so only an
// explicit differing value causes a skip.
std::string flag_skip_reason(const Value& t) {
  const Value* regex = t.get("regex");
  if (!regex || regex->kind != Value::kString) return "several patterns";
  if (const Value* v = t.get("unicode"); v && !v->b) return "unicode = false";
  if (const Value* v = t.get("utf8"); v && !v->b) return "utf8 = false";
  if (const Value* v = t.get("match-kind"); v && v->s != "leftmost-first") {
    return "match-kind = " + v->s;
  }
  if (const Value* v = t.get("search-kind"); v && v->s != "leftmost") {
    return "search-kind = " + v->s;
  }
  if (t.get("bounds")) return "bounds";
  if (const Value* v = t.get("line-terminator"); v && v->s != "\n") return "line terminator";
  return "";
}

// Outcomes for one file; each entry starts with the case's name.
struct FileResult {
  std::string file;
  int ran = 0, passed = 0;
  std::vector<std::string> skipped;
  std::vector<std::string> failed;
};

// Ends in one of three ways: skipped with a reason, failed with a message, or passed. It records
// rather than asserts, so a failing case does not stop the ones after it.
void run_case(const Value& t, FileResult& r) {
  std::string name = t.get("name") ? t.get("name")->s : "?";
  std::string reason = flag_skip_reason(t);
  bool must_fail = t.get("compiles") && !t.get("compiles")->b;
  if (!reason.empty() && !must_fail) {
    r.skipped.push_back(name + ": " + reason);
    return;
  }
  std::string pattern = t.get("regex")->s;
  if (const Value* ci = t.get("case-insensitive"); ci && ci->b) pattern = "(?i)" + pattern;
  std::string hay = t.get("haystack") ? t.get("haystack")->s : "";
  if (const Value* u = t.get("unescape"); u && u->b) hay = unescape(hay);
  // Checked after unescaping, because \xNN can turn a valid haystack into invalid UTF-8.
  if (!korlo::text::is_valid_utf8(hay)) {
    r.skipped.push_back(name + ": haystack is not UTF-8");
    return;
  }
  const Value* matches = t.get("matches");
  bool expect_match = matches && !matches->items.empty();
  std::size_t es = 0, ee = 0;
  if (expect_match && !whole_span(matches->items[0], es, ee)) {
    r.skipped.push_back(name + ": unreadable matches");
    return;
  }
  // The searches below are not anchored, so they stand in for an anchored one only when the
  // expected match starts at 0, where the leftmost search must find it too. For b on "ab", an
  // anchored search finds nothing while an unanchored one gives [1, 2).
  if (const Value* a = t.get("anchored"); a && a->b && !must_fail) {
    if (!expect_match || es != 0) {
      r.skipped.push_back(name + ": anchored, no expected match at 0");
      return;
    }
  }
  // Counted only once nothing can skip the case any more, so the cases run are the passed plus the
  // failed ones.
  ++r.ran;
  auto compiled = Regex::compile(pattern);
  auto fail = [&](const std::string& why) { r.failed.push_back(name + " /" + pattern + "/: " + why); };
  if (must_fail) {
    if (std::holds_alternative<Regex>(compiled)) return fail("compiled, expected an error");
    ++r.passed;
    return;
  }
  if (auto* err = std::get_if<std::string>(&compiled)) return fail("did not compile: " + *err);
  const Regex& re = std::get<Regex>(compiled);
  // The same expectation must hold with all optimisations, without the prefilter and without the
  // DFA. The first variant that differs ends the case with one failure.
  for (const Regex& variant : {re, re.without_prefilter(), re.without_dfa()}) {
    auto m = variant.find(hay);
    if (variant.is_match(hay) != expect_match) return fail("is_match disagrees");
    if (expect_match != m.has_value()) {
      return fail(expect_match ? "no match found" : "unexpected match");
    }
    // Offsets are in bytes and the end is exclusive. When no match is expected, the check above
    // has already returned if one was found, so es and ee are not compared.
    if (m && (m->start != es || m->end != ee)) {
      return fail("got [" + std::to_string(m->start) + ", " + std::to_string(m->end) +
                  "), expected [" + std::to_string(es) + ", " + std::to_string(ee) + ")");
    }
  }
  ++r.passed;
}

std::vector<std::filesystem::path> conformance_files() {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(KORLO_CONFORMANCE_DIR) / "regex";
  std::vector<fs::path> files;
  if (!fs::is_directory(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.path().extension() == ".toml") files.push_back(e.path());
  }
  // Directory iteration has no specified order; sorting keeps the output the same from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(RegexConformance, RustRegexTestData) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(KORLO_CONFORMANCE_DIR) / "regex";
  // A missing directory gives an empty file list, and without this check the test would pass
  // having run nothing.
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::vector<fs::path> files = conformance_files();
  int total_ran = 0, total_passed = 0;
  for (const fs::path& f : files) {
    FileResult r;
    r.file = fs::relative(f, dir).string();
    // regex-lite's classes and folding are ASCII-only: its cases contradict ours.
    if (r.file == "regex-lite.toml") {
      std::cout << "[conformance] " << r.file << ": skipped (ASCII-only semantics)\n";
      continue;
    }
    std::vector<Value> tests;
    try {
      tests = TomlReader(repo_sources::read_file(f)).tests();
    } catch (const std::exception& e) {
      ADD_FAILURE() << r.file << ": " << e.what();
      continue;
    }
    for (const Value& t : tests) run_case(t, r);
    std::cout << "[conformance] " << r.file << ": " << r.ran << " ran, " << r.passed
              << " passed, " << r.skipped.size() << " skipped\n";
    // Skips are printed but do not fail the test; only the entries in failed do.
    for (const auto& s : r.skipped) std::cout << "    skip " << s << "\n";
    for (const auto& s : r.failed) ADD_FAILURE() << r.file << ": " << s;
    total_ran += r.ran;
    total_passed += r.passed;
  }
  std::cout << "[conformance] total: " << total_ran << " ran, " << total_passed << " passed\n";
}

// Every pattern of the test data that compiles, whatever its flags, on its haystack
// (broken UTF-8 included) and from every start: the lazy DFA and the Pike VM agree.
TEST(RegexConformance, LazyDfaAgreesWithPikeVmOnAllCases) {
  // The regex-lite file is not left out here: its expected matches differ from this engine's, but
  // they are not used.
  std::vector<std::filesystem::path> files = conformance_files();
  ASSERT_FALSE(files.empty());
  for (const auto& f : files) {
    std::vector<Value> tests;
    try {
      tests = TomlReader(repo_sources::read_file(f)).tests();
    } catch (const std::exception& e) {
      ADD_FAILURE() << f << ": " << e.what();
      continue;
    }
    for (const Value& t : tests) {
      const Value* regex = t.get("regex");
      if (!regex || regex->kind != Value::kString) continue;
      std::string pattern = regex->s;
      if (const Value* ci = t.get("case-insensitive"); ci && ci->b) pattern = "(?i)" + pattern;
      auto compiled = Regex::compile(pattern);
      // Without a compiled pattern there is nothing to compare, so the case is passed over whether
      // or not the error was expected.
      if (!std::holds_alternative<Regex>(compiled)) continue;
      std::string hay = t.get("haystack") ? t.get("haystack")->s : "";
      if (const Value* u = t.get("unescape"); u && u->b) hay = unescape(hay);
      // Haystacks of up to 64 bytes are searched from every offset. Longer ones use a step of size
      // / 64, so 200 bytes are searched from 0, 3, 6 and so on, and finally from 200 itself.
      EXPECT_TRUE(dfa_check::same_with_and_without_dfa(std::get<Regex>(compiled), hay))
          << f.filename() << " " << (t.get("name") ? t.get("name")->s : "?") << " /" << pattern
          << "/";
    }
  }
}

}  // namespace
}  // namespace korlo::regex
