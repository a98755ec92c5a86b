#include "model/model.hpp"

#include <algorithm>

namespace gw {

std::int64_t Pedigree::record_count() const {
  return std::count(nonr.data(), nonr.data() + nonr.rows() * nonr.cols(), 1);
}

std::int64_t Pedigree::candidate_count() const { return std::count(cand.begin(), cand.end(), 1); }

std::vector<int> Pedigree::candidates() const {
  std::vector<int> out;
  for (int k = 0; k < nanim; ++k)
    if (candidate(k)) out.push_back(k);
  return out;
}

}  // namespace gw
