#include "core/serde/float_text.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace corvexa::core::serde {
namespace {

// The shortest round-trip digits of a value as an integer mantissa and the
// decimal exponent of its first digit, from the C++ library's scientific form
// ("-1.2345e+17").
struct Digits {
  bool negative = false;
  char digits[24];
  int length = 0;
  int exponent = 0;  // value = 0.d1d2d3... * 10^(exponent + 1)
};

template <typename F>
Digits shortest_digits(F value) {
  char buf[48];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  Digits d;
  const char* p = buf;
  if (*p == '-') {
    d.negative = true;
    ++p;
  }
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.length++] = *p;
  }
  int exp = 0;
  std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), res.ptr, exp);
  d.exponent = exp;
  return d;
}

// Ryu's "pretty" layout: `max_plain` is the largest count of integer digits
// written without an exponent, `min_plain` the smallest (negative) position
// of the first digit after the point that still is.
std::size_t layout(char* out, const Digits& d, int max_plain, int min_plain) {
  char* p = out;
  if (d.negative) *p++ = '-';
  const int length = d.length;
  const int kk = d.exponent + 1;  // 10^(kk-1) <= |v| < 10^kk
  const int k = kk - length;      // v = digits * 10^k
  if (0 <= k && kk <= max_plain) {
    std::memcpy(p, d.digits, length);
    p += length;
    for (int i = length; i < kk; ++i) *p++ = '0';
    *p++ = '.';
    *p++ = '0';
  } else if (0 < kk && kk <= max_plain) {
    std::memcpy(p, d.digits, kk);
    p += kk;
    *p++ = '.';
    std::memcpy(p, d.digits + kk, length - kk);
    p += length - kk;
  } else if (min_plain < kk && kk <= 0) {
    *p++ = '0';
    *p++ = '.';
    for (int i = kk; i < 0; ++i) *p++ = '0';
    std::memcpy(p, d.digits, length);
    p += length;
  } else {
    *p++ = d.digits[0];
    if (length > 1) {
      *p++ = '.';
      std::memcpy(p, d.digits + 1, length - 1);
      p += length - 1;
    }
    *p++ = 'e';
    p = std::to_chars(p, out + kFloatTextCapacity, kk - 1).ptr;
  }
  return static_cast<std::size_t>(p - out);
}

}  // namespace

std::size_t format_double_json(char* out, double value) {
  return layout(out, shortest_digits(value), 16, -5);
}

std::size_t format_float_json(char* out, float value) {
  return layout(out, shortest_digits(value), 13, -6);
}

std::string format_double_plain(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const Digits d = shortest_digits(value);
  std::string s;
  if (d.negative) s += '-';
  const int kk = d.exponent + 1;
  if (kk <= 0) {
    s += "0.";
    s.append(static_cast<std::size_t>(-kk), '0');
    s.append(d.digits, d.length);
  } else if (kk >= d.length) {
    s.append(d.digits, d.length);
    s.append(static_cast<std::size_t>(kk - d.length), '0');
    s += ".0";
  } else {
    s.append(d.digits, kk);
    s += '.';
    s.append(d.digits + kk, d.length - kk);
  }
  return s;
}

}  // namespace corvexa::core::serde
