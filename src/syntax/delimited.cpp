#include "syntax/delimited.hpp"

#include <charconv>
#include <utility>

namespace gw {

namespace {

constexpr bool is_ascii_blank(char c) { return c == ' ' || c == '\t'; }

// A quoted field of `line` whose opening quote is at `pos`: its text, and
// `pos` just past the closing quote. A "" inside it is one quote; its text
// is then put together in `unquoted`. False when the line ends first.
bool read_quoted(std::string_view line, std::size_t& pos, std::string_view& text, std::string& unquoted) {
  const std::size_t begin = ++pos;
  std::size_t start = std::string::npos;  // where the field starts in `unquoted`
  for (;;) {
    const std::size_t quote = line.find('"', pos);
    if (quote == std::string_view::npos) return false;
    if (quote + 1 < line.size() && line[quote + 1] == '"') {
      if (start == std::string::npos) {
        start = unquoted.size();
        unquoted.append(line.substr(begin, quote + 1 - begin));
      } else {
        unquoted.append(line.substr(pos, quote + 1 - pos));
      }
      pos = quote + 2;
      continue;
    }
    if (start == std::string::npos) {
      text = line.substr(begin, quote - begin);
    } else {
      unquoted.append(line.substr(pos, quote - pos));
      text = std::string_view(unquoted).substr(start);
    }
    pos = quote + 1;
    return true;
  }
}

// `field` without blanks at either end; `blanks` tells which characters are.
std::string_view trim_ascii(std::string_view field, std::string_view blanks) {
  const std::size_t first = field.find_first_not_of(blanks);
  if (first == std::string_view::npos) return field.substr(0, 0);
  return field.substr(first, field.find_last_not_of(blanks) - first + 1);
}

// Records a field that had blanks that are not ASCII at an end.
void count_trimmed(FieldSplit& split, bool trimmed, std::size_t index) {
  if (trimmed && split.trimmed++ == 0) split.first_trimmed = index;
}

// A field of a free line that starts with a quote at `pos`: it ends at the
// closing quote, which a blank, a comma or the line end must follow.
bool free_quoted_field(std::string_view line, std::size_t& pos, std::vector<std::string_view>& fields,
                       std::string& unquoted, FieldSplit& split) {
  std::string_view text;
  split.quoted = true;
  split.fault_field = fields.size();
  if (!read_quoted(line, pos, text, unquoted)) {
    split.fault = QuoteFault::unterminated;
    return false;
  }
  if (pos < line.size() && !is_ascii_blank(line[pos]) && line[pos] != ',') {
    split.fault = QuoteFault::text_after_quote;
    return false;
  }
  fields.push_back(text);
  return true;
}

// The free fields of a line that holds a double quote: the tokenizer's
// free rules (syntax/tokenizer.hpp), with quoted fields.
FieldSplit split_free_quoted(std::string_view line, std::vector<std::string_view>& fields, std::string& unquoted) {
  FieldSplit split;
  bool expecting = true;  // no field since the line start or the last comma
  for (std::size_t pos = 0;;) {
    while (pos < line.size() && is_ascii_blank(line[pos])) ++pos;
    if (pos == line.size()) return split;
    if (line[pos] == ',') {
      if (expecting) fields.push_back(line.substr(pos, 0));
      expecting = true;
      ++pos;
      continue;
    }
    expecting = false;
    if (line[pos] == '"') {
      if (!free_quoted_field(line, pos, fields, unquoted, split)) return split;
      continue;
    }
    const std::size_t begin = pos;
    while (pos < line.size() && !is_ascii_blank(line[pos]) && line[pos] != ',') ++pos;
    bool trimmed = false;
    fields.push_back(trim_wide_blanks(line.substr(begin, pos - begin), trimmed));
    count_trimmed(split, trimmed, fields.size() - 1);
  }
}

// The fields of a line in which every `sep` separates.
FieldSplit split_separated(char sep, std::string_view line, std::vector<std::string_view>& fields,
                           std::string& unquoted) {
  FieldSplit split;
  // Blanks within a field; with semicolons or tabs a comma too: where the
  // free rules would have split.
  const std::string_view blanks = sep == '\t' ? std::string_view(" ") : std::string_view(" \t");
  const std::string_view free_separators = sep == ',' ? std::string_view(" \t") : std::string_view(" \t,");
  for (std::size_t pos = 0;;) {
    while (pos < line.size() && line[pos] != sep && blanks.find(line[pos]) != std::string_view::npos) ++pos;
    std::string_view field;
    if (pos < line.size() && line[pos] == '"') {
      split.quoted = true;
      split.fault_field = fields.size();
      if (!read_quoted(line, pos, field, unquoted)) {
        split.fault = QuoteFault::unterminated;
        return split;
      }
      while (pos < line.size() && line[pos] != sep && blanks.find(line[pos]) != std::string_view::npos) ++pos;
      if (pos < line.size() && line[pos] != sep) {
        split.fault = QuoteFault::text_after_quote;
        return split;
      }
      fields.push_back(field);
    } else {
      const std::size_t end = std::min(line.find(sep, pos), line.size());
      bool trimmed = false;
      field = trim_wide_blanks(trim_ascii(line.substr(pos, end - pos), blanks), trimmed);
      split.free_differs = split.free_differs || field.find_first_of(free_separators) != std::string_view::npos;
      fields.push_back(field);
      count_trimmed(split, trimmed, fields.size() - 1);
      pos = end;
    }
    if (pos == line.size()) return split;
    if (++pos == line.size()) {
      // A separator last on the line ends an empty last field; the free
      // rules make none after a comma or a semicolon.
      fields.push_back(line.substr(pos, 0));
      split.free_differs = split.free_differs || sep != '\t';
      return split;
    }
  }
}

// The line starting at `pos` of `text`, without its line end; `pos` moves
// past it.
std::string_view line_at(std::string_view text, std::size_t& pos) {
  const std::size_t end = std::min(text.find('\n', pos), text.size());
  std::string_view line = text.substr(pos, end - pos);
  pos = end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// A line that holds no row: blanks only, or a comment.
bool skipped_line(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first == std::string_view::npos || line[first] == '#';
}

bool is_number(std::string_view field) {
  if (!field.empty() && field[0] == '+') field.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  return !field.empty() && ec == std::errc() && end == field.data() + field.size();
}

// A header by HeaderChoice::detect: none of the first row's fields is a
// number, and the next row has one.
bool looks_like_header(const DelimitedRow& first, const DelimitedRow& next) {
  for (const std::string& f : first.fields)
    if (is_number(f)) return false;
  for (const std::string& f : next.fields)
    if (is_number(f)) return true;
  return false;
}

}  // namespace

Separator detect_field_separator(std::string_view line) {
  std::size_t semicolons = 0, tabs = 0, commas = 0;
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    semicolons += c == ';';
    tabs += c == '\t';
    commas += c == ',';
  }
  if (semicolons > 0) return Separator::semicolon;
  if (tabs > 0 && (commas == 0 || tabs >= 4)) return Separator::tab;
  if (commas > 0) return Separator::comma;
  return Separator::free;
}

char separator_char(Separator separator) {
  switch (separator) {
    case Separator::semicolon: return ';';
    case Separator::tab: return '\t';
    case Separator::comma: return ',';
    case Separator::free: break;
  }
  return ' ';
}

FieldSplit split_fields(Separator separator, std::string_view line, std::vector<std::string_view>& fields,
                        std::string& unquoted) {
  fields.clear();
  unquoted.clear();
  // The unquoted fields of a line are never longer than the line: with
  // room for it, appending never moves the fields already given.
  if (unquoted.capacity() < line.size()) unquoted.reserve(line.size());
  if (separator != Separator::free) return split_separated(separator_char(separator), line, fields, unquoted);
  if (line.find('"') != std::string_view::npos) return split_free_quoted(line, fields, unquoted);
  const SplitLine plain = split_line(kFreeFieldSyntax, line, fields);
  FieldSplit split;
  split.trimmed = plain.trimmed;
  split.first_trimmed = plain.first;
  return split;
}

DelimitedReading read_delimited(std::string name, std::string_view text, HeaderChoice header) {
  DelimitedReading reading;
  DelimitedTable& table = reading.table;
  table.name = std::move(name);
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::optional<Separator> separator;
  std::vector<std::string_view> fields;
  std::string unquoted;
  std::int64_t number = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::string_view line = line_at(text, pos);
    ++number;
    if (skipped_line(line)) continue;
    if (!separator) {
      separator = detect_field_separator(line);
      table.separator = separator_char(*separator);
    }
    const FieldSplit split = split_fields(*separator, line, fields, unquoted);
    if (split.fault != QuoteFault::none) {
      reading.faults.push_back({number, split.fault_field + 1, split.fault});
      continue;
    }
    DelimitedRow row{number, std::vector<std::string>(fields.begin(), fields.end())};
    if (header == HeaderChoice::given && !table.header && table.rows.empty())
      table.header = std::move(row);
    else
      table.rows.push_back(std::move(row));
  }
  if (header == HeaderChoice::detect && table.rows.size() >= 2 && looks_like_header(table.rows[0], table.rows[1])) {
    table.header = std::move(table.rows.front());
    table.rows.erase(table.rows.begin());
  }
  return reading;
}

}  // namespace gw
