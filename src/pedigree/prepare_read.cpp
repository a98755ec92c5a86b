#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>

#include "base/fatal.hpp"
#include "base/text.hpp"
#include "io/input_file.hpp"
#include "syntax/tokenizer.hpp"
#include "pedigree/fields.hpp"
#include "pedigree/prepare.hpp"

namespace gw {

namespace {

// More offspring than a dam can have (a sow of many litters has fewer): a
// dam with more is most likely a code for an unknown dam, or a sire in the
// dam column.
constexpr std::int64_t kMaxDamOffspring = 200;
// Line numbers named for a message of many lines.
constexpr std::size_t kLinesNamed = 5;
// Values named for a flag column with odd values.
constexpr std::size_t kValuesNamed = 5;
// Identifier -> animal number, open addressing with linear probing. A slot
// holds 32 bits of the identifier's hash and the animal number plus 1 (0:
// empty), so that probes and growth rarely touch the identifiers' text.
class IdentifierTable {
 public:
  explicit IdentifierTable(std::size_t expected) { resize(std::bit_ceil(std::max<std::size_t>(16, 2 * expected))); }

  // The number of `id`, and whether it was new: then it is `next`.
  std::pair<std::int32_t, bool> find_or_insert(std::string_view id, std::int32_t next,
                                               const std::vector<std::string_view>& ids) {
    const std::uint32_t h = hash(id);
    for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
      const std::uint64_t slot = slots_[at];
      if (slot == 0) {
        slots_[at] = std::uint64_t{h} << 32 | static_cast<std::uint32_t>(next + 1);
        if (++used_ * 2 > slots_.size()) grow();
        return {next, true};
      }
      const auto number = static_cast<std::int32_t>(static_cast<std::uint32_t>(slot) - 1);
      if (static_cast<std::uint32_t>(slot >> 32) == h && ids[static_cast<std::size_t>(number)] == id)
        return {number, false};
    }
  }

  // The number of `id`, or -1.
  std::int32_t find(std::string_view id, const std::vector<std::string_view>& ids) const {
    const std::uint32_t h = hash(id);
    for (std::size_t at = h & mask_;; at = (at + 1) & mask_) {
      const std::uint64_t slot = slots_[at];
      if (slot == 0) return -1;
      const auto number = static_cast<std::int32_t>(static_cast<std::uint32_t>(slot) - 1);
      if (static_cast<std::uint32_t>(slot >> 32) == h && ids[static_cast<std::size_t>(number)] == id) return number;
    }
  }

 private:
  std::vector<std::uint64_t> slots_;
  std::size_t mask_ = 0, used_ = 0;

  static std::uint32_t hash(std::string_view id) {
    const std::uint64_t h = std::hash<std::string_view>{}(id);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }
  void resize(std::size_t size) {
    slots_.assign(size, 0);
    mask_ = size - 1;
  }
  void grow() {
    std::vector<std::uint64_t> old = std::move(slots_);
    resize(old.size() * 2);
    for (const std::uint64_t slot : old) {
      if (slot == 0) continue;
      std::size_t at = (slot >> 32) & mask_;
      while (slots_[at] != 0) at = (at + 1) & mask_;
      slots_[at] = slot;
    }
  }
};

// The first field in which two lines of one animal differ in meaning, or 0:
// unknown-parent codes are all alike, flags compare by value.
std::size_t first_difference(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  for (std::size_t j = 1; j < a.size(); ++j) {
    if (j <= 2) {
      if (is_unknown(a[j]) && is_unknown(b[j])) continue;
    } else {
      const auto x = parse_int32(a[j]), y = parse_int32(b[j]);
      if (x && y && *x == *y) continue;
    }
    if (a[j] != b[j]) return j;
  }
  return 0;
}

// Messages of one kind (one key) on many lines, reported once: the first in
// full, then "; the same on N more lines: L1, L2, ...".
class Grouped {
 public:
  explicit Grouped(MessageList& list) : list_(list) {}

  template <class MakeText>
  void add(const std::string& key, std::int64_t line, MakeText&& make_text) {
    const auto [it, inserted] = groups_.try_emplace(key);
    Group& g = it->second;
    if (inserted) {
      g.index = list_.add(std::forward<MakeText>(make_text));
      return;
    }
    ++g.more;
    if (g.lines.size() < kLinesNamed) g.lines.push_back(line);
  }

  void finish() {
    for (const auto& [key, g] : groups_)
      if (g.more > 0)
        list_.amend(g.index, "; the same on " + plural(g.more, "more line") + ": " + line_list(g.lines, g.more));
  }

 private:
  struct Group {
    std::size_t index = MessageList::kNotShown;
    std::int64_t more = 0;
    std::vector<std::int64_t> lines;
  };
  MessageList& list_;
  std::unordered_map<std::string, Group> groups_;
};

// Flags other than 0 and 1 (group flags other than 0, 1 and 2) of one field.
struct OddFlags {
  std::int64_t count = 0, first_line = 0;
  std::vector<std::int32_t> values;
};

// Fields with blanks that are not ASCII at an end: how many, and the first.
struct WideBlanks {
  std::int64_t count = 0, line = 0;
  std::string_view field;
  std::size_t column = 0;
};

// Reads a source line by line into the animals it names, and checks them
// once every line is read. One reader reads one source.
class IdentifierReader {
 public:
  IdentifierReader(const PedigreeSource& src, MessageList& faults, MessageList& warnings)
      : src_(src),
        faults_(faults),
        warnings_(warnings),
        table_(expected_animals(src.text)),
        expected_fields_(src.traits ? static_cast<std::size_t>(5 + *src.traits) : 0),
        grouped_faults_(faults),
        grouped_warnings_(warnings) {
    ped_.name = src.name;
    if (src.traits) ped_.records.assign(static_cast<std::size_t>(*src.traits), 0);
  }

  IdentifierPedigree read() {
    std::int64_t number = 0;
    for (std::size_t pos = 0; pos < src_.text.size();) {
      const std::string_view line = next_line(src_.text, pos);
      read_line(line, ++number);
    }
    no_animal_fault();
    sire_and_dam_faults();
    grouped_faults_.finish();
    header_warning();
    comment_warnings();
    wide_blank_warning();
    odd_flag_warnings();
    trait_record_warnings();
    parent_warnings();
    grouped_warnings_.finish();
    return std::move(ped_);
  }

 private:
  const PedigreeSource& src_;
  MessageList& faults_;
  MessageList& warnings_;
  IdentifierPedigree ped_;
  IdentifierTable table_;
  std::size_t expected_fields_;  // with the number of traits at hand, else 0
  Grouped grouped_faults_, grouped_warnings_;
  // The first offspring line in which each animal is a sire and a dam, and
  // its offspring as either.
  std::vector<std::int32_t> sire_of_, dam_of_, offspring_;
  // Lines kept for checks once the shape of a data line is known: the
  // header, and comment lines whose # is the first character of a word
  // (perhaps an animal's identifier).
  std::string_view header_line_;
  std::vector<std::pair<std::int64_t, std::string_view>> hash_lines_;
  WideBlanks wide_;
  std::vector<OddFlags> odd_;  // by flag field
  std::vector<std::string_view> fields_, earlier_;
  std::vector<std::int32_t> flags_;
  std::int64_t data_lines_ = 0, first_data_line_ = 0;
  std::int64_t flag_lines_ = 0;  // own lines of animals whose flags are read
  std::size_t reference_ = 0;    // the fields every line must have

  // Room for the animals of a text: its lines and an eighth more for the
  // parents without a line.
  static std::size_t expected_animals(std::string_view text) {
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    return lines + lines / 8;
  }

  // The number of `id`, and whether it is new: then it is numbered as
  // appearing at `appearance`.
  std::pair<std::int32_t, bool> animal(std::string_view id, std::int64_t appearance) {
    if (ped_.ids.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
      throw FatalError::diagnostic(src_.name + ": more animals than a pedigree file can number", ExitStatus::bad_input);
    const auto [k, inserted] = table_.find_or_insert(id, static_cast<std::int32_t>(ped_.ids.size()), ped_.ids);
    if (inserted) {
      ped_.ids.push_back(id);
      ped_.sire.push_back(-1);
      ped_.dam.push_back(-1);
      ped_.line.push_back(0);
      ped_.text.emplace_back();
      ped_.appearance.push_back(appearance);
      sire_of_.push_back(-1);
      dam_of_.push_back(-1);
      offspring_.push_back(0);
    }
    return std::pair{k, inserted};
  }

  // The header, blank lines and comments are set aside; every other line is
  // a data line.
  void read_line(std::string_view line, std::int64_t number) {
    if (src_.header && number == 1) {
      header_line_ = line;
      return;
    }
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return;
    if (line[first] == '#') {
      ++ped_.comment_lines;
      if (first + 1 < line.size() && !is_blank(line[first + 1]) && hash_lines_.size() < 10 * MessageList::kShown)
        hash_lines_.emplace_back(number, line);
      return;
    }
    read_data_line(line, number);
  }

  // A data line: its fields checked, then its animal, parents and flags
  // taken, unless a fault leaves the line out.
  void read_data_line(std::string_view line, std::int64_t number) {
    const std::int64_t data_line = split_data_line(line, number);
    if (field_count_fault(line, number) || quote_faults(number) || unknown_identifier_fault(number)) return;
    const bool flags_ok = read_flags(number);
    const std::int64_t key = data_line * 3;
    const std::int32_t k = animal(fields_[0], key).first;
    const auto ku = static_cast<std::size_t>(k);
    if (ped_.line[ku] != 0) {
      repeated_animal(ku, number);
      return;
    }
    ped_.line[ku] = number;
    ped_.text[ku] = line;
    ped_.appearance[ku] = key;
    link_parents(k, key, number);
    if (flags_ok) count_flags(number);
  }

  // Splits a data line into fields_, with the separator of the first data
  // line, which also sets the fields every line must have. Returns the
  // 0-based number of the data line.
  std::int64_t split_data_line(std::string_view line, std::int64_t number) {
    if (data_lines_ == 0) ped_.separator = detect_separator(line);
    if (const SplitLine split = split_line(field_syntax(ped_.separator), line, fields_); split.trimmed > 0) {
      if (wide_.count == 0) {
        wide_.line = number;
        wide_.field = fields_[split.first];
        wide_.column = split.first;
      }
      wide_.count += split.trimmed;
    }
    const std::int64_t data_line = data_lines_++;
    if (data_line == 0) {
      first_data_line_ = number;
      reference_ = src_.traits ? expected_fields_ : fields_.size();
      ped_.fields = static_cast<int>(std::min<std::size_t>(reference_, std::numeric_limits<int>::max()));
    }
    return data_line;
  }

  // A line with other than the fields every line must have (at least 5):
  // a fault, and the line takes no further part.
  bool field_count_fault(std::string_view line, std::int64_t number) {
    if (fields_.size() == reference_ && fields_.size() >= 5) return false;
    grouped_faults_.add("fields " + std::to_string(fields_.size()), number, [&] {
      std::string m = where(src_.name, number) + ": " + std::to_string(fields_.size()) + " fields, but ";
      if (src_.traits) {
        m += src_.parameter_name + " has " + std::to_string(*src_.traits) + (*src_.traits == 1 ? " trait" : " traits") +
             ", so every line needs " + std::to_string(expected_fields_) +
             " (identifier, sire, dam, candidate flag, group flag and one record flag per trait); correct the line or " +
             src_.parameter_name;
      } else if (fields_.size() < 5) {
        m += "a line needs at least 5 (identifier, sire, dam, candidate flag, group flag, then one record flag per trait)";
      } else {
        m += "the first data line (line " + std::to_string(first_data_line_) + ") has " + std::to_string(reference_) +
             "; every line needs the same number of fields";
      }
      if (ped_.separator == Separator::tab)
        m += " (the fields are separated by tabs, each tab by itself: two tabs in a row enclose an empty field)";
      else if (fields_.size() == 1 && line.find_first_of("|:") != std::string_view::npos)
        m += " (the fields are separated by commas, semicolons, blanks or tabs)";
      return m;
    });
    return true;
  }

  // A quoted identifier would not match the same animal unquoted, and a
  // quoted unknown code ("" or "0") would make all its offspring sibs: a
  // fault for each of the first three fields that holds a double quote.
  bool quote_faults(std::int64_t number) {
    bool quoted_id = false;
    for (std::size_t j = 0; j < 3; ++j) {
      if (fields_[j].find('"') == std::string_view::npos) continue;
      quoted_id = true;
      grouped_faults_.add("quote " + std::to_string(j), number, [&] {
        return where(src_.name, number) + ": field " + std::to_string(j + 1) + " (" +
               (j == 0 ? std::string("identifier") : field_name(j)) + ") " + shown(fields_[j]) +
               " holds a double quote; write identifiers without quotes";
      });
    }
    return quoted_id;
  }

  // An identifier that is a code for an unknown parent: a fault.
  bool unknown_identifier_fault(std::int64_t number) {
    const std::string_view id = fields_[0];
    if (!is_unknown(id)) return false;
    grouped_faults_.add("unknown " + std::string(id), number, [&] {
      return where(src_.name, number) + ": the identifier " + quoted(id) +
             " stands for an unknown parent (0, NA, ., * or an empty field) and cannot name an animal; give the "
             "animal its own identifier";
    });
    return true;
  }

  // Fields 4 and on into flags_; each that is not an integer is a fault.
  // Returns whether all of them are integers.
  bool read_flags(std::int64_t number) {
    flags_.assign(fields_.size() - 3, 0);
    bool flags_ok = true;
    for (std::size_t j = 3; j < fields_.size(); ++j) {
      if (const auto v = parse_int32(fields_[j])) {
        flags_[j - 3] = *v;
        continue;
      }
      flags_ok = false;
      grouped_faults_.add("flag " + std::to_string(j) + (looks_integer(fields_[j]) ? " range" : ""), number, [&] {
        std::string m = where(src_.name, number) + ": field " + std::to_string(j + 1) + " (" + field_name(j) + ") " +
                        quoted(fields_[j]) +
                        (looks_integer(fields_[j]) ? " is outside the range of a 32-bit integer" : " is not an integer") +
                        " (animal " + shown(fields_[0]) + "); the fields after the third are whole numbers";
        if (number == 1 && !src_.header) m += "; if the first line is a header, prepare with --header";
        return m;
      });
    }
    return flags_ok;
  }

  // A second line of animal `ku`: a repeat of its line is ignored with a
  // warning, a line with other fields is a fault.
  void repeated_animal(std::size_t ku, std::int64_t number) {
    const std::string_view id = fields_[0];
    split_line(field_syntax(ped_.separator), ped_.text[ku], earlier_);
    const std::size_t j = first_difference(fields_, earlier_);
    const std::int64_t before = ped_.line[ku];
    if (j == 0) {
      ++ped_.repeated_lines;
      grouped_warnings_.add("repeat", number, [&] {
        return where(src_.name, number) + " repeats line " + std::to_string(before) + " (animal " + shown(id) +
               "); the repeat is ignored";
      });
      return;
    }
    faults_.add([&] {
      return where(src_.name, number) + ": animal " + shown(id) + " has a line already, line " +
             std::to_string(before) + ", with other fields (field " + std::to_string(j + 1) + ", " + field_name(j) +
             ": " + quoted(fields_[j]) + " here, " + quoted(earlier_[j]) + " there); keep one line per animal";
    });
  }

  // The parents of animal `k` (on its own line, numbered at `key`): named,
  // numbered as they first appear, and counted. An own parent is a fault,
  // and left out of the pedigree, so that it is not reported again as a
  // loop or as both sire and dam.
  void link_parents(std::int32_t k, std::int64_t key, std::int64_t number) {
    const auto ku = static_cast<std::size_t>(k);
    std::int32_t parents[2] = {-1, -1};
    for (std::size_t slot = 1; slot <= 2; ++slot) {
      if (is_unknown(fields_[slot])) continue;
      parents[slot - 1] = animal(fields_[slot], key + static_cast<std::int64_t>(slot)).first;
    }
    const bool own_sire = parents[0] == k, own_dam = parents[1] == k;
    if (own_sire || own_dam) {
      faults_.add([&] {
        return where(src_.name, number) + ": animal " + shown(fields_[0]) + " is given as its own " +
               (own_sire && own_dam ? "sire and dam" : own_sire ? "sire" : "dam") + "; correct the parent";
      });
    }
    if (!own_sire) ped_.sire[ku] = parents[0];
    if (!own_dam) ped_.dam[ku] = parents[1];
    const std::int32_t sire = ped_.sire[ku], dam = ped_.dam[ku];
    if (sire >= 0) ++offspring_[static_cast<std::size_t>(sire)];
    if (dam >= 0 && dam != sire) ++offspring_[static_cast<std::size_t>(dam)];
    if (sire >= 0 && sire_of_[static_cast<std::size_t>(sire)] < 0) sire_of_[static_cast<std::size_t>(sire)] = k;
    if (dam >= 0 && dam_of_[static_cast<std::size_t>(dam)] < 0) dam_of_[static_cast<std::size_t>(dam)] = k;
  }

  // The flags of an animal's own line: candidates by group, records by
  // trait, and flags other than 0 and 1 by field.
  void count_flags(std::int64_t number) {
    ++flag_lines_;
    if (flags_[0] == 1) ++ped_.candidates[flags_[1] == 1 ? 0 : 1];
    if (ped_.records.size() < flags_.size() - 2) ped_.records.resize(flags_.size() - 2, 0);
    for (std::size_t t = 2; t < flags_.size(); ++t)
      if (flags_[t] == 1) ++ped_.records[t - 2];
    if (odd_.size() < flags_.size()) odd_.resize(flags_.size());
    for (std::size_t j = 0; j < flags_.size(); ++j) {
      const std::int32_t v = flags_[j];
      if (v == 0 || v == 1 || (j == 1 && v == 2)) continue;
      OddFlags& o = odd_[j];
      if (o.count++ == 0) o.first_line = number;
      if (o.values.size() < kValuesNamed && std::find(o.values.begin(), o.values.end(), v) == o.values.end())
        o.values.push_back(v);
    }
  }

  void no_animal_fault() {
    if (data_lines_ > 0) return;
    faults_.add([&] {
      return src_.name + ": no animal line (every line is blank, a comment or " +
             (src_.header ? "the header" : "empty") + "); the file must list the animals, one a line";
    });
  }

  // Parents used as sire and as dam, in the order first named.
  void sire_and_dam_faults() {
    for (std::size_t a = 0; a < ped_.ids.size(); ++a) {
      const std::int32_t s = sire_of_[a], d = dam_of_[a];
      if (s < 0 || d < 0) continue;
      faults_.add([&] {
        const auto su = static_cast<std::size_t>(s), du = static_cast<std::size_t>(d);
        std::string m = src_.name + ": " + shown(ped_.ids[a]) + " is used ";
        if (s == d) {
          m += "as both sire and dam of " + shown(ped_.ids[su]) + " (line " + std::to_string(ped_.line[su]) + ")";
        } else {
          m += "as a sire (line " + std::to_string(ped_.line[su]) + ", offspring " + shown(ped_.ids[su]) +
               ") and as a dam (line " + std::to_string(ped_.line[du]) + ", offspring " + shown(ped_.ids[du]) + ")";
        }
        if (looks_unknown(ped_.ids[a]) && ped_.line[a] == 0)
          return m + "; " + quoted(ped_.ids[a]) +
                 " looks like a code for an unknown parent, but only 0, NA, ., * and an empty field are: write one of "
                 "those where the parent is unknown";
        return m + "; an animal is either a sire or a dam, correct the parent that is wrong";
      });
    }
  }

  // A skipped line that reads as an animal line: the right number of
  // fields, integers after the third. Leaves its fields in fields_.
  bool reads_as_animal(std::string_view line) {
    split_line(field_syntax(ped_.separator), line, fields_);
    if (fields_.size() != reference_ || fields_.size() < 5 || is_unknown(fields_[0])) return false;
    for (std::size_t j = 3; j < fields_.size(); ++j)
      if (!parse_int32(fields_[j])) return false;
    return true;
  }

  // What becomes of an animal whose own line is skipped: named as a parent,
  // it is added as a founder without that line's fields.
  std::string fate(std::string_view id) const {
    const std::int32_t k = table_.find(id, ped_.ids);
    if (k < 0 || ped_.line[static_cast<std::size_t>(k)] != 0) return std::string();
    const auto ku = static_cast<std::size_t>(k);
    const std::int32_t child = sire_of_[ku] >= 0 ? sire_of_[ku] : dam_of_[ku];
    if (child < 0) return std::string();
    return "; " + shown(id) + " is named as a parent (line " +
           std::to_string(ped_.line[static_cast<std::size_t>(child)]) +
           ") and so added as a founder without the fields of this line";
  }

  // A header line (--header) that reads as an animal line.
  void header_warning() {
    if (!src_.header || header_line_.empty() || data_lines_ == 0 || !reads_as_animal(header_line_)) return;
    const std::string id(fields_[0]);
    warnings_.add([&] {
      return where(src_.name, 1) + " is skipped as the header (--header), but it reads as an animal line (" +
             quoted(header_line_) + ")" + fate(id) + "; prepare without --header if the file has no header line";
    });
  }

  // Comment lines that read as animal lines.
  void comment_warnings() {
    for (const auto& hash_line : hash_lines_) {
      // Named apart: clang 14, which builds the fuzz targets, captures no
      // structured binding in a lambda.
      const std::int64_t number = hash_line.first;
      const std::string_view line = hash_line.second;
      if (!reads_as_animal(line)) continue;
      const std::string id(fields_[0]);
      grouped_warnings_.add("hash", number, [&] {
        return where(src_.name, number) + " starts with # and is skipped as a comment, but it reads as an animal line (" +
               quoted(line) + ")" + fate(id) +
               "; if it is an animal, give it an identifier that does not start with #";
      });
    }
  }

  void wide_blank_warning() {
    if (wide_.count == 0) return;
    warnings_.add([&] {
      return src_.name + ": " + plural(wide_.count, "field") +
             " had blanks that are not ASCII (such as the no-break space U+00A0) at an end, first on line " +
             std::to_string(wide_.line) + " (field " + std::to_string(wide_.column + 1) + ", " + quoted(wide_.field) +
             "); they are dropped, so that such an identifier names the same animal as without them";
    });
  }

  void odd_flag_warnings() {
    for (std::size_t j = 0; j < odd_.size(); ++j) {
      const OddFlags& o = odd_[j];
      if (o.count == 0) continue;
      warnings_.add([&] {
        std::string values;
        for (const std::int32_t v : o.values) values += (values.empty() ? "" : ", ") + std::to_string(v);
        if (o.count > static_cast<std::int64_t>(o.values.size())) values += ", ...";
        const bool group = j == 1;
        return src_.name + ": field " + std::to_string(j + 4) + " (" + field_name(j + 3) + ") is " + values + " on " +
               plural(o.count, "line") + " (first on line " + std::to_string(o.first_line) + "), not " +
               (group ? "1 or 2" : "0 or 1") + ": " +
               (group ? "every value other than 1 means group 2" : "only 1 means yes, every other value no") +
               "; check that the field holds the flag";
      });
    }
  }

  void trait_record_warnings() {
    if (flag_lines_ == 0) return;
    for (std::size_t t = 0; t < ped_.records.size(); ++t)
      if (ped_.records[t] == 0)
        warnings_.add([&] {
          return src_.name + ": no animal has a record of trait " + std::to_string(t + 1) + " (field " +
                 std::to_string(t + 6) +
                 " is 1 on no line); a trait without records has no information of its own: check the field";
        });
  }

  // Parents that look like a code for an unknown parent, and dams with more
  // offspring than a dam can have (not those used as sire and dam too,
  // which are faults).
  void parent_warnings() {
    for (std::size_t a = 0; a < ped_.ids.size(); ++a) {
      const bool as_sire = sire_of_[a] >= 0, as_dam = dam_of_[a] >= 0;
      if (as_sire == as_dam) continue;
      const bool code = ped_.line[a] == 0 && looks_unknown(ped_.ids[a]);
      if (!code && !(as_dam && offspring_[a] > kMaxDamOffspring)) continue;
      warnings_.add([&] {
        const auto child = static_cast<std::size_t>(as_sire ? sire_of_[a] : dam_of_[a]);
        const std::string role = as_sire ? "sire" : "dam";
        std::string m = src_.name + ": the " + role + " " + quoted(ped_.ids[a]) + " of " +
                        plural(offspring_[a], "animal") + " (first on line " + std::to_string(ped_.line[child]) + ", " +
                        shown(ped_.ids[child]) + ")";
        if (code)
          return m + " looks like a code for an unknown parent, but only 0, NA, ., * and an empty field are: it is "
                     "taken as one animal without a line of its own, added as a founder and parent of all of them; "
                     "write one of those codes where the parent is unknown";
        m += " has more offspring than a dam can have (" + std::to_string(kMaxDamOffspring) + ")";
        if (ped_.line[a] == 0) m += "; it has no line of its own and is added as a founder";
        return m + "; check the dam field (is it a code for an unknown dam, or are sire and dam swapped?)";
      });
    }
  }
};

}  // namespace

std::string MessageList::report(std::string_view what) const {
  std::string text;
  for (const std::string& m : shown_) {
    if (!text.empty()) text += '\n';
    text += m;
  }
  const std::int64_t more = total_ - static_cast<std::int64_t>(shown_.size());
  if (more > 0) {
    text += '\n';
    text += std::to_string(more);
    text += " more ";
    text += what;
  }
  return text;
}

IdentifierPedigree read_identifier_pedigree(const PedigreeSource& src, MessageList& faults, MessageList& warnings) {
  return IdentifierReader(src, faults, warnings).read();
}

}  // namespace gw
