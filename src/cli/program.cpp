#include "cli/program.hpp"

#include <cstdlib>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "base/fatal.hpp"
#include "cli/flags.hpp"
#include "cli/prepare_command.hpp"
#include "cli/run_command.hpp"
#include "io/console.hpp"
#include "io/progress.hpp"
#include "kernels/kernel_sets.hpp"
#if GAINWEIGHTS_MPI
#include "mumps/mumps_solver.hpp"
#include "mumps/mpi.hpp"
#endif

namespace gw {

namespace {

int usage_error(std::ostream& err, const std::string& problem) {
  err << "gainweights: " << problem << "\n\n";
  write_usage(err);
  return static_cast<int>(ExitStatus::bad_input);
}

// Runs `action` and turns what it throws into output and the exit status:
// a console line on `out` (the console report's stream), a diagnostic on
// `err`, where a diagnostic of several lines gets the program's prefix on
// each, and the advice that follows some stops.
template <class Action>
int exit_status_of(Action action, std::ostream& out, std::ostream& err) {
  try {
    action();
    return 0;
  } catch (const FatalError& e) {
    const auto diagnostic = [&err](std::string_view text) {
      for (std::size_t end; (end = text.find('\n')) != std::string_view::npos; text.remove_prefix(end + 1))
        err << "gainweights: " << text.substr(0, end) << '\n';
      err << "gainweights: " << text << std::endl;
    };
    if (e.channel() == Channel::console) {
      Console(out).line(e.text());
      out.flush();
    } else {
      diagnostic(e.text());
    }
    if (!e.advice().empty()) diagnostic(e.advice());
    return e.exit_code();
  } catch (const std::bad_alloc&) {
    err << "gainweights: not enough memory for the work arrays of this problem" << std::endl;
    return static_cast<int>(ExitStatus::resource);
  } catch (const std::exception& e) {
    err << "gainweights: " << e.what() << std::endl;
    return static_cast<int>(ExitStatus::resource);
  }
}

// The kernel set that GAINWEIGHTS_KERNELS names; automatic (the fastest
// this processor runs) when it is unset or empty. Throws FatalError (bad
// input) when it names no set or a set this processor cannot run.
KernelSet kernel_set_from_environment() {
  return resolve_named_kernel_set(kKernelsVariable, std::getenv(kKernelsVariable));
}

// A run in the current folder. The console report goes to `out`, or to
// `err` when the candidate list takes standard output (--candidates -).
int run_here(RunOptions options, std::ostream& out, std::ostream& err, bool err_is_terminal) {
  const bool list_to_out = options.candidates_file == "-";
  std::ostream& report = list_to_out ? err : out;
  Console console(report);
  // A stage that an exception ends clears the progress line on its way, so
  // that every diagnostic starts on a clean line.
  ProgressLine status(err, err_is_terminal);
  return exit_status_of(
      [&] {
        options.kernels = kernel_set_from_environment();
        run(".", console, options,
            RunFeedback{&err, &status, list_to_out ? &out : nullptr, err_is_terminal && !list_to_out ? &err : nullptr});
      },
      report, err);
}

int prepare_here(const PrepareOptions& options, std::ostream& out, std::ostream& err, bool err_is_terminal) {
  ProgressLine status(err, err_is_terminal);
  return exit_status_of([&] { prepare_folder(".", options, out, err, &status); }, out, err);
}

#if GAINWEIGHTS_MPI
// The absolute path of the --out-of-core folder `folder` (empty for none);
// nothing, after the refusal on `err`, for a folder that does not exist or
// whose full path is too long for MUMPS.
std::optional<std::filesystem::path> out_of_core_folder(const std::filesystem::path& folder, std::ostream& err) {
  if (folder.empty()) return folder;
  const auto refuse = [&](std::string_view problem) {
    err << "gainweights: " << flag_name(&RunOptions::out_of_core) << " " << folder.string() << ": " << problem
        << std::endl;
    return std::nullopt;
  };
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec))
    return refuse("no such folder; create it (on every host of the run, at the same path) or name another");
  std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
  // MUMPS keeps the folder's name in a field of 256 characters.
  if (absolute.string().size() > 255)
    return refuse("the folder's full path is longer than 255 characters, which MUMPS cannot take; name a folder "
                  "with a shorter path");
  return absolute;
}

// A run with its factorisation over the ranks of `mpi`: rank 0 does the
// run, the others serve its factorisation until rank 0 is done.
int distributed_on(RunOptions options, std::ostream& out, std::ostream& err, bool err_is_terminal, MpiSession& mpi) {
  if (!mpi.root()) {
    serve_distributed(mpi.comm());
    return 0;
  }
  int code = static_cast<int>(ExitStatus::bad_input);
  DistributedOptions distributed;
  distributed.comm = mpi.comm();
  if (const std::optional<std::filesystem::path> folder = out_of_core_folder(options.out_of_core, err)) {
    distributed.out_of_core = *folder;
    options.distributed = &distributed;
    code = run_here(options, out, err, err_is_terminal);
  }
  finish_workers(mpi.comm());
  return code;
}
#endif

// A run with --distributed: over the ranks of `mpi`, which main started;
// refused (exit status 2) without them.
int distributed_here(const RunOptions& options, std::ostream& out, std::ostream& err, bool err_is_terminal,
                     MpiSession* mpi) {
#if GAINWEIGHTS_MPI
  if (mpi) return distributed_on(options, out, err, err_is_terminal, *mpi);
#endif
  err << "gainweights: " << flag_name(&RunOptions::distributed_run)
      << " is not available in this build: it was built without MPI and MUMPS (install OpenMPI and MUMPS as "
         "scripts/setup.sh does, and build again), or MPI was not started; run gainweights "
      << flag_name(&RunOptions::sparse) << " instead" << std::endl;
  return static_cast<int>(ExitStatus::bad_input);
}

// Whether this process is a rank of a distributed run other than rank 0;
// those write nothing.
bool serving_rank(const MpiSession* mpi) {
#if GAINWEIGHTS_MPI
  return mpi && !mpi->root();
#else
  return false;
#endif
}

}  // namespace

int run_program(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool err_is_terminal,
                MpiSession* mpi) {
  // Every rank reads the same command line; only rank 0 writes anything.
  std::ostream silent(nullptr);
  const bool serving = serving_rank(mpi);
  CommandLine cl;
  try {
    cl = parse_command_line(argc, argv);
  } catch (const FatalError& e) {
    return usage_error(serving ? silent : err, e.text());
  }
  std::ostream& answer = serving ? silent : out;
  if (cl.help) {
    write_usage(answer);
    return 0;
  }
  if (cl.version) {
    answer << "gainweights " << GAINWEIGHTS_VERSION << '\n';
    return 0;
  }
  if (cl.command == Command::prepare) return prepare_here(cl.prepare, out, err, err_is_terminal);
  if (cl.run.distributed_run) return distributed_here(cl.run, out, err, err_is_terminal, mpi);
  return run_here(cl.run, out, err, err_is_terminal);
}

bool distributed_requested(int argc, const char* const* argv) {
  return flag_in_arguments(argc, argv, &RunOptions::distributed_run);
}

}  // namespace gw
