// Inbreeding coefficients by tracing each animal's ancestors, the reference
// that the program's methods (pedigree/relationships.hpp) are held to, and
// the pedigree's figure that decides between those methods. Parents are
// given as the program takes them: by 1-based position, 0 for unknown, every
// known parent before its offspring.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <span>
#include <vector>

namespace gw::testing {

// F(i) of every animal by the recursion of Meuwissen and Luo (1992) on the
// rows of the factor L of A = L D L': row i of L holds the share of animal
// i's genes that comes from each ancestor j, L(i, i) = 1 and L(i, p) gains
// L(i, j) / 2 for each parent p of j, and A(i, i) = sum over j of
// L(i, j)^2 d(j). The ancestors are visited from the youngest to the oldest
// (a max-heap of positions), so that every L(i, j) is complete when j is
// taken; d(j) needs only F of j's parents, which stand before i. Full sibs
// that follow one another share F. Cost about the number of ancestors of
// every animal; the result agrees with the diagonal of the tabular
// relationship matrix to rounding.
inline std::vector<double> inbreeding_plain(std::span<const std::int32_t> id1, std::span<const std::int32_t> id2) {
  const std::size_t n = id1.size();
  const auto parents = [&](std::size_t i) {
    return std::pair<std::int64_t, std::int64_t>{std::int64_t{id1[i]} - 1, std::int64_t{id2[i]} - 1};
  };
  std::vector<double> f(n, 0.0), dvar(n, 1.0), l(n, 0.0);
  std::vector<std::int64_t> heap;
  for (std::size_t i = 0; i < n; ++i) {
    const auto [s, d] = parents(i);
    assert(s < static_cast<std::int64_t>(i) && d < static_cast<std::int64_t>(i));
    // d(i): 1/2 - (F(s) + F(d))/4 with both parents known, 3/4 - F(p)/4
    // with one, 1 without.
    if (s >= 0 && d >= 0)
      dvar[i] = 0.5 - 0.25 * (f[static_cast<std::size_t>(s)] + f[static_cast<std::size_t>(d)]);
    else if (s >= 0 || d >= 0)
      dvar[i] = 0.75 - 0.25 * f[static_cast<std::size_t>(std::max(s, d))];
    if (s < 0 || d < 0) continue;  // F = 0 unless both parents are known
    if (i > 0) {
      const auto [ps, pd] = parents(i - 1);
      if ((ps == s && pd == d) || (ps == d && pd == s)) {
        f[i] = f[i - 1];
        continue;
      }
    }
    // A(i, i) = 1 + A(s, d) / 2, and A(s, d) = sum over the common
    // ancestry of L(s, j) L(d, j) d(j); tracing row i directly gives
    // A(i, i) = sum over j of L(i, j)^2 d(j).
    double aii = 0.0;
    l[i] = 1.0;
    heap.assign(1, static_cast<std::int64_t>(i));
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end());
      const std::int64_t j = heap.back();
      heap.pop_back();
      const double lj = l[static_cast<std::size_t>(j)];
      l[static_cast<std::size_t>(j)] = 0.0;
      aii += lj * lj * dvar[static_cast<std::size_t>(j)];
      const auto [js, jd] = parents(static_cast<std::size_t>(j));
      for (const std::int64_t p : {js, jd}) {
        if (p < 0) continue;
        double& lp = l[static_cast<std::size_t>(p)];
        if (lp == 0.0) {
          heap.push_back(p);
          std::push_heap(heap.begin(), heap.end());
        }
        lp += 0.5 * lj;
      }
    }
    f[i] = aii - 1.0;
  }
  return f;
}

// The most animals that are parents at one time: those before position i
// with an offspring at i or later, at the worst i. The order of the tabular
// method's memory and of its cost per new parent.
inline std::int64_t parents_at_one_time(std::span<const std::int32_t> id1, std::span<const std::int32_t> id2) {
  const std::size_t n = id1.size();
  std::vector<std::int64_t> last(n, -1);  // position of each animal's last offspring
  for (std::size_t i = 0; i < n; ++i)
    for (const std::int32_t p : {id1[i], id2[i]})
      if (p > 0) last[static_cast<std::size_t>(p - 1)] = static_cast<std::int64_t>(i);
  // A parent counts from its own position to its last offspring's.
  std::vector<std::int64_t> change(n + 1, 0);
  for (std::size_t a = 0; a < n; ++a)
    if (last[a] >= 0) {
      ++change[a];
      --change[static_cast<std::size_t>(last[a]) + 1];
    }
  std::int64_t live = 0, most = 0;
  for (std::size_t i = 0; i < n; ++i) {
    live += change[i];
    most = std::max(most, live);
  }
  return most;
}

}  // namespace gw::testing
