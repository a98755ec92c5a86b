// The breeding model the program reasons about, apart from any file format:
// the traits with their genetic parameters, and the animals with their
// parents, candidate and group flags and records. Readers turn files into
// it (io/inputs.hpp); the engines and the index compute from it.
//
// Names follow the arithmetic the program reproduces; the glossary in
// docs/development.md spells them out (K0, WVP, GP, NONR, GEND, CAND).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/matrix.hpp"

namespace gw {

// The traits: one per line of the parameter file.
struct Parameters {
  int ntrait = 0;
  std::vector<double> k0;   // target value of every trait: the desired genetic change
  std::vector<double> wvp;  // phenotypic variance of every trait
  Matrix<double> gp;        // row i: the covariance table row of trait i (genetic on and below
                            // the diagonal, residual above it)
  // About the text of the file: lines that hold more values than the run
  // reads (at most ten, then a count of the rest).
  std::vector<std::string> warnings;
};

// The animals: one per line of the pedigree file, identified by that line.
struct Pedigree {
  int nanim = 0;
  std::vector<std::int32_t> ident;     // field 1 of each line, as read (the animal's identifier)
  std::vector<std::int32_t> id1, id2;  // parents by 1-based line position, 0 = unknown
  std::vector<std::int32_t> cand;      // 1: candidate
  std::vector<std::int32_t> gend;      // 1: group 1, otherwise group 2
  Matrix<std::int32_t> nonr;           // nanim x ntrait, 1: record present

  // Only the value 1 means yes, for every flag.
  bool candidate(int k) const { return cand[static_cast<std::size_t>(k)] == 1; }
  int group(int k) const { return gend[static_cast<std::size_t>(k)] == 1 ? 1 : 2; }
  bool recorded(int k, int t) const { return nonr(k, t) == 1; }

  std::int64_t record_count() const;     // flags equal to 1
  std::int64_t candidate_count() const;  // candidate flags equal to 1
  // The 0-based lines of the candidates, in file order.
  std::vector<int> candidates() const;
};

// The names a breeder gives the traits and the two groups, for the files
// and the picture. Empty where none is given: the files then say "trait 1"
// and "group 1" (or their column forms), as they always have.
struct Names {
  std::vector<std::string> traits;      // empty, or one per trait in file order
  std::array<std::string, 2> groups{};  // group 1 and group 2; empty when unnamed

  bool traits_named() const { return !traits.empty(); }
  bool groups_named() const { return !groups[0].empty() && !groups[1].empty(); }
  // "trait 3" when the traits are unnamed; `t` 0-based.
  std::string trait(int t) const;
  // "group 1" or "group 2" when the groups are unnamed; `g` 1 or 2.
  std::string group(int g) const;
};

}  // namespace gw
