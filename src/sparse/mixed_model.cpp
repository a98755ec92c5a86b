#include "sparse/mixed_model.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/failure.hpp"
#include "base/text.hpp"
#include "pedigree/relationships.hpp"
#include "sparse/genomic.hpp"

namespace gw {

namespace {

std::string trait_list(std::span<const int> traits, std::size_t count) {
  std::string s;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) s += i + 1 == count ? " and " : ", ";
    s += std::to_string(traits[i] + 1);
  }
  return s;
}

}  // namespace

std::optional<std::size_t> invert_positive_definite(ConstMatView m, std::span<const int> traits, MatView inverse) {
  const std::size_t k = traits.size();
  // Lower Cholesky factor in `inverse`, column by column.
  for (std::size_t j = 0; j < k; ++j) {
    for (std::size_t i = j; i < k; ++i) {
      double s = m(traits[i], traits[j]);
      for (std::size_t l = 0; l < j; ++l) s -= inverse(i, l) * inverse(j, l);
      if (i == j) {
        const double diag = m(traits[j], traits[j]);
        if (!(s > 1e-12 * diag) || !std::isfinite(s)) return j;
        inverse(j, j) = std::sqrt(s);
      } else {
        inverse(i, j) = s / inverse(j, j);
      }
    }
  }
  // L^-1 in the lower triangle, then (L^-1)' L^-1 into the full matrix.
  std::vector<double> li(k * k, 0.0);
  for (std::size_t j = 0; j < k; ++j) {
    li[j + j * k] = 1.0 / inverse(j, j);
    for (std::size_t i = j + 1; i < k; ++i) {
      double s = 0.0;
      for (std::size_t l = j; l < i; ++l) s += inverse(i, l) * li[l + j * k];
      li[i + j * k] = -s / inverse(i, i);
    }
  }
  for (std::size_t j = 0; j < k; ++j)
    for (std::size_t i = j; i < k; ++i) {
      double s = 0.0;
      for (std::size_t l = i; l < k; ++l) s += li[l + i * k] * li[l + j * k];
      inverse(i, j) = s;
      inverse(j, i) = s;
    }
  return std::nullopt;
}

std::string definiteness_fault(ConstMatView m, std::span<const int> traits, std::size_t at, const std::string& kind) {
  const int t = traits[at];
  const double v = m(t, t);
  if (!(v > 0.0))
    return "the " + kind + " variance of trait " + std::to_string(t + 1) + " is " + six_digits(v) +
           ", but a variance must be positive";
  for (std::size_t i = 0; i < at; ++i) {
    const int u = traits[i];
    const double r = m(t, u) / std::sqrt(m(t, t) * m(u, u));
    if (!(std::fabs(r) < 1.0))
      return "the " + kind + " correlation of traits " + std::to_string(u + 1) + " and " + std::to_string(t + 1) +
             " is " + six_digits(r) + " (covariance " + six_digits(m(t, u)) + "), outside (-1, 1)";
  }
  return "every pair of traits looks plausible, but the " + kind + " (co)variances of traits " +
         trait_list(traits, at + 1) + " together are not positive definite: trait " + std::to_string(t + 1) +
         " is (almost) a linear combination of the others";
}

SparseLower mixed_model_lower(const SparseLower& ainv, ConstMatView g0inv, std::span<const double* const> rinv) {
  const std::int64_t nt = g0inv.rows;
  const std::int64_t na = ainv.n;
  SparseLower c;
  c.n = na * nt;
  c.colptr.assign(static_cast<std::size_t>(c.n) + 1, 0);
  // Column (b, t2): rows (b, t1) for t1 >= t2, then (a, t1) for every a > b
  // in column b of A^-1 and every t1.
  std::int64_t nnz = 0;
  for (std::int64_t b = 0; b < na; ++b) {
    const std::int64_t below = ainv.colptr[b + 1] - ainv.colptr[b] - 1;
    for (std::int64_t t2 = 0; t2 < nt; ++t2) {
      nnz += (nt - t2) + below * nt;
      c.colptr[static_cast<std::size_t>(b * nt + t2) + 1] = nnz;
    }
  }
  c.rowind.resize(static_cast<std::size_t>(nnz));
  c.values.resize(static_cast<std::size_t>(nnz));
  for (std::int64_t b = 0; b < na; ++b) {
    const std::int64_t e0 = ainv.colptr[b], e1 = ainv.colptr[b + 1];
    const double abb = ainv.values[e0];  // the diagonal comes first
    const double* r = rinv[static_cast<std::size_t>(b)];
    for (std::int64_t t2 = 0; t2 < nt; ++t2) {
      std::int64_t p = c.colptr[static_cast<std::size_t>(b * nt + t2)];
      for (std::int64_t t1 = t2; t1 < nt; ++t1, ++p) {
        c.rowind[p] = b * nt + t1;
        c.values[p] = abb * g0inv(t1, t2) + (r ? r[t1 + t2 * nt] : 0.0);
      }
      for (std::int64_t e = e0 + 1; e < e1; ++e) {
        const std::int64_t a = ainv.rowind[e];
        const double aab = ainv.values[e];
        for (std::int64_t t1 = 0; t1 < nt; ++t1, ++p) {
          c.rowind[p] = a * nt + t1;
          c.values[p] = aab * g0inv(t1, t2);
        }
      }
    }
  }
  return c;
}

namespace {

// The least Mendelian sampling variance (as a share of the genetic
// variance) of an animal that the sparse path takes: with both parents
// known it is 1/2 - (F_sire + F_dam) / 4, so the bound is a mean F of the
// parents of 1 - 4e-6.
constexpr double kLeastMendelianVariance = 1e-6;

// Z' R^-1 Z: one padded T x T block per record pattern, and for each animal
// the block of its pattern (null without records).
struct ResidualBlocks {
  std::vector<std::vector<double>> blocks;
  std::vector<const double*> of_animal;
};

ResidualBlocks residual_blocks(const SparseModel& in) {
  const int nt = static_cast<int>(in.r0.rows);
  const auto na = static_cast<std::int64_t>(in.ped.nanim);
  ResidualBlocks rb;
  rb.of_animal.assign(static_cast<std::size_t>(na), nullptr);
  std::map<std::vector<int>, std::size_t> known;
  std::vector<int> traits;
  for (std::int64_t a = 0; a < na; ++a) {
    traits.clear();
    for (int t = 0; t < nt; ++t)
      if (in.ped.recorded(static_cast<int>(a), t)) traits.push_back(t);
    if (traits.empty()) continue;
    auto [it, fresh] = known.try_emplace(traits, rb.blocks.size());
    if (fresh) {
      const auto k = static_cast<std::int64_t>(traits.size());
      Matrix<double> inv(k, k);
      if (const auto at = invert_positive_definite(in.r0, traits, inv.view()))
        throw Failure(cause::CovarianceNotPositiveDefinite{true, a + 1, definiteness_fault(in.r0, traits, *at, "residual")});
      std::vector<double> block(static_cast<std::size_t>(nt) * nt, 0.0);
      for (std::int64_t j = 0; j < k; ++j)
        for (std::int64_t i = 0; i < k; ++i) block[traits[i] + static_cast<std::size_t>(traits[j]) * nt] = inv(i, j);
      rb.blocks.push_back(std::move(block));
    }
    rb.of_animal[static_cast<std::size_t>(a)] = rb.blocks[it->second].data();
  }
  return rb;
}

}  // namespace

MixedModelEquations mixed_model_equations(const SparseModel& in, StageSequence& stages) {
  const int nt = static_cast<int>(in.g0.rows);
  const auto na = static_cast<std::int64_t>(in.ped.nanim);
  const std::span<const std::int32_t> id1 = in.ped.id1, id2 = in.ped.id2;

  stages.next("computing inbreeding and the inverse relationship matrix");
  const std::vector<double> f = inbreeding(id1, id2);
  std::vector<double> dvar = mendelian_variances(id1, id2, f);
  // An animal whose parents are completely inbred inherits no Mendelian
  // sampling variance: A0 is then singular and has no inverse. Well before
  // that, A0^-1 grows with 1 / d and the equations lose the digits the
  // path promises: on lines of full-sib mating (every animal recorded) the
  // difference from the dense path reaches 1e-9 at d = 5e-10 with
  // heritabilities of 0.2 to 0.3, and at d = 1e-7 with heritabilities of
  // 0.01; at the bound below it stays under 3e-10 for both.
  for (std::int64_t a = 0; a < na; ++a)
    if (!(dvar[static_cast<std::size_t>(a)] > kLeastMendelianVariance))
      throw Failure(cause::InbredParents{a + 1});
  SparseLower ainv = pedigree_inverse(id1, id2, dvar);
  std::vector<double> candidate_h;
  if (in.genotypes) {
    SingleStep single = single_step(ainv, id1, id2, dvar, *in.genotypes, in.ped.candidates(), nt, stages);
    ainv = std::move(single.hinv);
    candidate_h = std::move(single.candidate_h);
  }

  stages.next("building the mixed-model equations");
  std::vector<int> all(static_cast<std::size_t>(nt));
  for (int t = 0; t < nt; ++t) all[t] = t;
  Matrix<double> g0inv(nt, nt);
  if (const auto at = invert_positive_definite(in.g0, all, g0inv.view()))
    throw Failure(cause::CovarianceNotPositiveDefinite{false, 0, definiteness_fault(in.g0, all, *at, "genetic")});
  ResidualBlocks rb = residual_blocks(in);
  MixedModelEquations eq{mixed_model_lower(ainv, g0inv.cview(), rb.of_animal), f, dvar, std::move(rb.blocks),
                         std::move(rb.of_animal), std::move(candidate_h)};
  return eq;
}

std::vector<std::int64_t> genotyped_unknowns(const Genotypes* genotypes, int ntrait) {
  std::vector<std::int64_t> u;
  if (!genotypes) return u;
  std::vector<int> animals = genotypes->animals;
  std::sort(animals.begin(), animals.end());
  for (const int a : animals)
    for (int t = 0; t < ntrait; ++t) u.push_back(static_cast<std::int64_t>(a) * ntrait + t);
  return u;
}

std::vector<double> candidate_diagonal(const SparseLower& c, std::span<const int> candidates, int ntrait) {
  // The diagonal element comes first in each column.
  std::vector<double> d(candidates.size() * static_cast<std::size_t>(ntrait));
  for (std::size_t b = 0; b < candidates.size(); ++b)
    for (int t = 0; t < ntrait; ++t)
      d[b * ntrait + t] = c.values[static_cast<std::size_t>(
          c.colptr[static_cast<std::size_t>(candidates[b]) * ntrait + static_cast<std::size_t>(t)])];
  return d;
}

}  // namespace gw
