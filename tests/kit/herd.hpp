// A generated herd for tests and benchmarks: the two input files of a run.
//
// The herd has `generations` generations of about animals / generations
// animals; parents come from the `overlap` generations before (a share
// `sires` of the males becomes a sire, every female a dam; each parent from one of those
// generations chosen at random; a few parents are unknown, but none of a
// candidate), the youngest `candidates` share of the animals are the
// candidates (group 1 males, group 2 females), and each record is absent
// with chance `missing`. Trait parameters: heritabilities 0.15 to 0.5,
// phenotypic variances over two decades, genetic and residual correlations
// from a two-factor model (so both matrices are positive definite), targets
// of either sign; or one heritability for every trait (`heritability`), the
// rest drawn as before. The same seed gives the same files.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace gw::herd {

struct Shape {
  int traits = 3, animals = 2000, generations = 5;
  double missing = 0.1, candidates = 0.18;
  std::uint64_t seed = 1;
  int overlap = 1;
  double sires = 0.05;
  double heritability = 0;  // every trait's; 0: drawn from 0.15 to 0.5
};

inline std::string number(double x) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", x);
  return buf;
}

inline std::string parameter_file(const Shape& o, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int t = o.traits;
  auto correlations = [&](double strength) {
    std::vector<std::vector<double>> f(t, std::vector<double>(2)), c(t, std::vector<double>(t));
    for (auto& row : f)
      for (double& x : row) x = strength * (2 * u(rng) - 1);
    for (int i = 0; i < t; ++i)
      for (int j = 0; j < t; ++j) {
        double s = i == j ? 1.0 : 0.0;
        for (int k = 0; k < 2; ++k) s += f[i][k] * f[j][k];
        c[i][j] = s;
      }
    for (int i = 0; i < t; ++i)
      for (int j = 0; j < t; ++j)
        if (i != j) c[i][j] /= std::sqrt(c[i][i] * c[j][j]);
    for (int i = 0; i < t; ++i) c[i][i] = 1.0;
    return c;
  };
  const auto rg = correlations(0.8), re = correlations(0.5);
  std::vector<double> vp(t), vg(t), ve(t);
  for (int i = 0; i < t; ++i) {
    vp[i] = std::pow(10.0, 2 * u(rng));
    const double drawn = 0.15 + 0.35 * u(rng);
    const double h2 = o.heritability > 0 ? o.heritability : drawn;
    vg[i] = h2 * vp[i];
    ve[i] = vp[i] - vg[i];
  }
  std::string s;
  for (int i = 0; i < t; ++i) {
    s += number((2 * u(rng) - 1) * std::sqrt(vg[i]));
    s += ',';
    s += number(vp[i]);
    for (int j = 0; j < t; ++j) {
      double v;
      if (j < i)
        v = rg[i][j] * std::sqrt(vg[i] * vg[j]);
      else if (j == i)
        v = vg[i];
      else
        v = re[i][j] * std::sqrt(ve[i] * ve[j]);
      s += ',';
      s += number(v);
    }
    s += "\n";
  }
  return s;
}

// One animal of the herd: parents as 0-based positions (-1 unknown).
struct Animal {
  int sire = -1, dam = -1;
  bool candidate = false;
  int group = 2;
  std::vector<int> records;  // 1 present, 0 absent, one per trait
};

inline std::vector<Animal> animals(const Shape& o, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const int n = o.animals, g = o.generations;
  const int first_candidate = n - static_cast<int>(std::lround(o.candidates * n));
  std::vector<Animal> herd(static_cast<std::size_t>(n));
  // The sires and dams of the last `overlap` generations, the latest last.
  std::vector<std::vector<int>> sires, dams;
  std::vector<int> next_sires, next_dams;
  const auto pick = [&](const std::vector<std::vector<int>>& pools) {
    const std::vector<int>& pool =
        pools.size() == 1 ? pools[0] : pools[pools.size() - 1 - rng() % pools.size()];
    return pool.empty() ? -1 : pool[rng() % pool.size()];
  };
  int line = 0;
  for (int gen = 0; gen < g; ++gen) {
    const int size = n / g + (gen == g - 1 ? n % g : 0);
    next_sires.clear();
    next_dams.clear();
    for (int a = 0; a < size; ++a, ++line) {
      Animal& x = herd[static_cast<std::size_t>(line)];
      const bool male = u(rng) < 0.5;
      if (gen > 0) {
        // A few parents are unknown, but not those of candidates: a candidate
        // without relatives and with a record missing would have a singular
        // system, and its weights would swamp the averages.
        const double unknown = line >= first_candidate ? 0.0 : 0.03;
        if (!sires.back().empty() && u(rng) >= unknown) x.sire = pick(sires);
        if (!dams.back().empty() && u(rng) >= unknown) x.dam = pick(dams);
      }
      if (male && u(rng) < o.sires) next_sires.push_back(line);
      if (!male) next_dams.push_back(line);
      x.candidate = line >= first_candidate;
      x.group = male ? 1 : 2;
      x.records.resize(static_cast<std::size_t>(o.traits));
      for (int& r : x.records) r = u(rng) < o.missing ? 0 : 1;
    }
    // A generation in which no male was chosen gets its last male as the sire.
    if (next_sires.empty())
      for (int k = line - 1; k >= line - size; --k)
        if (herd[static_cast<std::size_t>(k)].group == 1) {
          next_sires.push_back(k);
          break;
        }
    sires.push_back(next_sires);
    dams.push_back(next_dams);
    if (static_cast<int>(sires.size()) > std::max(1, o.overlap)) {
      sires.erase(sires.begin());
      dams.erase(dams.begin());
    }
  }
  return herd;
}

// The pedigree file: identifier = line number, parents by line number.
inline std::string pedigree_file(const std::vector<Animal>& herd) {
  std::string s;
  s.reserve(herd.size() * (24 + 2 * (herd.empty() ? 0 : herd[0].records.size())));
  for (std::size_t k = 0; k < herd.size(); ++k) {
    const Animal& x = herd[k];
    s += std::to_string(k + 1) + "," + std::to_string(x.sire + 1) + "," + std::to_string(x.dam + 1) + "," +
         (x.candidate ? "1" : "0") + "," + std::to_string(x.group);
    for (const int r : x.records) s += r ? ",1" : ",0";
    s += "\n";
  }
  return s;
}

inline std::string pedigree_file(const Shape& o, std::mt19937_64& rng) { return pedigree_file(animals(o, rng)); }

// Whether each animal is a parent of another.
inline std::vector<bool> parents(const std::vector<Animal>& herd) {
  std::vector<bool> is_parent(herd.size(), false);
  for (const Animal& a : herd)
    for (const int p : {a.sire, a.dam})
      if (p >= 0) is_parent[static_cast<std::size_t>(p)] = true;
  return is_parent;
}

// A pedigree with text identifiers, as breeders keep them: the animals at
// the 0-based positions `order`, one a line in that order, each with its
// identifier, its sire's and its dam's as tag(position) (tag(-1) for an
// unknown parent), then its flags; fields separated by `separator`.
template <class Tag>
std::string tagged_pedigree_file(const std::vector<Animal>& herd, const std::vector<int>& order, Tag tag,
                                 char separator = '\t') {
  std::string s;
  s.reserve(order.size() * (40 + 2 * (herd.empty() ? 0 : herd[0].records.size())));
  for (const int k : order) {
    const Animal& x = herd[static_cast<std::size_t>(k)];
    for (const int id : {k, x.sire, x.dam}) {
      s += tag(id);
      s += separator;
    }
    s += x.candidate ? '1' : '0';
    s += separator;
    s += std::to_string(x.group);
    for (const int r : x.records) {
      s += separator;
      s += r ? '1' : '0';
    }
    s += '\n';
  }
  return s;
}


// Pedigrees where the sparse path's Var(û) = G0 A0(c, c) - PEV_c would lose
// digits (see sparse/precise_variances.hpp). Parameters of two traits with
// heritabilities of 1e-6 (genetic variance 1 of phenotypic 1e6):
inline const char* const kTinyHeritabilities = "1,1e6,1,0\n1,1e6,0.5,1\n";

// A line of full-sib mating: two founders, then in each of `generations`
// generations a male and a female, offspring of the pair before (F near
// 1 - 9e-6 after 55). The pairs of the last two generations are the
// candidates; the animal on 1-based line k has records of both traits when
// recorded(k).
template <class Recorded>
std::string full_sib_line(int generations, Recorded recorded) {
  std::string s;
  const auto line = [&](int k, int sire, int dam, int group) {
    const char* flags = recorded(k) ? ",1,1\n" : ",0,0\n";
    s += std::to_string(k) + "," + std::to_string(sire) + "," + std::to_string(dam) +
         (k > 2 * generations - 2 ? ",1," : ",0,") + std::to_string(group) + flags;
  };
  line(1, 0, 0, 1);
  line(2, 0, 0, 2);
  for (int g = 1; g <= generations; ++g) {
    line(2 * g + 1, 2 * g - 1, 2 * g, 1);
    line(2 * g + 2, 2 * g - 1, 2 * g, 2);
  }
  return s;
}

// A mildly inbred herd: `generations` generations of `size` animals, the
// sires of each the first `sires` males of the generation before, the dams
// drawn from its females; only the last `recorded` females of the first
// generation have records (of both traits): the candidates, the last
// generation, are distant relatives of them at most.
// `unrelated` founders follow, candidates without records or relatives.
inline std::string few_records_herd(int generations, int size, int sires, int recorded, int unrelated,
                                    std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string s;
  int k = 0;
  for (int g = 0; g < generations; ++g)
    for (int i = 0; i < size; ++i) {
      ++k;
      int sire = 0, dam = 0;
      if (g > 0) {
        const int first = (g - 1) * size + 1;  // line of the generation before
        sire = first + 2 * static_cast<int>(rng() % static_cast<unsigned>(sires));
        dam = first + 1 + 2 * static_cast<int>(rng() % static_cast<unsigned>(size / 2));
      }
      const bool records = g == 0 && i % 2 == 1 && i >= size - 2 * recorded;
      s += std::to_string(k) + "," + std::to_string(sire) + "," + std::to_string(dam) +
           (g == generations - 1 ? ",1," : ",0,") + (i % 2 == 0 ? "1" : "2") + (records ? ",1,1\n" : ",0,0\n");
    }
  for (int i = 0; i < unrelated; ++i, ++k) s += std::to_string(k + 1) + ",0,0,1," + (i % 2 == 0 ? "1" : "2") + ",0,0\n";
  return s;
}

// The cases of those pedigrees that the tests run on every path, each with
// the flags it needs.
struct LowReliabilityCase {
  const char* name;
  std::string parameters, pedigree, flags;
};
// A case shows as its name in the test output.
inline void PrintTo(const LowReliabilityCase& c, std::ostream* os) { *os << c.name; }

inline std::vector<LowReliabilityCase> low_reliability_cases() {
  const char* ordinary = "1,10,3,1\n2,20,0.5,4\n";
  return {
      {"full_sib_line_every_animal_recorded", kTinyHeritabilities, full_sib_line(55, [](int) { return true; }), ""},
      {"full_sib_line_one_in_seven_recorded", kTinyHeritabilities,
       full_sib_line(55, [](int k) { return k % 7 == 0; }), ""},
      {"full_sib_line_founders_recorded", kTinyHeritabilities, full_sib_line(55, [](int k) { return k <= 4; }), ""},
      // Heritabilities of 0.01.
      {"few_distant_records", "1,100,1,0.3\n2,200,0.5,2\n", few_records_herd(20, 30, 2, 3, 0, 3), ""},
      // Candidates without a recorded relative: Var(û) exactly 0, so
      // reliabilities of exactly 0 in the candidate file.
      {"unrelated_candidates", ordinary, few_records_herd(6, 20, 2, 3, 2, 4), "--skip-undetermined"},
  };
}

}  // namespace gw::herd
