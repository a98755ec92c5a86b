// Delimited files as spreadsheets and databases export them (CSV with
// commas or semicolons, tab-separated text), split into rows of fields.
//
// The separator is taken from the first line that is not blank or a
// comment, counting only characters outside double quotes: a semicolon when
// it holds one, else a tab, else a comma, else runs of blanks. With a
// semicolon, a tab or a comma every separator separates (two in a row
// enclose an empty field, one at the end of a line ends an empty last
// field), and a field may hold blanks ("DE 0512 001" is one field); blanks,
// tabs that do not separate and blanks that are not ASCII are dropped from
// either end of a field. With blanks the fields are split as
// syntax/tokenizer.hpp's free fields are (blanks and commas). Quoting
// follows RFC 4180: a field that starts with a double quote runs to the
// closing quote, "" inside it is one quote, and separators inside it are
// text; a quote that is not closed on its line, and text after a closing
// quote, are faults (quoted line ends are not read). Lines whose first
// character that is not a blank is #, and blank lines, hold no row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "syntax/tokenizer.hpp"

namespace gw {

// One row of a delimited file: the line it starts on (1-based, as an editor
// shows it) and its fields, with quotes removed and blanks at either end
// dropped.
struct DelimitedRow {
  std::int64_t line = 0;
  std::vector<std::string> fields;
};

// A delimited file split into rows.
struct DelimitedTable {
  std::string name;      // the file as named in messages
  char separator = ',';  // ',', ';', '\t', or ' ' for runs of blanks
  std::optional<DelimitedRow> header;
  std::vector<DelimitedRow> rows;  // the data rows, without blank and comment lines
};

// What is wrong with the quotes of a line.
enum class QuoteFault : std::uint8_t {
  none,
  unterminated,      // a quoted field runs past the end of the line
  text_after_quote,  // text between a closing quote and the next separator
};

// How a line was split by split_fields.
struct FieldSplit {
  QuoteFault fault = QuoteFault::none;
  std::size_t fault_field = 0;  // 0-based field of the fault
  // Fields that had blanks that are not ASCII at an end: how many, and the
  // index of the first of them.
  std::int64_t trimmed = 0;
  std::size_t first_trimmed = 0;
  bool quoted = false;  // some field was quoted
  // Separated by a semicolon, a tab or a comma: the free fields of the
  // tokenizer would split the line otherwise (a field holds a blank, or a
  // comma with semicolons or tabs, or the line ends with a separator).
  bool free_differs = false;
};

// The separator of a file whose first line that is not blank or a comment
// is `line`, counting outside double quotes: semicolon, else tab (unless
// the line holds commas and fewer than four tabs, as "B , NA ,\t.\t,0,1"
// does, which then has commas), else comma, else free (runs of blanks).
Separator detect_field_separator(std::string_view line);

// The character that names `separator` in a DelimitedTable (' ' for free).
char separator_char(Separator separator);

// Splits `line` (without its line end) into `fields` by `separator`, as the
// top of this file says. Fields are views into the line, or into
// `unquoted` for a quoted field that holds "" (each line starts it again;
// its views stay valid until the next call with it). On a fault the fields
// up to it are given.
FieldSplit split_fields(Separator separator, std::string_view line, std::vector<std::string_view>& fields,
                        std::string& unquoted);

// A fault of a delimited file: its line, the 1-based field and the kind.
struct DelimitedFault {
  std::int64_t line = 0;
  std::size_t field = 0;
  QuoteFault kind = QuoteFault::none;
};

// Whether the first line of a table is a header.
enum class HeaderChoice : std::uint8_t {
  none,    // every line is a row
  given,   // the first line that is not blank or a comment is the header
  detect,  // it is when none of its fields is a number and the next row has one
};

struct DelimitedReading {
  DelimitedTable table;
  std::vector<DelimitedFault> faults;  // the lines with a fault hold no row
};

// The rows of `text` (a whole file after its byte order mark; lines end
// with LF or CR LF), its separator detected from its first line that is not
// blank or a comment. `name` names the file in the table.
DelimitedReading read_delimited(std::string name, std::string_view text, HeaderChoice header);

}  // namespace gw
