// The genetic parameters as breeders write them, a table of named traits and
// named matrices, turned into the text of GParameter.csv.
//
// The table is a delimited file (rows of syntax/delimited.hpp, read without a
// header line) made of blocks. A block starts with a row whose first cell is
// its keyword (letter case, blanks, underscores and a plural s do not
// matter); the rows up to the next keyword are its rows. Rows whose cells
// are all empty are skipped.
//
//   trait                 target, phenotypic variance and, optionally,
//                         heritability: one column each, named in the
//                         keyword row in any order; then a row per trait,
//                         its name in the first cell.
//   genetic covariance    a matrix: the keyword row names the columns (trait
//   residual covariance   names), every further row starts with the name of
//   genetic correlation   its trait; rows and columns come in any order and
//   residual correlation  are matched by name to the trait block.
//
// The genetic part is a genetic covariance block (the genetic variances on
// its diagonal), or a heritability column with a genetic correlation block;
// the residual part a residual covariance block or a residual correlation
// block. With a single trait the correlation blocks and the residual block
// may be left out.
//
// In a matrix, the two cells of a pair of traits must hold the same number,
// or one of them may be empty (one triangle). On a correlation diagonal an
// empty cell or 1; on a residual covariance diagonal an empty cell or the
// phenotypic variance less the genetic variance, within 1e-9 times the
// phenotypic variance. Numbers take a point as the decimal mark, or a
// decimal comma when the table's separator is a semicolon.
//
// Derived values, each rounded once in this order: the genetic variance is
// the heritability times the phenotypic variance; the residual variance the
// phenotypic variance less the genetic variance; a covariance from a
// correlation r of traits i and j with variances vi and vj is
// r * sqrt(vi * vj).
//
// Every fault is collected, each naming the file, the line and the cell and
// saying what to write; no text is made while there is one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/model.hpp"
#include "syntax/delimited.hpp"

namespace gw {

// The trait names a caller wants GParameter.csv in, in that order, and what
// they come from, as faults name it ("the header of records.csv").
struct TraitOrder {
  std::string source;
  std::vector<std::string> names;
};

// The trait names of a table, in the order of its trait block, or the faults
// of the trait block.
struct ParameterTableTraits {
  std::vector<std::string> names;
  std::vector<std::string> faults;
};

// What a table means: the traits and their parameters in the order of the
// file, and the text of GParameter.csv, or the faults.
struct ConvertedParameters {
  std::vector<std::string> traits;
  Parameters parameters;
  std::string text;  // one line per trait, LF line ends
  std::vector<std::string> faults;

  bool ok() const { return faults.empty(); }
};

ParameterTableTraits parameter_table_traits(const DelimitedTable& table);

// The table turned into GParameter.csv, its traits in the order of `order`
// (every name of it must be a trait of the table and every trait of the
// table one of its names), or in the table's order without one.
ConvertedParameters convert_parameter_table(const DelimitedTable& table,
                                            const std::optional<TraitOrder>& order = std::nullopt);

// The text of GParameter.csv for `parameters`: per trait the target, the
// phenotypic variance and the row of the covariance table, separated by
// commas, each number in the shortest text that reads back as the same
// double.
std::string parameter_file_text(const Parameters& parameters);

}  // namespace gw
