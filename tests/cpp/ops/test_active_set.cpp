// The status rule of the active-set loop: release on a multiplier of the
// wrong sign, activation on a violated relation, strict comparisons
// against the tolerance, and no change on NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ops/solver/active_set.hpp"

using namespace ror;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One relation 2·x[0] (sense) b[0], its multiplier in x[1].
Inequality relation(RelationSense sense) {
  Inequality q;
  q.terms = {{0, 2.0}};
  q.row = 0;
  q.column = 1;
  q.sense = sense;
  return q;
}

struct Case {
  RelationSense sense;
  bool active;
  double x0;      // the term's unknown
  double lambda;  // the multiplier
  double b;       // the right-hand side
  bool flips;
};

}  // namespace

TEST(ActiveSetStatus, RuleTable) {
  const double tol = 1e-10;
  const Case cases[] = {
      // Active relations look at the multiplier only.
      {RelationSense::Ge, true, 0.0, 1e-9, 0.0, true},
      {RelationSense::Ge, true, 0.0, 1e-10, 0.0, false},  // equal to tol: kept
      {RelationSense::Ge, true, 0.0, -5.0, 0.0, false},
      {RelationSense::Le, true, 0.0, -1e-9, 0.0, true},
      {RelationSense::Le, true, 0.0, -1e-10, 0.0, false},
      {RelationSense::Le, true, 0.0, 5.0, 0.0, false},
      {RelationSense::Ge, true, 0.0, kNaN, 0.0, false},
      {RelationSense::Le, true, 0.0, kNaN, 0.0, false},
      // Inactive relations look at r = 2·x0 − b.
      {RelationSense::Ge, false, 1.0, 0.0, 3.0, true},
      {RelationSense::Ge, false, 1.5, 0.0, 3.0, false},
      {RelationSense::Ge, false, 2.0, 0.0, 3.0, false},
      {RelationSense::Le, false, 2.0, 0.0, 3.0, true},
      {RelationSense::Le, false, 1.0, 0.0, 3.0, false},
      {RelationSense::Ge, false, kNaN, 0.0, 3.0, false},
      {RelationSense::Le, false, 1.0, 0.0, kNaN, false},
  };
  for (const Case& c : cases) {
    const Inequality q[] = {relation(c.sense)};
    std::vector<char> status{static_cast<char>(c.active)};
    const double x[] = {c.x0, c.lambda};
    const double b[] = {c.b};
    EXPECT_EQ(update_status(q, status, x, tol, b), c.flips)
        << "sense " << static_cast<int>(c.sense) << " active " << c.active << " x0 " << c.x0 << " lambda "
        << c.lambda;
    EXPECT_EQ(static_cast<bool>(status[0]), c.active != c.flips);
  }
}

TEST(ActiveSetStatus, EveryRelationIsUpdatedInOnePass) {
  const Inequality q[] = {relation(RelationSense::Ge), relation(RelationSense::Le)};
  std::vector<char> status{1, 0};
  // Relation 0 releases (multiplier 1 > tol); relation 1 activates (r = 2 > tol).
  const double x[] = {1.0, 1.0};
  const double b[] = {0.0};
  EXPECT_TRUE(update_status(q, status, x, 1e-10, b));
  EXPECT_EQ(status, (std::vector<char>{0, 1}));
  // A status list shorter than the relations updates what it has.
  std::vector<char> one{1};
  EXPECT_TRUE(update_status(q, one, x, 1e-10, b));
  EXPECT_EQ(one, (std::vector<char>{0}));
}
