// Numbers as plots print them: short enough to fit beside a colour bar, in
// a component box or under an axis at any magnitude (at most 9
// characters), switching to exponent notation ("2.1e5", "-1e300", "2e-6")
// where plain decimals would not fit or would read as 0.
#pragma once

#include <cmath>
#include <span>
#include <string>
#include <vector>

namespace ror::viz {

// The shortest text that reads back as exactly v: plain decimals or
// exponent notation, else the shortest round trip the formatter knows.
std::string exact_text(double v);

// One value on its own: three fixed decimals where they fit and show it
// (the usual look, "0.250", "12.500"), else the fewest significant digits
// (at most 4) that fit. "NaN", "inf", "-inf" for the others.
std::string short_number(double v);

// Labels of a row of ticks: `decimals` fixed decimals when given (≥ 0)
// and they fit, tell the ticks apart and do not read as 0; else the
// shortest common form (plain decimals with
// as many decimals as the ticks need, or exponent notation) that gives
// distinct ticks distinct labels within 9 characters; when no such form
// exists (ticks closer than 9 characters can tell apart), each value as
// short_number gives it.
std::vector<std::string> tick_labels(std::span<const double> values, int decimals = -1);

// The labels of a row of ticks, read as `offset` plus each label when the
// offset is not empty ("+300" over "0", "2.5e-5", …, "1e-4"): a large
// offset with a small spread (300 to 300.0001, 1e6 to 1e6 + 1) has no
// common 9-character form that tells the ticks apart, the differences from
// a round number near them do. The offset is the shortest text that reads
// back exactly, with its sign, of at most 9 characters like the labels.
// Distinct ticks never share a label: where neither form fits, each tick
// is labelled by the closest 9-character text of its value and a tick
// whose text an earlier one already shows gets the empty label (it is
// drawn without one).
struct TickRow {
  std::vector<std::string> labels;
  std::string offset;
};
TickRow tick_row(std::span<const double> values, int decimals = -1);

// One tick of a row as a single text: the label itself without an
// offset, else offset and difference joined ("1000-1e-9", "1000+1e-9";
// the offset alone for a difference of 0).
std::string offset_value(const std::string& offset, const std::string& label);

// lo + t (hi − lo) without overflow for any finite bounds, exactly lo at
// t = 0 and hi at t = 1.
double lerp(double lo, double hi, double t);

// (v − lo) / (hi − lo) without overflow for any finite bounds.
double unlerp(double lo, double hi, double v);

// The mean of three values, finite whenever they are.
inline double mean3(double a, double b, double c) {
  const double m = (a + b + c) / 3.0;
  return std::isfinite(m) ? m : a / 3.0 + b / 3.0 + c / 3.0;
}

}  // namespace ror::viz
