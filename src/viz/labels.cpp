#include "viz/labels.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>

namespace ror::viz {
namespace {

constexpr std::size_t kMaxChars = 9;

std::string special(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "inf" : "-inf";
}

std::string plain(double v, int decimals) {
  std::string s = fmt::format("{:.{}f}", v, decimals);
  if (s.find_first_not_of("-0.") == std::string::npos && s.front() == '-') s.erase(0, 1);  // "-0.00"
  return s;
}

// Mantissa with `sig` significant digits (trailing zeros dropped), "e",
// the exponent without "+" or leading zeros: "2.1e5", "-1e300", "2e-6".
std::string exponent(double v, int sig) {
  if (!std::isfinite(v)) return special(v);
  if (v == 0.0) return "0";
  std::string s = fmt::format("{:.{}e}", v, sig - 1);
  std::size_t e = s.find('e');
  std::string mant = s.substr(0, e);
  if (std::isinf(std::strtod(s.c_str(), nullptr))) {
    // Rounded past the largest double ("2e308" for 1.7e308): at least
    // three digits ("1.70e308"), and where those still round past it
    // ("1.80e308" for 1.797e308), the last one a unit lower, which stays
    // below it ("1.79e308").
    s = fmt::format("{:.{}e}", v, std::max(sig, 3) - 1);
    e = s.find('e');
    mant = s.substr(0, e);
    if (std::isinf(std::strtod(s.c_str(), nullptr))) {
      std::size_t i = mant.size();
      while (i-- > 0) {
        if (mant[i] == '.') continue;
        if (mant[i] != '0') {
          --mant[i];
          break;
        }
        mant[i] = '9';
      }
    }
  }
  if (mant.find('.') != std::string::npos) {
    while (mant.back() == '0') mant.pop_back();
    if (mant.back() == '.') mant.pop_back();
  }
  const int exp = std::stoi(s.substr(e + 1));
  return fmt::format("{}e{}", mant, exp);
}

std::string trimmed(std::string s) {
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

// Decimals plain notation needs to show `sig` significant digits of a
// number of magnitude `mag` (its largest power of ten).
int decimals_for(double mag, int sig) {
  if (!(mag > 0.0)) return 0;
  return std::max(0, sig - 1 - static_cast<int>(std::floor(std::log10(mag))));
}

}  // namespace

std::string short_number(double v) {
  if (!std::isfinite(v)) return special(v);
  const std::string f = plain(v, 3);
  if (f.size() <= kMaxChars && (v == 0.0 || std::fabs(v) >= 0.01)) return f;
  for (int sig = 4; sig >= 1; --sig) {
    // Plain where it stays short, exponent otherwise.
    const double a = std::fabs(v);
    if (a >= 1e-4 && a < 1e7) {
      const std::string p = trimmed(plain(v, std::min(decimals_for(a, sig), 8)));
      if (p.size() <= kMaxChars) return p;
    }
    std::string e = exponent(v, sig);
    if (e.size() <= kMaxChars) return e;
  }
  return exponent(v, 1);
}

// The shortest text that reads back as exactly v: plain decimals or
// exponent notation, else the shortest round trip the formatter knows.
std::string exact_text(double v) {
  std::string best = fmt::format("{}", v);
  for (int d = 0; d <= 17; ++d) {
    const std::string p = trimmed(plain(v, d));
    if (std::strtod(p.c_str(), nullptr) == v) {
      if (p.size() < best.size()) best = p;
      break;
    }
  }
  for (int sig = 1; sig <= 17; ++sig) {
    const std::string e = exponent(v, sig);
    if (std::strtod(e.c_str(), nullptr) == v) {
      if (e.size() < best.size()) best = e;
      break;
    }
  }
  return best;
}

namespace {

// One value shown alone (every tick of a constant): exactly where its
// shortest exact text fits in 9 characters, else the form of at most 9
// characters that comes closest to it ("101325.25", "1000000.5"; never a
// form rounded further than it has to be).
std::string closest_text(double v) {
  const std::string exact = exact_text(v);
  if (exact.size() <= kMaxChars) return exact;
  std::string best;
  double err = INFINITY;
  auto consider = [&](const std::string& s) {
    if (s.size() > kMaxChars) return;
    const double e = std::fabs(std::strtod(s.c_str(), nullptr) - v);
    if (e < err) {
      err = e;
      best = s;
    }
  };
  for (int d = 0; d <= 8; ++d) consider(trimmed(plain(v, d)));
  for (int sig = 1; sig <= 8; ++sig) consider(exponent(v, sig));
  return best.empty() ? short_number(v) : best;
}

// tick_labels without its last resort: nothing when no common form tells
// the ticks apart within 9 characters.
std::optional<std::vector<std::string>> distinct_labels(std::span<const double> values, int decimals) {
  std::set<double> distinct_values;
  double mag = 0.0, gap = INFINITY;
  for (double v : values) {
    if (!std::isfinite(v)) continue;
    mag = std::max(mag, std::fabs(v));
    distinct_values.insert(v);
  }
  for (auto it = distinct_values.begin(); it != distinct_values.end() && std::next(it) != distinct_values.end(); ++it)
    gap = std::min(gap, *std::next(it) / 2 - *it / 2);
  auto build = [&](auto&& one) {
    std::vector<std::string> labels;
    for (double v : values) labels.push_back(std::isfinite(v) ? one(v) : special(v));
    return labels;
  };
  auto fits = [&](const std::vector<std::string>& labels) {
    for (const auto& s : labels)
      if (s.size() > kMaxChars) return false;
    return true;
  };
  // Distinct, and each label within a twentieth of the closest gap of its
  // tick (0.25 reads "0.25", not "0.2").
  auto distinct = [&](const std::vector<std::string>& labels) {
    if (std::isfinite(gap))
      for (std::size_t i = 0; i < values.size(); ++i)
        if (std::isfinite(values[i]) &&
            !(std::fabs(std::strtod(labels[i].c_str(), nullptr) / 2 - values[i] / 2) <= 0.05 * gap))
          return false;
    std::set<std::string> seen;
    std::set<double> vs;
    for (std::size_t i = 0; i < values.size(); ++i)
      if (std::isfinite(values[i])) {
        seen.insert(labels[i]);
        vs.insert(values[i]);
      }
    return seen.size() == vs.size();
  };
  const bool tiny = mag > 0.0 && mag < 1e-3;  // would read as 0.000…
  if (distinct_values.size() == 1) {
    // A constant: the usual fixed decimals where they show it exactly,
    // else its closest text.
    const double v = *distinct_values.begin();
    std::string text = decimals >= 0 && !tiny ? plain(v, decimals) : std::string();
    if (text.empty() || text.size() > kMaxChars || std::strtod(text.c_str(), nullptr) != v) text = closest_text(v);
    return build([&](double) { return text; });
  }
  if (decimals >= 0 && !tiny) {
    auto labels = build([&](double v) { return plain(v, decimals); });
    if (fits(labels) && distinct(labels)) return labels;
  }
  // Plain decimals: as many as the smallest gap between ticks needs.
  if (mag < 1e8) {
    const int base = std::isfinite(gap) && gap > 0.0 ? decimals_for(gap * 2, 1) : 0;
    for (int d = base; d <= base + 2 && d <= 8; ++d) {
      auto labels = build([&](double v) { return trimmed(plain(v, d)); });
      if (!fits(labels)) break;
      if (distinct(labels) && !tiny) return labels;
    }
  }
  for (int sig = 1; sig <= 7; ++sig) {
    auto labels = build([&](double v) { return exponent(v, sig); });
    if (!fits(labels)) break;
    if (distinct(labels)) {
      // Among the denormals a double is read back from texts of several
      // lengths ("4.9e-324" and "5e-324"): the shortest one is used, which
      // names the same double, so the labels stay distinct.
      for (std::size_t i = 0; i < labels.size(); ++i) {
        if (!std::isfinite(values[i]) || std::strtod(labels[i].c_str(), nullptr) != values[i]) continue;
        std::string e = exact_text(values[i]);
        if (e.size() < labels[i].size()) labels[i] = std::move(e);
      }
      return labels;
    }
  }
  return std::nullopt;
}


// v rounded to a multiple of 10^k (k may be negative), through its decimal
// text so that the result is the double nearest to a short decimal.
double round_to_power(double v, int k) {
  if (k < 0) return std::strtod(fmt::format("{:.{}f}", v, std::min(-k, 340)).c_str(), nullptr);
  if (v == 0.0 || !std::isfinite(v)) return v;
  // Rounded in decimal text too: round(v / 10^k) · 10^k in binary gives
  // 9.999999999999999e299 for 1e300 at k = 297.
  const int e = static_cast<int>(std::floor(std::log10(std::fabs(v))));
  if (e < k) {
    // 10^k itself, where it is a double (not past the largest one).
    const double p = std::pow(10.0, k);
    if (!std::isfinite(p)) return v;
    return std::fabs(v) / 2 >= p / 4 ? std::copysign(p, v) : 0.0;
  }
  const double r = std::strtod(fmt::format("{:.{}e}", v, e - k).c_str(), nullptr);
  return std::isfinite(r) ? r : v;
}

// True when the labels tell apart every two distinct finite values.
bool separates(std::span<const double> values, const std::vector<std::string>& labels) {
  std::set<double> vs;
  std::set<std::string> ls;
  for (std::size_t i = 0; i < values.size(); ++i)
    if (std::isfinite(values[i])) {
      vs.insert(values[i]);
      ls.insert(labels[i]);
    }
  return vs.size() == ls.size();
}

}  // namespace

std::vector<std::string> tick_labels(std::span<const double> values, int decimals) {
  if (auto labels = distinct_labels(values, decimals)) return *labels;
  // Ticks 9 characters cannot tell apart: each value on its own.
  std::vector<std::string> out;
  for (double v : values) out.push_back(short_number(v));
  return out;
}

namespace {

TickRow tick_row_any(std::span<const double> values, int decimals);

}  // namespace

TickRow tick_row(std::span<const double> values, int decimals) {
  TickRow row = tick_row_any(values, decimals);
  // Ticks that land on one double (a range a few denormals wide cut in
  // quarters) read alike: only the first of them is labelled. Every tick
  // of a constant keeps its label.
  std::set<double> distinct_values;
  for (double v : values)
    if (std::isfinite(v)) distinct_values.insert(v);
  if (distinct_values.size() > 1) {
    std::set<std::string> shown;
    for (std::string& s : row.labels)
      if (!s.empty() && !shown.insert(s).second) s.clear();
  }
  return row;
}

namespace {

TickRow tick_row_any(std::span<const double> values, int decimals) {
  if (auto labels = distinct_labels(values, decimals)) return TickRow{std::move(*labels), {}};
  double lo = INFINITY, hi = -INFINITY;
  for (double v : values)
    if (std::isfinite(v)) {
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  const double span = hi / 2 - lo / 2;
  if (span > 0.0 && std::isfinite(span)) {
    // A large offset and a small spread: the ticks read as a round number
    // (the offset, a multiple of a power of ten near the spread) plus short
    // differences from it. Coarser offsets are tried while the differences
    // still fit.
    const int k0 = static_cast<int>(std::ceil(std::log10(span) + std::log10(2.0)));
    // The differences are snapped to a hundredth of the finest power of
    // ten under the spread, so that rounding noise of the subtraction
    // ("1.1e-13" for 0) does not show.
    const double quantum = std::pow(10.0, std::floor(std::log10(span * 2 / 4)) - 2);
    for (int k = k0; k <= k0 + 3; ++k) {
      const double offset = round_to_power(lo, k);
      if (offset == 0.0) break;  // the plain labels already failed
      if (!std::isfinite(offset)) continue;
      std::vector<double> diffs;
      for (double v : values) {
        const double d = v - offset;
        diffs.push_back(std::isfinite(v) ? std::round(d / quantum) * quantum : v);
      }
      std::string text = exact_text(offset);
      if (offset > 0) text.insert(0, "+");
      // The offset keeps to the labels' width as well.
      if (text.size() > kMaxChars) continue;
      auto labels = distinct_labels(diffs, -1);
      if (!labels || !separates(values, *labels)) continue;
      return TickRow{std::move(*labels), std::move(text)};
    }
  }
  // No short form (ticks a few units of the last place apart at a
  // magnitude no 9-character offset comes near, 2^53 to 2^53 + 8): each
  // tick takes the closest text of its value, and a tick whose text an
  // earlier tick already shows stays unlabelled, so that no two ticks
  // read alike.
  std::vector<std::string> out;
  std::set<std::string> shown;
  for (double v : values) {
    std::string s = std::isfinite(v) ? closest_text(v) : special(v);
    out.push_back(shown.insert(s).second ? std::move(s) : std::string());
  }
  return TickRow{std::move(out), {}};
}

}  // namespace

std::string offset_value(const std::string& offset, const std::string& label) {
  if (offset.empty()) return label;
  const std::string base = offset.front() == '+' ? offset.substr(1) : offset;
  if (std::strtod(label.c_str(), nullptr) == 0.0) return base;
  return label.front() == '-' ? base + label : base + "+" + label;
}

double lerp(double lo, double hi, double t) {
  if (t == 0.0) return lo;
  if (t == 1.0) return hi;
  const double d = hi - lo;
  if (std::isfinite(d)) return lo + t * d;
  return lo * (1.0 - t) + hi * t;
}

double unlerp(double lo, double hi, double v) {
  const double d = hi - lo;
  if (std::isfinite(d) && std::isfinite(v - lo)) return (v - lo) / d;
  return (v / 2 - lo / 2) / (hi / 2 - lo / 2);
}

}  // namespace ror::viz
