/*
 * Flag counts and candidate lists over the pedigree, and the fallback names of unnamed traits and
 * groups.
 */
#include "model/model.hpp"

#include <algorithm>

namespace gw {

std::int64_t Pedigree::record_count() const {
  // Counts over the whole storage of `nonr`, nanim x ntrait entries.
  return std::count(nonr.data(), nonr.data() + nonr.rows() * nonr.cols(), 1);
}

std::int64_t Pedigree::candidate_count() const { return std::count(cand.begin(), cand.end(), 1); }

std::vector<int> Pedigree::candidates() const {
  std::vector<int> out;
  for (int k = 0; k < nanim; ++k)
    if (candidate(k)) out.push_back(k);
  return out;
}

std::string Names::trait(int t) const {
  return traits_named() ? traits[static_cast<std::size_t>(t)] : "trait " + std::to_string(t + 1);
}

std::string Names::group(int g) const {
  // Group numbers are 1-based, the stored names 0-based.
  return groups_named() ? groups[static_cast<std::size_t>(g - 1)] : "group " + std::to_string(g);
}

}  // namespace gw
