// The columns of a source that hold the fields of the pedigree file, as
// --columns names them: KEY=COL items, KEY one of id, sire, dam,
// candidate, group (optional: without it every animal is in group 1) and
// trait (once per record flag, in trait order), COL a name of the header
// line or a 1-based column number.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pedigree/fields.hpp"
#include "pedigree/prepare.hpp"

namespace gw {

// Whether some column that `items` name by a header name is among
// `fields` (the fields of the line that may be the header).
bool names_some_column(const std::vector<std::string>& items, const std::vector<std::string_view>& fields);

// Sets layout.columns from `items`, each COL looked up in `header` (the
// header line's fields, or null when the source has none); when there is a
// header, the names of the trait columns go into `traits`. Each fault of
// the items goes to `faults` (the file's name `file`, its header on line
// `header_line`); returns whether there was none.
bool resolve_columns(const std::vector<std::string>& items, const std::vector<std::string>* header,
                     const std::string& file, std::int64_t header_line, FieldLayout& layout,
                     std::vector<std::string>& traits, MessageList& faults);

}  // namespace gw
