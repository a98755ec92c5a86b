/*
 * Appends contemporary-group fixed effects to the animals' mixed-model matrix C, which is held as
 * a lower triangle by columns. fixed_effect_unknowns numbers each recorded (group, trait) pair
 * after all the animals' unknowns. with_fixed_effects uses that numbering, the animals' groups and
 * their R_a^-1 blocks. It first copies C's animal columns, each extended by its Z'R^-1 X rows,
 * then adds one X'R^-1 X column per fixed effect. Both calls need the same group_of and trait
 * count.
 */
#include "sparse/fixed_effects.hpp"

#include <algorithm>

namespace gw {

FixedEffectUnknowns fixed_effect_unknowns(const Pedigree& ped, std::span<const std::int32_t> group_of, int ntrait) {
  FixedEffectUnknowns fe;
  fe.ntrait = ntrait;
  fe.first = static_cast<std::int64_t>(ped.nanim) * ntrait;
  // The largest group number sizes the table; with no groups, or only 0 entries, it is empty and
  // no fixed effect exists.
  const std::int32_t groups = group_of.empty() ? 0 : *std::max_element(group_of.begin(), group_of.end());
  std::vector<bool> has(static_cast<std::size_t>(std::max(groups, 0)) * static_cast<std::size_t>(ntrait), false);
  for (int a = 0; a < ped.nanim; ++a) {
    const std::int32_t g = group_of[static_cast<std::size_t>(a)];
    // An animal in no group (0 or below) adds no effect.
    if (g <= 0) continue;
    for (int t = 0; t < ntrait; ++t)
      if (ped.recorded(a, t)) has[static_cast<std::size_t>(g - 1) * static_cast<std::size_t>(ntrait) + t] = true;
  }
  // Numbers follow (group, trait) order, so a group's effects are contiguous and ascend by trait.
  // With 2 traits, first = 6 and pairs (1,0), (1,1), (2,0) recorded, unknown = {6, 7, 8, -1} and
  // count = 3.
  fe.unknown.assign(has.size(), -1);
  for (std::size_t k = 0; k < has.size(); ++k)
    if (has[k]) fe.unknown[k] = fe.first + fe.count++;
  return fe;
}

namespace {

// Animal b's rows in its fixed effects for column t2 of its unknowns: the
// effects (g, t1) of its group where R_b^-1(t1, t2) is not zero, ascending.
template <class Take>
void animal_fixed_rows(const FixedEffectUnknowns& fe, std::int32_t group, const double* r, int t2, Take&& take) {
  if (group <= 0 || r == nullptr) return;
  const int nt = fe.ntrait;
  for (int t1 = 0; t1 < nt; ++t1) {
    const double v = r[t1 + static_cast<std::ptrdiff_t>(t2) * nt];
    // Padded entries of R_b^-1 are 0, so only traits that b has records of reach here, and their
    // group effect exists.
    if (v != 0.0) take(fe.of(group, t1), v);
  }
}

// X'R^-1 X: group g's block, T x T column-major, the sum of its animals'
// R_a^-1 in animal order; blocks of all groups one after another.
std::vector<double> group_blocks(const FixedEffectUnknowns& fe, std::span<const std::int32_t> group_of,
                                 std::span<const double* const> rinv) {
  const auto block = static_cast<std::size_t>(fe.ntrait) * static_cast<std::size_t>(fe.ntrait);
  // unknown.size() is groups x T, so this gives one T x T block per group, at offset (g - 1) T^2.
  std::vector<double> sums(fe.unknown.size() * static_cast<std::size_t>(fe.ntrait), 0.0);
  for (std::size_t a = 0; a < group_of.size(); ++a) {
    const std::int32_t g = group_of[a];
    if (g <= 0 || rinv[a] == nullptr) continue;
    double* s = sums.data() + static_cast<std::size_t>(g - 1) * block;
    for (std::size_t k = 0; k < block; ++k) s[k] += rinv[a][k];
  }
  return sums;
}

}  // namespace

SparseLower with_fixed_effects(const SparseLower& c, const FixedEffectUnknowns& fe,
                               std::span<const std::int32_t> group_of, std::span<const double* const> rinv) {
  const int nt = fe.ntrait;
  const std::int64_t na = static_cast<std::int64_t>(group_of.size());
  const std::int64_t groups = nt == 0 ? 0 : static_cast<std::int64_t>(fe.unknown.size()) / nt;
  const std::vector<double> sums = group_blocks(fe, group_of, rinv);
  SparseLower out;
  out.n = c.n + fe.count;
  out.colptr.reserve(static_cast<std::size_t>(out.n) + 1);
  out.rowind.reserve(static_cast<std::size_t>(c.nonzeros()));
  out.values.reserve(static_cast<std::size_t>(c.nonzeros()));
  out.colptr.push_back(0);
  const auto take = [&](std::int64_t row, double v) {
    out.rowind.push_back(row);
    out.values.push_back(v);
  };
  // Every fixed-effect row is at least `first`, which lies beyond every animal row, so appending
  // them after c's rows keeps each column ascending.
  for (std::int64_t b = 0; b < na; ++b)
    for (int t2 = 0; t2 < nt; ++t2) {
      const std::int64_t j = b * nt + t2;
      for (std::int64_t p = c.colptr[static_cast<std::size_t>(j)]; p < c.colptr[static_cast<std::size_t>(j) + 1]; ++p)
        take(c.rowind[static_cast<std::size_t>(p)], c.values[static_cast<std::size_t>(p)]);
      animal_fixed_rows(fe, group_of[static_cast<std::size_t>(b)], rinv[static_cast<std::size_t>(b)], t2, take);
      out.colptr.push_back(static_cast<std::int64_t>(out.rowind.size()));
    }
  const auto block = static_cast<std::size_t>(nt) * static_cast<std::size_t>(nt);
  for (std::int64_t g = 1; g <= groups; ++g)
    for (int t2 = 0; t2 < nt; ++t2) {
      // A pair without a record gets no column, which leaves exactly c.n + count columns. Starting
      // t1 at t2 keeps the lower triangle with the diagonal first.
      if (fe.of(static_cast<std::int32_t>(g), t2) < 0) continue;
      const double* s = sums.data() + static_cast<std::size_t>(g - 1) * block;
      for (int t1 = t2; t1 < nt; ++t1)
        if (const std::int64_t row = fe.of(static_cast<std::int32_t>(g), t1); row >= 0)
          take(row, s[t1 + static_cast<std::size_t>(t2) * nt]);
      out.colptr.push_back(static_cast<std::int64_t>(out.rowind.size()));
    }
  return out;
}

}  // namespace gw
