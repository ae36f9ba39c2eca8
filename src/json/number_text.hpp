// Text forms of numbers as they appear in written JSON and in reader messages.
#pragma once

#include <string>

namespace omra::json {

// Shortest text that reads back as the same value, with ".0" on whole numbers
// (4096.0, -0.0, 1.5); very large and very small magnitudes use an exponent (1e20).
std::string format_f64(double value);
// The same for a 32-bit float: 91.3f is "91.3", not the digits of its double widening.
std::string format_f32(float value);

}  // namespace omra::json
