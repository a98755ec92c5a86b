#include "sparse/ordering.hpp"

#include "sparse/cholmod_handles.hpp"

namespace gw {

std::vector<std::int64_t> fill_reducing_positions(const SparseLower& c, Ordering ordering) {
  Cholmod cm;
  CholmodFactor factor;
  {
    CholmodSparse a = to_cholmod(cm, c);
    if (ordering == Ordering::least_memory) {
      factor = std::move(analyse(cm, a.get()).factor);
    } else {
      cm->nmethods = 1;
      cm->method[0].ordering = ordering == Ordering::metis ? CHOLMOD_METIS : CHOLMOD_AMD;
      factor = CholmodFactor(cholmod_l_analyze(a.get(), cm.get()), CholmodFactorDeleter{cm.get()});
    }
  }
  const auto* perm = static_cast<const std::int64_t*>(factor->Perm);
  std::vector<std::int64_t> position(static_cast<std::size_t>(c.n));
  for (std::int64_t k = 0; k < c.n; ++k) position[static_cast<std::size_t>(perm[k])] = k;
  return position;
}

}  // namespace gw
