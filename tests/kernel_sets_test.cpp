// The choice of kernel set: names, what the processor runs, the resolution
// of a requested set and of a set named in a setting such as
// GAINWEIGHTS_KERNELS, that every kernel table hands out the set it was
// asked for, and that the kernels read no environment.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "kernels/candidate_pass.hpp"
#include "base/fatal.hpp"
#include "kernels/invmtx_fast.hpp"
#include "kernels/kernel_sets.hpp"
#include "kernels/kernels.hpp"

namespace gw {
namespace {

// Sets GAINWEIGHTS_KERNELS for the scope, and restores it.
class KernelsVariable {
 public:
  explicit KernelsVariable(const char* value) {
    if (const char* old = std::getenv(kKernelsVariable)) saved_ = old;
    if (value)
      setenv(kKernelsVariable, value, 1);
    else
      unsetenv(kKernelsVariable);
  }
  ~KernelsVariable() {
    if (saved_)
      setenv(kKernelsVariable, saved_->c_str(), 1);
    else
      unsetenv(kKernelsVariable);
  }

 private:
  std::optional<std::string> saved_;
};

// The text of the FatalError `resolve` throws (which must be bad input), or
// "" when it throws nothing.
template <class Resolve>
std::string error_of(Resolve resolve) {
  try {
    resolve();
  } catch (const FatalError& e) {
    EXPECT_EQ(e.status(), ExitStatus::bad_input);
    return e.text();
  }
  return "";
}

#if defined(__x86_64__)
constexpr KernelSet kForeign = KernelSet::neon;
#else
constexpr KernelSet kForeign = KernelSet::avx2;
#endif

TEST(KernelSets, NamesReadBack) {
#define GW_TEST_ROW(set, name, arch, target, lanes, registers) KernelSet::set,
  for (const KernelSet s : {KernelSet::automatic, KernelSet::portable, GW_KERNEL_SETS(GW_TEST_ROW)})
    EXPECT_EQ(parse_kernel_set(kernel_set_name(s)), s);
#undef GW_TEST_ROW
  EXPECT_EQ(kernel_set_name(KernelSet::avx512), "avx512");
  EXPECT_EQ(parse_kernel_set("AVX2"), std::nullopt);
  EXPECT_EQ(parse_kernel_set(""), std::nullopt);
}

TEST(KernelSets, PortableFirstAndOnlyWhatTheProcessorRuns) {
  const auto sets = supported_kernel_sets();
  ASSERT_FALSE(sets.empty());
  EXPECT_EQ(sets.front(), KernelSet::portable);
  for (const KernelSet s : sets) EXPECT_TRUE(kernel_set_supported(s)) << kernel_set_name(s);
#if defined(__x86_64__)
  EXPECT_TRUE(kernel_set_supported(KernelSet::sse2));
  EXPECT_FALSE(kernel_set_supported(KernelSet::neon));
  EXPECT_EQ(kernel_set_supported(KernelSet::avx2), __builtin_cpu_supports("avx2") != 0);
  EXPECT_EQ(kernel_set_supported(KernelSet::avx512), __builtin_cpu_supports("avx512f") != 0);
#elif defined(__aarch64__)
  EXPECT_EQ(sets, (std::vector<KernelSet>{KernelSet::portable, KernelSet::neon}));
#endif
}

TEST(KernelSets, ARequestedSetRunsOrIsRefusedWithTheSetsThisProcessorRuns) {
  EXPECT_EQ(resolve_kernel_set(KernelSet::automatic), supported_kernel_sets().back());
  for (const KernelSet s : supported_kernel_sets()) EXPECT_EQ(resolve_kernel_set(s), s);
  const std::string name(kernel_set_name(kForeign));
  EXPECT_EQ(error_of([] { resolve_kernel_set(kForeign); }),
            "the " + name + " kernels cannot run on this processor; it runs " + supported_kernel_set_names());
}

// The text of a setting such as GAINWEIGHTS_KERNELS, as the command line
// passes it on: unset or empty takes the fastest set, a name that set, and
// anything else is refused with the setting, its value and the choices.
TEST(KernelSets, ANamedSetRunsOrIsRefusedWithTheSetsToChooseFrom) {
  const auto named = [](const char* value) { return resolve_named_kernel_set(kKernelsVariable, value); };
  EXPECT_EQ(named(nullptr), supported_kernel_sets().back());
  EXPECT_EQ(named(""), supported_kernel_sets().back());
  for (const KernelSet s : supported_kernel_sets()) EXPECT_EQ(named(std::string(kernel_set_name(s)).c_str()), s);
  const std::string names = supported_kernel_set_names();
  EXPECT_EQ(error_of([&] { named("avx3"); }), "GAINWEIGHTS_KERNELS=avx3 names no kernel set; set it to one of " +
                                                   names + " (the sets this processor runs), or unset it for the "
                                                   "fastest");
  EXPECT_NE(error_of([&] { named("automatic"); }).find("names no kernel set"), std::string::npos);
  const std::string name(kernel_set_name(kForeign));
  EXPECT_EQ(error_of([&] { named(name.c_str()); }), "GAINWEIGHTS_KERNELS=" + name +
                                                        ": this processor cannot run the " + name +
                                                        " kernels; set it to one of " + names +
                                                        ", or unset it for the fastest");
}

TEST(KernelSets, EveryKernelTableIsTheSetAskedFor) {
  for (const KernelSet s : supported_kernel_sets()) {
    const auto& loops = invmtx_detail::loops_for(s);
    EXPECT_EQ(loops.set, s);
    EXPECT_LE(loops.tile_rows, invmtx_detail::kMaxTileRows);
    EXPECT_LE(loops.tile_cols, invmtx_detail::kMaxTileCols);
    const auto& tiles = candidates_detail::tiles_for(s);
    EXPECT_EQ(tiles.set, s);
    EXPECT_LE(tiles.cols, candidates_detail::kMaxTileCols);
  }
  EXPECT_EQ(invmtx_detail::loops_for(KernelSet::automatic).set, supported_kernel_sets().back());
  EXPECT_EQ(candidates_detail::tiles_for(KernelSet::automatic).set, supported_kernel_sets().back());
}

// The kernels take the set they are given; GAINWEIGHTS_KERNELS is the
// command line's to read, so neither a forced set nor a value that names
// none changes what they run.
TEST(KernelSets, TheKernelsChooseNoSetFromTheEnvironment) {
  for (const char* value : {"portable", "avx3"}) {
    const KernelsVariable forced(value);
    EXPECT_EQ(invmtx_detail::loops_for(KernelSet::automatic).set, supported_kernel_sets().back()) << value;
    EXPECT_EQ(candidates_detail::tiles_for(KernelSet::automatic).set, supported_kernel_sets().back()) << value;
    Matrix<double> a(3, 3), b(3, 3);
    for (int i = 0; i < 3; ++i) a(i, i) = 2.0;
    EXPECT_EQ(error_of([&] { invmtx(3, a.cview(), b.view()); }), "") << value;
    EXPECT_EQ(b(1, 1), 0.5) << value;
  }
}

}  // namespace
}  // namespace gw
