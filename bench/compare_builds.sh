#!/usr/bin/env bash
# Times two builds of the program side by side on the same generated herds:
# the dense run with the kernel set the program picks and with every set
# the processor runs (GAINWEIGHTS_KERNELS), the sparse run and prepare,
# each round running the one build and then the other (the order
# alternating from round to round), so that both see the same load. Prints
# the median seconds of each and the ratio new / old, and checks that the
# two builds wrote the same file in the last round (the result file, or
# prepare's Pedigree&Record.csv).
#
#   bench/compare_builds.sh OLD_BUILD NEW_BUILD [ROUNDS]
#
# OLD_BUILD and NEW_BUILD are build folders holding `gainweights` and the
# benchmarks (configured with -DGAINWEIGHTS_BENCH=ON, e.g. the preset
# "bench"); the herds are written by NEW_BUILD's bench_run and
# bench_prepare. ROUNDS defaults to 5. Name the processor with the figures:
# the script prints it.
set -euo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
rounds=${3:-5}
work=$(mktemp -d /tmp/gainweights-compare-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The herds: bench_sparse writes them (and runs the sparse engine once in
# process, the dense one too when D = 3 N is at most --dense-max).
herd() {  # herd NAME ARGS...: the two input files of a generated herd in $work/NAME
  local name=$1
  shift
  local dir
  dir=$("$new/bench/bench_sparse" --no-program --keep --dense-max 0 "$@" | sed -n 's/^files: //p')
  mv "$dir" "$work/$name"
}
herd dense --animals 3000
herd small --animals 2000
herd sparse --animals 40000 --generations 10
prepare_dir=$("$new/bench/bench_prepare" --no-program --keep | sed -n 's/^files kept in //p')
mv "$prepare_dir" "$work/prepare"

seconds() {  # seconds DIR EXE ARGS...: the wall time of one run in DIR
  local dir=$1
  shift
  local t0 t1
  t0=$(date +%s.%N)
  (cd "$dir" && "$@" >/dev/null 2>&1) || { echo "failed: $* in $dir" >&2; exit 1; }
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc -l
}

median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

compare() {  # compare LABEL DIR OUTPUT ARGS...: OUTPUT the file both builds write
  local label=$1 dir=$2 output=$3
  shift 3
  local a=() b=() last=""
  for ((r = 0; r < rounds; r++)); do
    if ((r % 2 == 0)); then
      a+=("$(seconds "$dir" "$old/gainweights" "$@")")
      b+=("$(seconds "$dir" "$new/gainweights" "$@")")
      last=new
    else
      b+=("$(seconds "$dir" "$new/gainweights" "$@")")
      a+=("$(seconds "$dir" "$old/gainweights" "$@")")
      last=old
    fi
    # The file of the build that ran first this round, to set beside the
    # other's.
    if ((r == rounds - 1)); then :; else cp "$dir/$output" "$work/first"; fi
  done
  # The last round again, the first build's file kept this time.
  local first=$([ $last = new ] && echo "$old" || echo "$new")
  local second=$([ $last = new ] && echo "$new" || echo "$old")
  seconds "$dir" "$first/gainweights" "$@" >/dev/null
  cp "$dir/$output" "$work/first"
  seconds "$dir" "$second/gainweights" "$@" >/dev/null
  local same=NO
  cmp -s "$work/first" "$dir/$output" && same=yes
  local ma mb
  ma=$(printf '%s\n' "${a[@]}" | median)
  mb=$(printf '%s\n' "${b[@]}" | median)
  printf '%-40s %10.3f %10.3f %8.3f %10s\n' "$label" "$ma" "$mb" "$(echo "$mb / $ma" | bc -l)" "$same"
}

cpu() { grep -m1 "^$1" /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'; }
echo "processor: $(cpu 'model name') (family $(cpu 'cpu family'), model $(cpu 'model')), $(nproc) cores;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg); $rounds rounds, medians"
printf '%-40s %10s %10s %8s %10s\n' "run" "old s" "new s" "new/old" "same file"
compare "dense run, 3000 animals" "$work/dense" Weighted_value.csv
# The sets this processor runs, as the program's refusal of a set that is
# none lists them.
sets=$(cd "$work" && GAINWEIGHTS_KERNELS=none "$new/gainweights" 2>&1 | sed -n 's/.*set it to one of \([a-z0-9, ]*\).*, or unset.*/\1/p' | tr -d ',')
for set in $sets; do
  GAINWEIGHTS_KERNELS=$set compare "dense run, 2000 animals, $set" "$work/small" Weighted_value.csv
done
compare "sparse run, 40000 animals" "$work/sparse" Weighted_value.csv --sparse
compare "prepare, 1000000 animals" "$work/prepare" "Pedigree&Record.csv" prepare --force herd.txt
