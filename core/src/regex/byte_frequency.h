// How often each byte value occurs in source code, for choosing the literals and the
// bytes of a literal that are least likely to occur by chance.
#pragma once

#include <array>
#include <cstdint>

namespace korlo::regex {

// Occurrences per 65536 bytes (at least 1), averaged over a few megabytes each of Python,
// C headers and JavaScript.
inline constexpr std::array<std::uint16_t, 256> kByteFrequency = {
    1,     1,    1,    1,    1,    1,    1,    1,    1,    584,  1831, 1,    1,    1,    1,    1,
    1,     1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,
    14146, 39,   236,  314,  16,   14,   74,   474,  669,  670,  392,  61,   651,  207,  654,  381,
    531,   253,  192,  131,  103,  82,   107,  62,   120,  79,   300,  303,  69,   430,  156,  29,
    31,    561,  198,  390,  328,  668,  284,  429,  124,  506,  17,   60,   649,  196,  408,  303,
    331,   58,   509,  345,  613,  171,  100,  87,   170,  100,  24,   111,  189,  110,  6,    1171,
    34,    1990, 435,  1173, 1285, 4195, 1040, 558,  757,  2208, 80,   206,  1368, 753,  2252, 2012,
    975,   71,   2164, 2086, 2971, 1097, 348,  276,  469,  465,  81,   216,  59,   216,  2,    1,
    2,     1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,
    1,     1,    1,    1,    2,    2,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,
    1,     1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,
    1,     1,    1,    1,    1,    1,    1,    1,    2,    1,    1,    1,    1,    3,    1,    3,
    1,     1,    7,    7,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,
    3,     1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,
    2,     1,    6,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    3,
    1,     1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,    1,
};

inline bool is_ascii_lower(unsigned char c) noexcept { return c >= 'a' && c <= 'z'; }
inline bool is_ascii_upper(unsigned char c) noexcept { return c >= 'A' && c <= 'Z'; }
inline unsigned char ascii_fold(unsigned char c) noexcept {
  return is_ascii_upper(c) ? static_cast<unsigned char>(c + 32) : c;
}

// The chance that a byte of source code is `c` (either case of a letter when
// `ignore_case`).
inline double byte_chance(unsigned char c, bool ignore_case) noexcept {
  unsigned f = kByteFrequency[c];
  if (ignore_case && is_ascii_lower(c)) f += kByteFrequency[c - 32];
  if (ignore_case && is_ascii_upper(c)) f += kByteFrequency[c + 32];
  return f / 65536.0;
}

}  // namespace korlo::regex
