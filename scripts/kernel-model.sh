#!/usr/bin/env bash
# Estimates how fast each kernel set's inner loops run on processors that are
# not at hand. LLVM's machine-code analyser (llvm-mca) runs the hot loop of
# every set's inversion tile and candidate tile, as this build compiled them,
# through its scheduling model of each processor named, and the script
# prints floating-point operations per cycle beside the model's ceiling for
# separate multiplies and adds of the set's width.
#
# A model, not a measurement: it knows nothing of caches, memory or the loops
# around the tiles, and a processor's model can be wrong in detail. It shows
# how the sets compare on a processor and where a set is bound by the
# processor's ports rather than by its code; rates come from bench_invmtx on
# the machine itself. Installs Debian's llvm (llvm-mca) when missing.
#
#   scripts/kernel-model.sh [BUILD_DIR] [CPU...]
#
# BUILD_DIR defaults to build/ (built by scripts/build.sh); CPU is an LLVM
# processor name (llvm-mca -mcpu=help), by default znver3 haswell
# skylake skylake-avx512. x86-64 builds only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
[ $# -gt 0 ] && shift
cpus=("$@")
[ ${#cpus[@]} -gt 0 ] || cpus=(znver3 haswell skylake skylake-avx512)
"$root/scripts/setup.sh" llvm >&2
objects="$build/CMakeFiles/gw_kernels.dir/src/kernels"
inversion="$objects/invmtx_loops.cpp.o"
candidate="$objects/candidate_tiles.cpp.o"
for f in "$inversion" "$candidate"; do
  [ -f "$f" ] || { echo "$f: not found; build first (scripts/build.sh) or name the build folder" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# mangled names of the functions in OBJECT whose demangled names hold TEXT
symbols() {
  nm --defined-only "$1" | awk '$2 ~ /^[tT]$/ {print $3}' | while read -r m; do
    printf '%s\t%s\n' "$m" "$(c++filt "$m")"
  done | awk -F'\t' -v p="$2" 'index($2, p) > 0 {print $1}'
}

# The innermost loop with the most floating-point multiplies in the
# functions of OBJECT that SYMBOLS names (from the target of a backward
# branch to the branch), written to FILE as an llvm-mca input. Prints its
# floating-point operations per iteration: each multiply, add or subtract
# counts its lanes.
#   hot_loop OBJECT SYMBOLS FILE
hot_loop() {
  for m in $2; do objdump -d --no-show-raw-insn --disassemble="$m" "$1"; done |
    awk -v out="$3" '
      function hex(s,   v, i) {
        v = 0
        for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
        return v
      }
      /^ *[0-9a-f]+:\t/ {
        split($0, f, "\t"); sub(/^ +/, "", f[1]); a = hex(substr(f[1], 1, index(f[1], ":") - 1))
        n++; addr[n] = a; insn[n] = f[2]
        if (f[2] ~ /^j[a-z]+ +[0-9a-f]+ /) { split(f[2], j, " +"); t = hex(j[2]); if (t < a) { m++; lo[m] = t; hi[m] = a } }
      }
      function flops(s,   op) {
        op = s; sub(/ .*/, "", op)
        if (op !~ /^v?(mul|add|sub)(pd|sd)$/) return 0
        if (op ~ /sd$/) return 1
        return s ~ /%zmm/ ? 8 : s ~ /%ymm/ ? 4 : 2
      }
      END {
        best = 0
        for (k = 1; k <= m; k++) {
          inner = 1
          for (k2 = 1; k2 <= m; k2++)
            if (k2 != k && lo[k2] >= lo[k] && hi[k2] <= hi[k] && (lo[k2] != lo[k] || hi[k2] != hi[k])) inner = 0
          if (!inner) continue
          muls = 0
          for (i = 1; i <= n; i++) if (addr[i] >= lo[k] && addr[i] <= hi[k] && insn[i] ~ /^v?mul(pd|sd) /) muls++
          if (muls > bestmuls) { bestmuls = muls; best = k }
        }
        if (best == 0) exit 1
        print ".Lloop:" > out
        total = 0
        for (i = 1; i <= n; i++) {
          if (addr[i] < lo[best] || addr[i] > hi[best]) continue
          s = insn[i]; sub(/ *<.*/, "", s); sub(/ +#.*/, "", s)
          if (addr[i] == hi[best]) { sub(/ +[0-9a-f]+$/, " .Lloop", s) }
          print s > out
          total += flops(s)
        }
        print total
      }'
}

# The ceiling of separate multiplies and adds: 6 of each, independent, at
# the width of REGISTER (xmm, ymm or zmm).
ceiling_loop() {
  {
    echo ".Lloop:"
    for i in 0 1 2 3 4 5; do echo "vmulpd %${1}14, %${1}15, %${1}$i"; done
    for i in 6 7 8 9 10 11; do echo "vaddpd %${1}14, %${1}15, %${1}$i"; done
    echo "dec %eax"
    echo "jne .Lloop"
  } >"$2"
  case $1 in xmm) echo 24 ;; ymm) echo 48 ;; zmm) echo 96 ;; esac
}

# cycles per iteration of FILE on CPU, or nothing when llvm-mca fails
cycles() {
  llvm-mca -mtriple=x86_64-unknown-linux-gnu -mcpu="$1" -iterations=1000 "$2" 2>/dev/null |
    awk '/^Total Cycles:/ {printf "%.3f", $3 / 1000}' || true
}

ratio() {  # A / B to two places, or a dash
  if [ -n "$1" ] && [ -n "$2" ] && [ "$1" != "—" ] && [ "$2" != "—" ]; then
    awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'
  else
    echo "—"
  fi
}

# whether LLVM's processor CPU has the instructions of kernel set SET
runs() {
  case $2 in
    avx512) case $1 in knl | knm | skx | skylake-avx512 | cascadelake | cooperlake | cannonlake | icelake-* | tigerlake | \
      rocketlake | sapphirerapids | x86-64-v4 | znver4 | znver5) return 0 ;; *) return 1 ;; esac ;;
    avx2) case $1 in nehalem | westmere | sandybridge | ivybridge | corei7* | core2 | penryn | btver* | bdver1 | bdver2 | \
      silvermont | goldmont* | tremont | x86-64 | x86-64-v2) return 1 ;; *) return 0 ;; esac ;;
    *) return 0 ;;
  esac
}

sets=(portable sse2 avx2 avx512)
declare -A width=([portable]=xmm [sse2]=xmm [avx2]=ymm [avx512]=zmm)
declare -A inv_flops cand_flops
for s in "${sets[@]}"; do
  # the inversion's update tile; the candidate stage's tile in its widest
  # form (the loops of tile and of the tile_groups it calls)
  inv_flops[$s]=$(hot_loop "$inversion" "$(symbols "$inversion" "::${s}_set::tile(")" "$work/inv_$s.s") ||
    { echo "$inversion: no loop of the $s set's tile; this script reads an x86-64 build" >&2; exit 2; }
  cand_flops[$s]=$(hot_loop "$candidate" "$(symbols "$candidate" "::${s}_set::tile")" "$work/cand_$s.s") ||
    { echo "$candidate: no loop of the $s set's tile; this script reads an x86-64 build" >&2; exit 2; }
done
declare -A ceil_flops
for w in xmm ymm zmm; do ceil_flops[$w]=$(ceiling_loop "$w" "$work/ceiling_$w.s"); done

echo "Floating-point operations per cycle on one core in llvm-mca's models (LLVM $(llvm-mca --version |
  awk '/LLVM version/ {print $NF}')) of the hot loops in $build: a model, not a measurement."
echo "ceiling: separate multiplies and adds of the set's width; x portable: against the portable loops."
for cpu in "${cpus[@]}"; do
  echo
  echo "$cpu"
  printf '%-9s %8s %10s %9s %11s %10s %11s\n' kernels ceiling inversion "of ceil." "x portable" candidate "x portable"
  declare -A inv=() cand=()
  for s in "${sets[@]}"; do
    runs "$cpu" "$s" || continue
    w=${width[$s]}
    c=$(ratio "${ceil_flops[$w]}" "$(cycles "$cpu" "$work/ceiling_$w.s")")
    inv[$s]=$(ratio "${inv_flops[$s]}" "$(cycles "$cpu" "$work/inv_$s.s")")
    cand[$s]=$(ratio "${cand_flops[$s]}" "$(cycles "$cpu" "$work/cand_$s.s")")
    share=$(ratio "${inv[$s]}" "$c")
    [ "$share" != "—" ] && share=$(awk -v x="$share" 'BEGIN {printf "%.0f %%", 100 * x}')
    vi="" vc=""
    if [ "$s" != portable ]; then vi=$(ratio "${inv[$s]}" "${inv[portable]}"); vc=$(ratio "${cand[$s]}" "${cand[portable]}"); fi
    printf '%-9s %8s %10s %9s %11s %10s %11s\n' "$s" "$c" "${inv[$s]}" "$share" "$vi" "${cand[$s]}" "$vc"
  done
done
