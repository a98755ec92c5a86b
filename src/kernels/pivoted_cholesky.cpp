/*
 * Cholesky elimination with symmetric pivoting done through the permutation `order` alone: `s` is
 * never rearranged, and each step picks a pivot, swaps it into place in `order`, stops when it
 * fails `threshold`, and updates the trailing block.
 */
#include <cstdint>
#include <utility>
#include <vector>

#include "kernels/kernels.hpp"

namespace gw {

std::int64_t pivoted_cholesky(MatView s, double threshold, std::vector<std::int64_t>& order, const bool* preferred) {
  const std::int64_t n = s.rows;
  order.resize(static_cast<std::size_t>(n));
  for (std::int64_t t = 0; t < n; ++t) order[static_cast<std::size_t>(t)] = t;
  // Position (i, j) in pivot order; swapping two entries of `order` permutes a row and a column at
  // once.
  const auto at = [&](std::int64_t i, std::int64_t j) -> double& {
    return s(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(j)]);
  };
  for (std::int64_t step = 0; step < n; ++step) {
    std::int64_t p = step;
    for (std::int64_t q = step + 1; q < n; ++q)
      if (at(q, q) > at(p, p)) p = q;
    // A preferred row whose diagonal element passes goes first.
    if (preferred) {
      std::int64_t best = -1;
      for (std::int64_t q = step; q < n; ++q)
        if (preferred[order[static_cast<std::size_t>(q)]] && at(q, q) > threshold && (best < 0 || at(q, q) > at(best, best)))
          best = q;
      if (best >= 0) p = best;
    }
    std::swap(order[static_cast<std::size_t>(step)], order[static_cast<std::size_t>(p)]);
    const double d = at(step, step);
    // Written negated so that a NaN pivot also stops the elimination.
    if (!(d > threshold)) return step;
    for (std::int64_t q = step + 1; q < n; ++q) {
      const double f = at(q, step) / d;
      for (std::int64_t r = step + 1; r < n; ++r) at(q, r) -= f * at(step, r);
    }
  }
  return n;
}

}  // namespace gw
