// The program's command line: one table of flags, from which the usage
// text, the manual page and the parser all come. Each row binds its flag to
// a field of the options it sets, so that parsing fills typed options and
// no other code names a flag by its text.
#pragma once

#include <filesystem>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "cli/prepare_command.hpp"
#include "cli/run_command.hpp"

namespace gw {

enum class Command { run, prepare };

// A command line once read: the command and the options of each command.
struct CommandLine {
  Command command = Command::run;
  // Answered wherever they stand (for prepare, before a "--" that ends its
  // options); the rest of the line is then not read.
  bool help = false, version = false;
  RunOptions run;
  PrepareOptions prepare;
};

// The field a flag sets. A switch sets a bool to true; a flag with a value
// stores it in a path or a string, as a number, or split at its commas in a
// list of names. The class of the field decides the command the flag
// belongs to: RunOptions a run, PrepareOptions prepare, CommandLine either.
using FlagField = std::variant<bool CommandLine::*, bool RunOptions::*, bool PrepareOptions::*,
                               std::filesystem::path RunOptions::*, double RunOptions::*,
                               std::vector<std::string> RunOptions::*, std::vector<std::string> PrepareOptions::*,
                               std::string PrepareOptions::*, std::string RunOptions::*>;

struct Flag {
  enum class Scope { run, prepare, both };
  // Another flag that this one works only with, and what this one does
  // that needs it: "--out-of-core keeps the factor of a distributed run on
  // disk: give --sparse --distributed as well" comes from the row of
  // --out-of-core, {"--distributed", "keeps the factor of a distributed run
  // on disk"}, and the row of --distributed, which needs --sparse.
  struct Needs {
    std::string_view flag, reason;
  };

  std::string_view name;   // "--sparse"
  std::string_view value;  // the placeholder of its value ("FILE"); empty for a switch
  FlagField field;
  std::string_view help;   // one paragraph, wrapped where it is shown
  Needs needs = {};        // none when its flag is empty
  std::string_view alias = {};  // another spelling the parser takes, shown nowhere ("-h")

  // The command it belongs to, from the class of its field.
  constexpr Scope scope() const {
    return std::visit(
        []<class T, class Options>(T Options::*) {
          if constexpr (std::is_same_v<Options, RunOptions>) return Scope::run;
          else if constexpr (std::is_same_v<Options, PrepareOptions>) return Scope::prepare;
          else return Scope::both;
        },
        field);
  }
};

// Every flag, in the order the usage text and the manual page list them.
std::span<const Flag> flag_table();

// The name of the flag bound to `field` ("--out-of-core" for
// &RunOptions::out_of_core), for the messages that name it.
std::string_view flag_name(const FlagField& field);

// The prepare command that `options` stand for, as one shell line: every
// flag of the table that is set, with --force, then the file; values that
// hold more than letters, digits and -_.,=/+:@ in single quotes.
std::string prepare_command_line(const PrepareOptions& options);

// Whether argv, not yet parsed, holds the flag bound to `field` as a word
// of its own, in the command argv names (false for a run's flag after
// "prepare"). For main, which starts MPI for --distributed before anything
// else, so that on every rank but rank 0 even a refused command line
// stays silent.
bool flag_in_arguments(int argc, const char* const* argv, const FlagField& field);

// Reads argv into typed options. A flag may be repeated with the same
// value; the same flag with two values, a flag that takes a value without
// one or with another flag in its place ("--candidates --sparse"), an
// unknown flag, an operand where none belongs and a flag without the flag
// it needs are refused with FatalError (exit status 2) whose text is the
// problem alone (the caller adds the usage text).
CommandLine parse_command_line(int argc, const char* const* argv);

// The usage text (--help, and after a usage error).
void write_usage(std::ostream& os);

// The manual page gainweights(1), in roff.
void write_man_page(std::ostream& os, std::string_view version);

}  // namespace gw
