/*
 * Runs CHOLMOD's numeric supernodal factorisation and its forward solve, and reshapes a symbolic
 * supernodal factor so that no supernode is wider than a given width. factorise picks a thread
 * count from the pattern's estimated work, restores the previous count, and returns the first bad
 * pivot as a row of the matrix given to it instead of throwing. split_wide_supernodes must run on
 * the symbolic factor before factorise, since it rewrites the supernode arrays and the sizes
 * CHOLMOD allocates from. forward_solve keeps CHOLMOD's work space in ForwardSolve between calls.
 */
#include "cholmod/factor.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/fatal.hpp"

namespace gw {

namespace {

// CHOLMOD factorises one supernode after another with a few BLAS calls
// each. Multithreaded BLAS pays for the threads' synchronisation in every
// call only when the supernodes carry enough work on average: on this
// project's machine two threads made the factorisation of a herd with
// 2.6e6 operations a supernode 1.5 times slower than one, and that of a
// herd with 1.9e7 a supernode 1.2 times faster. The choice follows from the
// pattern and the thread count alone, so the result does not change from
// run to run.
int factorisation_threads(const SupernodalView& f) {
  double flops = 0.0;
  for (std::int64_t k = 0; k < f.nsuper; ++k) {
    // For a supernode of c columns and m rows below its diagonal block: c^3/3 for the dense
    // Cholesky, m c^2 for the triangular solve, m^2 c for the update; c=100, m=200 gives about
    // 6.3e6.
    const double c = static_cast<double>(f.ncols(k)), m = static_cast<double>(f.nrows(k)) - c;
    flops += c * c * c / 3 + m * c * c + m * m * c;
  }
  constexpr double kWorkPerSupernode = 1e7;
  // All threads only when the average per supernode reaches 1e7; max with 1 keeps an empty factor
  // (0 flops) at one thread.
  return flops >= kWorkPerSupernode * static_cast<double>(std::max<std::int64_t>(f.nsuper, 1))
             ? omp_get_max_threads()
             : 1;
}

}  // namespace

std::optional<std::int64_t> factorise(Cholmod& cm, cholmod_sparse* a, cholmod_factor* l) {
  const int threads = omp_get_max_threads();
  // The OpenMP count is process-wide, so it is put back after the call for the code that runs
  // next.
  omp_set_num_threads(factorisation_threads(supernodal_view(*l)));
  cholmod_l_factorize(a, l, cm.get());
  omp_set_num_threads(threads);
  if (cm->status == CHOLMOD_OUT_OF_MEMORY)
    throw FatalError::diagnostic("not enough memory: the factorisation of the mixed-model equations ran out of memory",
                                 ExitStatus::resource);
  // Perm maps a row of the factor to a row of `a`; callers that permuted `a` themselves map it on.
  const auto* perm = static_cast<const std::int64_t*>(l->Perm);
  // minor is the column where CHOLMOD stopped.
  if (cm->status == CHOLMOD_NOT_POSDEF) return perm[l->minor];
  if (cm->status < CHOLMOD_OK)
    throw std::runtime_error("the factorisation of the mixed-model equations failed (CHOLMOD status " +
                             std::to_string(cm->status) + ")");
  // The checks below read the supernodal LL' layout.
  if (!l->is_super || !l->is_ll) throw std::logic_error("CHOLMOD did not return a supernodal LL' factor");
  const SupernodalView f = supernodal_view(*l);
  for (std::int64_t k = 0; k < f.nsuper; ++k)
    for (std::int64_t j = 0; j < f.ncols(k); ++j) {
      // Each supernode is stored column-major with nrows(k) rows per column, so column j's
      // diagonal sits at j*(nrows+1): with 5 rows, column 2 is at offset 12.
      const double d = f.x[f.px[k] + j * (f.nrows(k) + 1)];
      // Catches a zero, negative, NaN or infinite diagonal that the status did not report.
      if (!(d > 0.0) || !std::isfinite(d)) return perm[f.super[k] + j];
    }
  return std::nullopt;
}

void forward_solve(Cholmod& cm, cholmod_factor* l, cholmod_dense* b, ForwardSolve& s) {
  const CholmodDenseDeleter del{cm.get()};
  // The handles are released into raw pointers so solve2 can reuse or reallocate them, and wrapped
  // again before any check, so nothing is lost when it throws.
  const auto step = [&](int sys, cholmod_dense* b, CholmodDense& x) {
    cholmod_dense* out = x.release();
    cholmod_dense* ws_y = s.work_y.release();
    cholmod_dense* ws_e = s.work_e.release();
    const int ok = cholmod_l_solve2(sys, l, b, nullptr, &out, nullptr, &ws_y, &ws_e, cm.get());
    x = CholmodDense(out, del);
    s.work_y = CholmodDense(ws_y, del);
    s.work_e = CholmodDense(ws_e, del);
    if (!ok || !x) {
      if (cm->status == CHOLMOD_OUT_OF_MEMORY)
        throw FatalError::diagnostic(
            "not enough memory: the solves for the candidates of low reliability ran out of memory",
            ExitStatus::resource);
      throw std::runtime_error("a solve with the factor of the mixed-model equations failed (CHOLMOD status " +
                               std::to_string(cm->status) + ")");
    }
  };
  // CHOLMOD_L solves L w = b with no permutation: b must already be in the factor's row order.
  step(CHOLMOD_L, b, s.w);
}

void split_wide_supernodes(Cholmod& cm, cholmod_factor& l, std::int64_t width) {
  if (!l.is_super || l.x) throw std::logic_error("split_wide_supernodes: not a symbolic supernodal factor");
  const SupernodalView f = supernodal_view(l);
  std::int64_t nsuper = 0, ssize = 0, xsize = 0;
  // Panel a keeps the rows from its first column down: a supernode of 2500 columns and 3000 rows
  // at width 1024 gives panels of 1024, 1024 and 452 columns over 3000, 1976 and 952 rows.
  for (std::int64_t k = 0; k < f.nsuper; ++k)
    for (std::int64_t a = 0; a < f.ncols(k); a += width) {
      ++nsuper;
      ssize += f.nrows(k) - a;
      xsize += std::min(width, f.ncols(k) - a) * (f.nrows(k) - a);
    }
  // No supernode is wider than `width`: the factor stays as it is.
  if (nsuper == f.nsuper) return;
  const auto allocate = [&](std::int64_t count) {
    auto* p = static_cast<std::int64_t*>(cholmod_l_malloc(static_cast<std::size_t>(count), sizeof(std::int64_t), cm.get()));
    if (!p)
      throw FatalError::diagnostic("not enough memory: the analysis of the mixed-model equations ran out of memory",
                                   ExitStatus::resource);
    return p;
  };
  // Owned until they replace the factor's arrays.
  struct Arrays {
    cholmod_common* cm;
    std::int64_t nsuper, ssize;
    std::int64_t *super = nullptr, *pi = nullptr, *px = nullptr, *s = nullptr;
    ~Arrays() {
      cholmod_l_free(static_cast<std::size_t>(nsuper + 1), sizeof(std::int64_t), super, cm);
      cholmod_l_free(static_cast<std::size_t>(nsuper + 1), sizeof(std::int64_t), pi, cm);
      cholmod_l_free(static_cast<std::size_t>(nsuper + 1), sizeof(std::int64_t), px, cm);
      cholmod_l_free(static_cast<std::size_t>(ssize), sizeof(std::int64_t), s, cm);
    }
  } next{cm.get(), nsuper, ssize};
  next.super = allocate(nsuper + 1);
  next.pi = allocate(nsuper + 1);
  next.px = allocate(nsuper + 1);
  next.s = allocate(ssize);
  std::int64_t q = 0;
  next.pi[0] = next.px[0] = 0;
  for (std::int64_t k = 0; k < f.nsuper; ++k)
    for (std::int64_t a = 0; a < f.ncols(k); a += width, ++q) {
      const std::int64_t rows = f.nrows(k) - a;
      next.super[q] = f.super[k] + a;
      // A supernode's row list starts with its own columns, so skipping a entries drops the
      // columns before the panel.
      std::copy_n(f.s + f.pi[k] + a, rows, next.s + next.pi[q]);
      next.pi[q + 1] = next.pi[q] + rows;
      next.px[q + 1] = next.px[q] + std::min(width, f.ncols(k) - a) * rows;
    }
  // Sentinel: the end of the last supernode.
  next.super[nsuper] = f.n;
  // The factorisation's work space: the most rows below a supernode's
  // diagonal block, and its largest update block, a descendant's rows from
  // an ancestor's first column down times its rows within that ancestor's
  // columns.
  std::vector<std::int64_t> owner(static_cast<std::size_t>(f.n));
  for (std::int64_t k = 0; k < nsuper; ++k)
    std::fill(owner.begin() + next.super[k], owner.begin() + next.super[k + 1], k);
  std::int64_t maxcsize = 1, maxesize = 1;
  for (std::int64_t d = 0; d < nsuper; ++d) {
    // first: the rows below the diagonal block.
    const std::int64_t first = next.pi[d] + next.super[d + 1] - next.super[d], end = next.pi[d + 1];
    maxesize = std::max(maxesize, end - first);
    for (std::int64_t p = first; p < end;) {
      const std::int64_t s = owner[static_cast<std::size_t>(next.s[p])];
      std::int64_t p1 = p;
      while (p1 < end && owner[static_cast<std::size_t>(next.s[p1])] == s) ++p1;
      // A run of rows owned by one ancestor makes an update block of its rows times the rows from
      // it down: 3 of 10 rows gives 30.
      maxcsize = std::max(maxcsize, (p1 - p) * (end - p));
      p = p1;
    }
  }
  // Swaps, so the factor gets the new arrays and `next` the old ones.
  const auto take = [](void*& field, std::int64_t*& mine) {
    void* old = field;
    field = mine;
    mine = static_cast<std::int64_t*>(old);
  };
  take(l.super, next.super);
  take(l.pi, next.pi);
  take(l.px, next.px);
  take(l.s, next.s);
  // The old sizes, so the destructor frees the old arrays with their own counts.
  next.nsuper = static_cast<std::int64_t>(l.nsuper);
  next.ssize = static_cast<std::int64_t>(l.ssize);
  l.nsuper = static_cast<std::size_t>(nsuper);
  l.ssize = static_cast<std::size_t>(ssize);
  // CHOLMOD sizes the values and work space from these.
  l.xsize = static_cast<std::size_t>(xsize);
  l.maxcsize = static_cast<std::size_t>(maxcsize);
  l.maxesize = static_cast<std::size_t>(maxesize);
}

SupernodalView supernodal_view(const cholmod_factor& l) {
  SupernodalView v;
  v.n = static_cast<std::int64_t>(l.n);
  v.nsuper = static_cast<std::int64_t>(l.nsuper);
  v.super = static_cast<const std::int64_t*>(l.super);
  v.pi = static_cast<const std::int64_t*>(l.pi);
  v.px = static_cast<const std::int64_t*>(l.px);
  v.s = static_cast<const std::int64_t*>(l.s);
  v.x = static_cast<double*>(l.x);
  return v;
}

}  // namespace gw
