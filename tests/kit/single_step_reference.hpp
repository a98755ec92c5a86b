// A dense computation of a single-step run, written from the model's
// definitions for the tests: A by the tabular method, G by VanRaden's first
// method, Gw = (1 - blend) G + blend A22, and H as the definition gives it
// with the genotyped animals second,
//
//   H11 = A11 + A12 A22^-1 (Gw - A22) A22^-1 A21,  H12 = A12 A22^-1 Gw,
//   H22 = Gw,
//
// then the whole coefficient matrix C = Z'R^-1 Z + G0^-1 (x) H^-1 with H
// inverted densely, C^-1 densely, and per candidate
// Var(û_c) = G0 H(c, c) - PEV_c, its weights (Var(û_c) w = K0) and its
// reliabilities Var(û_c)(t, t) / (G0(t, t) H(c, c)). It shares nothing with
// the program but the Gauss-Jordan inversion and the conjugate gradients of
// the literal reference (reference_model.hpp).
#pragma once

#include <cstdint>
#include <vector>

#include "kit/reference_model.hpp"

namespace gw::reference {

struct GenotypedAnimal {
  int animal = 0;                  // 0-based pedigree line
  std::vector<int> codes;          // 0, 1, 2, or -1 missing
};

struct SingleStepCandidate {
  int line = 0;  // 1-based
  std::vector<double> w, rel;
  double h_cc = 0;
};

// The dense H of the pedigree (`pedigree_lines` as Input has them) and the
// genotypes.
inline Mat single_step_h(const std::vector<std::vector<int>>& pedigree_lines,
                         const std::vector<GenotypedAnimal>& genotyped, double blend) {
  const int na = static_cast<int>(pedigree_lines.size());
  const Mat a = tabular_relationships(pedigree_lines);
  // G from the codes centred by 2p, missing codes at 0.
  const int ng = static_cast<int>(genotyped.size());
  const int nm = static_cast<int>(genotyped[0].codes.size());
  Mat z(ng, nm);
  double scale = 0.0;
  for (int j = 0; j < nm; ++j) {
    double sum = 0.0, count = 0.0;
    for (const GenotypedAnimal& g : genotyped)
      if (g.codes[j] >= 0) sum += g.codes[j], count += 1.0;
    const double p = sum / (2.0 * count);
    if (p == 0.0 || p == 1.0) continue;  // a marker that does not vary adds nothing
    scale += 2.0 * p * (1.0 - p);
    for (int i = 0; i < ng; ++i) z(i, j) = genotyped[i].codes[j] >= 0 ? genotyped[i].codes[j] - 2.0 * p : 0.0;
  }
  std::vector<int> second(ng), first;
  std::vector<bool> is_genotyped(na, false);
  for (int i = 0; i < ng; ++i) second[i] = genotyped[i].animal, is_genotyped[genotyped[i].animal] = true;
  for (int k = 0; k < na; ++k)
    if (!is_genotyped[k]) first.push_back(k);
  Mat gw(ng, ng), a22(ng, ng);
  for (int i = 0; i < ng; ++i)
    for (int j = 0; j < ng; ++j) {
      double s = 0.0;
      for (int m = 0; m < nm; ++m) s += z(i, m) * z(j, m);
      a22(i, j) = a(second[i], second[j]);
      gw(i, j) = (1.0 - blend) * (s / scale) + blend * a22(i, j);
    }
  const Mat a22i = invert(a22);
  const int n1 = static_cast<int>(first.size());
  // R = A12 A22^-1 (n1 x ng), then the blocks of H.
  Mat r(n1, ng);
  for (int i = 0; i < n1; ++i)
    for (int j = 0; j < ng; ++j) {
      double s = 0.0;
      for (int k = 0; k < ng; ++k) s += a(first[i], second[k]) * a22i(k, j);
      r(i, j) = s;
    }
  Mat diff(ng, ng);
  for (int i = 0; i < ng; ++i)
    for (int j = 0; j < ng; ++j) diff(i, j) = gw(i, j) - a22(i, j);
  Mat h(na, na);
  for (int i = 0; i < ng; ++i)
    for (int j = 0; j < ng; ++j) h(second[i], second[j]) = gw(i, j);
  for (int i = 0; i < n1; ++i) {
    for (int j = 0; j < ng; ++j) {
      double s = 0.0;
      for (int k = 0; k < ng; ++k) s += r(i, k) * gw(k, j);
      h(first[i], second[j]) = h(second[j], first[i]) = s;
    }
    std::vector<double> rd(ng, 0.0);
    for (int k = 0; k < ng; ++k)
      for (int l = 0; l < ng; ++l) rd[l] += r(i, k) * diff(k, l);
    for (int j = 0; j < n1; ++j) {
      double s = 0.0;
      for (int l = 0; l < ng; ++l) s += rd[l] * r(j, l);
      h(first[i], first[j]) = a(first[i], first[j]) + s;
    }
  }
  return h;
}

// Every candidate's weights and reliabilities under H.
inline std::vector<SingleStepCandidate> single_step(const Input& in, const std::vector<GenotypedAnimal>& genotyped,
                                                    double blend) {
  const int nt = static_cast<int>(in.parameter_lines.size());
  const int na = static_cast<int>(in.pedigree_lines.size());
  const auto [g0, r0, k0] = trait_parameters(in);
  const Mat h = single_step_h(in.pedigree_lines, genotyped, blend);
  const Mat hi = invert(h), g0i = invert(g0);
  const int n = na * nt;
  Mat c(n, n);
  for (int a = 0; a < na; ++a)
    for (int b = 0; b < na; ++b)
      for (int t = 0; t < nt; ++t)
        for (int u = 0; u < nt; ++u) c(a * nt + t, b * nt + u) = g0i(t, u) * hi(a, b);
  for (int a = 0; a < na; ++a) {
    std::vector<int> rec;
    for (int t = 0; t < nt; ++t)
      if (in.pedigree_lines[a][5 + t] == 1) rec.push_back(t);
    if (rec.empty()) continue;
    const int k = static_cast<int>(rec.size());
    Mat rr(k, k);
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < k; ++j) rr(i, j) = r0(rec[i], rec[j]);
    const Mat ri = invert(rr);
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < k; ++j) c(a * nt + rec[i], a * nt + rec[j]) += ri(i, j);
  }
  const Mat ci = invert(c);
  std::vector<SingleStepCandidate> out;
  for (int a = 0; a < na; ++a) {
    if (in.pedigree_lines[a][3] != 1) continue;
    Mat v(nt, nt);
    for (int t = 0; t < nt; ++t)
      for (int u = 0; u < nt; ++u) v(t, u) = g0(t, u) * h(a, a) - ci(a * nt + t, a * nt + u);
    SingleStepCandidate sc{a + 1, solve(v, k0), std::vector<double>(nt), h(a, a)};
    for (int t = 0; t < nt; ++t) sc.rel[t] = v(t, t) / (g0(t, t) * h(a, a));
    out.push_back(sc);
  }
  return out;
}

}  // namespace gw::reference
