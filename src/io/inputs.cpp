#include "io/inputs.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "base/memory.hpp"
#include "base/fatal.hpp"
#include "base/text.hpp"
#include "syntax/tokenizer.hpp"
#include "syntax/values.hpp"

namespace gw {

namespace {

constexpr const char* kMoreMemory = "Close other programs or run on a machine with more memory";

// A line count becomes an array extent, and the widest read of a line (the
// record flags and five more fields) must still be counted in an int. A
// count beyond that gives arrays that cannot be represented at all.
int checked_count(std::int64_t lines, const std::string& file, const char* noun) {
  if (lines > std::numeric_limits<std::int32_t>::max() - 5)
    check_fits("the " + plural(lines, noun) + " of " + file, std::nullopt, std::nullopt,
               "Check that " + file + " is the right file: it has more lines than the program can take");
  return static_cast<int>(lines);
}

// Lines of warnings about the file's text that are listed; one more line
// counts the rest.
constexpr std::size_t kMaxTextWarnings = 10;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A parameter file whose values are separated by semicolons, as
// spreadsheets set to a decimal comma write CSV files: refused with the
// line as it would have to be written (commas between values, points for
// decimal commas).
void refuse_semicolons(const InputText& file) {
  std::size_t pos = 0;
  for (std::int64_t number = 1; pos < file.text.size(); ++number) {
    const std::string_view line = next_line(file.text, pos);
    if (line.find(';') == std::string_view::npos) continue;
    std::string fixed(line.substr(0, std::min<std::size_t>(line.size(), 200)));
    std::replace(fixed.begin(), fixed.end(), ',', '.');
    std::replace(fixed.begin(), fixed.end(), ';', ',');
    throw FatalError::diagnostic(file.name + " line " + std::to_string(number) + " separates its values with "
                                     "semicolons (" + gw::quoted(line) + "), as spreadsheets set to a decimal comma "
                                     "write CSV files; the file takes commas (or blanks) between values and a point "
                                     "as the decimal mark: write " + gw::quoted(fixed),
                                 ExitStatus::bad_input);
  }
}

}  // namespace

std::string_view decimal_comma(std::string_view line) {
  std::vector<std::string_view> words;
  split_line(kWordSyntax, line, words);  // a slash ends the values
  if (words.size() < 2) return {};  // not separated by blanks
  for (const std::string_view w : words) {
    // Digits, one comma, digits (a sign before, an exponent after).
    const std::size_t comma = w.find(',');
    if (comma == std::string_view::npos || w.find(',', comma + 1) != std::string_view::npos) continue;
    if (comma == 0 || !is_digit(w[comma - 1]) || comma + 1 == w.size() || !is_digit(w[comma + 1])) continue;
    const std::size_t start = (w[0] == '+' || w[0] == '-') ? 1 : 0;
    const std::string_view before = w.substr(start, comma - start);
    if (before.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::string_view after = w.substr(comma + 1);
    const std::size_t e = after.find_first_of("EeDd");
    if (after.substr(0, e).find_first_not_of("0123456789") != std::string_view::npos) continue;
    return w;
  }
  return {};
}

// The first trait line is read into the line buffer before the NTRAIT x
// NTRAIT arrays are sized, so that a file of many blank or short lines ends at
// its end-of-file diagnostic rather than at the memory check; the buffer
// itself is no larger than a few times the file.
Parameters read_parameters(const InputText& file) {
  Parameters par;
  par.ntrait = checked_count(count_lines(file.text), file.name, "trait");
  const int n = par.ntrait;
  const auto width = static_cast<std::size_t>(n) + 2;
  check_fits("a line of " + plural(static_cast<long long>(width), "value") + " of " + file.name,
             array_bytes(width, sizeof(double)), available_memory(), kMoreMemory);
  std::vector<double> line(width);
  refuse_semicolons(file);
  ValueReader reader(file.name, file.text);
  std::size_t noted = 0;  // lines with a warning about their text
  const auto read_line = [&](int i) {
    std::fill(line.begin(), line.end(), 0.0);
    reader.read_reals(line, "trait line " + std::to_string(i + 1));
    const std::int64_t extra = reader.leftover_values();
    // A number written with a decimal comma is two values here: refused,
    // since every value after it would be shifted.
    if (const std::string_view comma = decimal_comma(reader.last_line()); !comma.empty()) {
      const std::string number(comma);
      std::string point = number;
      std::replace(point.begin(), point.end(), ',', '.');
      throw FatalError::diagnostic(file.name + " line " + std::to_string(reader.last_line_number()) + ": \"" +
                                       number + "\" looks like a number written with a decimal comma, which would be "
                                       "read as two values; write " + point +
                                       " (the file takes a point as the decimal mark, and a comma or blanks between "
                                       "values)",
                                   ExitStatus::bad_input);
    }
    if (extra == 0) return;
    if (++noted > kMaxTextWarnings) return;
    par.warnings.push_back(file.name + " line " + std::to_string(reader.last_line_number()) + " holds " +
                           plural(extra, "value") + " more than the run reads; " + (extra == 1 ? "it is" : "they are") +
                           " ignored (with " + plural(n, "trait") + ", one a line, a line gives " +
                           plural(n + 2, "value") + ": the target, the phenotypic variance and " + std::to_string(n) +
                           " of the covariance table)");
  };
  if (n > 0) read_line(0);

  check_fits("the storage for the trait matrices of " + plural(n, "trait") + " (" + file.name + ")",
             add_bytes(trait_arrays_bytes(n), array_bytes(2 * static_cast<std::uint64_t>(n), sizeof(double))),
             available_memory(), kMoreMemory);
  par.k0.assign(static_cast<std::size_t>(n), 0.0);
  par.wvp.assign(static_cast<std::size_t>(n), 0.0);
  par.gp = Matrix<double>(n, n);
  for (int i = 0; i < n; ++i) {
    if (i > 0) read_line(i);
    par.k0[i] = line[0];
    par.wvp[i] = line[1];
    for (int j = 0; j < n; ++j) par.gp(i, j) = line[j + 2];
  }
  if (noted > kMaxTextWarnings)
    par.warnings.push_back(file.name + ": " + std::to_string(noted - kMaxTextWarnings) +
                           " more lines with more values than the run reads");
  return par;
}

namespace {

// What a pedigree line holds: "the identifier, sire, dam, candidate flag,
// group flag and one record flag for each of the 2 traits of
// GParameter.csv".
std::string pedigree_line_layout(int ntrait) {
  return "the identifier, sire, dam, candidate flag, group flag and one record flag for each of the " +
         plural(ntrait, "trait") + " of " + kParameterFileName + " (one trait a line)";
}

// Lines holding more values than a line needs: the first few (line and
// count), and their number.
struct SurplusLines {
  std::vector<std::pair<int, std::int64_t>> first;
  int lines = 0;
};

// The animal lines of a pedigree file, read one after the other, each
// checked for its number of values before it is read.
class PedigreeLines {
 public:
  PedigreeLines(const InputText& file, int ntrait)
      : file_(file),
        ntrait_(ntrait),
        width_(static_cast<std::int64_t>(ntrait) + 5),
        values_(static_cast<std::size_t>(width_)),
        reader_(file.name, file.text) {}

  // Reads animal k (0-based), which stands on line k + 1, into values().
  void read(int k) {
    check_value_count(next_line(file_.text, pos_), k);
    std::fill(values_.begin(), values_.end(), 0);
    try {
      reader_.read_integers(values_, "animal line " + std::to_string(k + 1));
    } catch (const FatalError& e) {
      throw e.about_animal(k + 1, true);
    }
  }

  const std::vector<std::int32_t>& values() const { return values_; }
  const SurplusLines& surplus() const { return surplus_; }

 private:
  const InputText& file_;
  int ntrait_;
  std::int64_t width_;  // the values a line needs
  std::vector<std::int32_t> values_;
  ValueReader reader_;
  std::size_t pos_ = 0;  // start of the next line of the text
  SurplusLines surplus_;

  // Refuses a blank line and a line with fewer values than a line needs
  // (unless a slash ends them), and notes a line with more.
  void check_value_count(std::string_view text, int k) {
    const LineValues values = line_values(text);
    const std::string where = file_.name + " line " + std::to_string(k + 1);
    if (values.count == 0 && !values.slash && text.find_first_not_of(" \t") == std::string_view::npos)
      throw FatalError::diagnostic(where + " is blank, but every line of the file is an animal line (" +
                                       pedigree_line_layout(ntrait_) + "); delete the blank line",
                                   ExitStatus::bad_input);
    if (values.count < width_ && !values.slash) {
      throw FatalError::diagnostic(
          where + " holds " + plural(values.count, "value") + ", but a line needs " + std::to_string(width_) + ": " +
              pedigree_line_layout(ntrait_) +
              ". With fewer, the next line's values would be taken as this animal's. " + "Complete the line" +
              (values.count + 1 == width_ ? std::string(", or check that ") + kParameterFileName +
                                                " has no trait line too many"
                                          : std::string()),
          ExitStatus::bad_input)
          .about_animal(k + 1, true);
    }
    if (values.count > width_) {
      if (surplus_.first.size() < 10) surplus_.first.emplace_back(k + 1, values.count);
      ++surplus_.lines;
    }
  }
};

// Refuses the lines that hold more values than a line needs: when every
// line of the `n` holds the same number, as the lines of a pedigree file
// for more traits than the parameter file has; otherwise line by line.
[[noreturn]] void refuse_surplus(const InputText& file, const SurplusLines& surplus, int n, int ntrait) {
  const std::int64_t width = static_cast<std::int64_t>(ntrait) + 5;
  const std::int64_t extra = surplus.first.front().second;
  const bool every_line_alike = surplus.lines == n && std::all_of(surplus.first.begin(), surplus.first.end(),
                                                                  [&](const auto& l) { return l.second == extra; });
  std::string text;
  if (every_line_alike) {
    const std::int64_t flags = extra - 5;
    text = file.name + ": every line holds " + plural(extra, "value") + ", but a line needs " + std::to_string(width) +
           ": " + pedigree_line_layout(ntrait) + ". The lines have " + plural(flags, "record flag") + " each: " +
           kParameterFileName + " probably lacks " +
           (flags - ntrait == 1 ? "a trait line" : std::to_string(flags - ntrait) + " trait lines") +
           ", or the pedigree file belongs to other parameters. Add the missing traits to " + kParameterFileName +
           ", or leave the extra fields out of every line of " + file.name;
  } else {
    text = file.name + ": " + plural(surplus.lines, "line") + " " + (surplus.lines == 1 ? "holds" : "hold") +
           " more values than a line needs (" + std::to_string(width) + ": " + pedigree_line_layout(ntrait) +
           "); a value too many would shift the flags after it:";
    for (const auto& [l, count] : surplus.first) text += "\n  line " + std::to_string(l) + ": " + plural(count, "value");
    if (surplus.lines > static_cast<int>(surplus.first.size()))
      text += "\n  and " + std::to_string(surplus.lines - static_cast<int>(surplus.first.size())) + " more";
    text += "\nCorrect these lines";
  }
  FatalError e = FatalError::diagnostic(text, ExitStatus::bad_input);
  throw surplus.lines == 1 ? e.about_animal(surplus.first.front().first, true) : e;
}

// Every parent code names an earlier line, and no line has the same parent
// as sire and dam. Every read took exactly one line: animal k (0-based)
// stands on line k + 1.
void check_parent_codes(const InputText& file, const Pedigree& ped) {
  const int n = ped.nanim;
  for (int k = 0; k < n; ++k) {
    const std::string where = file.name + " line " + std::to_string(k + 1);
    for (const std::int32_t code : {ped.id1[k], ped.id2[k]}) {
      if (code == 0) continue;
      const std::string parent = where + ": parent " + std::to_string(code);
      if (code < 0 || code > n)
        throw FatalError::diagnostic(parent + " is not a line of the file (0 for unknown, or 1 to " +
                                         std::to_string(n) + ")",
                                     ExitStatus::bad_input)
            .about_animal(k + 1, true);
      if (code > k)
        throw FatalError::diagnostic(parent + " does not stand on an earlier line; parents must precede their offspring",
                                     ExitStatus::bad_input)
            .about_animal(k + 1, true);
    }
    if (ped.id1[k] != 0 && ped.id1[k] == ped.id2[k])
      throw FatalError::diagnostic(where + ": line " + std::to_string(ped.id1[k]) +
                                       " is given as both sire and dam (fields 2 and 3); an animal is either a sire "
                                       "or a dam, correct the parent that is wrong",
                                   ExitStatus::bad_input)
          .about_animal(k + 1, true);
  }
}

}  // namespace

// The same order for the pedigree: the first animal line, then the check of
// the animal-sized arrays (NONR is NANIM x NTRAIT integers), then the rest.
//
// Every line must hold exactly 5 + NTRAIT values (up to a slash, which ends
// them on purpose). A line with fewer would take the next line's values for
// its own and shift every animal after it; a line with more would have its
// surplus ignored, and a value too many before the flags would shift them.
// Either way the result would silently belong to another pedigree, so both
// are refused, naming the line and the likely cause.
Pedigree read_pedigree(const InputText& file, int ntrait) {
  Pedigree ped;
  ped.nanim = checked_count(count_lines(file.text), file.name, "animal");
  const int n = ped.nanim;
  const auto size = static_cast<std::size_t>(n);
  PedigreeLines lines(file, ntrait);
  if (n > 0) lines.read(0);

  check_fits("the storage for the pedigree and record flags of " + plural(n, "animal") + " and " +
                 plural(ntrait, "trait") + " (" + file.name + ")",
             add_bytes(matrix_bytes(n, ntrait, sizeof(std::int32_t)), matrix_bytes(n, 5, sizeof(std::int32_t))),
             available_memory(), kMoreMemory);
  ped.ident.assign(size, 0);
  ped.id1.assign(size, 0);
  ped.id2.assign(size, 0);
  ped.cand.assign(size, 0);
  ped.gend.assign(size, 0);
  ped.nonr = Matrix<std::int32_t>(n, ntrait);
  for (int k = 0; k < n; ++k) {
    if (k > 0) lines.read(k);
    const std::vector<std::int32_t>& line = lines.values();
    ped.ident[k] = line[0];
    ped.id1[k] = line[1];
    ped.id2[k] = line[2];
    ped.cand[k] = line[3];
    ped.gend[k] = line[4];
    for (int j = 0; j < ntrait; ++j) ped.nonr(k, j) = line[j + 5];
  }
  if (lines.surplus().lines > 0) refuse_surplus(file, lines.surplus(), n, ntrait);
  check_parent_codes(file, ped);
  return ped;
}

}  // namespace gw
