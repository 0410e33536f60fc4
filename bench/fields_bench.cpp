// Timing of node-field component arithmetic and of a masked fold over a
// field of at least 10^7 values. Run by hand (not in CI):
//
//   cmake -S . -B build/bench -G Ninja -DRORORIDE_BENCH=ON
//   cmake --build build/bench --target fields_bench
//   python3 bench/fields_numpy.py --cpp build/bench/fields_bench
//
// Each line printed is "<operation> <milliseconds>", the best of several
// runs; fields_numpy.py times numpy doing the same operations on arrays of
// the same shape and prints the ratios. Optional argument: the number of
// rows (default 3,400,000 rows of 3 components, 10.2 million values).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "containers/node_field.hpp"
#include "ops/node_field/mask.hpp"

using namespace ror;

namespace {

constexpr int kRuns = 7;

template <class F>
double best_ms(F&& f) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

template <class T>
T must(Result<T> r, const char* what) {
  if (!r.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().display().c_str());
    std::exit(1);
  }
  return std::move(r).value();
}

void must(const Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, s.error().display().c_str());
    std::exit(1);
  }
}

// A zone of `rows` nodes with components x, y, z holding uniform values in
// [-2, 2).
SubNodeFieldHandle random_zone(const SubMeshHandle& support, unsigned seed) {
  SubNodeField z = must(SubNodeField::from_poi1(support, {"x", "y", "z"}), "zone");
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> d(-2.0, 2.0);
  for (double& v : z.values_mut()) v = d(rng);
  return SubNodeFieldHandle::adopt(std::move(z));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 3400000;
  Coords registry = must(Coords::create(1), "coords");
  std::vector<double> positions(rows);
  for (std::size_t i = 0; i < rows; ++i) positions[i] = double(i);
  must(registry.add_nodes(positions), "nodes");
  const CoordsHandle coords = CoordsHandle::adopt(std::move(registry));
  std::vector<NodeId> ids(rows);
  for (std::size_t i = 0; i < rows; ++i) ids[i] = NodeId(i);
  const SubMeshHandle support = SubMeshHandle::adopt(must(SubMesh::poi1_from_node_ids(coords, ids), "support"));

  NodeField a, b;
  must(a.add_sub(random_zone(support, 1)), "a");
  must(b.add_sub(random_zone(support, 2)), "b");
  const Band band = must(Band::create(-1.0, std::nullopt, 1.0, std::nullopt), "band");

  std::printf("values %zu\n", rows * 3);
  // In place: a[:, 1] += 1.5
  std::printf("add_to_component %.3f\n", best_ms([&] { (void)a.add_to_component("y", 1.5); }));
  // New field: a * 2.0
  std::printf("combine_scalar %.3f\n", best_ms([&] { (void)must(a.combine_scalar(Binary::mul(), 2.0), "scale"); }));
  // New field: a - b, zone by zone and component by component
  std::printf("merge_field_sub %.3f\n", best_ms([&] { (void)must(a.merge_field(b, Binary::sub()), "sub"); }));
  // Masked fold: the largest y among the values inside [-1, 1]
  double folded = 0.0;
  std::printf("masked_fold %.3f\n", best_ms([&] {
                const NodeField m = must(mask(a, band, std::nullopt), "mask");
                const NodeField inside = must(a.merge_field(m, Binary::mul()), "product");
                folded = must(fold_subs(inside, std::string("y"), "max", fold_max), "fold");
              }));
  std::fprintf(stderr, "(masked fold result %g)\n", folded);
  return 0;
}
