// Delimited files as spreadsheets and databases export them (CSV with
// commas or semicolons, tab-separated text), split into rows of fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace gw
