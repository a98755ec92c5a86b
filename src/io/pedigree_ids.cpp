/*
 * Writes and reads the pedigree ids file, which ties each line of the pedigree file to an
 * identifier and a source line. pedigree_ids_text builds it from a header, a fingerprint row 0 and
 * one row per animal, with each identifier written by append_identifier. The fingerprint combines
 * the pedigree text's line count with its fnv1a64 checksum. read_pedigree_ids parses the file
 * back, refusing it with a warning when the fingerprint or the animal count does not match.
 * prepared_from reads only row 0, and AnimalLookup resolves identifiers by that id list or by
 * 1-based line number.
 */
#include "io/pedigree_ids.hpp"

#include <cstdio>

#include "io/input_file.hpp"
#include "base/fatal.hpp"
#include "base/text.hpp"
#include "syntax/delimited.hpp"

namespace gw {

namespace {

// The header without its fourth column; readers test for it followed by ",source_line", so
// three-column files are still accepted.
constexpr std::string_view kHeader = "line,id,added";

// An optional sign followed by at least one digit: "-5" and "+12" pass, while "-" and "-5a" do
// not.
bool is_plain_integer(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) s.remove_prefix(1);
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "=A1" gets an apostrophe and "-5" does not; "'x" gets one too, so dropping one apostrophe gives
// "'x" back.
bool needs_apostrophe(std::string_view id) {
  if (id.empty()) return false;
  const char c = id.front();
  if (c == '\'') return true;
  return (c == '=' || c == '+' || c == '-' || c == '@') && !is_plain_integer(id);
}

// The first four fields of `line`, a line of CSV as the program writes it
// (quoted where a field holds a comma, a quote or blanks at an end; the
// fourth empty when there are three); false when it has fewer than three or
// its quotes cannot be read. The views are into `line` or `unquoted`.
bool leading_fields(std::string_view line, std::string_view (&field)[4], std::vector<std::string_view>& fields,
                    std::string& unquoted) {
  // A quote fault or fewer than three fields makes the line unreadable; the caller's buffers are
  // reused for every line.
  if (split_fields(Separator::comma, line, fields, unquoted).fault != QuoteFault::none || fields.size() < 3)
    return false;
  for (std::size_t k = 0; k < 4; ++k) field[k] = k < fields.size() ? fields[k] : std::string_view();
  return true;
}

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // Each byte is xored in and then multiplied by the prime, wrapping modulo 2^64; the unsigned
  // char cast keeps bytes above 127 from sign-extending.
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string pedigree_fingerprint(std::string_view pedigree_text) {
  const std::int64_t lines = count_lines(pedigree_text);
  char hex[24];
  // Zero-padded to 16 hexadecimal digits, so every fingerprint has the same width.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(fnv1a64(pedigree_text)));
  return std::string("fingerprint of ") + kPedigreeFileName + " (" + std::to_string(lines) +
         (lines == 1 ? " line" : " lines") + "): " + hex;
}

std::string pedigree_ids_text(std::span<const std::string_view> ids, std::span<const std::int64_t> source_lines,
                              std::string_view pedigree_text, std::string_view source_file) {
  // A name that would need quoting is written as an empty field, which keeps row 0 plain.
  if (source_file.find_first_of(",\"\r\n") != std::string_view::npos) source_file = {};
  std::string s = std::string(kHeader) + ",source_line\n0," + pedigree_fingerprint(pedigree_text) + ",," +
                  std::string(source_file) + "\n";
  s.reserve(ids.size() * 28 + s.size());
  for (std::size_t k = 0; k < ids.size(); ++k) {
    s += std::to_string(k + 1);
    s += ',';
    append_identifier(s, ids[k]);
    if (source_lines[k] == 0) {
      s += ",1,\n";
    } else {
      s += ",0,";
      s += std::to_string(source_lines[k]);
      s += '\n';
    }
  }
  return s;
}

void append_identifier(std::string& out, std::string_view id) {
  std::string safe;
  if (needs_apostrophe(id)) {
    safe = "'";
    safe += id;
    id = safe;
  }
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  // Quoting is decided after the apostrophe is added, so "=a,b" is written as "'=a,b" in double
  // quotes.
  const bool quote = id.find_first_of(",\"\r\n") != std::string_view::npos ||
                     (!id.empty() && (blank(id.front()) || blank(id.back())));
  if (!quote) {
    out += id;
    return;
  }
  out += '"';
  for (const char c : id) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

AnimalLookup::AnimalLookup(int nanim, std::span<const std::string> ids) : nanim_(nanim) {
  // try_emplace keeps the first line of a duplicate identifier.
  for (std::size_t k = 0; k < ids.size(); ++k) by_id_.try_emplace(ids[k], static_cast<int>(k));
}

int AnimalLookup::find(std::string_view id) const {
  if (!by_id_.empty()) {
    const auto it = by_id_.find(std::string(id));
    return it == by_id_.end() ? -1 : it->second;
  }
  // Without ids, with nanim 5: "3" gives 2, while "0" and "6" give -1.
  const std::optional<std::int32_t> line = parse_int32(id);
  return line && *line >= 1 && *line <= nanim_ ? *line - 1 : -1;
}

std::string_view identifier_from_field(std::string_view field) {
  // Removes exactly one apostrophe, undoing append_identifier; the field must already be unquoted.
  if (!field.empty() && field.front() == '\'') field.remove_prefix(1);
  return field;
}

std::string prepared_from(const std::filesystem::path& dir) {
  std::optional<InputText> file;
  try {
    file = load_existing_file(dir, kPedigreeIdsFileName);
  } catch (const FatalError&) {
    return {};
  }
  if (!file) return {};
  std::size_t pos = 0;
  const std::string_view header = next_line(file->text, pos);
  // A header with only three columns gives an empty result, because it names no source file.
  if (header != std::string(kHeader) + ",source_line" && !header.starts_with(std::string(kHeader) + ",source_line,"))
    return {};
  std::string_view field[4];
  std::vector<std::string_view> fields;
  std::string unquoted;
  if (!leading_fields(next_line(file->text, pos), field, fields, unquoted) || field[0] != "0") return {};
  return std::string(field[3]);
}

std::optional<PedigreeIds> read_pedigree_ids(const std::filesystem::path& dir, std::string_view pedigree_text,
                                             std::int64_t nanim, std::string& warning) {
  std::optional<InputText> file;
  try {
    file = load_existing_file(dir, kPedigreeIdsFileName);
  } catch (const FatalError& e) {
    warning = e.text();
    return std::nullopt;
  }
  if (!file) return std::nullopt;
  const std::string_view text = file->text;
  PedigreeIds out;
  bool with_source = false;
  std::size_t pos = 0;
  std::int64_t line = 0;
  // `line` is the 1-based file line; it is set to 0 before faults about the whole file, so the
  // warning names no line.
  const auto fail = [&](const std::string& why) {
    warning = std::string(kPedigreeIdsFileName) + (line > 0 ? " line " + std::to_string(line) : std::string()) +
              ": " + why;
    return std::nullopt;
  };
  std::vector<std::string_view> fields;
  std::string unquoted;
  // Lines are split on LF with a trailing CR dropped, so CRLF files read the same way.
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(pos, end - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    pos = end + 1;
    ++line;
    if (line == 1) {
      // The header must end after kHeader or continue with a comma, so "line,id,addedX" is
      // refused.
      if (!l.starts_with(kHeader) || (l.size() > kHeader.size() && l[kHeader.size()] != ','))
        return fail("the first line is not the header line,id,added");
      with_source = l.substr(kHeader.size()) == ",source_line" || l.substr(kHeader.size()).starts_with(",source_line,");
      continue;
    }
    std::string_view field[4];
    if (!leading_fields(l, field, fields, unquoted)) return fail("not three fields line,id,added");
    if (line == 2) {
      const std::string expected = pedigree_fingerprint(pedigree_text);
      if (field[0] != "0" || !field[1].starts_with("fingerprint of "))
        return fail("the file has no fingerprint of " + std::string(kPedigreeFileName) +
                    " (line 0), so it cannot be told whether it belongs to it; prepare the pedigree again");
      // An exact text match means the same line count and the same checksum as `pedigree_text`.
      if (field[1] != expected) {
        line = 0;
        return fail("it belongs to another " + std::string(kPedigreeFileName) + " (its fingerprint line says \"" +
                    std::string(field[1]) + "\", but the file is \"" + expected +
                    "\"): the pedigree file was changed or prepared again without it");
      }
      if (with_source) out.source_file = std::string(field[3]);
      continue;
    }
    const std::optional<std::int32_t> k = parse_int32(field[0]);
    if (!k || *k != line - 2) return fail("the line number is not " + std::to_string(line - 2));
    if (field[1].empty() || (field[2] != "0" && field[2] != "1"))
      return fail("not an identifier followed by 0 or 1");
    // A source line is a whole number, and only an animal of the source
    // file has one; anything else is left unknown rather than misleading.
    std::string_view source = with_source ? field[3] : std::string_view();
    const std::optional<std::int32_t> number = parse_int32(source);
    // The source line is kept as text only for an animal with "added" 0 whose field parses as a
    // positive int32.
    if (field[2] != "0" || !number || *number < 1) source = {};
    out.ids.emplace_back(identifier_from_field(field[1]));
    out.source_lines.emplace_back(source);
  }
  // Stays 0 only when the loop never ran, that is, when the file is empty.
  if (line == 0) return fail("the file is empty; prepare the pedigree again");
  if (line < 2)
    return fail("the file has no fingerprint of " + std::string(kPedigreeFileName) + "; prepare the pedigree again");
  // The count is checked only after every row has passed, so row faults are reported first.
  if (static_cast<std::int64_t>(out.ids.size()) != nanim) {
    line = 0;
    return fail("it lists " + std::to_string(out.ids.size()) + " lines, but " + kPedigreeFileName + " has " +
                std::to_string(nanim));
  }
  return out;
}

}  // namespace gw
