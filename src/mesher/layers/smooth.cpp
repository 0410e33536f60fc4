#include "mesher/layers/smooth.hpp"

#include <algorithm>
#include <cmath>

#include "core/cancel.hpp"
#include "mesher/layers/corners.hpp"
#include "mesher/layers/vec.hpp"

namespace ror::mesher::layers {

namespace {

constexpr std::size_t kMaxSweeps = 12;
// A move must raise the worst corner rating around the node by more than
// this (the rating is a ratio of lengths, so the bound does not change
// with the body's size, place or turn). Where the worst corner is one the
// move leaves as it is, the two ratings are the same number: unturned they
// tie exactly and the node stays, while on the body turned or moved their
// round-off (some 1e-16) decided, half the nodes of a flat face moved
// halfway to their neighbours' centre, and the sweeps after them carried
// that on (a cube's inner surface 0.02 away from the unturned one's, a
// frame's 0.07, the core on it another mesh).
constexpr double kGain = 1e-6;

template <std::size_t N, std::size_t R>
double cell_rating(const Front& front, const std::array<std::uint32_t, N>& cell, const std::uint8_t (&rows)[R][4],
                   std::uint32_t node, const P3& candidate) {
  auto at = [&](std::uint8_t i) -> const P3& { return cell[i] == node ? candidate : front.positions[cell[i]]; };
  double worst = kInf;
  for (const auto& row : rows) {
    const P3& c = at(row[0]);
    const P3 e1 = at(row[1]) - c, e2 = at(row[2]) - c, e3 = at(row[3]) - c;
    const double l = norm(e1) * norm(e2) * norm(e3);
    if (l == 0) return 0.0;
    worst = std::fmin(worst, dot(cross(e1, e2), e3) / l);
  }
  return worst;
}

}  // namespace

Incidence Incidence::build(const Front& front) {
  Incidence inc;
  const std::size_t n = front.positions.size();
  inc.neighbours.resize(n);
  inc.cells.resize(n);
  auto add = [&](const auto& cell, const auto& rows, std::uint32_t code) {
    for (const auto& row : rows) {
      const std::uint32_t c = cell[row[0]];
      inc.cells[c].push_back(code);
      for (int k = 1; k < 4; ++k) {
        inc.neighbours[c].push_back(cell[row[k]]);
        inc.neighbours[cell[row[k]]].push_back(c);
      }
    }
  };
  for (std::size_t i = 0; i < front.hexes.size(); ++i) add(front.hexes[i], kHexCorners, std::uint32_t(2 * i));
  for (std::size_t i = 0; i < front.prisms.size(); ++i) add(front.prisms[i], kPrismCorners, std::uint32_t(2 * i + 1));
  for (auto* lists : {&inc.neighbours, &inc.cells})
    for (auto& l : *lists) {
      std::sort(l.begin(), l.end());
      l.erase(std::unique(l.begin(), l.end()), l.end());
    }
  return inc;
}

double worst_around(const Incidence& inc, const Front& front, std::uint32_t node, const P3& candidate) {
  double worst = kInf;
  for (std::uint32_t code : inc.cells[node]) {
    const std::size_t i = code / 2;
    const double r = code % 2 == 0 ? cell_rating(front, front.hexes[i], kHexCorners, node, candidate)
                                    : cell_rating(front, front.prisms[i], kPrismCorners, node, candidate);
    worst = std::fmin(worst, r);
  }
  return worst;
}

std::size_t smooth_layers(Front& front) {
  const Incidence inc = Incidence::build(front);
  // The rating of a cell as it stands (the same whichever of its nodes it
  // is asked for), kept until a node of it moves.
  std::vector<double> rating(2 * std::max(front.hexes.size(), front.prisms.size()) + 2, 0.0);
  std::vector<char> rated(rating.size(), 0);
  auto rating_of = [&](std::uint32_t code, std::uint32_t node) {
    if (!rated[code]) {
      const std::size_t i = code / 2;
      const P3& at = front.positions[node];
      rating[code] = code % 2 == 0 ? cell_rating(front, front.hexes[i], kHexCorners, node, at)
                                   : cell_rating(front, front.prisms[i], kPrismCorners, node, at);
      rated[code] = 1;
    }
    return rating[code];
  };
  // Whether the worst rating around `node` placed at `candidate` is above
  // `bound` (worst_around(...) > bound, without rating the cells after one
  // at or below the bound: a rating that is not a number is skipped by the
  // minimum, as there).
  auto above = [&](std::uint32_t node, const P3& candidate, double bound) {
    for (std::uint32_t code : inc.cells[node]) {
      const std::size_t i = code / 2;
      const double r = code % 2 == 0 ? cell_rating(front, front.hexes[i], kHexCorners, node, candidate)
                                      : cell_rating(front, front.prisms[i], kPrismCorners, node, candidate);
      if (r <= bound) return false;
    }
    return kInf > bound;
  };
  // A node is weighed again only once it or a node of a cell around it
  // moved: with all of those where they were, its move would be refused
  // again (its neighbours' centre, its pin and every rating are the same).
  std::vector<char> changed(front.positions.size(), 1);
  std::size_t sweeps = 0;
  while (sweeps < kMaxSweeps) {
    // Ctrl-C stops the smoothing; the caller's next poll of the same
    // probe ends the call.
    if (!current_cancel().check().ok()) break;
    ++sweeps;
    bool moved = false;
    for (std::uint32_t v = 0; v < front.positions.size(); ++v) {
      if (!front.fresh[v] || inc.neighbours[v].empty() || !changed[v]) continue;
      changed[v] = 0;
      P3 c{0, 0, 0};
      for (std::uint32_t w : inc.neighbours[v]) c = c + front.positions[w];
      c = c * (1.0 / double(inc.neighbours[v].size()));
      const P3& p = front.positions[v];
      P3 q = p * 0.5 + c * 0.5;
      // The move stays within the node's pin: along its surroundings, not
      // across the layer's depth.
      if (v < front.pins.size()) {
        const Pin& pin = front.pins[v];
        const P3 shift = q - pin.at;
        q = pin.at;
        for (int k = 0; k < 3; ++k) {
          const double along = std::clamp(dot(shift, pin.axis[k]), -pin.reach[k], pin.reach[k]);
          q = q + pin.axis[k] * along;
        }
      }
      double worst = kInf;
      for (std::uint32_t code : inc.cells[v]) worst = std::fmin(worst, rating_of(code, v));
      if (above(v, q, worst + kGain)) {
        front.positions[v] = q;
        moved = true;
        for (std::uint32_t code : inc.cells[v]) {
          rated[code] = 0;
          const std::size_t i = code / 2;
          if (code % 2 == 0) {
            for (std::uint32_t w : front.hexes[i]) changed[w] = 1;
          } else {
            for (std::uint32_t w : front.prisms[i]) changed[w] = 1;
          }
        }
      }
    }
    if (!moved) break;
  }
  return sweeps;
}

}  // namespace ror::mesher::layers
