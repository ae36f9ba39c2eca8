/*
 * Turns floating-point values into decimal text by taking the shortest scientific form from
 * std::to_chars and laying its digits out again. Both public functions share one template and
 * differ in the limits where plain notation gives way to an exponent.
 */
#include "json/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace omra::json {
namespace {

// Lays out the shortest digits the way a reader expects to see them: plain decimals in a
// middle range, an exponent beyond it. `max_int_digits` is where plain notation stops.
template <class F>
std::string layout(F value, int max_int_digits, int min_frac_exp) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  int length = static_cast<int>(digits.size());
  // k is the power of ten that scales the digits read as an integer, and kk is how many digits
  // stand before the decimal point. For 1234.5 the digits are 12345 and exp10 is 3, so k is -1 and
  // kk is 4.
  int k = exp10 - (length - 1);
  int kk = length + k;
  if (k >= 0 && kk <= max_int_digits) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_int_digits) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > min_frac_exp && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

// The lower limit is exclusive: 1e-5 has kk = -4 and prints as 0.00001, while 1e-6 has kk = -5 and
// prints as 1e-6.
std::string format_f64(double value) { return layout(value, 16, -5); }

std::string format_f32(float value) { return layout(value, 13, -6); }

}  // namespace omra::json
