// The selected inverse one column at a time with plain loops: the reference
// that the program's supernodal form (cholmod/selected_inverse.hpp) is
// tested against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "cholmod/selected_inverse.hpp"

namespace gw::testing {

// Overwrites the factor in f.x with the selected inverse, from the last
// column to the first: with l the column of L below the diagonal and R its
// rows, z = -Z_RR l / l_jj and Z_jj = 1 / l_jj^2 - (l / l_jj)' z.
inline void selected_inverse_plain(const SupernodalView& f) {
  const std::vector<std::int64_t> owners = column_owners(f);
  std::vector<double> l, z;
  for (std::int64_t j = f.n - 1; j >= 0; --j) {
    const std::int64_t sn = owners[static_cast<std::size_t>(j)];
    const std::int64_t o = j - f.super[sn], nsrow = f.nrows(sn);
    double* col = f.x + f.px[sn] + o * nsrow;
    const std::int64_t* rows = f.s + f.pi[sn] + o + 1;  // the rows below j
    const std::int64_t m = nsrow - o - 1;
    const double ljj = col[o];
    l.assign(col + o + 1, col + nsrow);
    z.assign(static_cast<std::size_t>(m), 0.0);
    for (std::int64_t a = 0; a < m; ++a) {
      double sum = 0.0;
      for (std::int64_t b = 0; b < m; ++b) sum += selected_element(f, owners, rows[a], rows[b]) * l[b];
      z[a] = -sum / ljj;
    }
    double zjj = 1.0 / (ljj * ljj);
    for (std::int64_t a = 0; a < m; ++a) zjj -= l[a] / ljj * z[a];
    col[o] = zjj;
    std::copy(z.begin(), z.end(), col + o + 1);
  }
}

}  // namespace gw::testing
