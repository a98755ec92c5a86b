// The single-step path (--sparse --genotypes) against the same herd
// without genotypes: the program as a child process, time and peak memory
// side by side, and the mean rise of the genotyped young candidates'
// reliabilities over their pedigree-only values.
//
//   bench_genomic [HERD] [--genotyped N,...] [--markers M] [--groups G] [--keep]
//
// The herd is bench_run's (tests/kit/herd.hpp; 100 000 animals, 3 traits,
// 20 generations by default), with G contemporary groups (2000 by default;
// 0 for none) fitted as fixed effects in every run: the animals with
// records of each generation fall into G / generations groups in turn, as
// herds of one year would. Genotypes at M markers (3000 by default) are
// inherited through the pedigree from founders drawn at each marker's
// frequency; of N genotyped animals (10 000 by default), half are the
// youngest candidates and half are spread evenly over the older animals.
// Before each run the memory model of the program's check
// (base/memory.hpp, genomic_bytes) is printed with the pedigree-only run's
// measured peak added, against the measured peak; and the largest number
// of genotyped animals that fits in 24 GiB by that model, and by the
// largest run's measured peak grown as the model grows.
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "base/memory.hpp"
#include "io/fixed_file.hpp"
#include "measure.hpp"

using namespace gw;
using namespace gw::bench;

namespace {

struct Options : herd::Shape {
  std::vector<int> genotyped{10000};
  int markers = 3000;
  int groups = 2000;
  bool keep = false;
  Options() : herd::Shape{3, 100000, 20} {}
};

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: bench_genomic [HERD] [--genotyped N,...] [--markers M] [--groups G] [--keep]\n%s",
               kHerdOptions);
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  std::string counts;
  std::vector<BenchOption> table = herd_options(o);
  table.insert(table.end(), {text_option("--genotyped", counts), number_option("--markers", o.markers),
                             number_option("--groups", o.groups), flag_option("--keep", o.keep)});
  parse_options(argc, argv, table, usage);
  if (!counts.empty()) {
    o.genotyped.clear();
    std::istringstream list(counts);
    for (std::string n; std::getline(list, n, ',');) o.genotyped.push_back(std::atoi(n.c_str()));
  }
  for (const int n : o.genotyped)
    if (n < 2 || n > o.animals) usage();
  if (o.traits < 1 || o.animals < 2 || o.generations < 1 || o.markers < 1 || o.groups < 0 ||
      o.groups > o.animals)
    usage();
  return o;
}

// Every animal's code (0, 1 or 2) at every marker, animal-major, inherited
// through the pedigree file's parents; each allele as one bit of a pair.
std::vector<std::uint8_t> inherited_codes(const Options& o, const std::string& pedigree) {
  std::mt19937_64 rng(o.seed + 7);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const auto m = static_cast<std::size_t>(o.markers);
  std::vector<double> p(m);
  for (double& x : p) x = 0.05 + 0.9 * u(rng);
  std::vector<std::uint8_t> pairs(static_cast<std::size_t>(o.animals) * m);
  std::istringstream lines(pedigree);
  std::size_t a = 0;
  for (std::string line; std::getline(lines, line) && a < static_cast<std::size_t>(o.animals); ++a) {
    long id = 0, sire = 0, dam = 0;
    std::sscanf(line.c_str(), "%ld,%ld,%ld", &id, &sire, &dam);
    for (std::size_t j = 0; j < m; ++j) {
      std::uint8_t pair = 0;
      for (int k = 0; k < 2; ++k) {
        const long parent = k == 0 ? sire : dam;
        const int bit = parent > 0 ? (pairs[static_cast<std::size_t>(parent - 1) * m + j] >> (rng() % 2)) & 1
                                   : u(rng) < p[j];
        pair = static_cast<std::uint8_t>(pair | (bit << k));
      }
      pairs[a * m + j] = pair;
    }
  }
  for (std::uint8_t& x : pairs) x = static_cast<std::uint8_t>((x & 1) + (x >> 1));
  return pairs;
}

// The contemporary groups of the herd's pedigree file: generation by
// generation (as herd::animals makes them), its animals with records take
// the generation's groups in turn; animals without records are in none.
ContemporaryGroups contemporary_groups(const Options& o, const std::string& pedigree) {
  ContemporaryGroups g;
  const int per_generation = std::max(1, o.groups / o.generations);
  for (int k = 1; k <= per_generation * o.generations; ++k) g.names.push_back("cg" + std::to_string(k));
  std::istringstream lines(pedigree);
  long line = 0;
  for (std::string text; std::getline(lines, text); ++line) {
    const int gen = static_cast<int>(std::min<long>(line / (o.animals / o.generations), o.generations - 1));
    std::vector<std::string> f;
    std::istringstream fields(text);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    bool recorded = false;
    for (int t = 0; t < o.traits; ++t) recorded = recorded || f[f.size() - 1 - static_cast<std::size_t>(t)] == "1";
    g.of_line.push_back(recorded ? gen * per_generation + static_cast<std::int32_t>(line % per_generation) + 1 : 0);
  }
  return g;
}

// The genotyped animals (0-based): the youngest n / 2, and n - n / 2 spread
// evenly over the others.
std::vector<int> genotyped_animals(int animals, int n) {
  std::vector<int> g;
  const int young = n / 2, old = n - young, rest = animals - young;
  for (int k = 0; k < old; ++k) g.push_back(static_cast<int>(static_cast<long long>(k) * rest / old));
  for (int a = animals - young; a < animals; ++a) g.push_back(a);
  return g;
}

void write_genotypes(const fs::path& file, const std::vector<std::uint8_t>& codes, int markers,
                     const std::vector<int>& animals) {
  std::string text;
  for (const int a : animals) {
    text += std::to_string(a + 1) + ' ';
    for (int j = 0; j < markers; ++j)
      text += static_cast<char>('0' + codes[static_cast<std::size_t>(a) * markers + static_cast<std::size_t>(j)]);
    text += '\n';
  }
  write_text(file, text);
}

// The candidate file's reliabilities by line.
std::map<int, std::vector<double>> reliabilities(const fs::path& file, int nt) {
  std::map<int, std::vector<double>> rel;
  std::istringstream lines(read_text(file));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, ',');) f.push_back(x);
    std::vector<double>& r = rel[std::atoi(f[0].c_str())];
    for (int t = 0; t < nt; ++t) r.push_back(std::atof(f[3 + nt + t].c_str()));
  }
  return rel;
}

std::string processor() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

// The largest number of genotyped animals whose modelled peak fits in
// `limit` bytes: the model's bytes for n animals, with `base` added and
// those for `from` animals taken off (the model from the pedigree-only
// run's peak: from = 0; from a run of `from` genotyped animals whose
// measured peak is `base`: its growth from there).
int largest_fitting(std::uint64_t limit, std::uint64_t base, int from, int markers, int traits) {
  const auto model = [&](int n) {
    return genomic_bytes(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(markers),
                         static_cast<std::uint64_t>(traits));
  };
  const Bytes start = model(from);
  int lo = 0, hi = 1 << 20;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    const Bytes b = model(mid);
    if (b && start && *b + base - *start <= limit) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// Mean rise of the reliabilities of the candidates in `which` (lines) over
// all traits, and their mean reliability without and with genotypes.
void report_rise(const char* what, const std::map<int, std::vector<double>>& before,
                 const std::map<int, std::vector<double>>& after, const std::vector<bool>& genotyped, bool which) {
  double rise = 0, r0 = 0, r1 = 0;
  long count = 0;
  for (const auto& [line, rel] : after) {
    if (genotyped[static_cast<std::size_t>(line - 1)] != which) continue;
    const std::vector<double>& old = before.at(line);
    for (std::size_t t = 0; t < rel.size(); ++t, ++count) rise += rel[t] - old[t], r0 += old[t], r1 += rel[t];
  }
  if (count == 0) return;
  std::printf("  %-26s mean reliability %.4f -> %.4f, mean rise %.4f (%ld values)\n", what, r0 / count, r1 / count,
              rise / count, count);
}

}  // namespace

int main(int argc, char** argv) {
  Launcher launcher;
  const Options o = parse(argc, argv);
  std::printf("processor: %s; %s; load average %s\n", processor().c_str(),
              std::getenv("OMP_NUM_THREADS") ? ("OMP_NUM_THREADS=" + std::string(std::getenv("OMP_NUM_THREADS"))).c_str()
                                             : "threads: all",
              load_average().c_str());
  const fs::path dir = herd_folder(o);
  const std::string pedigree = read_text(dir / kPedigreeFileName);
  int groups = 0;
  if (o.groups > 0) {
    const ContemporaryGroups g = contemporary_groups(o, pedigree);
    groups = g.count();
    write_text(dir / kFixedFileName, fixed_file_text(g, pedigree));
  }
  std::printf("herd: %d animals, %d traits, %d generations, seed %llu; %d contemporary groups; %d markers\n",
              o.animals, o.traits, o.generations, static_cast<unsigned long long>(o.seed), groups, o.markers);
  const std::vector<std::uint8_t> codes = inherited_codes(o, pedigree);
  const ChildRun plain = launcher.run(dir, GAINWEIGHTS_EXE, {"--sparse", "--candidates", "c0.csv"});
  std::printf("\n%-34s %10s %12s %8s\n", "run", "time (s)", "peak (MiB)", "status");
  std::printf("%-34s %10.1f %12.0f %8d\n", "--sparse, no genotypes", plain.seconds, mib(plain.peak), plain.status);
  int largest_run = 0;
  std::uint64_t largest_peak = 0;
  const auto before = reliabilities(dir / "c0.csv", o.traits);
  for (const int n : o.genotyped) {
    const std::vector<int> animals = genotyped_animals(o.animals, n);
    write_genotypes(dir / "geno.txt", codes, o.markers, animals);
    const Bytes model = genomic_bytes(static_cast<std::uint64_t>(n), static_cast<std::uint64_t>(o.markers),
                                      static_cast<std::uint64_t>(o.traits));
    const ChildRun r = launcher.run(dir, GAINWEIGHTS_EXE, {"--sparse", "--genotypes", "geno.txt", "--candidates", "c1.csv"});
    const std::string name = "--sparse --genotypes, " + std::to_string(n) + " genotyped";
    std::printf("%-34s %10.1f %12.0f %8d   model: %.0f MiB\n", name.c_str(), r.seconds, mib(r.peak), r.status,
                model ? mib(*model + plain.peak) : -1.0);
    if (r.status != 0) continue;
    if (n > largest_run) largest_run = n, largest_peak = r.peak;
    std::vector<bool> genotyped(static_cast<std::size_t>(o.animals), false);
    for (const int a : animals) genotyped[static_cast<std::size_t>(a)] = true;
    const auto after = reliabilities(dir / "c1.csv", o.traits);
    report_rise("genotyped candidates:", before, after, genotyped, true);
    report_rise("other candidates:", before, after, genotyped, false);
  }
  const std::uint64_t limit = 24ULL << 30;
  std::printf("\nlargest number of genotyped animals in 24 GiB by the memory model (with the pedigree-only peak): "
              "%d\n",
              largest_fitting(limit, plain.peak, 0, o.markers, o.traits));
  if (largest_run > 0)
    std::printf("largest number of genotyped animals in 24 GiB by the measured peak of %d genotyped, grown as the "
                "model grows: %d\n",
                largest_run, largest_fitting(limit, largest_peak, largest_run, o.markers, o.traits));
  if (o.keep) std::printf("kept %s\n", dir.c_str());
  else fs::remove_all(dir);
  return 0;
}
