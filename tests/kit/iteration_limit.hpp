// The console line of the stop after too many iterations of a candidate's
// conjugate gradients, as the solver writes it (kernels/spdcgg.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace gw::testing {

// "No. iterations = " and the limit right-aligned in 10 columns.
inline std::string format_iteration_limit_line(std::int64_t limit) {
  char text[40];
  std::snprintf(text, sizeof text, "No. iterations = %10lld", static_cast<long long>(limit));
  return text;
}

}  // namespace gw::testing
