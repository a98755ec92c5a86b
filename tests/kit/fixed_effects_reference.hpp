// An independent dense computation of the animal model with contemporary
// groups as fixed effects, for the tests of the sparse path: the whole
// coefficient matrix of Henderson's mixed-model equations built from its
// definition,
//
//   C = W' R^-1 W + diag(0, G0^-1 (x) A^-1),   W = [X Z],
//
// with A by the tabular method and inverted whole, R the block-diagonal
// residual covariance of the records, X the records' incidence on the
// fixed effects (group, trait) that have a record and Z on the breeding
// values; C inverted whole. Each candidate's Var(û) = G0 A(c, c) - PEV_c
// (PEV_c its block of C^-1), its weights from Var(û) w = K0 and its
// reliabilities Var(û)(t, t) / (G0(t, t) A(c, c)). With other
// relationships given (the single step's H, single_step_reference.hpp),
// the same with them in place of A. Shares no code with the program; uses
// the inversion and the solve of reference_model.hpp.
#pragma once

#include <algorithm>
#include <utility>
#include <vector>

#include "kit/reference_model.hpp"

namespace gw::reference {

struct FixedCandidate {
  int line = 0;  // 1-based
  Mat var;
  std::vector<double> w, rel;
};

// `in` as for compute (id, sire, dam, cand, group, flags...), `group_of`
// each animal's contemporary group (1-based, 0 none); `relationships`, when
// given, the animals' relationship matrix in place of the pedigree's.
inline std::vector<FixedCandidate> compute_with_groups(const Input& in, const std::vector<int>& group_of,
                                                       const Mat* relationships = nullptr) {
  const int nt = static_cast<int>(in.parameter_lines.size());
  const int na = static_cast<int>(in.pedigree_lines.size());
  const auto [g0, r0, k0] = trait_parameters(in);
  const Mat a = relationships ? *relationships : tabular_relationships(in.pedigree_lines);
  const Mat ainv = invert(a), g0inv = invert(g0);

  // The records (animal, trait), and the fixed effects with a record.
  std::vector<std::pair<int, int>> records;
  int groups = 0;
  for (int k = 0; k < na; ++k) groups = std::max(groups, group_of[k]);
  std::vector<int> effect(static_cast<std::size_t>(groups) * nt, -1);
  for (int k = 0; k < na; ++k)
    for (int t = 0; t < nt; ++t)
      if (in.pedigree_lines[k][5 + t] == 1) {
        records.emplace_back(k, t);
        if (group_of[k] > 0) effect[(group_of[k] - 1) * nt + t] = 0;
      }
  const int nf0 = na * nt;
  int n = nf0;
  for (int& e : effect)
    if (e == 0) e = n++;
  const int nrec = static_cast<int>(records.size());
  Mat w(nrec, n), r(nrec, nrec);
  for (int x = 0; x < nrec; ++x) {
    const auto [k, t] = records[x];
    w(x, k * nt + t) = 1.0;
    if (group_of[k] > 0) w(x, effect[(group_of[k] - 1) * nt + t]) = 1.0;
    for (int y = 0; y < nrec; ++y)
      if (records[y].first == k) r(x, y) = r0(t, records[y].second);
  }
  const Mat rinv = invert(r);
  Mat rw(nrec, n), c(n, n);
  for (int j = 0; j < n; ++j)
    for (int x = 0; x < nrec; ++x) {
      double s = 0.0;
      for (int y = 0; y < nrec; ++y) s += rinv(x, y) * w(y, j);
      rw(x, j) = s;
    }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int x = 0; x < nrec; ++x) s += w(x, i) * rw(x, j);
      c(i, j) = s;
    }
  for (int k = 0; k < na; ++k)
    for (int l = 0; l < na; ++l)
      for (int t = 0; t < nt; ++t)
        for (int u = 0; u < nt; ++u) c(k * nt + t, l * nt + u) += g0inv(t, u) * ainv(k, l);
  const Mat cinv = invert(c);

  std::vector<FixedCandidate> out;
  for (int k = 0; k < na; ++k) {
    if (in.pedigree_lines[k][3] != 1) continue;
    FixedCandidate cand{k + 1, Mat(nt, nt), {}, std::vector<double>(nt)};
    for (int t = 0; t < nt; ++t)
      for (int u = 0; u < nt; ++u) cand.var(t, u) = g0(t, u) * a(k, k) - cinv(k * nt + t, k * nt + u);
    for (int t = 0; t < nt; ++t) cand.rel[t] = cand.var(t, t) / (g0(t, t) * a(k, k));
    cand.w = solve(cand.var, k0);
    out.push_back(std::move(cand));
  }
  return out;
}

}  // namespace gw::reference
