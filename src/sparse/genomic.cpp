#include "sparse/genomic.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <string>

#include "base/fatal.hpp"
#include "base/memory.hpp"
#include "base/text.hpp"
#include "kernels/blas.hpp"
#include "pedigree/relationships.hpp"

namespace gw {

namespace {

// A pivot of a Cholesky factor not above this share of its diagonal element
// counts as a failure: the matrix is singular but for rounding, and its
// inverse would carry no digit.
constexpr double kLeastPivot = 1e-10;

// Candidates whose relationships with the genotyped animals are formed together.
constexpr int kCandidateBatch = 64;

// The lower Cholesky factor of the n x n matrix `a` in place; the 0-based
// column at which `a` is not positive definite, nothing when it is. On a
// failure the diagonal is put back, so that the upper triangle and the
// diagonal hold `a` again.
std::optional<std::size_t> cholesky(std::vector<double>& a, int n) {
  std::vector<double> diag(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) diag[i] = a[i + static_cast<std::size_t>(i) * n];
  int info = 0;
  dpotrf_("L", &n, a.data(), &n, &info, 1);
  std::optional<std::size_t> failed;
  if (info > 0) failed = static_cast<std::size_t>(info - 1);
  for (int i = 0; i < (info > 0 ? info - 1 : n) && !failed; ++i) {
    const double l = a[i + static_cast<std::size_t>(i) * n];
    if (!(l * l > kLeastPivot * diag[i])) failed = static_cast<std::size_t>(i);
  }
  if (failed)
    for (int i = 0; i < n; ++i) a[i + static_cast<std::size_t>(i) * n] = diag[i];
  return failed;
}

// The inverse of the matrix whose lower Cholesky factor `l` holds, in its
// lower triangle.
void inverse_from_factor(std::vector<double>& l, int n) {
  int info = 0;
  dpotri_("L", &n, l.data(), &n, &info, 1);
}

// A (0-based pedigree columns `animals`) restricted to the rows `animals`:
// columns of A from A^-1's factor, in parallel.
std::vector<double> pedigree_block(std::span<const std::int32_t> id1, std::span<const std::int32_t> id2,
                                   std::span<const double> dvar, std::span<const int> animals) {
  const auto n = static_cast<std::int64_t>(animals.size());
  std::vector<double> a22(static_cast<std::size_t>(n * n));
#pragma omp parallel
  {
    std::vector<double> work(id1.size()), column(id1.size());
#pragma omp for schedule(dynamic, 8)
    for (std::int64_t j = 0; j < n; ++j) {
      relationship_column(id1, id2, dvar, animals[static_cast<std::size_t>(j)], work, column);
      for (std::int64_t i = 0; i < n; ++i)
        a22[static_cast<std::size_t>(i + j * n)] = column[static_cast<std::size_t>(animals[static_cast<std::size_t>(i)])];
    }
  }
  return a22;
}

// The genotyped animals in pedigree order: their indices into
// genotypes.animals.
std::vector<std::size_t> pedigree_order(const Genotypes& g) {
  std::vector<std::size_t> order(g.count());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return g.animals[a] < g.animals[b]; });
  return order;
}

// Refuses a Gw that is not positive definite at column `k` (pedigree
// order), naming the animal and the one before it most like it; `gw`'s
// upper triangle still holds Gw.
[[noreturn]] void refuse_blend(const Genotypes& g, std::span<const std::size_t> order, const std::vector<double>& gw,
                               std::size_t k) {
  const std::size_t n = order.size();
  std::size_t like = k;
  double best = -1.0;
  for (std::size_t j = 0; j < k; ++j) {
    const double r = gw[j + k * n] / std::sqrt(gw[j + j * n] * gw[k + k * n]);
    if (r > best) best = r, like = j;
  }
  const auto name = [&](std::size_t i) {
    return "line " + std::to_string(g.lines[order[i]]) + " (pedigree line " + std::to_string(g.animals[order[i]] + 1) +
           ")";
  };
  std::string which = "the animal on " + name(k);
  if (like != k && best > 0.99)
    which += ", whose genomic relationships agree with those of the animal on " + name(like) +
             " to a correlation of " + six_digits(best) + " (identical or nearly identical genotypes)";
  else
    which += ", whose genomic relationships the earlier animals' add up to (the genotypes of the animals outnumber "
             "what their markers tell apart)";
  throw FatalError::diagnostic(g.file + ": the blended genomic relationship matrix is not positive definite to "
                                        "working precision at " + which + "; remove one of the animals from " +
                                   g.file + ", or give --blend a larger share of pedigree relationships than " +
                                   six_digits(g.blend),
                               ExitStatus::bad_input);
}

// Candidate c's relationship with itself for every candidate that is not
// genotyped: A(c, c) + v' (Gw - A22) v = A(c, c) + v' Gw v - v' x with
// x = A2c and v = A22^-1 x, a batch of candidates at a time; `l` holds A22's
// factor, `gw` the whole of Gw.
void ungenotyped_diagonal(std::span<const std::int32_t> id1, std::span<const std::int32_t> id2,
                          std::span<const double> dvar, std::span<const int> animals, const std::vector<double>& l,
                          const std::vector<double>& gw, std::span<const int> todo, std::vector<double>& h) {
  int n = static_cast<int>(animals.size());
  const auto nn = static_cast<std::size_t>(n);
  for (std::size_t from = 0; from < todo.size(); from += kCandidateBatch) {
    int nb = static_cast<int>(std::min<std::size_t>(kCandidateBatch, todo.size() - from));
    std::vector<double> x(nn * nb), v, w(nn * nb);
#pragma omp parallel
    {
      std::vector<double> work(id1.size()), column(id1.size());
#pragma omp for schedule(dynamic, 1)
      for (int k = 0; k < nb; ++k) {
        const int c = todo[from + k];
        relationship_column(id1, id2, dvar, c, work, column);
        for (std::size_t i = 0; i < nn; ++i) x[i + k * nn] = column[static_cast<std::size_t>(animals[i])];
        h[from + k] = column[static_cast<std::size_t>(c)];
      }
    }
    v = x;
    int info = 0;
    const double one = 1.0, zero = 0.0;
    dpotrs_("L", &n, &nb, l.data(), &n, v.data(), &n, &info, 1);
    dsymm_("L", "U", &n, &nb, &one, gw.data(), &n, v.data(), &n, &zero, w.data(), &n, 1, 1);
    for (int k = 0; k < nb; ++k) {
      double s = 0.0;
      for (std::size_t i = 0; i < nn; ++i) s += v[i + k * nn] * (w[i + k * nn] - x[i + k * nn]);
      h[from + k] += s;
    }
  }
}

// Every candidate's H(c, c): Gw(c, c) for the genotyped ones.
std::vector<double> candidate_relationships(std::span<const std::int32_t> id1, std::span<const std::int32_t> id2,
                                            std::span<const double> dvar, std::span<const int> animals,
                                            const std::vector<double>& l, const std::vector<double>& gw,
                                            std::span<const int> candidates) {
  std::vector<double> h(candidates.size());
  std::vector<int> todo;
  std::vector<std::size_t> at;
  const std::size_t n = animals.size();
  for (std::size_t b = 0; b < candidates.size(); ++b) {
    const auto it = std::lower_bound(animals.begin(), animals.end(), candidates[b]);
    if (it != animals.end() && *it == candidates[b]) {
      const auto i = static_cast<std::size_t>(it - animals.begin());
      h[b] = gw[i + i * n];
    } else {
      todo.push_back(candidates[b]);
      at.push_back(b);
    }
  }
  std::vector<double> ht(todo.size());
  ungenotyped_diagonal(id1, id2, dvar, animals, l, gw, todo, ht);
  for (std::size_t k = 0; k < todo.size(); ++k) h[at[k]] = ht[k];
  return h;
}

}  // namespace

std::vector<double> genomic_relationships(const Genotypes& g, std::span<const std::size_t> order) {
  const auto n = static_cast<int>(order.size());
  const auto m = static_cast<std::size_t>(g.markers);
  const auto nn = static_cast<std::size_t>(n);
  std::vector<double> z(nn * m);
  double scale = 0.0;
  for (std::size_t j = 0; j < m; ++j) {
    double sum = 0.0, count = 0.0;
    for (std::size_t i = 0; i < nn; ++i)
      if (const std::uint8_t c = g.codes[order[i] * m + j]; c != Genotypes::kMissing) sum += c, count += 1.0;
    const double p = count > 0.0 ? sum / (2.0 * count) : 0.0;
    scale += 2.0 * p * (1.0 - p);
    for (std::size_t i = 0; i < nn; ++i) {
      const std::uint8_t c = g.codes[order[i] * m + j];
      z[i + j * nn] = c == Genotypes::kMissing ? 0.0 : c - 2.0 * p;
    }
  }
  std::vector<double> gm(nn * nn, 0.0);
  const int k = g.markers;
  const double alpha = 1.0 / scale, beta = 0.0;
  dsyrk_("L", "N", &n, &k, &alpha, z.data(), &n, &beta, gm.data(), &n, 1, 1);
  for (std::size_t j = 0; j < nn; ++j)
    for (std::size_t i = j + 1; i < nn; ++i) gm[j + i * nn] = gm[i + j * nn];
  return gm;
}

SparseLower with_dense_block(const SparseLower& ainv, std::span<const int> animals, const double* d) {
  const std::int64_t na = ainv.n;
  const auto n = static_cast<std::int64_t>(animals.size());
  std::vector<std::int64_t> pos(static_cast<std::size_t>(na), -1);
  for (std::int64_t i = 0; i < n; ++i) pos[static_cast<std::size_t>(animals[static_cast<std::size_t>(i)])] = i;
  SparseLower h;
  h.n = na;
  h.colptr.assign(static_cast<std::size_t>(na) + 1, 0);
  // Each column: A^-1's rows merged with the genotyped rows at or below the
  // diagonal, which come in the same (ascending) order.
  const auto merge = [&](std::int64_t b, auto&& emit) {
    std::int64_t e = ainv.colptr[b];
    const std::int64_t e1 = ainv.colptr[b + 1];
    const std::int64_t jb = pos[static_cast<std::size_t>(b)];
    std::int64_t k = jb < 0 ? n : jb;
    while (e < e1 || k < n) {
      const std::int64_t r = e < e1 ? ainv.rowind[e] : na;
      const std::int64_t rk = k < n ? animals[static_cast<std::size_t>(k)] : na;
      if (r < rk) emit(r, ainv.values[e++]);
      else if (rk < r) emit(rk, d[k + jb * n]), ++k;
      else emit(r, ainv.values[e++] + d[k + jb * n]), ++k;
    }
  };
  for (std::int64_t b = 0; b < na; ++b) {
    std::int64_t count = 0;
    merge(b, [&](std::int64_t, double) { ++count; });
    h.colptr[static_cast<std::size_t>(b) + 1] = h.colptr[static_cast<std::size_t>(b)] + count;
  }
  h.rowind.reserve(static_cast<std::size_t>(h.colptr.back()));
  h.values.reserve(static_cast<std::size_t>(h.colptr.back()));
  for (std::int64_t b = 0; b < na; ++b)
    merge(b, [&](std::int64_t r, double v) {
      h.rowind.push_back(r);
      h.values.push_back(v);
    });
  return h;
}

SingleStep single_step(const SparseLower& ainv, std::span<const std::int32_t> id1, std::span<const std::int32_t> id2,
                       std::span<const double> dvar, const Genotypes& genotypes, std::span<const int> candidates,
                       int ntrait, StageSequence& stages) {
  const std::vector<std::size_t> order = pedigree_order(genotypes);
  const int n = static_cast<int>(order.size());
  check_fits("the genomic relationships of " + plural(n, "genotyped animal") + " (" +
                 plural(genotypes.markers, "marker") + ")",
             genomic_bytes(order.size(), static_cast<std::uint64_t>(genotypes.markers),
                           static_cast<std::uint64_t>(ntrait)),
             available_memory(), "Genotype fewer animals, or run on a machine with more memory");
  std::vector<int> animals(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) animals[i] = genotypes.animals[order[i]];

  stages.next("forming the genomic relationships (" + plural(n, "genotyped animal") + ")");
  std::vector<double> gw = genomic_relationships(genotypes, order);
  std::vector<double> a22 = pedigree_block(id1, id2, dvar, animals);
  const double blend = genotypes.blend;
  for (std::size_t e = 0; e < gw.size(); ++e) gw[e] = (1.0 - blend) * gw[e] + blend * a22[e];
  if (const auto k = cholesky(a22, n))
    throw FatalError::diagnostic(genotypes.file + ": the pedigree relationships of the genotyped animals are "
                                     "singular at pedigree line " + std::to_string(animals[*k] + 1) +
                                     "; check the pedigree for an animal entered twice under two identifiers",
                                 ExitStatus::bad_input);
  SingleStep s;
  s.candidate_h = candidate_relationships(id1, id2, dvar, animals, a22, gw, candidates);

  stages.next("inverting the genomic relationships");
  if (const auto k = cholesky(gw, n)) refuse_blend(genotypes, order, gw, *k);
  inverse_from_factor(gw, n);
  inverse_from_factor(a22, n);
  for (std::size_t j = 0; j < order.size(); ++j)
    for (std::size_t i = j; i < order.size(); ++i) gw[i + j * order.size()] -= a22[i + j * order.size()];
  a22 = {};
  s.hinv = with_dense_block(ainv, animals, gw.data());
  return s;
}

}  // namespace gw
