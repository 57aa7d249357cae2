// Derivation of screens from pattern texts: a deliberately narrow reading of the
// regex syntax that gives up (no screen) on anything it does not follow exactly.
#include "pattern_engine/screen.h"

#include <string.h>  // memmem

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace korlo::pattern_engine_detail {
namespace {

// Compared with the bytes left after `from`, not with the whole text, so a late start in a long
// text takes the short path too.
constexpr std::size_t kShortHaystack = 256;

// Texts of which every match contains at least one; empty means no such texts known.
using Requirement = std::vector<std::string>;

// Counted over all branches of one alternation. Going over it only drops that alternation's texts;
// the reading goes on, and the sequence around it may still supply others.
constexpr std::size_t kMaxAlternatives = 16;
// Bounds the recursion between alternation() and sequence(). Unlike too many alternatives, deeper
// nesting ends the whole reading.
constexpr int kMaxGroupDepth = 16;

// A match may hold only the shortest text, so that one sets the rating: {"password", "key"} rates
// 3 and loses to {"token"} with 5.
std::size_t strength(const Requirement& r) {
  if (r.empty()) return 0;
  std::size_t shortest = r[0].size();
  for (const auto& s : r) shortest = std::min(shortest, s.size());
  return shortest;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Recursive descent over the pattern, one use per object. An empty Requirement is a valid answer
// (nothing known), so failure is kept apart in `failed_`, which is never cleared and which callers
// check after each nested reading.
class Reader {
 public:
  explicit Reader(std::string_view p) : p_(p) {}

  std::optional<Requirement> whole() {
    Requirement r = alternation();
    // alternation() also stops at a ")" that no group opened, as in "a)b"; the unread rest shows
    // it.
    if (failed_ || i_ != p_.size()) return std::nullopt;
    return r;
  }

 private:
  bool at(char c) const { return i_ < p_.size() && p_[i_] == c; }

  Requirement fail() {
    failed_ = true;
    return {};
  }

  Requirement alternation() {
    Requirement all = sequence();
    bool every_branch_has_one = !all.empty();
    bool alternated = false;
    while (!failed_ && at('|')) {
      ++i_;
      alternated = true;
      Requirement branch = sequence();
      if (branch.empty()) every_branch_has_one = false;
      all.insert(all.end(), branch.begin(), branch.end());
    }
    // A match takes just one branch, so "foo|bar" needs both texts listed, while "foo|.*" can
    // match without "foo" and yields nothing.
    if (alternated && (!every_branch_has_one || all.size() > kMaxAlternatives)) return {};
    return all;
  }

  // Reads up to "|", ")" or the end.
  Requirement sequence() {
    // What a quantifier would apply to. kNone holds at the start and right after a quantifier,
    // where another one is refused; kOther can be repeated with nothing to undo.
    enum class Prev { kNone, kLiteral, kGroup, kOther };
    Requirement best;
    std::string run;  // literal characters in a row, all required
    Prev prev = Prev::kNone;
    Requirement pending;  // the last group's texts, until it is known not to repeat zero times

    auto consider = [&best](Requirement r) {
      // Strictly greater, so the earlier of two equals stays and an empty requirement never
      // replaces anything.
      if (strength(r) > strength(best)) best = std::move(r);
    };
    auto flush = [&]() {
      if (!run.empty()) consider({run});
      run.clear();
    };
    auto commit_pending = [&]() {
      if (prev == Prev::kGroup) consider(std::move(pending));
      pending.clear();
    };

    while (!failed_ && i_ < p_.size()) {
      const char c = p_[i_];
      if (c == '|' || c == ')') break;

      if (c == '*' || c == '+' || c == '?' || c == '{') {
        std::optional<std::size_t> min = quantifier();
        if (!min || prev == Prev::kNone) return fail();
        if (at('?')) ++i_;  // lazy
        if (at('*') || at('+') || at('?') || at('{')) return fail();
        if (prev == Prev::kLiteral) {
          // Only the last character is repeated: "ab*" leaves "a". The run ends here even when the
          // minimum is 1, because "ab+c" matches "abbc", which holds "ab" but not "abc".
          if (*min == 0) run.pop_back();
          flush();
        } else if (prev == Prev::kGroup) {
          // A group that may be absent proves nothing: "(foo)?bar" requires only "bar".
          if (*min == 0) pending.clear();
          commit_pending();
        }
        prev = Prev::kNone;
        continue;
      }

      // The next item is no quantifier, so a group just before it occurs exactly once and its
      // texts count. This has to run before `prev` changes.
      commit_pending();
      if (c == '(') {
        ++i_;
        if (at('?')) {
          // Only "(?:" is followed; named groups, look-around and inline flags give up here.
          if (i_ + 1 >= p_.size() || p_[i_ + 1] != ':') return fail();
          i_ += 2;
        }
        if (++depth_ > kMaxGroupDepth) return fail();
        Requirement inner = alternation();
        --depth_;
        if (failed_ || !at(')')) return fail();
        ++i_;
        // Texts are not joined across a group's edge: "ab(cd)ef" offers "ab", "cd" and "ef", and
        // keeps "ab" as the first of equal length.
        flush();
        pending = std::move(inner);
        prev = Prev::kGroup;
      } else if (c == '[') {
        if (!skip_class()) return fail();
        flush();
        prev = Prev::kOther;
      } else if (c == '\\') {
        if (i_ + 1 >= p_.size()) return fail();
        const char e = p_[i_ + 1];
        i_ += 2;
        if (std::strchr(".+*?()|[]{}^$\\/-", e) != nullptr) {
          run += e;
          prev = Prev::kLiteral;
        } else if (std::strchr("dDsSwWbBAz", e) != nullptr) {
          // Zero-width escapes such as \b end the run as well, which can only shorten a text, not
          // make it wrong.
          flush();
          prev = Prev::kOther;
        } else {
          // Other escapes, \n and \x among them, end the reading.
          return fail();
        }
      } else if (c == '.' || c == '^' || c == '$') {
        ++i_;
        flush();
        prev = Prev::kOther;
      } else if (c == ']' || c == '}') {
        return fail();
      } else if (static_cast<unsigned char>(c) >= 0x80) {
        // A character beyond ASCII: matched, but not part of any screen text.
        ++i_;
        while (i_ < p_.size() && (static_cast<unsigned char>(p_[i_]) & 0xC0) == 0x80) ++i_;
        flush();
        prev = Prev::kOther;
      } else {
        ++i_;
        run += c;
        prev = Prev::kLiteral;
      }
    }
    // The end of the branch settles what is still open: a last group without a quantifier, or a
    // last run.
    commit_pending();
    flush();
    return best;
  }

  // "*", "+", "?" or "{n}", "{n,}", "{n,m}": the least number of repetitions.
  std::optional<std::size_t> quantifier() {
    const char c = p_[i_++];
    if (c == '*' || c == '?') return 0;
    if (c == '+') return 1;
    std::size_t min = 0;
    std::size_t digits = 0;
    while (i_ < p_.size() && p_[i_] >= '0' && p_[i_] <= '9') {
      // Nine digits at most keep `min` from overflowing.
      if (++digits > 9) return std::nullopt;
      min = min * 10 + static_cast<std::size_t>(p_[i_++] - '0');
    }
    // "{,5}" and "{x}" end up here and fail the reading. An upper bound is skipped unused, since
    // only the minimum decides whether an item must occur: "{2,5}" gives 2.
    if (digits == 0) return std::nullopt;
    if (at(',')) {
      ++i_;
      while (i_ < p_.size() && p_[i_] >= '0' && p_[i_] <= '9') ++i_;
    }
    if (!at('}')) return std::nullopt;
    ++i_;
    return min;
  }

  // A bracketed class without nested brackets.
  bool skip_class() {
    ++i_;  // '['
    if (at('^')) ++i_;
    // A "]" placed first is a member of the class, not its end.
    if (at(']')) ++i_;
    while (i_ < p_.size()) {
      const char c = p_[i_];
      if (c == '\\') {
        // May step past the end after a trailing backslash; the loop then stops and the class
        // counts as unclosed.
        i_ += 2;
      } else if (c == '[') {
        return false;
      } else if (c == ']') {
        ++i_;
        return true;
      } else {
        ++i_;
      }
    }
    return false;
  }

  std::string_view p_;
  std::size_t i_ = 0;
  int depth_ = 0;
  bool failed_ = false;
};

}  // namespace

bool LineFacts::has_non_ascii() const noexcept {
  // Negative means not yet worked out. The const call stores its answer, so threads must not share
  // one object without locking.
  if (non_ascii_ < 0) {
    non_ascii_ = std::any_of(line_.begin(), line_.end(),
                             [](char c) { return static_cast<unsigned char>(c) >= 0x80; })
                     ? 1
                     : 0;
  }
  return non_ascii_ == 1;
}

std::string fold_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

Screen::Screen(std::vector<std::string> any_of, bool ignore_case)
    : any_of_(std::move(any_of)), ignore_case_(ignore_case) {
  for (std::string& s : any_of_) {
    if (s.size() > kMaxText) s.resize(kMaxText);
    if (!ignore_case_) continue;
    s = fold_ascii(s);
    // Tested after the cut, so a k or s beyond kMaxText does not count. One such text sets the
    // flag for the whole screen.
    if (s.find_first_of("ks") != std::string::npos) folds_beyond_ascii_ = true;
  }
}

std::size_t Screen::find(std::string_view haystack, std::size_t from, std::size_t j) const {
  const std::string& needle = any_of_[j];
  // Keeps the unsigned subtraction below from wrapping.
  if (from > haystack.size()) return npos;
  // glibc's memmem sets up a 256-entry shift table on every call, which costs more than
  // the whole search of a short text; a first-byte search is cheaper there.
  if (haystack.size() - from < kShortHaystack) return haystack.find(needle, from);
  const void* at = memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  // Measured from the start of `haystack`, not from `from`, as the short path's result is.
  return at == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(at) - haystack.data());
}

std::shared_ptr<const Screen> Screen::derive(std::string_view pattern) {
  bool ignore_case = false;
  // Recognised only at the very start; the reader refuses it elsewhere.
  if (pattern.starts_with("(?i)")) {
    ignore_case = true;
    pattern.remove_prefix(4);
  }
  std::optional<Requirement> r = Reader(pattern).whole();
  // An empty list must not become a screen: may_match() would find no text and reject every line.
  if (!r || r->empty()) return nullptr;
  return std::make_shared<const Screen>(std::move(*r), ignore_case);
}

bool Screen::may_match(const LineFacts& line) const {
  // Has to come before the search: for "(?i)key", a line spelling it with U+212A holds no "key"
  // after ASCII folding, yet may match.
  if (folds_beyond_ascii_ && line.has_non_ascii()) return true;
  const std::string folded = ignore_case_ ? fold_ascii(line.text()) : std::string();
  const std::string_view haystack = ignore_case_ ? std::string_view(folded) : line.text();
  for (std::size_t j = 0; j < any_of_.size(); ++j) {
    if (find(haystack, 0, j) != npos) return true;
  }
  return false;
}

}  // namespace korlo::pattern_engine_detail
