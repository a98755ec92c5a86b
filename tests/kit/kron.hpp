// The Kronecker product of two dense matrices: the genetic part of the
// record matrix formed from a relationship matrix held apart, which the
// tests and the benchmarks set beside the program's forming of it in the
// record matrix's own storage (dense/record_matrix.hpp).
#pragma once

#include <cstdint>

#include "base/matrix.hpp"

namespace gw::testing {

// p((i*s)+k, (j*t)+l) = a(i, j) * b(k, l) over the m x n left factor and the
// s x t right factor, each element one multiplication. Nothing outside the
// product block of p is touched.
inline void kron(ConstMatView a, ConstMatView b, MatView p, int m, int n, int s, int t) {
  // The loops run down the columns of p so that the writes are contiguous.
  for (int j = 0; j < n; ++j) {
    for (int l = 0; l < t; ++l) {
      double* dst = p.col(static_cast<std::int64_t>(j) * t + l);
      const double* bl = b.col(l);
      for (int i = 0; i < m; ++i) {
        const double aij = a(i, j);
        double* block = dst + static_cast<std::int64_t>(i) * s;
        for (int k = 0; k < s; ++k) block[k] = aij * bl[k];
      }
    }
  }
}

}  // namespace gw::testing
