// The instruction sets the fast kernels are built for: one table of them,
// their names, which of them this processor runs, and the resolution of a
// requested set into the one that runs.
//
// Every set applies to every element the same separately rounded operations
// in the same order (never a fused multiply-add), so all of them give the
// same bits; they differ in speed only. The blocked inversion and the
// candidate stage take the set explicitly (KernelSet::automatic, their
// default, is the fastest set the processor runs); no kernel reads the
// environment. Choosing a set by name (GAINWEIGHTS_KERNELS) is the command
// line's business, through resolve_named_kernel_set.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------
// The table of the kernel sets with vector loops, one row each:
//
//   X(set, name, arch, target, lanes, registers)
//
//   set        the KernelSet enumerator
//   name       its name, as GAINWEIGHTS_KERNELS and the messages spell it
//   arch       the architecture that has it, x86 (x86-64) or arm (aarch64):
//              the build compiles its loops only there (GW_KERNEL_ARCH_*)
//   target     the `#pragma GCC target` its loops are compiled under; on
//              x86 also the feature the processor must report
//   lanes      doubles in one vector
//   registers  vector registers its loops may use
//
// Within an architecture the rows go from the narrowest vectors to the
// widest: the last row the processor runs is the fastest. The kernels'
// per-set blocks are generated from this table (kernels/each_kernel_set.inc);
// see "Adding a kernel set" in docs/development.md.
#define GW_KERNEL_SETS(X)                      \
  X(sse2, "sse2", x86, "sse2", 2, 16)          \
  X(avx2, "avx2", x86, "avx2", 4, 16)          \
  X(avx512, "avx512", x86, "avx512f", 8, 32)   \
  X(neon, "neon", arm, "+simd", 2, 32)

// The architecture guards of the table's `arch` column: 1 where this build
// compiles that architecture's rows, 0 elsewhere.
#if defined(__x86_64__) && defined(__GNUC__)
#define GW_KERNEL_ARCH_x86 1
#else
#define GW_KERNEL_ARCH_x86 0
#endif
#if defined(__aarch64__)
#define GW_KERNEL_ARCH_arm 1
#else
#define GW_KERNEL_ARCH_arm 0
#endif

namespace gw {

#define GW_KERNEL_SET_ENUMERATOR(set, name, arch, target, lanes, registers) set,
enum class KernelSet {
  automatic,  // the fastest set this processor runs
  portable,   // plain C++ loops, compiled for the build's baseline
  GW_KERNEL_SETS(GW_KERNEL_SET_ENUMERATOR)  // the table's rows, in its order
};
#undef GW_KERNEL_SET_ENUMERATOR

// The environment variable through which the command line forces a set for
// the whole process (for tests and measurements): one of the names below;
// unset or empty picks the fastest set the processor runs.
inline constexpr const char* kKernelsVariable = "GAINWEIGHTS_KERNELS";

// "automatic", "portable", then the table's names.
std::string_view kernel_set_name(KernelSet set);

// The set of that name; nothing for any other text.
std::optional<KernelSet> parse_kernel_set(std::string_view name);

// Whether this build has the set and this processor can run it (automatic
// and portable always).
bool kernel_set_supported(KernelSet set);

// Every set this build and processor can run, portable first and then in
// the table's order (the last is the fastest).
std::vector<KernelSet> supported_kernel_sets();

// The supported sets' names, separated by ", ".
std::string supported_kernel_set_names();

// The set that runs for `requested`: automatic becomes the fastest set this
// processor runs. Throws FatalError (bad input) naming the sets it runs
// when this build or processor cannot run `requested`.
KernelSet resolve_kernel_set(KernelSet requested);

// The set that runs for a setting that chooses one by name, such as the
// environment variable GAINWEIGHTS_KERNELS: `setting` is the setting's name
// for the messages, `value` its text (null or empty: the fastest set).
// Throws FatalError (bad input) that shows "setting=value" and the sets this
// processor runs when the text names no set or one it cannot run.
KernelSet resolve_named_kernel_set(std::string_view setting, const char* value);

// The row of `set` in a kernel's small table of per-set constants (such as
// its tile's shape): an array of structs whose first member is `set`.
// Row{} for a set the table has no row for.
template <class Row, std::size_t N>
constexpr Row kernel_set_row(const Row (&rows)[N], KernelSet set) {
  for (const Row& row : rows)
    if (row.set == set) return row;
  return Row{};
}

}  // namespace gw
