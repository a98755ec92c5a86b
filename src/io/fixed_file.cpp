/*
 * Writes and reads Pedigree_fixed.csv, which holds each pedigree line's contemporary group and is
 * tied to one pedigree text by its fingerprint. fixed_file_text writes the header, the fingerprint
 * row, group rows numbered from 1, then one line row per animal. read_fixed_file splits the
 * non-empty lines on commas and hands them in order to FixedReader: its row() checks each row
 * against the position reached, and its finish() checks the totals. Any departure from this layout
 * stops the run with exit status 2.
 */
#include "io/fixed_file.hpp"

#include <charconv>

#include "base/fatal.hpp"
#include "io/input_file.hpp"
#include "io/pedigree_ids.hpp"
#include "syntax/delimited.hpp"

namespace gw {

namespace {

// Written whole as the first line, but the reader checks the three header cells one by one, so it
// lets extra header cells through.
constexpr std::string_view kFixedHeader = "kind,number,value";

// The stop for a file that cannot be taken: its name, the line (0: the file
// as a whole), why, and what to do.
FatalError unusable(std::int64_t line, const std::string& why) {
  return FatalError::diagnostic(std::string(kFixedFileName) + (line > 0 ? " line " + std::to_string(line) : "") +
                                    ": " + why + "; prepare the pedigree again with --fixed (or without it, which "
                                    "removes the file) so that the contemporary groups belong to it",
                                ExitStatus::bad_input);
}

// A whole number 0 .. `most` of a field, or -1.
std::int64_t whole(std::string_view field, std::int64_t most) {
  // -1 marks failure, since no accepted value is negative. The whole field must be digits, so
  // "3x", " 3" and "+3" give -1, as does 7 when most is 6.
  std::int64_t v = -1;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), v);
  return ec == std::errc() && end == field.data() + field.size() && v >= 0 && v <= most ? v : -1;
}

// Reads the rows one after another, checking each against what comes next.
class FixedReader {
 public:
  FixedReader(std::string_view pedigree_text, std::int64_t nanim) : pedigree_text_(pedigree_text), nanim_(nanim) {}

  void row(std::int64_t line, const std::vector<std::string_view>& f) {
    // row_ counts the rows handed in. The first must be the header, and the second (row_ == 2
    // after the increment) must be the fingerprint.
    if (row_++ == 0) {
      if (f.size() < 3 || f[0] != "kind" || f[1] != "number" || f[2] != "value")
        throw unusable(line, "the first line is not the header " + std::string(kFixedHeader));
      return;
    }
    if (f.size() < 3) throw unusable(line, "not three fields kind,number,value");
    if (row_ == 2) return fingerprint(line, f);
    // Group rows are taken only before the first line row; a later group row fails the kind check
    // below.
    if (f[0] == "group" && groups_.of_line.empty()) return group(line, f);
    if (f[0] != "line") throw unusable(line, "the kind \"" + std::string(f[0]) + "\" is neither group nor line");
    // Line rows must be numbered 1, 2, ... in order. After 4 lines with 3 groups, "line,5,2"
    // passes, while "line,6,2" or "line,5,4" stops the run.
    const auto k = static_cast<std::int64_t>(groups_.of_line.size()) + 1;
    const std::int64_t g = whole(f[2], groups_.count());
    if (whole(f[1], nanim_) != k || g < 0)
      throw unusable(line, "expected line " + std::to_string(k) + " and a group 0 to " +
                               std::to_string(groups_.count()));
    groups_.of_line.push_back(static_cast<std::int32_t>(g));
  }

  ContemporaryGroups finish() {
    if (row_ < 2) throw unusable(0, "the file has no fingerprint of " + std::string(kPedigreeFileName));
    // Extra lines have already stopped in row(), since whole caps their number at nanim, so only
    // too few lines are left to catch here.
    if (static_cast<std::int64_t>(groups_.of_line.size()) != nanim_)
      throw unusable(0, "it lists " + std::to_string(groups_.of_line.size()) + " lines, but " +
                            std::string(kPedigreeFileName) + " has " + std::to_string(nanim_));
    return std::move(groups_);
  }

 private:
  std::string_view pedigree_text_;
  std::int64_t nanim_;
  std::int64_t row_ = 0;
  ContemporaryGroups groups_;

  void fingerprint(std::int64_t line, const std::vector<std::string_view>& f) {
    if (f[0] != "fingerprint" || f[1] != "0")
      throw unusable(line, "the file has no fingerprint of " + std::string(kPedigreeFileName) +
                               " (the row fingerprint,0,...), so it cannot be told whether the groups belong to it");
    const std::string expected = pedigree_fingerprint(pedigree_text_);
    // Compared as text with the fingerprint of the pedigree text given now, so any change to that
    // text refuses the groups.
    if (f[2] != expected)
      throw unusable(0, "it belongs to another " + std::string(kPedigreeFileName) + " (its fingerprint row says \"" +
                            std::string(f[2]) + "\", but the file is \"" + expected +
                            "\"): the pedigree file was changed or prepared again without it");
  }

  void group(std::int64_t line, const std::vector<std::string_view>& f) {
    // Groups must be numbered 1, 2, ... in order, each with a non-empty name; a number past count
    // + 1 makes whole give -1.
    if (whole(f[1], groups_.count() + 1) != groups_.count() + 1 || f[2].empty())
      throw unusable(line, "expected group " + std::to_string(groups_.count() + 1) + " with its name");
    groups_.names.emplace_back(identifier_from_field(f[2]));
  }
};

}  // namespace

std::string fixed_file_text(const ContemporaryGroups& groups, std::string_view pedigree_text) {
  // Rows come in the order FixedReader demands: header, fingerprint, every group, then every line.
  std::string s = std::string(kFixedHeader) + "\nfingerprint,0," + pedigree_fingerprint(pedigree_text) + "\n";
  for (std::size_t g = 0; g < groups.names.size(); ++g) {
    s += "group," + std::to_string(g + 1) + ",";
    append_identifier(s, groups.names[g]);
    s += '\n';
  }
  for (std::size_t k = 0; k < groups.of_line.size(); ++k)
    s += "line," + std::to_string(k + 1) + "," + std::to_string(groups.of_line[k]) + "\n";
  return s;
}

std::optional<ContemporaryGroups> read_fixed_file(const std::filesystem::path& dir, std::string_view pedigree_text,
                                                  std::int64_t nanim) {
  const std::optional<InputText> file = load_existing_file(dir, kFixedFileName);
  if (!file) return std::nullopt;
  FixedReader reader(pedigree_text, nanim);
  // Reused for every line; row() keeps no view past its call and stores only numbers and
  // std::string names.
  std::vector<std::string_view> fields;
  std::string unquoted;
  const std::string_view text = file->text;
  std::int64_t line = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(pos, end - pos);
    pos = end + 1;
    // Counted before empty lines are skipped, so messages give the file's own line numbers.
    ++line;
    if (l.ends_with('\r')) l.remove_suffix(1);
    if (l.empty()) continue;
    if (split_fields(Separator::comma, l, fields, unquoted).fault != QuoteFault::none)
      throw unusable(line, "a quoted field cannot be read");
    reader.row(line, fields);
  }
  return reader.finish();
}

}  // namespace gw
