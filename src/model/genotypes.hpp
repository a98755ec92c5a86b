// The genotypes of the animals of a single-step evaluation: for every
// genotyped animal of the pedigree its code at every marker, the number of
// copies of one allele it carries (0, 1 or 2), or missing. Read by
// io/genotype_file.hpp; the sparse engine forms the genomic relationships
// from them (sparse/genomic.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gw {

struct Genotypes {
  static constexpr std::uint8_t kMissing = 255;

  std::string file;                 // the file they were read from, for messages
  int markers = 0;                  // per animal (markers that vary among the animals)
  std::vector<int> animals;         // 0-based pedigree lines, in file order, distinct
  std::vector<std::int64_t> lines;  // each one's line in `file`
  // Animal i's code at marker j at codes[i * markers + j]: 0, 1, 2 or
  // kMissing.
  std::vector<std::uint8_t> codes;
  // The share of the genotyped animals' relationships taken from the
  // pedigree: Gw = (1 - blend) G + blend A22, 0 < blend <= 1.
  double blend = 0.05;

  std::size_t count() const { return animals.size(); }
};

}  // namespace gw
