/*
 * Names the kernel sets, reports which ones this build and processor can run, and turns a
 * requested or named set into the one that runs. kNames is built from the table macro, so it lists
 * automatic, portable, then the table's rows in order. Support and resolution both read kNames in
 * that order, so the last supported set is the widest one the processor runs.
 */
#include "kernels/kernel_sets.hpp"

#include <utility>

#include "base/fatal.hpp"

// Whether the processor runs a row of the table, by its `arch` column: on
// x86-64 the processor must report the row's target; NEON (Advanced SIMD)
// is part of every aarch64 processor.
#if GW_KERNEL_ARCH_x86
#define GW_PROCESSOR_RUNS_x86(target) (__builtin_cpu_supports(target) != 0)
#else
// Builds without x86 rows report every x86 set as unsupported without querying the processor.
#define GW_PROCESSOR_RUNS_x86(target) false
#endif
#if GW_KERNEL_ARCH_arm
// aarch64 builds assume NEON without a runtime check.
#define GW_PROCESSOR_RUNS_arm(target) true
#else
#define GW_PROCESSOR_RUNS_arm(target) false
#endif

namespace gw {

namespace {

// Each table row becomes an {enumerator, name} pair, so every enumerator appears exactly once, in
// enum order.
#define GW_KERNEL_SET_NAME(set, name, arch, target, lanes, registers) {KernelSet::set, name},
constexpr std::pair<KernelSet, std::string_view> kNames[]{
    {KernelSet::automatic, "automatic"},
    {KernelSet::portable, "portable"},
    GW_KERNEL_SETS(GW_KERNEL_SET_NAME)};
#undef GW_KERNEL_SET_NAME

}  // namespace

// Linear search; a value not in kNames gives "unknown".
std::string_view kernel_set_name(KernelSet set) {
  for (const auto& [s, name] : kNames)
    if (s == set) return name;
  return "unknown";
}

// Exact, case-sensitive match; the text "automatic" also parses here.
std::optional<KernelSet> parse_kernel_set(std::string_view name) {
  for (const auto& [s, n] : kNames)
    if (n == name) return s;
  return std::nullopt;
}

bool kernel_set_supported(KernelSet set) {
// Token-pasting the row's arch picks GW_PROCESSOR_RUNS_x86 or GW_PROCESSOR_RUNS_arm.
#define GW_KERNEL_SET_SUPPORTED(set, name, arch, target, lanes, registers) \
  case KernelSet::set:                                                     \
    return GW_PROCESSOR_RUNS_##arch(target);
  switch (set) {
    case KernelSet::automatic:
    case KernelSet::portable:
      return true;
    GW_KERNEL_SETS(GW_KERNEL_SET_SUPPORTED)
  }
#undef GW_KERNEL_SET_SUPPORTED
  // Reached only for a value outside the enumerators.
  return false;
}

std::vector<KernelSet> supported_kernel_sets() {
  std::vector<KernelSet> sets;
  // Skipping automatic leaves portable first; the table's order follows.
  for (const auto& [s, name] : kNames)
    if (s != KernelSet::automatic && kernel_set_supported(s)) sets.push_back(s);
  return sets;
}

std::string supported_kernel_set_names() {
  std::string names;
  for (const KernelSet s : supported_kernel_sets()) {
    if (!names.empty()) names += ", ";
    names += kernel_set_name(s);
  }
  return names;
}

KernelSet resolve_kernel_set(KernelSet requested) {
  // The list is never empty because portable always passes. For example, with avx2 but not avx512f
  // on x86-64 it holds {portable, sse2, avx2} and gives avx2.
  if (requested == KernelSet::automatic) return supported_kernel_sets().back();
  if (!kernel_set_supported(requested))
    throw FatalError::diagnostic("the " + std::string(kernel_set_name(requested)) +
                                     " kernels cannot run on this processor; it runs " + supported_kernel_set_names(),
                                 ExitStatus::bad_input);
  return requested;
}

KernelSet resolve_named_kernel_set(std::string_view setting, const char* value) {
  if (value == nullptr || *value == '\0') return resolve_kernel_set(KernelSet::automatic);
  const std::string shown = std::string(setting) + "=" + value;
  const std::optional<KernelSet> named = parse_kernel_set(value);
  // The text "automatic" is rejected as a name, even though parse_kernel_set accepts it.
  if (!named || *named == KernelSet::automatic)
    throw FatalError::diagnostic(shown + " names no kernel set; set it to one of " + supported_kernel_set_names() +
                                     " (the sets this processor runs), or unset it for the fastest",
                                 ExitStatus::bad_input);
  if (!kernel_set_supported(*named))
    throw FatalError::diagnostic(shown + ": this processor cannot run the " + std::string(value) +
                                     " kernels; set it to one of " + supported_kernel_set_names() +
                                     ", or unset it for the fastest",
                                 ExitStatus::bad_input);
  return *named;
}

}  // namespace gw
