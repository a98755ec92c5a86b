// Numbers in the cells of the delimited tables a breeder gives the program
// (the parameter table, the EBV file): a point as the decimal mark, or a
// decimal comma where the table separates its cells with semicolons.
#pragma once

#include <string>
#include <string_view>

namespace gw {

enum class NumberFault { none, malformed, other_mark, out_of_range };

struct CellNumber {
  double value = 0;
  NumberFault fault = NumberFault::none;
};

// The number `s` stands for with `mark` ('.' or ',') as its decimal mark: a
// sign, digits with at most one mark among them, and an exponent (E, a
// sign, digits); `other_mark` when it is a number with the other mark.
CellNumber read_cell_number(std::string_view s, char mark);

// Why the cell `text` is not read as a number with `mark`, and what to
// write instead, for a message that names the cell before it ("is not a
// number; write a number with a point as the decimal mark (as 0.25 or
// 1.5E-3)").
std::string number_fault_text(std::string_view text, char mark, NumberFault fault);

}  // namespace gw
