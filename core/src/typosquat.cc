// Typosquat detection: normalisation (ICU lower-casing), the catalogue, and the check
// with its string metrics. Results are specified to the last bit of a double, so every
// floating-point expression keeps the documented order of operations (built without contraction).
#include "typosquat.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "text/text.h"

namespace korlo {

const std::array<std::string_view, 106> PYTHON_PACKAGES = {
    "requests", "numpy", "pandas", "flask", "django", "boto3", "urllib3", "setuptools",
    "wheel", "pip", "six", "python-dateutil", "pyyaml", "certifi", "idna",
    "charset-normalizer", "typing-extensions", "packaging", "cryptography", "pillow",
    "scipy", "matplotlib", "sqlalchemy", "click", "jinja2", "markupsafe", "werkzeug",
    "colorama", "attrs", "pluggy", "pytest", "coverage", "toml", "tomli",
    "importlib-metadata", "zipp", "platformdirs", "filelock", "virtualenv", "tqdm", "rich",
    "httpx", "pydantic", "fastapi", "uvicorn", "gunicorn", "celery", "redis", "psycopg2",
    "aiohttp", "beautifulsoup4", "lxml", "scrapy", "selenium", "paramiko", "fabric",
    "ansible", "black", "ruff", "mypy", "isort", "flake8", "pylint", "bandit", "pre-commit",
    "sphinx", "mkdocs", "docker", "kubernetes", "tensorflow", "torch", "scikit-learn",
    "transformers", "openai", "langchain", "streamlit", "gradio", "jupyter", "notebook",
    "ipython", "sympy", "networkx", "seaborn", "plotly", "dash", "bokeh", "arrow",
    "pendulum", "orjson", "ujson", "msgpack", "protobuf", "grpcio", "boto3",
    "google-cloud-storage", "azure-storage-blob", "moto", "sentry-sdk", "loguru",
    "structlog", "python-dotenv", "decouple", "alembic", "marshmallow", "pydantic-settings",
    "typer",
};

const std::array<std::string_view, 87> NODE_PACKAGES = {
    "express", "react", "react-dom", "next", "vue", "angular", "svelte", "typescript",
    "lodash", "axios", "moment", "dayjs", "date-fns", "webpack", "vite", "esbuild", "rollup",
    "parcel", "babel", "eslint", "prettier", "jest", "mocha", "chai", "vitest",
    "tailwindcss", "postcss", "autoprefixer", "sass", "less", "mongoose", "sequelize",
    "prisma", "typeorm", "knex", "socket.io", "ws", "graphql", "apollo-server", "commander",
    "yargs", "chalk", "inquirer", "ora", "dotenv", "cors", "helmet", "morgan", "compression",
    "jsonwebtoken", "bcrypt", "passport", "uuid", "nanoid", "zod", "joi", "yup", "ajv",
    "rxjs", "redux", "zustand", "mobx", "puppeteer", "playwright", "cheerio", "jsdom",
    "node-fetch", "got", "superagent", "undici", "sharp", "jimp", "canvas", "nodemailer",
    "bull", "ioredis", "winston", "pino", "bunyan", "glob", "minimatch", "chokidar",
    "fs-extra", "semver", "debug", "rimraf", "cross-env",
};

const std::array<std::string_view, 53> RUST_PACKAGES = {
    "serde", "serde_json", "tokio", "clap", "reqwest", "rand", "log", "regex", "chrono",
    "anyhow", "thiserror", "tracing", "hyper", "axum", "actix-web", "rocket", "diesel",
    "sqlx", "sea-orm", "rayon", "crossbeam", "parking_lot", "syn", "quote", "proc-macro2",
    "bytes", "futures", "async-trait", "uuid", "url", "base64", "sha2", "ring", "toml",
    "config", "dotenv", "tower", "tonic", "prost", "criterion", "proptest", "pyo3", "napi",
    "wasm-bindgen", "itertools", "once_cell", "lazy_static", "strsim", "similar", "difflib",
    "tempfile", "walkdir", "glob",
};

const std::array<std::string_view, 7> COMBOSQUAT_PREFIXES = {
    "python-", "py-", "pip-", "node-", "js-", "npm-", "go-",
};

const std::array<std::string_view, 25> COMBOSQUAT_SUFFIXES = {
    "-python", "-py",   "-pip",  "-js",     "-node",  "-dev",      "-utils", "-lib",   "-tool",
    "-tools",  "-helper", "-helpers", "-core", "-base", "-pro",   "-plus",  "-extra", "-ng",
    "-v2",     "-next", "-official", "-sdk", "-api",   "-cli",   "-client",
};

namespace detail {

// ICU strings index with int32_t, so names of more than soft_units UTF-16 units are lowered
// in pieces. Final_Sigma is the only context rule of the root locale; a piece ends only
// between two characters that are neither case-ignorable nor a capital sigma, where every
// context search stops before crossing, so the pieces give the whole text's result. Only a
// run of hard_units - soft_units units offering no such place (nothing but case-ignorable
// characters and capital sigmas) is cut anyway. Lower-casing at most doubles the UTF-16
// length (U+0130), so pieces of up to 2^29 units stay far below 2^31.
std::string normalize_package_name_in_pieces(std::string_view name, std::size_t soft_units,
                                             std::size_t hard_units) {
  std::string out;
  bool ascii = true;
  for (char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    // Root-locale full lower-casing maps within ASCII only A-Z; no context applies.
    out.resize(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      out[i] = c;
    }
  } else {
    out.reserve(name.size());
    const icu::Locale& root = icu::Locale::getRoot();
    icu::UnicodeString piece;
    auto flush = [&] {
      piece.toLower(root);
      piece.toUTF8String(out);
      piece.remove();
    };
    UChar32 prev = -1;
    for (std::size_t pos = 0; pos < name.size();) {
      text::Decoded d = text::decode_utf8(name, pos);
      UChar32 cp = static_cast<UChar32>(d.cp);
      std::size_t units = static_cast<std::size_t>(piece.length());
      if (units >= hard_units) {
        flush();
      } else if (units >= soft_units && cp != 0x03A3 && prev != 0x03A3 &&
                 !u_hasBinaryProperty(cp, UCHAR_CASE_IGNORABLE) &&
                 !u_hasBinaryProperty(prev, UCHAR_CASE_IGNORABLE)) {
        flush();
      }
      piece.append(cp);
      prev = cp;
      pos += d.len;
    }
    flush();
  }
  for (char& c : out) {
    if (c == '-' || c == '.') c = '_';
  }
  return out;
}

}  // namespace detail

std::string normalize_package_name(std::string_view name) {
  return detail::normalize_package_name_in_pieces(name, std::size_t{1} << 28,
                                                  std::size_t{1} << 29);
}

namespace metrics {

std::size_t levenshtein(std::u32string_view a, std::u32string_view b) {
  // Symmetric, so the rows span the shorter text: memory stays linear in min(|a|, |b|).
  if (a.size() < b.size()) std::swap(a, b);
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t sub = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

double normalized_levenshtein(std::u32string_view a, std::u32string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  double d = static_cast<double>(levenshtein(a, b));
  return 1.0 - d / static_cast<double>(std::max(a.size(), b.size()));
}

namespace {

std::size_t jaro_window(std::size_t la, std::size_t lb) {
  std::size_t half = std::max(la, lb) / 2;
  return half > 0 ? half - 1 : 0;
}

double jaro_from_counts(std::size_t m, std::size_t t, std::size_t la, std::size_t lb) {
  double md = static_cast<double>(m);
  return (md / static_cast<double>(la) + md / static_cast<double>(lb) +
          static_cast<double>(m - t) / md) /
         3.0;
}

// Equal leading characters, at most 4.
std::size_t common_prefix4(std::u32string_view a, std::u32string_view b) {
  std::size_t cap = std::min({a.size(), b.size(), std::size_t{4}});
  std::size_t l = 0;
  while (l < cap && a[l] == b[l]) ++l;
  return l;
}

double winkler(double j, std::u32string_view a, std::u32string_view b) {
  if (!(j > 0.7)) return j;
  return j + (0.1 * static_cast<double>(common_prefix4(a, b))) * (1.0 - j);
}

}  // namespace

double jaro(std::u32string_view a, std::u32string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  std::size_t w = jaro_window(a.size(), b.size());
  std::vector<char> b_paired(b.size(), 0);
  std::vector<char32_t> a_paired;
  a_paired.reserve(std::min(a.size(), b.size()));
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > w ? i - w : 0;
    if (lo >= b.size() || a_paired.size() == b.size()) break;  // no pair can follow
    std::size_t hi = std::min(b.size(), i + w + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (!b_paired[j] && b[j] == a[i]) {
        b_paired[j] = 1;
        a_paired.push_back(a[i]);
        break;
      }
    }
  }
  std::size_t m = a_paired.size();
  if (m == 0) return 0.0;
  std::size_t differ = 0;
  for (std::size_t j = 0, k = 0; j < b.size(); ++j) {
    if (b_paired[j] && a_paired[k++] != b[j]) ++differ;
  }
  return jaro_from_counts(m, differ / 2, a.size(), b.size());
}

double jaro_winkler(std::u32string_view a, std::u32string_view b) {
  return winkler(jaro(a, b), a, b);
}

}  // namespace metrics

namespace {

constexpr std::uint64_t mask_below(std::size_t n) {
  return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
}

// Bit masks of the positions of each character in an entry of 1 to 64 characters, so that
// both metrics run as bit-parallel passes over the name. Built once with the entry.
class PatternMasks {
 public:
  PatternMasks() = default;
  explicit PatternMasks(std::u32string_view p) {
    masks_.push_back(0);  // slot 0: characters absent from the entry
    for (std::size_t j = 0; j < p.size() && j < 64; ++j) {
      const std::uint64_t bit = std::uint64_t{1} << j;
      const char32_t c = p[j];
      if (c < 128) {
        if (slot_[c] == 0) {
          slot_[c] = static_cast<std::uint8_t>(masks_.size());
          masks_.push_back(0);
        }
        masks_[slot_[c]] |= bit;
      } else {
        auto it = std::find_if(other_.begin(), other_.end(),
                               [c](const auto& e) { return e.first == c; });
        if (it == other_.end()) {
          other_.emplace_back(c, bit);
        } else {
          it->second |= bit;
        }
      }
    }
  }
  std::uint64_t operator()(char32_t c) const {
    if (c < 128) [[likely]] {
      return masks_[slot_[c]];
    }
    for (const auto& e : other_) {
      if (e.first == c) return e.second;
    }
    return 0;
  }

 private:
  std::array<std::uint8_t, 128> slot_{};  // ASCII character -> index into masks_
  std::vector<std::uint64_t> masks_;
  std::vector<std::pair<char32_t, std::uint64_t>> other_;  // non-ASCII characters
};

// A list entry as the check compares it.
struct Entry {
  std::string_view written;
  std::string norm;
  std::u32string chars;
  std::vector<std::pair<char32_t, std::size_t>> histogram;  // distinct characters, counts
  PatternMasks masks;                                        // when 1 <= |chars| <= 64
  std::uint64_t ascii_set[2] = {0, 0};  // the ASCII characters present
  bool ascii_distinct = true;           // no ASCII character occurs twice
  std::size_t non_ascii = 0;            // characters from U+0080 up
};

void add_char_sets(Entry& e) {
  for (const auto& [ch, count] : e.histogram) {
    if (ch < 128) {
      e.ascii_set[ch >> 6] |= std::uint64_t{1} << (ch & 63);
      if (count > 1) e.ascii_distinct = false;
    } else {
      e.non_ascii += count;
    }
  }
}

std::vector<std::pair<char32_t, std::size_t>> histogram_of(std::u32string_view chars) {
  std::vector<std::pair<char32_t, std::size_t>> h;
  for (char32_t c : chars) {
    auto it = std::find_if(h.begin(), h.end(), [c](const auto& e) { return e.first == c; });
    if (it == h.end()) {
      h.emplace_back(c, 1);
    } else {
      ++it->second;
    }
  }
  return h;
}

// The entries in list order, and their positions ordered by normalised byte length (then
// position), so that equal-length lookups and the length filter touch only the entries
// within reach instead of walking the whole list.
struct NormList {
  std::vector<Entry> entries;
  std::vector<std::size_t> by_length;     // positions in entries
  std::vector<std::size_t> sorted_bytes;  // normalised byte length of each, ascending

  // [first, last) of by_length for byte lengths in [lo, hi].
  std::pair<std::size_t, std::size_t> length_range(std::uint64_t lo, std::uint64_t hi) const {
    auto first = std::lower_bound(sorted_bytes.begin(), sorted_bytes.end(), lo);
    auto last = std::upper_bound(first, sorted_bytes.end(), hi);
    return {static_cast<std::size_t>(first - sorted_bytes.begin()),
            static_cast<std::size_t>(last - sorted_bytes.begin())};
  }
  bool contains(std::string_view norm) const {
    auto [first, last] = length_range(norm.size(), norm.size());
    for (std::size_t k = first; k < last; ++k) {
      if (entries[by_length[k]].norm == norm) return true;
    }
    return false;
  }
};

NormList normalise_list(std::span<const std::string_view> list) {
  NormList out;
  out.entries.reserve(list.size());
  for (std::string_view e : list) {
    std::string norm = normalize_package_name(e);
    std::u32string chars = text::to_u32(norm);
    auto histogram = histogram_of(chars);
    PatternMasks masks;
    if (!chars.empty() && chars.size() <= 64) masks = PatternMasks(chars);
    out.entries.push_back(
        Entry{e, std::move(norm), std::move(chars), std::move(histogram), std::move(masks)});
    add_char_sets(out.entries.back());
  }
  out.by_length.resize(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) out.by_length[i] = i;
  std::stable_sort(out.by_length.begin(), out.by_length.end(), [&](std::size_t a, std::size_t b) {
    return out.entries[a].norm.size() < out.entries[b].norm.size();
  });
  out.sorted_bytes.reserve(list.size());
  for (std::size_t i : out.by_length) out.sorted_bytes.push_back(out.entries[i].norm.size());
  return out;
}

// A normalised affix. Every table affix is one word and a single "_" on its joining side,
// so a name can begin with it only if the name's first "_" sits at its last byte (ends:
// last "_" at its first byte): a test on one number that spares most comparisons.
struct Affix {
  std::string norm;
  bool one_joint;  // the shape above holds (checked, not assumed)
};

Affix normalise_affix(std::string_view a, bool prefix) {
  std::string norm = normalize_package_name(a);
  std::size_t joint = prefix ? norm.size() - 1 : 0;
  bool one_joint = !norm.empty() && norm.find('_') == joint && norm.rfind('_') == joint;
  return Affix{std::move(norm), one_joint};
}

// Normalised forms of the compiled-in tables only: built once, read-only afterwards, and
// identical to normalising anew at each comparison. Nothing from a caller is kept.
struct Catalogue {
  NormList python, node, rust;
  std::vector<Affix> prefixes, suffixes;
};

const Catalogue& catalogue() {
  static const Catalogue c = [] {
    Catalogue k;
    k.python = normalise_list(PYTHON_PACKAGES);
    k.node = normalise_list(NODE_PACKAGES);
    k.rust = normalise_list(RUST_PACKAGES);
    for (std::string_view p : COMBOSQUAT_PREFIXES) k.prefixes.push_back(normalise_affix(p, true));
    for (std::string_view s : COMBOSQUAT_SUFFIXES) k.suffixes.push_back(normalise_affix(s, false));
    return k;
  }();
  return c;
}

// Levenshtein distance between text `a` and pattern `p` (1 <= |p| <= 64, its masks),
// by Hyyrö's bit-vector form of Myers' algorithm: row 0 grows by one per column, so a
// 1 is shifted into the horizontal positive deltas. Equal to metrics::levenshtein.
std::size_t levenshtein_bits(std::u32string_view a, std::size_t plen, const PatternMasks& peq) {
  std::uint64_t pv = ~std::uint64_t{0}, mv = 0;
  const std::uint64_t last = std::uint64_t{1} << (plen - 1);
  std::size_t score = plen;
  for (char32_t c : a) {
    std::uint64_t eq = peq(c);
    std::uint64_t xv = eq | mv;
    std::uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
    std::uint64_t ph = mv | ~(xh | pv);
    std::uint64_t mh = pv & xh;
    score += (ph & last) != 0;  // the two deltas never both hold: branch-free
    score -= (mh & last) != 0;
    ph = (ph << 1) | 1;
    mh <<= 1;
    pv = mh | ~(xv | ph);
    mv = ph & xv;
  }
  return score;
}

// metrics::jaro(a, p) for a pattern of 1 to 64 characters, given its masks.
double jaro_bits(std::u32string_view a, std::u32string_view p, const PatternMasks& peq) {
  if (a.empty()) return 0.0;
  const std::size_t lb = p.size();
  const std::size_t w = metrics::jaro_window(a.size(), lb);
  const std::uint64_t all = mask_below(lb);
  std::uint64_t paired = 0;
  char32_t a_paired[64];
  std::size_t m = 0;
  for (std::size_t i = 0; i < a.size() && paired != all; ++i) {
    std::size_t lo = i > w ? i - w : 0;
    if (lo >= lb) break;
    std::size_t hi = std::min(lb, i + w + 1);
    // The first free equal position in the window is the lowest set bit.
    std::uint64_t cand = peq(a[i]) & ~paired & mask_below(hi) & ~mask_below(lo);
    std::uint64_t first_free = cand & (~cand + 1);  // 0 when there is none: branch-free
    paired |= first_free;
    a_paired[m] = a[i];
    m += first_free != 0;
  }
  if (m == 0) return 0.0;
  std::size_t differ = 0;
  for (std::size_t k = 0; paired; ++k, paired &= paired - 1) {
    if (a_paired[k] != p[static_cast<std::size_t>(std::countr_zero(paired))]) ++differ;
  }
  return metrics::jaro_from_counts(m, differ / 2, a.size(), lb);
}

struct Score {
  double similarity;
  std::size_t lev;
};

// The metrics of the name against one entry: bit-parallel for entries of 1 to 64
// characters (all of the built-in ones), the plain forms otherwise.
std::size_t entry_levenshtein(std::u32string_view n, const Entry& entry) {
  const std::u32string_view e = entry.chars;
  if (!e.empty() && e.size() <= 64) return levenshtein_bits(n, e.size(), entry.masks);
  return metrics::levenshtein(n, e);
}

double entry_jaro_winkler(std::u32string_view n, const Entry& entry) {
  const std::u32string_view e = entry.chars;
  double j = !e.empty() && e.size() <= 64 ? jaro_bits(n, e, entry.masks) : metrics::jaro(n, e);
  return metrics::winkler(j, n, e);
}

// metrics::normalized_levenshtein from the distance and the two lengths.
double normalized(std::size_t lev, std::size_t la, std::size_t lb) {
  if (la == 0 && lb == 0) return 1.0;
  return 1.0 - static_cast<double>(lev) / static_cast<double>(std::max(la, lb));
}

// s = 0.4 * NL + 0.6 * JW: two products, then their sum.
double similarity(double nl, double jw) {
  double weighted_nl = 0.4 * nl;
  double weighted_jw = 0.6 * jw;
  return weighted_nl + weighted_jw;
}

// How often each ASCII character occurs in the name. shared() counts the characters of an
// entry that can be paired with equal characters of the name (the multiset intersection);
// non-ASCII characters of the entry are assumed shared, which only loosens the bound.
class NameCounts {
 public:
  explicit NameCounts(std::u32string_view name) {
    for (char32_t c : name) {
      if (c < 128) {
        set_[c >> 6] |= std::uint64_t{1} << (c & 63);
        if (ascii_[c] != kMany) ++ascii_[c];
      }
    }
  }
  std::size_t shared(const Entry& e) const {
    if (e.ascii_distinct) {  // each ASCII character once: shared exactly when present here
      return static_cast<std::size_t>(std::popcount(e.ascii_set[0] & set_[0]) +
                                      std::popcount(e.ascii_set[1] & set_[1])) +
             e.non_ascii;
    }
    std::size_t c = 0;
    for (const auto& [ch, count] : e.histogram) {
      c += ch < 128 && ascii_[ch] != kMany ? std::min<std::size_t>(count, ascii_[ch]) : count;
    }
    return c;
  }

 private:
  std::uint64_t set_[2] = {0, 0};
  static constexpr std::uint32_t kMany = UINT32_MAX;  // saturated: read as "as many as needed"
  std::array<std::uint32_t, 128> ascii_{};
};

// Upper bounds of the two metrics, cheap enough to skip most entries without computing
// them (texts of at least one character). If at most c characters of the entry can pair
// with equal ones of the name, then lev >= max(|a|, |b|) - c (each edit-free step of an
// alignment pairs two equal characters) and the Jaro pair count m <= c, so NL <= c / max
// and j <= (c/|a| + c/|b| + 1) / 3; the Winkler formula grows with j and its boost is never
// negative, so it is applied unconditionally with a prefix l at least the true one. The
// bounds hold for the real numbers; the caller leaves a margin far wider than the few ulps
// of rounding on either side, so skipping never changes a result.
double nl_bound(std::size_t la, std::size_t lb, std::size_t c) {
  return static_cast<double>(std::min({c, la, lb})) / static_cast<double>(std::max(la, lb));
}
double jw_bound(std::size_t la, std::size_t lb, std::size_t c, std::size_t l) {
  const double cd = static_cast<double>(std::min({c, la, lb}));
  const double j = (cd / static_cast<double>(la) + cd / static_cast<double>(lb) + 1.0) / 3.0;
  return j + (0.1 * static_cast<double>(l)) * (1.0 - j);
}

constexpr double kBoundMargin = 1e-9;

}  // namespace

TyposquatDetector TyposquatDetector::make(std::uint64_t threshold) noexcept {
  return TyposquatDetector{PYTHON_PACKAGES, NODE_PACKAGES, RUST_PACKAGES, threshold};
}

TyposquatResult TyposquatDetector::check(std::string_view name,
                                         std::string_view ecosystem) const {
  TyposquatResult result;
  result.query = std::string(name);
  const Catalogue& cat = catalogue();

  std::span<const std::string_view> list;
  std::span<const std::string_view> table;
  const NormList* cached = nullptr;
  if (ecosystem == "python") {
    list = python_packages, table = PYTHON_PACKAGES, cached = &cat.python;
  } else if (ecosystem == "node") {
    list = node_packages, table = NODE_PACKAGES, cached = &cat.node;
  } else if (ecosystem == "rust") {
    list = rust_packages, table = RUST_PACKAGES, cached = &cat.rust;
  } else {
    return result;
  }
  NormList own;
  if (list.data() != table.data() || list.size() != table.size()) {
    own = normalise_list(list);
    cached = &own;
  }
  const NormList& entries = *cached;

  const std::string n = normalize_package_name(name);
  const std::string_view nv = n;

  // Which entry matches does not matter for steps 2 to 4: the outcome quotes the name.
  if (entries.contains(nv)) {
    result.closest_match = std::string(name);
    result.distance = 0.0;
    return result;
  }

  auto combosquat = [&](std::string_view rest, const char* kind, std::string_view affix) {
    if (!entries.contains(rest)) return false;
    result.is_suspect = true;
    result.closest_match = std::string(rest);
    result.distance = 0.1;
    std::string reason = "Combosquatting: ";
    reason += kind;
    reason += " '";
    reason += affix;
    reason += "' added to known package";
    result.reason = std::move(reason);
    return true;
  };
  // The one-joint tests are necessary conditions only; the full comparison still decides.
  const std::size_t first_joint = nv.find('_');
  const std::size_t last_joint = nv.rfind('_');
  for (std::size_t i = 0; i < COMBOSQUAT_PREFIXES.size(); ++i) {
    const Affix& p = cat.prefixes[i];
    if (p.one_joint && first_joint + 1 != p.norm.size()) continue;
    if (nv.starts_with(p.norm) &&
        combosquat(nv.substr(p.norm.size()), "prefix", COMBOSQUAT_PREFIXES[i])) {
      return result;
    }
  }
  for (std::size_t i = 0; i < COMBOSQUAT_SUFFIXES.size(); ++i) {
    const Affix& s = cat.suffixes[i];
    if (s.one_joint && (last_joint == std::string_view::npos ||
                        last_joint + s.norm.size() != nv.size())) {
      continue;
    }
    if (nv.ends_with(s.norm) &&
        combosquat(nv.substr(0, nv.size() - s.norm.size()), "suffix", COMBOSQUAT_SUFFIXES[i])) {
      return result;
    }
  }

  // Similarity scan over the entries within `threshold` bytes of the name's length. They
  // are visited by length, not in list order, so the earliest of equally similar entries
  // is chosen by position explicitly: the same winner as the in-order walk with "strictly
  // greater replaces".
  const std::uint64_t nb = n.size();
  const std::uint64_t lo = nb > threshold ? nb - threshold : 0;
  const std::uint64_t hi = threshold > UINT64_MAX - nb ? UINT64_MAX : nb + threshold;
  const auto [first, last] = entries.length_range(lo, hi);
  if (first == last) return result;

  const std::u32string chars = text::to_u32(n);
  const std::size_t la = chars.size();
  const NameCounts counts(chars);
  // Bound by length alone (every character shared, full prefix), per entry length.
  std::array<double, 65> length_bound;
  length_bound.fill(-1.0);
  std::size_t best = SIZE_MAX;  // position in the list
  Score best_score{0.0, 0};
  // Visit outwards from the name's length: the closest lengths tend to score best, and a
  // good early best lets the bounds skip the rest.
  std::size_t down = std::max(first, entries.length_range(nb, nb).first), up = down;
  while (down > first || up < last) {
    std::size_t k;
    if (up < last && (down == first || entries.sorted_bytes[up] - nb <=
                                           nb - entries.sorted_bytes[down - 1])) {
      k = up++;
    } else {
      k = --down;
    }
    const std::size_t pos = entries.by_length[k];
    const Entry& e = entries.entries[pos];
    const std::size_t lb = e.chars.size();
    if (best != SIZE_MAX) {
      double by_length;
      if (lb < length_bound.size() && length_bound[lb] >= 0.0) {
        by_length = length_bound[lb];
      } else {
        by_length = la == 0 || lb == 0
                        ? 2.0  // never skip
                        : similarity(nl_bound(la, lb, lb),
                                     jw_bound(la, lb, lb, std::min({la, lb, std::size_t{4}})));
        if (lb < length_bound.size()) length_bound[lb] = by_length;
      }
      if (by_length + kBoundMargin < best_score.similarity) continue;
    }
    const std::size_t c = counts.shared(e);
    Score s;
    if (c == 0 && la > 0 && lb > 0) {
      // Nothing in common: lev = max(|a|, |b|) exactly, so NL = 0.0 and JW = 0.0 (no pairs),
      // and the similarity is exactly 0.0 without running either metric.
      s = Score{0.0, std::max(la, lb)};
    } else if (best == SIZE_MAX || la == 0 || lb == 0) {
      const std::size_t lev = entry_levenshtein(chars, e);
      s = Score{similarity(normalized(lev, la, lb), entry_jaro_winkler(chars, e)), lev};
    } else {
      // In stages, each a chance to stop: both terms bounded, then the exact NL (the cheaper
      // metric, and the term the bound overrates most) with JW still bounded.
      const double jw_max = jw_bound(la, lb, c, metrics::common_prefix4(chars, e.chars));
      if (similarity(nl_bound(la, lb, c), jw_max) + kBoundMargin < best_score.similarity) {
        continue;
      }
      const std::size_t lev = entry_levenshtein(chars, e);
      const double nl = normalized(lev, la, lb);
      if (similarity(nl, jw_max) + kBoundMargin < best_score.similarity) continue;
      s = Score{similarity(nl, entry_jaro_winkler(chars, e)), lev};
    }
    if (best == SIZE_MAX || s.similarity > best_score.similarity ||
        (s.similarity == best_score.similarity && pos < best)) {
      best = pos;
      best_score = s;
    }
  }

  // The scan's edit distance of the best entry is step 7's d: the same table, same texts.
  const std::uint64_t d = best_score.lev;
  result.closest_match = std::string(entries.entries[best].written);
  result.distance = 1.0 - best_score.similarity;
  result.is_suspect = best_score.similarity > 0.85 && d >= 1 && d <= threshold;
  if (result.is_suspect) {
    result.reason = "Levenshtein distance " + std::to_string(d) +
                    " from popular package (threshold: " + std::to_string(threshold) + ")";
  }
  return result;
}

}  // namespace korlo
