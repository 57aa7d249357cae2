// The lazy DFA. A state is what the Pike VM holds at one text position: the ordered list
// of threads about to be expanded (their priority order is the leftmost-first order), the
// look-behind facts at that position, whether new threads still start, and whether the
// step into it found a match. Look-ahead facts (the next byte, or the end of the text) are
// part of the input symbol, so every assertion is decided exactly as the Pike VM decides
// it; for Unicode word boundaries next to non-ASCII bytes the driver computes the two
// facts from the text and folds them into the symbol.
#include "regex/dfa.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "regex/look.h"
#include "regex/unicode.h"
#include "text/text.h"

namespace korlo::regex {
namespace {

// Look-behind facts of a state.
enum : std::uint8_t {
  kCtxStart = 1,         // at offset 0
  kCtxPrevNl = 2,        // the byte before is '\n'
  kCtxPrevCr = 4,        // the byte before is '\r'
  kCtxWordAscii = 8,     // the byte before is an ASCII word byte
  kCtxWordUnicode = 16,  // the character before is a word character
};
constexpr std::size_t kCtxCount = 32;

// The first byte of a state's key.
enum : std::uint8_t {
  kKeyJustMatched = 1,  // the step into this state met a match, ending one byte back
  kKeyAddStart = 2,     // a new thread starts here (no match yet, and not anchored past 0)
};

// What the driver must look at when it enters a state.
enum : std::uint8_t {
  kInfoJustMatched = 1,
  kInfoIdle = 2,  // no thread alive, none matched: a match can only start here or later
  kInfoDead = 4,  // no thread alive and none will start: the search is over
};

// Table entries are row offsets; this bit marks states with info, so the common case
// costs one test per byte.
constexpr std::uint32_t kSpecial = 0x80000000u;
constexpr std::uint32_t kUnknown = 0xFFFFFFFFu;
constexpr std::uint32_t kGiveUp = 0xFFFFFFFEu;

// Per program and search cache: states and transitions kept at most this big; past it the cache
// is cleared and the search goes on.
constexpr std::size_t kCacheBudget = std::size_t{2} << 20;
// Clearing this often, with fewer bytes searched per state built than the second number,
// means the DFA is not paying off: the Pike VM finishes the search.
constexpr unsigned kMinClears = 3;
constexpr std::size_t kMinBytesPerState = 10;
constexpr unsigned kMaxBackoff = 64;
// All caches of one search cache together, and their number.
constexpr std::size_t kSetBudget = std::size_t{16} << 20;
constexpr std::size_t kMaxCaches = 256;
// Larger programs make states too large to be worth caching.
constexpr std::size_t kMaxInsts = std::size_t{1} << 16;
// A rough count of a hash-map node and a state's bookkeeping, for the budget.
constexpr std::size_t kStateOverhead = 96;

// Every fact an assertion at one position can depend on, as a state and its input symbol
// record them.
struct Env {
  bool at_start = false, at_end = false;
  bool nl_before = false, cr_before = false, nl_after = false, cr_after = false;
  bool wb_ascii = false, wa_ascii = false, wb_uni = false, wa_uni = false;
  bool start() const { return at_start; }
  bool end() const { return at_end; }
  bool prev_nl() const { return nl_before; }
  bool prev_cr() const { return cr_before; }
  bool next_nl() const { return nl_after; }
  bool next_cr() const { return cr_after; }
  bool word_before_ascii() const { return wb_ascii; }
  bool word_after_ascii() const { return wa_ascii; }
  bool word_before_unicode() const { return wb_uni; }
  bool word_after_unicode() const { return wa_uni; }
};

// Which look-behind facts matter to a look.
std::uint8_t ctx_needed(Look look) {
  switch (look) {
    case Look::kStartText:
      return kCtxStart;
    case Look::kEndText:
    case Look::kEndLine:
      return 0;
    case Look::kStartLine:
      return kCtxStart | kCtxPrevNl;
    case Look::kStartLineCrlf:
      return kCtxStart | kCtxPrevNl | kCtxPrevCr;
    case Look::kEndLineCrlf:
      return kCtxStart | kCtxPrevCr;
    case Look::kWordUnicode:
    case Look::kNotWordUnicode:
    case Look::kWordStartUnicode:
    case Look::kWordEndUnicode:
    case Look::kWordStartHalfUnicode:
    case Look::kWordEndHalfUnicode:
      return kCtxWordUnicode;
    default:
      return kCtxWordAscii;
  }
}

enum class Outcome { kNoMatch, kMatch, kGaveUp };

struct Result {
  Outcome outcome = Outcome::kNoMatch;
  std::size_t end = 0;
  // No thread was alive here and no match had been met: the Pike VM, started here,
  // repeats the search exactly (a match found lies at or after it).
  std::size_t restart = 0;
};

// One program's DFA in one search cache.
class Cache {
 public:
  explicit Cache(const Program& p);

  const Program* program() const { return &prog_; }
  std::size_t bytes() const { return bytes_; }
  bool unicode_words() const { return uni_word_; }

  template <bool kUni>
  Result run(std::string_view text, std::size_t from, SearchMode mode);

  // After a search that gave up, the next searches of this program go straight to the
  // Pike VM, twice as many after each further give-up (up to kMaxBackoff); a search that
  // completes resets this.
  bool backing_off() {
    if (skips_left_ == 0) return false;
    --skips_left_;
    return true;
  }
  void gave_up(bool yes) {
    backoff_ = yes ? std::min(2 * backoff_ + 1, kMaxBackoff) : 0;
    skips_left_ = backoff_;
  }

 private:
  std::uint8_t ctx_at(std::string_view text, std::size_t pos) const;
  std::uint32_t column(std::string_view text, std::size_t pos) const;
  std::uint32_t start_state(std::uint8_t ctx, std::size_t scanned);
  std::uint32_t transition(std::uint32_t sid, std::uint32_t col, std::size_t scanned);
  // The state with key `k`, built if new. kGiveUp when the budget says to stop.
  std::uint32_t intern(const std::string& k, std::size_t scanned, const std::string* keep,
                       std::uint32_t* kept);
  std::uint32_t insert(const std::string& k);
  void clear();
  void closure_add(std::uint32_t pc, const Env& env);
  std::uint8_t info(std::uint32_t sid) const { return info_[(sid & ~kSpecial) >> shift_]; }

  const Program& prog_;
  std::array<std::uint8_t, 256> cls_{};
  std::vector<std::uint8_t> rep_;  // class → one byte of it
  std::uint32_t nclass_ = 0, nascii_ = 0, ncols_ = 0, eoi_ = 0, shift_ = 0;
  bool uni_word_ = false;
  std::uint8_t ctx_mask_ = 0;
  std::size_t fixed_bytes_ = 0;

  std::vector<std::uint32_t> table_;
  std::vector<std::uint8_t> info_;
  std::vector<const std::string*> keys_;
  std::unordered_map<std::string, std::uint32_t> index_;
  std::array<std::uint32_t, kCtxCount> starts_{};
  std::size_t bytes_ = 0;
  unsigned backoff_ = 0, skips_left_ = 0;
  unsigned clears_ = 0;      // in this search
  std::size_t built_ = 0;    // states, in this search

  // Closure scratch: a sparse set of instructions in insertion order, and a stamp per
  // instruction to drop repeated targets.
  std::vector<std::uint32_t> sparse_, dense_, stack_, stamp_;
  std::uint32_t n_ = 0, gen_ = 0;
  std::string key_, cur_;
};

Cache::Cache(const Program& p) : prog_(p) {
  std::array<bool, 257> cut{};
  auto cut_range = [&](unsigned lo, unsigned hi) {
    cut[lo] = true;
    cut[hi + 1] = true;
  };
  bool looks = false;
  for (const Inst& in : p.insts) {
    if (in.op == Op::kByte) cut_range(in.lo, in.hi);
    if (in.op == Op::kLook) {
      looks = true;
      std::uint8_t need = ctx_needed(in.look);
      ctx_mask_ |= need;
      if (need == kCtxWordUnicode) uni_word_ = true;
    }
    if (in.op == Op::kSparse) {
      for (std::uint32_t k = 0; k < in.n; ++k) cut_range(p.trans[in.arg + k].lo, p.trans[in.arg + k].hi);
    }
  }
  // Where new threads may start (not on continuation bytes), and where ASCII ends.
  cut[0x80] = cut[0xC0] = true;
  if (looks) {
    for (unsigned c : {'\n', '\r', '_'}) cut_range(c, c);
    cut_range('0', '9');
    cut_range('A', 'Z');
    cut_range('a', 'z');
  }
  std::uint32_t c = 0;
  for (unsigned b = 0; b < 256; ++b) {
    if (b > 0 && cut[b]) ++c;
    cls_[b] = static_cast<std::uint8_t>(c);
    if (rep_.size() <= c) rep_.push_back(static_cast<std::uint8_t>(b));
  }
  nclass_ = c + 1;
  nascii_ = cls_[0x80];
  // Non-ASCII classes come in four columns each when Unicode word boundaries are in
  // play: the word-ness of the character starting at the byte, and of the character
  // ending after it.
  ncols_ = nclass_ + (uni_word_ ? 3 * (nclass_ - nascii_) : 0) + 1;
  eoi_ = ncols_ - 1;
  while ((std::uint32_t{1} << shift_) < ncols_) ++shift_;
  std::size_t n = p.insts.size();
  sparse_.resize(n);
  dense_.resize(n);
  stamp_.resize(n);
  fixed_bytes_ = sizeof(Cache) + n * 4 * sizeof(std::uint32_t);
  clear();
}

void Cache::clear() {
  table_.clear();
  info_.clear();
  keys_.clear();
  index_.clear();
  starts_.fill(kUnknown);
  bytes_ = fixed_bytes_;
}

std::uint8_t Cache::ctx_at(std::string_view text, std::size_t pos) const {
  if (pos == 0) return kCtxStart & ctx_mask_;
  auto r = static_cast<unsigned char>(text[pos - 1]);
  std::uint8_t ctx = 0;
  if (r == '\n') ctx |= kCtxPrevNl;
  if (r == '\r') ctx |= kCtxPrevCr;
  if (ascii_word(r)) ctx |= kCtxWordAscii;
  if ((ctx_mask_ & kCtxWordUnicode) && word_before(text, pos)) ctx |= kCtxWordUnicode;
  return ctx & ctx_mask_;
}

std::uint32_t Cache::column(std::string_view text, std::size_t pos) const {
  auto b = static_cast<unsigned char>(text[pos]);
  std::uint32_t col = cls_[b];
  if (uni_word_ && b >= 0x80) {
    std::uint32_t v = (word_after(text, pos) ? 1u : 0u) | (word_before(text, pos + 1) ? 2u : 0u);
    col += v * (nclass_ - nascii_);
  }
  return col;
}

// As the Pike VM adds a thread: depth first, preferred branch first, an instruction
// already present keeps its earlier place.
void Cache::closure_add(std::uint32_t pc, const Env& env) {
  const Inst* ins = prog_.insts.data();
  stack_.push_back(pc);
  while (!stack_.empty()) {
    pc = stack_.back();
    stack_.pop_back();
    while (true) {
      std::uint32_t i = sparse_[pc];
      if (i < n_ && dense_[i] == pc) break;
      sparse_[pc] = n_;
      dense_[n_++] = pc;
      const Inst& in = ins[pc];
      if (in.op == Op::kSplit) {
        stack_.push_back(in.arg);
        pc = in.out;
      } else if (in.op == Op::kLook && look_holds(in.look, env)) {
        pc = in.out;
      } else {
        break;
      }
    }
  }
}

std::uint32_t Cache::insert(const std::string& k) {
  auto sid = static_cast<std::uint32_t>(table_.size());
  table_.resize(table_.size() + (std::size_t{1} << shift_), kUnknown);
  bool empty = k.size() == 2;
  std::uint8_t inf = 0;
  if (k[0] & kKeyJustMatched) inf |= kInfoJustMatched;
  if (empty) inf |= (k[0] & kKeyAddStart) ? kInfoIdle : kInfoDead;
  info_.push_back(inf);
  if (inf) sid |= kSpecial;
  auto it = index_.emplace(k, sid).first;
  keys_.push_back(&it->first);
  bytes_ += kStateOverhead + k.size() + (std::size_t{4} << shift_);
  ++built_;
  return sid;
}

std::uint32_t Cache::intern(const std::string& k, std::size_t scanned, const std::string* keep,
                            std::uint32_t* kept) {
  auto it = index_.find(k);
  if (it != index_.end()) return it->second;
  std::size_t cost = kStateOverhead + k.size() + (std::size_t{4} << shift_);
  if (bytes_ + cost > kCacheBudget) {
    if (fixed_bytes_ + 2 * (cost + (keep ? keep->size() : 0)) > kCacheBudget) return kGiveUp;
    ++clears_;
    if (clears_ >= kMinClears && scanned < kMinBytesPerState * built_) return kGiveUp;
    clear();
    if (keep) {
      *kept = insert(*keep);
      if (k == *keep) return *kept;
    }
  }
  return insert(k);
}

std::uint32_t Cache::start_state(std::uint8_t ctx, std::size_t scanned) {
  if (starts_[ctx] != kUnknown) return starts_[ctx];
  key_.assign(1, static_cast<char>(kKeyAddStart));
  key_.push_back(static_cast<char>(ctx));
  std::uint32_t sid = intern(key_, scanned, nullptr, nullptr);
  if (sid != kGiveUp) starts_[ctx] = sid;
  return sid;
}

std::uint32_t Cache::transition(std::uint32_t sid, std::uint32_t col, std::size_t scanned) {
  cur_ = *keys_[(sid & ~kSpecial) >> shift_];
  const auto flags = static_cast<std::uint8_t>(cur_[0]);
  const auto ctx = static_cast<std::uint8_t>(cur_[1]);
  const bool eoi = col == eoi_;
  std::uint32_t cls = col, variant = 0;
  if (!eoi && col >= nclass_) {
    std::uint32_t wide = nclass_ - nascii_;
    variant = (col - nascii_) / wide;
    cls = nascii_ + (col - nascii_) % wide;
  }
  const std::uint8_t b = eoi ? 0 : rep_[cls];

  Env env;
  env.at_start = ctx & kCtxStart;
  env.nl_before = ctx & kCtxPrevNl;
  env.cr_before = ctx & kCtxPrevCr;
  env.wb_ascii = ctx & kCtxWordAscii;
  env.wb_uni = ctx & kCtxWordUnicode;
  env.at_end = eoi;
  if (!eoi) {
    env.nl_after = b == '\n';
    env.cr_after = b == '\r';
    env.wa_ascii = ascii_word(b);
    env.wa_uni = b < 0x80 ? env.wa_ascii : (variant & 1) != 0;
  }

  n_ = 0;
  const std::size_t ntargets = (cur_.size() - 2) / 4;
  for (std::size_t i = 0; i < ntargets; ++i) {
    std::uint32_t t;
    std::memcpy(&t, cur_.data() + 2 + 4 * i, 4);
    closure_add(t, env);
  }
  const bool add_start = (flags & kKeyAddStart) != 0;
  if (add_start && (eoi || !text::is_utf8_continuation(b))) closure_add(prog_.start, env);

  // Step: threads in priority order; a match drops every thread after it.
  bool just = false;
  if (++gen_ == 0) {
    std::fill(stamp_.begin(), stamp_.end(), 0);
    gen_ = 1;
  }
  key_.assign(2, '\0');
  auto push = [&](std::uint32_t next) {
    if (stamp_[next] == gen_) return;
    stamp_[next] = gen_;
    key_.append(reinterpret_cast<const char*>(&next), 4);
  };
  const Inst* ins = prog_.insts.data();
  for (std::uint32_t k = 0; k < n_ && !just; ++k) {
    const Inst& in = ins[dense_[k]];
    switch (in.op) {
      case Op::kMatch:
        just = true;
        break;
      case Op::kByte:
        if (!eoi && b >= in.lo && b <= in.hi) push(in.out);
        break;
      case Op::kSparse:
        if (eoi) break;
        for (std::uint32_t j = 0; j < in.n; ++j) {
          const Trans& t = prog_.trans[in.arg + j];
          if (b < t.lo) break;
          if (b <= t.hi) {
            push(t.next);
            break;
          }
        }
        break;
      default:
        break;
    }
  }

  std::uint8_t nflags = 0;
  if (just) nflags |= kKeyJustMatched;
  if (add_start && !just && !prog_.anchored_start && !eoi) nflags |= kKeyAddStart;
  std::uint8_t nctx = 0;
  if (eoi) {
    key_.resize(2);  // nothing follows the end
  } else {
    if (b == '\n') nctx |= kCtxPrevNl;
    if (b == '\r') nctx |= kCtxPrevCr;
    if (ascii_word(b)) nctx |= kCtxWordAscii;
    if (b < 0x80 ? ascii_word(b) : (variant & 2) != 0) nctx |= kCtxWordUnicode;
    nctx &= ctx_mask_;
  }
  key_[0] = static_cast<char>(nflags);
  key_[1] = static_cast<char>(nctx);

  std::uint32_t kept = sid & ~kSpecial;
  std::uint32_t next = intern(key_, scanned, &cur_, &kept);
  if (next == kGiveUp) return kGiveUp;
  table_[(kept & ~kSpecial) + col] = next;
  return next;
}

template <bool kUni>
Result Cache::run(std::string_view text, std::size_t from, SearchMode mode) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t len = text.size();
  clears_ = 0;
  built_ = 0;
  Result r;
  r.restart = from;
  bool matched = false;
  std::size_t pos = from;
  std::uint32_t sid = start_state(ctx_at(text, from), 0);
  if (sid == kGiveUp) {
    r.outcome = Outcome::kGaveUp;
    return r;
  }
  while (true) {
    if (sid & kSpecial) {
      std::uint8_t inf = info(sid);
      if (inf & kInfoJustMatched) {
        matched = true;
        r.end = pos - 1;
        if (mode.earliest) break;
      }
      if (inf & kInfoDead) break;
      if (inf & kInfoIdle) {
        r.restart = pos;
        if (mode.skips) {
          std::size_t f = pos;
          if (!prog_.prefix.empty()) {
            f = text.find(prog_.prefix, pos);
            if (f == std::string_view::npos) break;
          } else if (prog_.has_first_bytes) {
            while (f < len && !prog_.first_bytes[s[f]]) ++f;
            if (f >= len) break;
          }
          if (f != pos) {
            pos = f;
            r.restart = f;
            sid = start_state(ctx_at(text, f), pos - from);
            if (sid == kGiveUp) {
              r.outcome = Outcome::kGaveUp;
              return r;
            }
          }
        }
      }
      sid &= ~kSpecial;
    }
    {
      // The common case: known transitions into plain states (on ASCII bytes, when the
      // column of a non-ASCII byte depends on the characters around it).
      const std::uint32_t* table = table_.data();
      const std::uint8_t* cls = cls_.data();
      while (pos < len) {
        const unsigned char b = s[pos];
        if (kUni && b >= 0x80) break;
        std::uint32_t next = table[sid + cls[b]];
        if (next & kSpecial) break;
        sid = next;
        ++pos;
      }
    }
    if (pos >= len) {
      std::uint32_t next = table_[sid + eoi_];
      if (next == kUnknown) next = transition(sid, eoi_, pos - from);
      if (next == kGiveUp) {
        r.outcome = Outcome::kGaveUp;
        return r;
      }
      if (info(next) & kInfoJustMatched) {
        matched = true;
        r.end = len;
      }
      break;
    }
    std::uint32_t col = s[pos];
    if constexpr (kUni) {
      col = column(text, pos);
    } else {
      col = cls_[col];
    }
    std::uint32_t next = table_[sid + col];
    if (next == kUnknown) {
      next = transition(sid, col, pos - from);
      if (next == kGiveUp) {
        r.outcome = Outcome::kGaveUp;
        return r;
      }
    }
    sid = next;
    ++pos;
  }
  r.outcome = matched ? Outcome::kMatch : Outcome::kNoMatch;
  return r;
}

}  // namespace

// The caches of one search cache, found by program; the least recently used go first when
// there are too many or they hold too much.
class DfaCaches {
 public:
  Cache& get(const Program& p) {
    ++tick_;
    if (last_ && last_->cache->program() == &p) {
      last_->used = tick_;
      return *last_->cache;
    }
    auto it = map_.find(&p);
    if (it == map_.end()) {
      it = map_.emplace(&p, Entry{std::make_unique<Cache>(p), 0}).first;
      total_ += it->second.cache->bytes();
    }
    last_ = &it->second;
    last_->used = tick_;
    return *last_->cache;
  }
  // After a search that began with `before` bytes in `c`.
  void settle(const Cache& c, std::size_t before) {
    total_ = total_ + c.bytes() - before;
    while ((total_ > kSetBudget || map_.size() > kMaxCaches) && map_.size() > 1) {
      auto victim = map_.end();
      for (auto it = map_.begin(); it != map_.end(); ++it) {
        if (it->second.cache.get() != &c && (victim == map_.end() || it->second.used < victim->second.used)) {
          victim = it;
        }
      }
      total_ -= victim->second.cache->bytes();
      if (last_ == &victim->second) last_ = nullptr;
      map_.erase(victim);
    }
  }

  std::size_t total() const noexcept { return total_; }

 private:
  struct Entry {
    std::unique_ptr<Cache> cache;
    std::uint64_t used = 0;
  };
  std::unordered_map<const Program*, Entry> map_;
  Entry* last_ = nullptr;
  std::uint64_t tick_ = 0;
  std::size_t total_ = 0;
};

SearchCache::SearchCache() noexcept = default;
SearchCache::SearchCache(SearchCache&&) noexcept = default;
SearchCache& SearchCache::operator=(SearchCache&&) noexcept = default;
SearchCache::~SearchCache() = default;
std::size_t SearchCache::bytes() const noexcept { return dfa_ ? dfa_->total() : 0; }

SearchCache& compiled_in_cache() noexcept {
  thread_local SearchCache cache;
  return cache;
}

bool dfa_applies(const Program& prog, std::size_t from) noexcept {
  return !(prog.anchored_start && from > 0) && prog.insts.size() <= kMaxInsts;
}

bool dfa_search(const Program& prog, std::string_view text, std::size_t from, SearchMode mode,
                Match* out, std::unique_ptr<DfaCaches>& owned) {
  // No match can start before the first occurrence of the prefix: a text without it
  // needs no cache at all.
  if (mode.skips && !prog.prefix.empty()) {
    from = text.find(prog.prefix, from);
    if (from == std::string_view::npos) return false;
  }
  if (!owned) owned = std::make_unique<DfaCaches>();
  DfaCaches& caches = *owned;
  Cache& cache = caches.get(prog);
  if (cache.backing_off()) return pike_search(prog, text, from, mode, out);
  const std::size_t before = cache.bytes();
  Result r = cache.unicode_words() ? cache.run<true>(text, from, mode)
                                   : cache.run<false>(text, from, mode);
  cache.gave_up(r.outcome == Outcome::kGaveUp);
  caches.settle(cache, before);
  switch (r.outcome) {
    case Outcome::kNoMatch:
      return false;
    case Outcome::kMatch:
      if (mode.earliest && out == nullptr) return true;
      // The match starts between the restart point and its end.
      if (r.restart == r.end && !mode.earliest) {
        if (out) *out = Match{r.end, r.end};
        return true;
      }
      break;
    case Outcome::kGaveUp:
      break;
  }
  return pike_search(prog, text, r.restart, mode, out);
}

}  // namespace korlo::regex
