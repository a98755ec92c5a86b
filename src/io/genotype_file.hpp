// The genotype file of --genotypes: one line per genotyped animal, its
// identifier, blanks or a tab, then its code at every marker: 0, 1 or 2
// copies of the counted allele, 5 or 9 for a missing code, written as one
// string (0120...) or separated by blanks (0 1 2 0 ...). Blank lines and
// lines that start with # are skipped. An identifier that holds blanks, or
// starts with # or a double quote, is written in double quotes, with a
// quote within it doubled ("DE 0512 001", "#7").
//
// The identifier is as Pedigree_ids.csv names the animal when that file
// belongs to the pedigree file, else the animal's line number in
// Pedigree&Record.csv. Every line has the same number of markers. An
// identifier that is no animal of the pedigree is a fault, not a warning:
// a single-step evaluation relates the genotyped animals through the
// pedigree, and a name that does not match is far more often a mistake
// (another naming scheme, another herd) than an animal to leave out, which
// would quietly turn its evaluation into a pedigree-only one. An animal
// given twice, a code that is none of the above and a line of another
// length are faults too; all end the run with exit status 2, listed
// together.
//
// Monomorphic markers, at which every genotyped animal carries the same
// allele twice (all codes 0 or all 2, missing codes aside), are dropped, since they add nothing to the genomic
// relationships; a note says how many. A note also counts the missing
// codes, which the genomic relationships take at their marker's mean.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/genotypes.hpp"

namespace gw {

// How the file finds the animals.
struct GenotypeLayout {
  int nanim = 0;
  std::span<const std::string> ids;  // one per animal; empty: animals by line number
};

struct GenotypeReading {
  Genotypes genotypes;             // `blend` left at its default
  std::vector<std::string> notes;  // what the run should tell (missing codes, markers dropped)
};

// Reads the text of the genotype file `name`. Throws FatalError (exit
// status 2) listing the faults (the first ten, then their number), each with
// the file, the line and what to write.
GenotypeReading read_genotype_file(const std::string& name, std::string_view text, const GenotypeLayout& layout);

}  // namespace gw
