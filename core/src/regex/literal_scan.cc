// The whole-text literal pass. Up to kMaxPacked literals: a filter on four bytes of each
// literal (its least likely ones) sorts text positions into eight or sixteen buckets,
// 16 or 32 positions at a time with AVX2 where the machine has it, one at a time
// otherwise; only positions that pass are compared with their buckets' literals. More
// literals: Aho–Corasick automata, one over the bytes as they are and one over folded
// bytes for the literals that ignore case, so that a state alone says which occurred.
#include "regex/literal_scan.h"

#include <string.h>  // memrchr

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

#include "regex/byte_frequency.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KORLO_LITERAL_AVX2 1
#include <immintrin.h>
#endif

namespace korlo::regex {
namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;
constexpr std::size_t kMaxBuckets = 16;
// Up to this many literals share eight buckets and the filter reads 32 positions at a
// time; more are spread over sixteen buckets, 16 positions at a time, since crowded
// buckets let through too many positions.
constexpr std::size_t kSlimLiterals = 24;
// Up to this many literals are looked for by two of their key bytes each, compared whole:
// fewer instructions per position than the buckets' nibble tables, and fewer false hits.
constexpr std::size_t kPairLiterals = 3;
constexpr std::size_t kKeyBytes = 4;
// Automaton states × byte classes up to this become a full transition table.
constexpr std::size_t kMaxDfaCells = std::size_t{1} << 20;

bool cpu_has_avx2() {
#ifdef KORLO_LITERAL_AVX2
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
#else
  return false;
#endif
}

std::size_t count_lf_portable(const unsigned char* p, std::size_t n) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t count = 0, i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t x = w ^ (kOnes * '\n');
    // Bit 7 of each byte of y is set exactly where that byte of x is not zero.
    const std::uint64_t y = ((x & ~kHigh) + ~kHigh) | x;
    count += static_cast<std::size_t>(std::popcount(~y & kHigh));
  }
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

#ifdef KORLO_LITERAL_AVX2
__attribute__((target("avx2"))) std::size_t count_lf_avx2(const unsigned char* p, std::size_t n) {
  const __m256i lf = _mm256_set1_epi8('\n');
  std::size_t count = 0, i = 0;
  for (; i + 32 <= n; i += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    count += static_cast<std::size_t>(
        std::popcount(static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)))));
  }
  return count + count_lf_portable(p + i, n - i);
}
#endif

std::size_t count_lf(const unsigned char* p, std::size_t n) {
#ifdef KORLO_LITERAL_AVX2
  if (cpu_has_avx2()) return count_lf_avx2(p, n);
#endif
  return count_lf_portable(p, n);
}

// ---------------------------------------------------------------------------------------
// The packed filter

struct PackedLiteral {
  std::uint32_t id;   // index into Impl::literals
  std::uint32_t len;
  std::uint32_t key;  // offset of the key bytes in the literal
  // The key bytes as a word, compared first: four text bytes w hold the key where
  // ((w | key_fold) & key_care) == key_word.
  std::uint32_t key_word, key_fold, key_care;
  // The literal in 8-byte words, and per word 0x20 in the bytes that are case-blind
  // letters: a text word w matches where (w | mask) == word.
  static constexpr std::size_t kWords = (LiteralScan::kMaxLiteral + 7) / 8;
  std::array<std::uint64_t, kWords> words{}, masks{};
  // The two least likely bytes of the key (offsets from the key's start, both 0 for a
  // one-byte literal): text byte c there matches where (c | pair_fold) == pair_byte.
  std::array<std::uint8_t, 2> pair_at{}, pair_fold{}, pair_byte{};
};

struct Packed {
  // Eight buckets, or sixteen when `fat`; `pairs`: few literals, found by pairs of bytes.
  bool fat = false;
  bool pairs = false;
  std::size_t bucket_count = 8;
  // Per key byte k: which buckets accept a byte by its low and its high nibble (the SIMD
  // filter, which may let through more than the literals' bytes): entry j for buckets
  // 0-7, entry 16 + j for buckets 8-15 ...
  alignas(32) std::array<std::array<std::uint8_t, 32>, kKeyBytes> lo{}, hi{};
  // ... and by the whole byte (exact), bit b for bucket b.
  std::array<std::array<std::uint16_t, 256>, kKeyBytes> exact{};
  // Indices into `lits`, bucket by bucket: bucket b's are bucket_lits[bucket_start[b],
  // bucket_start[b + 1]).
  std::vector<std::uint32_t> bucket_lits;
  std::array<std::uint32_t, kMaxBuckets + 1> bucket_start{};
  std::span<const std::uint32_t> bucket(std::size_t b) const {
    return {bucket_lits.data() + bucket_start[b], bucket_start[b + 1] - bucket_start[b]};
  }
  std::vector<PackedLiteral> lits;
};

// Per byte, how often it occurs (kByteFrequency), and the same counting both cases of a
// letter, for literals that ignore case.
constexpr std::array<std::array<std::uint16_t, 256>, 2> kKeyFrequency = [] {
  std::array<std::array<std::uint16_t, 256>, 2> t{};
  for (unsigned c = 0; c < 256; ++c) {
    t[0][c] = kByteFrequency[c];
    unsigned f = kByteFrequency[c];
    if (c >= 'a' && c <= 'z') f += kByteFrequency[c - 32];
    if (c >= 'A' && c <= 'Z') f += kByteFrequency[c + 32];
    t[1][c] = static_cast<std::uint16_t>(f);
  }
  return t;
}();

// The offset of the literal's least likely window of up to four bytes, and its chance.
// The chance of a window is the product of its bytes' frequencies, held exactly: each is
// below 2^15, so four of them stay below 2^60.
std::pair<std::size_t, double> choose_key(const Literal& l) {
  // Literals are cut to kMaxLiteral bytes before they get here.
  const std::size_t n = std::min(l.bytes.size(), LiteralScan::kMaxLiteral);
  const std::size_t w = std::min(kKeyBytes, n);
  const auto& freq = kKeyFrequency[l.ignore_case ? 1 : 0];
  const auto* b = reinterpret_cast<const unsigned char*>(l.bytes.data());
  constexpr double kPerByte = 1.0 / 65536.0;
  if (w < kKeyBytes) {
    double p = 1.0;
    for (std::size_t k = 0; k < w; ++k) p *= freq[b[k]] * kPerByte;
    return {0, p};
  }
  // The product of each pair of neighbours, then of each window of four as two pairs.
  std::array<std::uint32_t, LiteralScan::kMaxLiteral> pair;
  std::uint32_t f = freq[b[0]];
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const std::uint32_t g = freq[b[i + 1]];
    pair[i] = f * g;
    f = g;
  }
  std::size_t best = 0;
  std::uint64_t best_p = ~std::uint64_t{0};
  for (std::size_t o = 0; o + kKeyBytes <= n; ++o) {
    const std::uint64_t p = std::uint64_t{pair[o]} * pair[o + 2];
    if (p < best_p) {
      best_p = p;
      best = o;
    }
  }
  return {best, static_cast<double>(best_p) * (kPerByte * kPerByte * kPerByte * kPerByte)};
}

// 0x20 in each byte of `word` that is an ASCII lower-case letter, 0 elsewhere: where a
// text byte must match either case of the literal's byte.
constexpr std::uint64_t lower_case_bits(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  // Per byte b, with its top bit set so that nothing borrows from the next byte: the top
  // bit of (b | 0x80) - c stays set exactly when (b & 0x7F) >= c.
  const std::uint64_t from_a = (word | kHigh) - kOnes * 'a';
  const std::uint64_t past_z = (word | kHigh) - kOnes * ('z' + 1);
  return (from_a & ~past_z & ~word & kHigh) >> 2;
}

// What a bucket lets through at one key byte: the low and high nibbles it accepts
// (every byte when `any`).
struct NibbleSets {
  std::uint16_t lo = 0, hi = 0;
  bool any = false;
};

double pass_chance(const std::array<NibbleSets, kKeyBytes>& sets) {
  double p = 1.0;
  for (const NibbleSets& s : sets) {
    if (s.any) continue;
    unsigned sum = 0;
    for (unsigned hs = s.hi; hs != 0; hs &= hs - 1) {
      const auto h = static_cast<unsigned>(std::countr_zero(hs));
      for (unsigned ls = s.lo; ls != 0; ls &= ls - 1) sum += kByteFrequency[h << 4 | static_cast<unsigned>(std::countr_zero(ls))];
    }
    p *= sum / 65536.0;
  }
  return p;
}

Packed build_packed(const std::vector<Literal>& literals, LiteralScan::Placement placement) {
  Packed pk;
  pk.fat = literals.size() > kSlimLiterals;
  pk.pairs = literals.size() <= kPairLiterals;
  pk.bucket_count = pk.fat ? 16 : 8;
  struct Item {
    std::uint32_t id;
    std::size_t key;
    double chance;
  };
  std::vector<Item> items;
  items.reserve(literals.size());
  pk.lits.reserve(literals.size());
  std::vector<std::uint8_t> bucket_of;  // per placed literal
  bucket_of.reserve(literals.size());
  for (std::uint32_t id = 0; id < literals.size(); ++id) {
    auto [key, chance] = choose_key(literals[id]);
    items.push_back(Item{id, key, chance});
  }
  const bool weighed = placement == LiteralScan::Placement::kWeighed;
  // Weighed, the likeliest keys are placed first, while the buckets are still empty.
  if (weighed) {
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.chance > b.chance; });
  }

  std::array<std::array<NibbleSets, kKeyBytes>, kMaxBuckets> sets{};
  std::array<std::size_t, kMaxBuckets> sizes{};
  std::array<double, kMaxBuckets> chances{};  // pass_chance of each bucket, 0 while empty
  for (const Item& it : items) {
    const Literal& l = literals[it.id];
    // Literals are cut to kMaxLiteral bytes before they get here.
    std::array<char, PackedLiteral::kWords * 8> padded{};
    std::memcpy(padded.data(), l.bytes.data(), std::min(l.bytes.size(), padded.size()));
    // The key: up to four bytes, the rest of its word zero and not cared about.
    const std::size_t key_width = std::min(kKeyBytes, l.bytes.size() - it.key);
    static constexpr std::array<unsigned char, 2 * kKeyBytes> kCare = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    std::array<unsigned char, kKeyBytes> kw{}, kf{};
    std::memcpy(kw.data(), padded.data() + it.key, kKeyBytes);
    std::uint32_t care;
    std::memcpy(&care, kCare.data() + kKeyBytes - key_width, kKeyBytes);
    {
      std::uint32_t word;
      std::memcpy(&word, kw.data(), kKeyBytes);
      word &= care;
      std::memcpy(kw.data(), &word, kKeyBytes);
      const auto fold = l.ignore_case ? static_cast<std::uint32_t>(lower_case_bits(word)) : 0;
      std::memcpy(kf.data(), &fold, kKeyBytes);
    }

    std::size_t best = pk.lits.size() % pk.bucket_count;
    if (weighed) {
      std::array<NibbleSets, kKeyBytes> mine{};
      for (std::size_t k = 0; k < kKeyBytes; ++k) {
        if (k >= key_width) {
          mine[k].any = true;
          continue;
        }
        for (unsigned char v : {kw[k], static_cast<unsigned char>(kw[k] - kf[k])}) {
          mine[k].lo |= static_cast<std::uint16_t>(1u << (v & 15));
          mine[k].hi |= static_cast<std::uint16_t>(1u << (v >> 4));
        }
      }
      double best_delta = 0;
      for (std::size_t b = 0; b < pk.bucket_count; ++b) {
        std::array<NibbleSets, kKeyBytes> merged = sets[b];
        for (std::size_t k = 0; k < kKeyBytes; ++k) {
          merged[k].lo |= mine[k].lo;
          merged[k].hi |= mine[k].hi;
          merged[k].any = merged[k].any || mine[k].any;
        }
        const double delta = pass_chance(merged) - chances[b];
        if (b == 0 || delta < best_delta || (delta == best_delta && sizes[b] < sizes[best])) {
          best = b;
          best_delta = delta;
        }
      }
      chances[best] += best_delta;
      for (std::size_t k = 0; k < kKeyBytes; ++k) {
        sets[best][k].lo |= mine[k].lo;
        sets[best][k].hi |= mine[k].hi;
        sets[best][k].any = sets[best][k].any || mine[k].any;
      }
      ++sizes[best];
    }

    const auto bit = static_cast<std::uint16_t>(1u << best);
    const auto lane_bit = static_cast<std::uint8_t>(1u << (best % 8));
    const std::size_t lane = best < 8 ? 0 : 16;
    for (std::size_t k = 0; k < kKeyBytes; ++k) {
      if (k >= key_width) {  // past a short literal's end: every byte passes
        for (auto& e : pk.exact[k]) e |= bit;
        for (std::size_t j = 0; j < 16; ++j) {
          pk.lo[k][lane + j] |= lane_bit;
          pk.hi[k][lane + j] |= lane_bit;
        }
        continue;
      }
      // The key byte, and its upper case when the literal ignores case (else itself again).
      for (unsigned char v : {kw[k], static_cast<unsigned char>(kw[k] - kf[k])}) {
        pk.exact[k][v] |= bit;
        pk.lo[k][lane + (v & 15)] |= lane_bit;
        pk.hi[k][lane + (v >> 4)] |= lane_bit;
      }
    }
    PackedLiteral p;
    p.id = it.id;
    p.len = static_cast<std::uint32_t>(l.bytes.size());
    p.key = static_cast<std::uint32_t>(it.key);
    std::memcpy(&p.key_word, kw.data(), kKeyBytes);
    std::memcpy(&p.key_fold, kf.data(), kKeyBytes);
    p.key_care = care;
    if (pk.pairs) {  // only the pair search reads them
      std::array<std::pair<double, std::uint8_t>, kKeyBytes> rarity{};
      const std::size_t width = std::min(kKeyBytes, l.bytes.size());
      for (std::size_t k = 0; k < width; ++k) rarity[k] = {byte_chance(kw[k], l.ignore_case), static_cast<std::uint8_t>(k)};
      // Insertion sort: std::sort over these few entries trips GCC 12's array-bounds
      // warning under the sanitizers (it cannot see that `width` is at most kKeyBytes).
      for (std::size_t a = 1; a < width; ++a) {
        for (std::size_t b = a; b > 0 && rarity[b] < rarity[b - 1]; --b) std::swap(rarity[b], rarity[b - 1]);
      }
      p.pair_at = {rarity[0].second, rarity[width > 1 ? 1 : 0].second};
      for (std::size_t j = 0; j < 2; ++j) {
        p.pair_byte[j] = kw[p.pair_at[j]];
        p.pair_fold[j] = kf[p.pair_at[j]];
      }
    }
    for (std::size_t w = 0; w * 8 < std::min(l.bytes.size(), padded.size()); ++w) {
      std::uint64_t word;
      std::memcpy(&word, padded.data() + 8 * w, 8);
      p.words[w] = word;
      p.masks[w] = l.ignore_case ? lower_case_bits(word) : 0;
    }
    bucket_of.push_back(static_cast<std::uint8_t>(best));
    pk.lits.push_back(std::move(p));
  }
  // Lay the buckets out one after another, each in the order its literals were placed.
  for (std::uint8_t b : bucket_of) ++pk.bucket_start[b + 1];
  for (std::size_t b = 0; b < kMaxBuckets; ++b) pk.bucket_start[b + 1] += pk.bucket_start[b];
  pk.bucket_lits.resize(pk.lits.size());
  std::array<std::uint32_t, kMaxBuckets> next{};
  for (std::uint32_t li = 0; li < bucket_of.size(); ++li) {
    const std::uint8_t b = bucket_of[li];
    pk.bucket_lits[pk.bucket_start[b] + next[b]++] = li;
  }
  return pk;
}

bool verify(const PackedLiteral& l, const unsigned char* at) {
  std::size_t full = l.len / 8;
  for (std::size_t w = 0; w < full; ++w) {
    std::uint64_t x;
    std::memcpy(&x, at + 8 * w, 8);
    if ((x | l.masks[w]) != l.words[w]) return false;
  }
  if (std::size_t rem = l.len % 8) {
    std::uint64_t x = 0;
    std::memcpy(&x, at + 8 * full, rem);
    if ((x | l.masks[full]) != l.words[full]) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Aho–Corasick

class Automaton {
 public:
  // `ids` index `literals`; with `fold` the automaton reads text with ASCII letters
  // made small, and the literals are in that form already.
  Automaton(const std::vector<Literal>& literals, const std::vector<std::uint32_t>& ids, bool fold);

  std::uint16_t byte_class(unsigned char b) const noexcept { return cls_[b]; }
  // The state after reading a byte of class c in state s.
  std::uint32_t step(std::uint32_t s, std::uint16_t c) const noexcept {
    if (!dfa_.empty()) return dfa_[static_cast<std::size_t>(s) * classes_ + c];
    if (c == 0) return 0;  // a byte in no literal: nothing goes on through it
    while (true) {
      std::uint32_t next = child(s, c);
      if (next != kNone) return next;
      if (s == 0) return 0;
      s = fail_[s];
    }
  }
  // Whether some literal ends where state s is reached.
  bool reports(std::uint32_t s) const noexcept { return reports_[s] != 0; }
  // The first state on s's suffix chain (s included) where literals end, or kNone.
  std::uint32_t first_output(std::uint32_t s) const noexcept {
    return out_first_[s + 1] > out_first_[s] ? s : dict_[s];
  }
  std::uint32_t next_output(std::uint32_t s) const noexcept { return dict_[s]; }
  // Literal ids ending exactly at s.
  const std::uint32_t* outputs_begin(std::uint32_t s) const noexcept { return out_.data() + out_first_[s]; }
  const std::uint32_t* outputs_end(std::uint32_t s) const noexcept { return out_.data() + out_first_[s + 1]; }
  std::size_t states() const noexcept { return fail_.size(); }

 private:
  std::uint32_t child(std::uint32_t s, std::uint16_t c) const noexcept {
    auto b = child_cls_.begin() + child_first_[s];
    auto e = child_cls_.begin() + child_first_[s + 1];
    auto it = std::lower_bound(b, e, c);
    if (it == e || *it != c) return kNone;
    return child_to_[static_cast<std::size_t>(it - child_cls_.begin())];
  }

  std::array<std::uint16_t, 256> cls_{};
  std::uint32_t classes_ = 1;
  std::vector<std::uint32_t> child_first_;  // per state, into child_cls_ / child_to_
  std::vector<std::uint16_t> child_cls_;    // sorted within a state
  std::vector<std::uint32_t> child_to_;
  std::vector<std::uint32_t> fail_, dict_;
  std::vector<std::uint32_t> out_first_, out_;
  std::vector<std::uint8_t> reports_;
  std::vector<std::uint32_t> dfa_;
};

Automaton::Automaton(const std::vector<Literal>& literals, const std::vector<std::uint32_t>& ids, bool fold) {
  std::array<bool, 256> used{};
  for (std::uint32_t id : ids) {
    for (char c : literals[id].bytes) used[static_cast<unsigned char>(c)] = true;
  }
  std::array<std::uint16_t, 256> of_byte{};
  for (unsigned b = 0; b < 256; ++b) {
    if (used[b]) of_byte[b] = static_cast<std::uint16_t>(classes_++);
  }
  for (unsigned b = 0; b < 256; ++b) cls_[b] = of_byte[fold ? ascii_fold(static_cast<unsigned char>(b)) : b];

  // The trie, built from the literals in sorted order so that each state's children come
  // out sorted and a path is shared with the literal before it.
  std::vector<std::uint32_t> order(ids);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return literals[a].bytes < literals[b].bytes; });
  struct Edge {
    std::uint32_t from;
    std::uint16_t c;
    std::uint32_t to;
  };
  std::vector<Edge> edges;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ends;  // (state, literal id)
  std::vector<std::uint32_t> path{0};
  std::uint32_t states = 1;
  std::string_view prev;
  for (std::uint32_t id : order) {
    std::string_view s = literals[id].bytes;
    std::size_t common = 0;
    while (common < s.size() && common < prev.size() && s[common] == prev[common]) ++common;
    path.resize(common + 1);
    for (std::size_t d = common; d < s.size(); ++d) {
      edges.push_back(Edge{path.back(), of_byte[static_cast<unsigned char>(s[d])], states});
      path.push_back(states++);
    }
    ends.emplace_back(path[s.size()], id);
    prev = s;
  }

  child_first_.assign(states + 1, 0);
  for (const Edge& e : edges) ++child_first_[e.from + 1];
  for (std::uint32_t s = 0; s < states; ++s) child_first_[s + 1] += child_first_[s];
  child_cls_.resize(edges.size());
  child_to_.resize(edges.size());
  {
    std::vector<std::uint32_t> fill(child_first_.begin(), child_first_.end() - 1);
    for (const Edge& e : edges) {  // in creation order, which is sorted within a state
      child_cls_[fill[e.from]] = e.c;
      child_to_[fill[e.from]++] = e.to;
    }
  }
  out_first_.assign(states + 1, 0);
  for (const auto& [s, id] : ends) ++out_first_[s + 1];
  for (std::uint32_t s = 0; s < states; ++s) out_first_[s + 1] += out_first_[s];
  out_.resize(ends.size());
  {
    std::vector<std::uint32_t> fill(out_first_.begin(), out_first_.end() - 1);
    for (const auto& [s, id] : ends) out_[fill[s]++] = id;
  }

  // Failure links breadth first: a state's link is shorter than it, so it is done before.
  fail_.assign(states, 0);
  dict_.assign(states, kNone);
  reports_.assign(states, 0);
  std::vector<std::uint32_t> queue{0};
  queue.reserve(states);
  for (std::size_t q = 0; q < queue.size(); ++q) {
    const std::uint32_t u = queue[q];
    for (std::uint32_t e = child_first_[u]; e < child_first_[u + 1]; ++e) {
      const std::uint16_t c = child_cls_[e];
      const std::uint32_t v = child_to_[e];
      std::uint32_t f = 0;
      if (u != 0) {
        f = fail_[u];
        while (true) {
          std::uint32_t w = child(f, c);
          if (w != kNone) {
            f = w;
            break;
          }
          if (f == 0) break;
          f = fail_[f];
        }
      }
      fail_[v] = f;
      dict_[v] = out_first_[f + 1] > out_first_[f] ? f : dict_[f];
      reports_[v] = out_first_[v + 1] > out_first_[v] || dict_[v] != kNone;
      queue.push_back(v);
    }
  }

  if (static_cast<std::size_t>(states) * classes_ <= kMaxDfaCells) {
    dfa_.assign(static_cast<std::size_t>(states) * classes_, 0);
    for (std::uint32_t u : queue) {
      for (std::uint16_t c = 1; c < classes_; ++c) {
        std::uint32_t next = child(u, c);
        if (next == kNone) next = u == 0 ? 0 : dfa_[static_cast<std::size_t>(fail_[u]) * classes_ + c];
        dfa_[static_cast<std::size_t>(u) * classes_ + c] = next;
      }
    }
  }
}

}  // namespace

struct LiteralScan::Impl {
  Method method = Method::kAuto;
  std::vector<std::uint8_t> screened;
  std::vector<Literal> literals;  // distinct; bytes folded where ignore_case
  // Literal i is needed by patterns[pattern_first[i] .. pattern_first[i + 1]).
  std::vector<std::uint32_t> pattern_first, patterns;
  std::optional<Packed> packed;
  std::optional<Automaton> exact, folded;
};

namespace {

// Turns literal occurrences, which arrive in order of position, into line candidates.
class Collector {
 public:
  Collector(const LiteralScan::Impl& impl, std::string_view text, std::vector<LineCandidate>& out, std::size_t limit)
      : impl_(impl), t_(reinterpret_cast<const unsigned char*>(text.data())), out_(out),
        stop_at_(limit > static_cast<std::size_t>(-1) - out.size() ? static_cast<std::size_t>(-1) : out.size() + limit) {}

  // The limit is reached: nothing more is reported, and the scan may end.
  bool full() const noexcept { return full_; }

  // Moves to the line holding byte `pos` (a line feed belongs to the line it ends);
  // positions only grow. Each byte is looked at once or, in long stretches, twice.
  void seek(std::size_t pos) {
    if (pos <= counted_) return;
    const std::size_t gap = pos - counted_;
    if (gap < 64) {
      for (std::size_t i = counted_; i < pos; ++i) {
        if (t_[i] == '\n') {
          ++line_;
          start_ = i + 1;
        }
      }
    } else if (std::size_t lf = count_lf(t_ + counted_, gap); lf != 0) {
      line_ += lf;
      start_ = static_cast<std::size_t>(static_cast<const unsigned char*>(memrchr(t_ + counted_, '\n', gap)) - t_) + 1;
    }
    counted_ = pos;
  }
  std::uint64_t line() const noexcept { return line_; }

  // Literal `id` occurs in the current line.
  void report(std::uint32_t id) {
    if (stamps_.empty()) stamps_.assign(impl_.screened.size(), 0);
    for (std::uint32_t i = impl_.pattern_first[id]; i < impl_.pattern_first[id + 1]; ++i) {
      const std::uint32_t p = impl_.patterns[i];
      if (stamps_[p] == line_) continue;
      if (out_.size() >= stop_at_) {
        full_ = true;
        return;
      }
      stamps_[p] = line_;
      out_.push_back(LineCandidate{start_, line_, p});
    }
  }

 private:
  const LiteralScan::Impl& impl_;
  const unsigned char* t_;
  std::vector<LineCandidate>& out_;
  std::size_t stop_at_;
  bool full_ = false;
  std::size_t counted_ = 0;  // line feeds before this are counted
  std::size_t start_ = 0;    // of the line holding counted_
  std::uint64_t line_ = 1;
  std::vector<std::uint64_t> stamps_;  // per pattern: the line it was last reported for
};

class PackedScan {
 public:
  PackedScan(const Packed& pk, std::string_view text, Collector& co)
      : pk_(pk), t_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), co_(co) {}

  // Position i passed the nibble filter for `buckets`.
  void candidate(std::size_t i, std::uint16_t buckets) {
    for (std::size_t k = 0; k < kKeyBytes && i + k < n_; ++k) buckets &= pk_.exact[k][t_[i + k]];
    if (buckets != 0) compare(i, buckets);
  }

  bool full() const noexcept { return co_.full(); }

  void portable(std::size_t i) {
    const auto& e0 = pk_.exact[0];
    const auto& e1 = pk_.exact[1];
    const auto& e2 = pk_.exact[2];
    const auto& e3 = pk_.exact[3];
    for (; i + kKeyBytes <= n_ && !co_.full(); ++i) {
      const auto b = static_cast<std::uint16_t>(e0[t_[i]] & e1[t_[i + 1]] & e2[t_[i + 2]] & e3[t_[i + 3]]);
      if (b != 0) compare(i, b);
    }
    for (; i < n_; ++i) candidate(i, 0xFFFF);
  }

 private:
  // Compares the literals of `buckets` whose key would sit at position i: first the key
  // as one word, then the whole literal.
  void compare(std::size_t i, std::uint16_t buckets) {
    std::uint32_t word = 0;
    if (n_ - i >= kKeyBytes) {
      std::memcpy(&word, t_ + i, kKeyBytes);
    } else {
      std::memcpy(&word, t_ + i, n_ - i);
    }
    while (buckets != 0) {
      const int b = std::countr_zero(buckets);
      buckets = static_cast<std::uint16_t>(buckets & (buckets - 1));
      for (std::uint32_t li : pk_.bucket(static_cast<std::size_t>(b))) {
        const PackedLiteral& l = pk_.lits[li];
        if (((word | l.key_fold) & l.key_care) != l.key_word) continue;
        if (i < l.key || i - l.key + l.len > n_) continue;
        // Once a literal is found in a line, its other places there need no comparing.
        co_.seek(i);
        if (seen_[li] == co_.line() || !verify(l, t_ + (i - l.key))) continue;
        seen_[li] = co_.line();
        co_.report(l.id);
      }
    }
  }

  const Packed& pk_;
  const unsigned char* t_;
  std::size_t n_;
  Collector& co_;
  std::array<std::uint64_t, LiteralScan::kMaxPacked> seen_{};  // per literal: last line reported
};

#ifdef KORLO_LITERAL_AVX2
// Slim: buckets 0-7 of a table in both halves. Fat: buckets 0-7 in the low half, 8-15
// in the high half.
template <bool kFat>
__attribute__((target("avx2"))) inline __m256i avx2_table(const std::array<std::uint8_t, 32>& a) {
  if constexpr (kFat) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a.data()));
  } else {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data())));
  }
}

// Slim: the 32 bytes at p. Fat: the 16 bytes at p in both halves.
template <bool kFat>
__attribute__((target("avx2"))) inline __m256i avx2_load(const unsigned char* p) {
  if constexpr (kFat) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  } else {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
}

// Per byte of v, the buckets that accept it by both of its nibbles.
__attribute__((target("avx2"))) inline __m256i avx2_buckets(__m256i v, __m256i lo, __m256i hi) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  __m256i l = _mm256_shuffle_epi8(lo, _mm256_and_si256(v, nibble));
  __m256i h = _mm256_shuffle_epi8(hi, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
  return _mm256_and_si256(l, h);
}

// The filter runs over a stretch of text at a time and only notes where positions pass;
// the comparisons follow after the stretch, so that the loop keeps its tables in
// registers instead of saving them around every call. Slim: 32 positions per step, each
// byte of the vector one position. Fat: 16 positions per step, each in both halves, the
// low half asking buckets 0-7 and the high half 8-15.
template <bool kFat>
__attribute__((target("avx2"))) void packed_avx2(const Packed& pk, std::string_view text, PackedScan& scan) {
  constexpr std::size_t kStep = kFat ? 16 : 32;
  constexpr std::size_t kStretch = 4096;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  const __m256i lo0 = avx2_table<kFat>(pk.lo[0]), hi0 = avx2_table<kFat>(pk.hi[0]);
  const __m256i lo1 = avx2_table<kFat>(pk.lo[1]), hi1 = avx2_table<kFat>(pk.hi[1]);
  const __m256i lo2 = avx2_table<kFat>(pk.lo[2]), hi2 = avx2_table<kFat>(pk.hi[2]);
  const __m256i lo3 = avx2_table<kFat>(pk.lo[3]), hi3 = avx2_table<kFat>(pk.hi[3]);
  alignas(32) std::uint8_t lanes[32];
  std::array<std::uint32_t, kStretch> where;
  std::array<std::uint16_t, kStretch> buckets;
  std::size_t i = 0;
  while (i + kStep + kKeyBytes - 1 <= n) {
    const std::size_t base = i;
    const std::size_t stop = std::min(n - (kStep + kKeyBytes - 1), base + kStretch - kStep);
    std::size_t found = 0;
    for (; i <= stop; i += kStep) {
      __m256i r = _mm256_and_si256(
          _mm256_and_si256(avx2_buckets(avx2_load<kFat>(t + i), lo0, hi0), avx2_buckets(avx2_load<kFat>(t + i + 1), lo1, hi1)),
          _mm256_and_si256(avx2_buckets(avx2_load<kFat>(t + i + 2), lo2, hi2), avx2_buckets(avx2_load<kFat>(t + i + 3), lo3, hi3)));
      auto hits = ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(r, _mm256_setzero_si256())));
      if constexpr (kFat) hits = (hits | hits >> 16) & 0xFFFF;
      if (hits == 0) continue;
      _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), r);
      while (hits != 0) {
        const int j = std::countr_zero(hits);
        hits &= hits - 1;
        where[found] = static_cast<std::uint32_t>(i - base + static_cast<std::size_t>(j));
        buckets[found++] = kFat ? static_cast<std::uint16_t>(lanes[j] | lanes[16 + j] << 8) : lanes[j];
      }
    }
    for (std::size_t k = 0; k < found; ++k) scan.candidate(base + where[k], buckets[k]);
    if (scan.full()) return;
  }
  scan.portable(i);
}

// Few literals: per literal, two of its key bytes compared whole, 32 positions a step.
__attribute__((target("avx2"))) void pairs_avx2(const Packed& pk, std::string_view text, PackedScan& scan) {
  constexpr std::size_t kStretch = 4096;
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  struct Lane {
    std::size_t at0, at1;
    __m256i fold0, byte0, fold1, byte1;
    std::uint16_t bucket;
  };
  std::array<Lane, kPairLiterals> lanes;
  std::size_t count = 0;
  for (std::size_t b = 0; b < pk.bucket_count; ++b) {
    for (std::uint32_t li : pk.bucket(b)) {
      const PackedLiteral& l = pk.lits[li];
      lanes[count++] = Lane{l.pair_at[0], l.pair_at[1], _mm256_set1_epi8(static_cast<char>(l.pair_fold[0])),
                            _mm256_set1_epi8(static_cast<char>(l.pair_byte[0])),
                            _mm256_set1_epi8(static_cast<char>(l.pair_fold[1])),
                            _mm256_set1_epi8(static_cast<char>(l.pair_byte[1])), static_cast<std::uint16_t>(1u << b)};
    }
  }
  std::array<std::uint32_t, kStretch> where;
  std::array<std::uint16_t, kStretch> buckets;
  std::size_t i = 0;
  while (i + 32 + kKeyBytes - 1 <= n) {
    const std::size_t base = i;
    const std::size_t stop = std::min(n - (32 + kKeyBytes - 1), base + kStretch - 32);
    std::size_t found = 0;
    for (; i <= stop; i += 32) {
      std::array<std::uint32_t, kPairLiterals> hit{};
      std::uint32_t any = 0;
      for (std::size_t k = 0; k < count; ++k) {
        const Lane& a = lanes[k];
        __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + a.at0));
        __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + i + a.at1));
        __m256i m = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(v0, a.fold0), a.byte0),
                                     _mm256_cmpeq_epi8(_mm256_or_si256(v1, a.fold1), a.byte1));
        hit[k] = static_cast<std::uint32_t>(_mm256_movemask_epi8(m));
        any |= hit[k];
      }
      while (any != 0) {
        const int j = std::countr_zero(any);
        any &= any - 1;
        std::uint16_t bits = 0;
        for (std::size_t k = 0; k < count; ++k) {
          if (hit[k] >> j & 1) bits |= lanes[k].bucket;
        }
        where[found] = static_cast<std::uint32_t>(i - base + static_cast<std::size_t>(j));
        buckets[found++] = bits;
      }
    }
    for (std::size_t k = 0; k < found; ++k) scan.candidate(base + where[k], buckets[k]);
    if (scan.full()) return;
  }
  scan.portable(i);
}
#endif

void automata_scan(const LiteralScan::Impl& impl, std::string_view text, Collector& co) {
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  const Automaton* a[2] = {impl.exact ? &*impl.exact : nullptr, impl.folded ? &*impl.folded : nullptr};
  std::vector<std::uint64_t> seen[2];  // per state: the line its outputs were last reported for
  std::uint32_t state[2] = {0, 0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    for (int k = 0; k < 2; ++k) {
      if (a[k] == nullptr) continue;
      state[k] = a[k]->step(state[k], a[k]->byte_class(t[i]));
      if (!a[k]->reports(state[k])) continue;
      co.seek(i);
      if (seen[k].empty()) seen[k].assign(a[k]->states(), 0);
      // Once a state's outputs are reported for a line, so are those of every state
      // after it on its suffix chain.
      for (std::uint32_t s = a[k]->first_output(state[k]); s != kNone && seen[k][s] != co.line();
           s = a[k]->next_output(s)) {
        seen[k][s] = co.line();
        for (const std::uint32_t* o = a[k]->outputs_begin(s); o != a[k]->outputs_end(s); ++o) co.report(*o);
      }
      if (co.full()) return;
    }
  }
}

bool has_letter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return is_ascii_lower(u) || is_ascii_upper(u);
  });
}

}  // namespace

std::vector<const std::vector<Literal>*> LiteralScan::pointers_to(const std::vector<std::vector<Literal>>& lists) {
  std::vector<const std::vector<Literal>*> out;
  out.reserve(lists.size());
  for (const auto& l : lists) out.push_back(&l);
  return out;
}

LiteralScan::LiteralScan(const std::vector<std::vector<Literal>>& patterns, Method method, Placement placement)
    : LiteralScan(std::span<const std::vector<Literal>* const>(pointers_to(patterns)), method, placement) {}

LiteralScan::LiteralScan(std::span<const std::vector<Literal>* const> patterns, Method method, Placement placement) {
  auto impl = std::make_shared<Impl>();
  impl->screened.assign(patterns.size(), 0);
  // Every (literal, pattern) pair, its key (cut, and folded when case-blind) held in one
  // buffer; then equal keys are merged, each listing its patterns.
  struct Use {
    std::uint32_t at, len;
    bool ignore_case;
    std::uint32_t pattern;
    // The key's first eight bytes, the first the most significant, zeros past its end:
    // where two of these differ, so do the keys, in the same order.
    std::uint64_t head = 0;
  };
  std::string keys;
  std::vector<Use> uses;
  {
    std::size_t count = 0, bytes = 0;
    for (const std::vector<Literal>* alts : patterns) {
      count += alts->size();
      for (const Literal& l : *alts) bytes += std::min(l.bytes.size(), kMaxLiteral);
    }
    uses.reserve(count);
    keys.reserve(std::min(bytes, kMaxTotalBytes));
  }
  std::size_t total = 0;
  for (std::uint32_t p = 0; p < patterns.size(); ++p) {
    const auto& alts = *patterns[p];
    if (alts.empty()) continue;
    std::size_t bytes = 0;
    bool anywhere = false;
    for (const Literal& l : alts) {
      bytes += std::min(l.bytes.size(), kMaxLiteral);
      anywhere = anywhere || l.bytes.empty();
    }
    if (anywhere || total + bytes > kMaxTotalBytes) continue;
    total += bytes;
    impl->screened[p] = 1;
    for (const Literal& l : alts) {
      if (l.bytes.find('\n') != std::string::npos) continue;
      const std::string_view cut = std::string_view(l.bytes).substr(0, kMaxLiteral);
      const Use u{static_cast<std::uint32_t>(keys.size()), static_cast<std::uint32_t>(cut.size()),
                  l.ignore_case && has_letter(cut), p};
      keys.append(cut);
      if (u.ignore_case) {
        for (std::size_t i = u.at; i < keys.size(); ++i) keys[i] = static_cast<char>(ascii_fold(static_cast<unsigned char>(keys[i])));
      }
      uses.push_back(u);
    }
  }
  auto key = [&](const Use& u) { return std::string_view(keys).substr(u.at, u.len); };
  {
    const std::size_t end = keys.size();
    keys.append(8, '\0');  // room to read eight bytes at every key
    for (Use& u : uses) {
      if (u.len == 0) continue;
      std::uint64_t w;
      std::memcpy(&w, keys.data() + u.at, 8);
      if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
      u.head = u.len >= 8 ? w : w & ~(~std::uint64_t{0} >> (8 * u.len));
    }
    keys.resize(end);
  }
  std::sort(uses.begin(), uses.end(), [&](const Use& a, const Use& b) {
    if (a.ignore_case != b.ignore_case) return a.ignore_case < b.ignore_case;
    if (a.head != b.head) return a.head < b.head;
    if (const int c = key(a).compare(key(b)); c != 0) return c < 0;
    return a.pattern < b.pattern;
  });
  impl->literals.reserve(uses.size());
  impl->patterns.reserve(uses.size());
  impl->pattern_first.reserve(uses.size() + 2);
  impl->pattern_first.push_back(0);
  for (std::size_t i = 0; i < uses.size(); ++i) {
    if (i == 0 || uses[i].ignore_case != uses[i - 1].ignore_case || key(uses[i]) != key(uses[i - 1])) {
      if (i != 0) impl->pattern_first.push_back(static_cast<std::uint32_t>(impl->patterns.size()));
      impl->literals.push_back(Literal{std::string(key(uses[i])), uses[i].ignore_case});
    }
    // Patterns come in ascending order within a literal; one listing each.
    if (impl->patterns.size() == impl->pattern_first.back() || impl->patterns.back() != uses[i].pattern) {
      impl->patterns.push_back(uses[i].pattern);
    }
  }
  if (!uses.empty()) impl->pattern_first.push_back(static_cast<std::uint32_t>(impl->patterns.size()));

  const bool pack = impl->literals.size() <= kMaxPacked && method != Method::kAutomaton;
  if (pack) {
    impl->packed = build_packed(impl->literals, placement);
    impl->method = method == Method::kPackedPortable || !cpu_has_avx2() ? Method::kPackedPortable : Method::kPacked;
  } else {
    std::vector<std::uint32_t> exact, folded;
    for (std::uint32_t i = 0; i < impl->literals.size(); ++i) {
      (impl->literals[i].ignore_case ? folded : exact).push_back(i);
    }
    if (!exact.empty()) impl->exact.emplace(impl->literals, exact, false);
    if (!folded.empty()) impl->folded.emplace(impl->literals, folded, true);
    impl->method = Method::kAutomaton;
  }
  impl_ = std::move(impl);
}

bool LiteralScan::screens(std::uint32_t p) const noexcept { return p < impl_->screened.size() && impl_->screened[p]; }

std::size_t LiteralScan::pattern_count() const noexcept { return impl_->screened.size(); }

LiteralScan::Method LiteralScan::method() const noexcept { return impl_->method; }

bool LiteralScan::candidates(std::string_view text, std::vector<LineCandidate>& out, std::size_t limit) const {
  if (impl_->literals.empty() || text.empty()) return true;
  Collector co(*impl_, text, out, limit);
  if (impl_->packed) {
    PackedScan scan(*impl_->packed, text, co);
#ifdef KORLO_LITERAL_AVX2
    if (impl_->method == Method::kPacked) {
      if (impl_->packed->pairs) {
        pairs_avx2(*impl_->packed, text, scan);
      } else if (impl_->packed->fat) {
        packed_avx2<true>(*impl_->packed, text, scan);
      } else {
        packed_avx2<false>(*impl_->packed, text, scan);
      }
      return !co.full();
    }
#endif
    scan.portable(0);
  } else {
    automata_scan(*impl_, text, co);
  }
  return !co.full();
}

}  // namespace korlo::regex
