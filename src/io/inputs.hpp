// The two input files read into the model (model/model.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/input_file.hpp"
#include "model/model.hpp"

namespace gw {

// Counts the lines of the parameter file and reads one trait per line. A
// file separated by semicolons, and a number written with a decimal comma
// among values separated by blanks, are refused (exit status 2). The
// first line is read before the ntrait x ntrait arrays are sized; arrays
// that cannot be represented or do not fit in the available memory end the
// run with the "not enough memory" diagnostic (exit status 3) before they are
// allocated. Read errors are bad input (exit status 2).
Parameters read_parameters(const InputText& file);

// A number written with a decimal comma among the values of `line` (before
// a slash), when they are separated by blanks: the first word made of
// digits, one comma and digits ("37,229", with a sign or an exponent), or
// nothing. A word of several commas is a list of values, not a number.
std::string_view decimal_comma(std::string_view line);

// Counts the lines of the pedigree file and reads one animal per line, each
// with ntrait record flags, sized and checked in the same way. Every line
// must hold exactly 5 + ntrait values (fewer only before a slash): fewer
// would take the next line's values, more would be ignored or shift the
// flags, so both are refused. Then checks that every parent code names an
// earlier line (a code outside 0..k-1 on line k would address animals that
// do not exist or give relationships without meaning) and that no line has
// the same parent as sire and dam. The diagnostics that concern one line
// carry it (FatalError::animal_line).
Pedigree read_pedigree(const InputText& file, int ntrait);

}  // namespace gw
