// The EBV file of --ebv: the predicted breeding values of the animals, from
// which the candidates' indexes and ranks come.
//
// A delimited file with a header line (syntax/delimited.hpp: the separator
// taken from the header, quoted fields). The first column holds the
// animal's identifier: as Pedigree_ids.csv names it when that file belongs
// to the pedigree file, else the animal's line number in
// Pedigree&Record.csv. Where the traits are named, each trait's EBVs are in
// the column whose header cell is the trait's name (other columns are
// ignored); else the T columns after the first hold them in the order of
// GParameter.csv. A cell is a number (a point as the decimal mark, or a
// decimal comma when the separator is a semicolon); an empty cell, NA or .
// is no EBV. Identifiers that are no animal of the pedigree are a warning
// (an EBV file often holds more animals than the herd); every other fault
// (a missing trait column, a cell that is not a number, an animal given
// twice, a broken quote) ends the run with exit status 2, listed together.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// The EBVs of every animal of the pedigree.
struct EbvTable {
  int ntrait = 0;
  // Animal k's (0-based line) EBV of trait t at values[k * ntrait + t];
  // NaN where the file gives none.
  std::vector<double> values;
  // The warning about identifiers that are no animal (empty when every one
  // is one).
  std::string warning;

  // Animal k's EBVs when the file gives every trait's, else an empty span.
  std::span<const double> of(int k) const;
};

// How the file names the traits and finds the animals.
struct EbvLayout {
  int ntrait = 0;
  int nanim = 0;
  std::span<const std::string> trait_names;  // empty: the traits by position
  std::span<const std::string> ids;          // one per animal; empty: animals by line number
};

// Reads the text of the EBV file `name`. Throws FatalError (exit status 2)
// listing the faults (the first ten, then their number), each with the file,
// the line and what to write.
EbvTable read_ebv_file(const std::string& name, std::string_view text, const EbvLayout& layout);

}  // namespace gw
