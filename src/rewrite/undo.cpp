// Undo of a run: a file goes back to its backup only when it still holds
// exactly what a rewrite made from that backup.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os_console.h"
#include "platform/os_rewrite.h"
#include "platform/os_stop.h"
#include "rewrite/rewrite.h"
#include "text/c_numbers.h"
#include "text/text_mode.h"

// --- The numbers of a run's variants --------------------------------------------
//
// A run writes the variants of a weapon from its dispersion `disp` (a float),
// its factor (a float, the same for every weapon) and N = num_sections, the
// number of variants less one: decr = (float)(factor * disp / N) in double,
// then each variant prints disp with five decimals and takes disp - decr, in
// float, for the next. The undo has only the printed numbers. The floats
// that print as one number form an interval, and each number after the
// first falls as disp falls and as decr rises, so the corners of a box of
// the plane of (disp, decr) bound what every point of it prints. The factors
// that give a box its decrements form an interval as well (the decrement is
// monotonic in the factor and in the disp), and the search splits boxes
// until it finds the least and the greatest factor of the points that write
// every number (to 64 float steps: see `extreme_factor`). A weapon thus
// gives the hull of the factors it can have been written with; every weapon
// of a file must leave some factor in the intersection of those hulls, which
// a way of the search carries from one weapon to the next. That is looser
// than one factor for every weapon at once, but the hull of a weapon's
// factors is narrow wherever its variants fall.

namespace {

// A float's place in the order of all floats (each bit pattern one place):
// -nan < -inf < ... < -0 < +0 < ... < +inf < +nan.
using float_key = std::uint32_t;

constexpr std::uint32_t sign_bit = 0x80000000U;
constexpr float_key minus_inf_key = 0x007FFFFFU;
constexpr float_key minus_zero_key = 0x7FFFFFFFU;
constexpr float_key plus_zero_key = 0x80000000U;
constexpr float_key plus_inf_key = 0xFF800000U;
constexpr float_key last_key = 0xFFFFFFFFU;

float_key key_of(float value) {
  auto bits = std::bit_cast<std::uint32_t>(value);
  return (bits & sign_bit) != 0 ? ~bits : bits | sign_bit;
}

float float_at(std::int64_t key) {
  auto k = static_cast<float_key>(key);
  return std::bit_cast<float>((k & sign_bit) != 0 ? k & ~sign_bit : ~k);
}

// The floats from `lo` to `hi`; empty when `lo` > `hi`.
struct key_range_t {
  float_key lo = 1;
  float_key hi = 0;
  bool empty() const { return lo > hi; }
  bool holds(float_key key) const { return lo <= key && key <= hi; }
  auto operator<=>(const key_range_t&) const = default;
};

constexpr key_range_t every_float{0, last_key};

key_range_t intersect(key_range_t a, key_range_t b) {
  return {std::max(a.lo, b.lo), std::min(a.hi, b.hi)};
}

key_range_t hull(key_range_t a, key_range_t b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
}

bool is_nan_range(key_range_t range) {
  return range.hi < minus_inf_key || range.lo > plus_inf_key;
}

// The floats from `below` to `above`, the halfway points between a printed
// number and its neighbours (taken with it when `halfway_in`: its last digit
// is even), from zero on.
key_range_t floats_between(double below, double above, bool halfway_in) {
  auto up = static_cast<float>(below);
  if (static_cast<double>(up) < below || (static_cast<double>(up) == below && !halfway_in))
    up = std::nextafter(up, std::numeric_limits<float>::infinity());
  auto down = static_cast<float>(above);
  if (static_cast<double>(down) > above || (static_cast<double>(down) == above && !halfway_in))
    down = std::nextafter(down, 0.0F);
  if (below < 0) up = 0.0F;
  return {key_of(up), key_of(down)};
}

// The floats that format_fixed(value, 5) prints as `text`, something
// is_fixed_5 accepts; empty when none does ("00.10000", "16777217.00000").
key_range_t printed_floats(std::string_view text) {
  if (text == "nan") return {plus_inf_key + 1, last_key};
  if (text == "-nan") return {0, minus_inf_key - 1};
  if (text == "inf") return {plus_inf_key, plus_inf_key};
  if (text == "-inf") return {minus_inf_key, minus_inf_key};
  float nearest = 0.0F;
  scan_float(text, nearest);
  // When any float prints as the number, the one nearest to it does.
  if (format_fixed(nearest, 5) != text) return {};
  // From 2^17 on, floats lie further apart than 0.00001.
  if (std::fabs(nearest) >= 131072.0F) return {key_of(nearest), key_of(nearest)};
  bool negative = text.starts_with('-');
  long long units = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') units = units * 10 + (c - '0');
  }
  // A halfway point that is no float lies so far from every float that the
  // rounded quotient sees the same floats on each side of it.
  double below = (2.0 * static_cast<double>(units) - 1) / 200000;
  double above = (2.0 * static_cast<double>(units) + 1) / 200000;
  key_range_t magnitudes = floats_between(below, above, units % 2 == 0);
  if (!negative) return magnitudes;
  return {key_of(-float_at(magnitudes.hi)), key_of(-float_at(magnitudes.lo))};
}

// The decrement of the factor and the disp at those keys, as a key.
float_key decrement_key(std::int64_t factor, std::int64_t disp, int n) {
  return key_of(variant_decrement(float_at(factor), float_at(disp), n));
}

// Two keys about `guess`: `holds` is false at `below` and true at `above`;
// lo - 1 and hi + 1 stand for the ends of [lo, hi]. Found by steps that
// double, since the key sought is expected near `guess`.
struct key_bracket_t {
  std::int64_t below;
  std::int64_t above;
};

template <class Holds>
key_bracket_t bracket_near(std::int64_t lo, std::int64_t hi, std::int64_t guess, Holds& holds) {
  std::int64_t step = 1;
  if (holds(guess)) {
    std::int64_t above = guess;
    while (above - step >= lo && holds(above - step)) {
      above -= step;
      step *= 2;
    }
    return {std::max(lo - 1, above - step), above};
  }
  std::int64_t below = guess;
  while (below + step <= hi && !holds(below + step)) {
    below += step;
    step *= 2;
  }
  return {below, std::min(hi + 1, below + step)};
}

// The first key of [lo, hi] at which `holds`, false then true over the
// range, is true, or hi + 1; searched from `guess` outwards, since it is
// expected near it.
template <class Holds>
std::int64_t first_holding(std::int64_t lo, std::int64_t hi, std::int64_t guess, Holds holds) {
  auto [below, above] = bracket_near(lo, hi, std::clamp(guess, lo, hi), holds);
  while (above - below > 1) {
    std::int64_t mid = below + (above - below) / 2;
    (holds(mid) ? above : below) = mid;
  }
  return above;
}

// The last key of [lo, hi] at which `holds`, true then false, is true, or lo - 1.
template <class Holds>
std::int64_t last_holding(std::int64_t lo, std::int64_t hi, std::int64_t guess, Holds holds) {
  return first_holding(lo, hi, guess, [&](std::int64_t key) { return !holds(key); }) - 1;
}

// A box of the plane: disps from disp_lo to disp_hi (all on one side of
// zero, as the floats of one printed number are), decrements from decr_lo
// to decr_hi.
struct box_t {
  float_key disp_lo = 0;
  float_key disp_hi = 0;
  float_key decr_lo = 0;
  float_key decr_hi = 0;
};

bool is_point(const box_t& box) {
  return box.disp_lo == box.disp_hi && box.decr_lo == box.decr_hi;
}

// The search for the factors that write one weapon's numbers.
struct numbers_search_t {
  const std::vector<key_range_t>& printed;  // what each number can be
  int last = 0;                             // the numbers checked: printed[0..last]
  int n = 0;                                // num_sections
  key_range_t allowed;                      // the factors the weapons before leave
  key_range_t found;                        // the hull of the factors found
};

// A guess at the factor whose decrement from `disp` is `decr`.
std::int64_t factor_guess(const numbers_search_t& s, float_key decr, float_key disp) {
  double guess = static_cast<double>(float_at(decr)) * s.n / static_cast<double>(float_at(disp));
  if (std::isnan(guess)) return plus_zero_key;
  if (std::fabs(guess) > FLT_MAX) return guess < 0 ? minus_inf_key : plus_inf_key;
  return key_of(static_cast<float>(guess));
}

// The factors of `finite` (no infinity among them) whose decrement from one
// corner's disp of `box` is at least decr_lo and from the other's at most
// decr_hi.
key_range_t finite_factor_bound(const numbers_search_t& s, const box_t& box, key_range_t finite) {
  auto top = [&](std::int64_t f) {
    return std::max(decrement_key(f, box.disp_lo, s.n), decrement_key(f, box.disp_hi, s.n));
  };
  auto bottom = [&](std::int64_t f) {
    return std::min(decrement_key(f, box.disp_lo, s.n), decrement_key(f, box.disp_hi, s.n));
  };
  auto reaches_lo = [&](std::int64_t f) { return top(f) >= box.decr_lo; };
  auto stays_below_hi = [&](std::int64_t f) { return bottom(f) <= box.decr_hi; };
  std::int64_t lo = finite.lo;
  std::int64_t hi = finite.hi;
  // The decrement grows with the factor from a disp above zero, shrinks from one below.
  if (box.disp_lo >= plus_zero_key) {
    lo = first_holding(lo, hi, factor_guess(s, box.decr_lo, box.disp_hi), reaches_lo);
    if (lo > hi) return {};
    hi = last_holding(lo, hi, factor_guess(s, box.decr_hi, box.disp_lo), stays_below_hi);
  } else {
    lo = first_holding(lo, hi, factor_guess(s, box.decr_hi, box.disp_hi), stays_below_hi);
    if (lo > hi) return {};
    hi = last_holding(lo, hi, factor_guess(s, box.decr_lo, box.disp_lo), reaches_lo);
  }
  if (lo > hi) return {};
  return {static_cast<float_key>(lo), static_cast<float_key>(hi)};
}

// True when the infinite factor `factor` gives some disp of `box` a
// decrement in it: from every disp but a zero one, the infinity of the
// factor's sign times the disp's.
bool infinity_writes_into(const box_t& box, float_key factor) {
  if (box.disp_lo == box.disp_hi && (box.disp_lo == plus_zero_key || box.disp_lo == minus_zero_key))
    return false;
  bool positive = (factor == plus_inf_key) == (box.disp_lo >= plus_zero_key);
  float_key decr = positive ? plus_inf_key : minus_inf_key;
  return box.decr_lo <= decr && decr <= box.decr_hi;
}

// The factors that may give some point of `box` its decrement: the finite
// ones whose decrement from one corner's disp is at least decr_lo and from
// the other's at most decr_hi (the decrement is monotonic in the disp, too),
// and each infinite one that does.
key_range_t factor_bound(const numbers_search_t& s, const box_t& box) {
  key_range_t finite = intersect(s.allowed, {minus_inf_key + 1, plus_inf_key - 1});
  key_range_t factors;
  if (!finite.empty()) factors = finite_factor_bound(s, box, finite);
  if (s.allowed.holds(minus_inf_key) && infinity_writes_into(box, minus_inf_key))
    factors = hull(factors, {minus_inf_key, minus_inf_key});
  if (s.allowed.holds(plus_inf_key) && infinity_writes_into(box, plus_inf_key))
    factors = hull(factors, {plus_inf_key, plus_inf_key});
  return factors;
}

// True when `factor` gives some disp of `box` a decrement in it.
bool writes_into(const numbers_search_t& s, const box_t& box, float_key factor) {
  if (factor == minus_inf_key || factor == plus_inf_key) return infinity_writes_into(box, factor);
  auto reaches_lo = [&](std::int64_t disp) {
    return decrement_key(factor, disp, s.n) >= box.decr_lo;
  };
  std::int64_t mid = box.disp_lo + (box.disp_hi - box.disp_lo) / 2;
  // The disp with the least decrement from decr_lo on.
  std::int64_t disp = factor >= plus_zero_key
                          ? first_holding(box.disp_lo, box.disp_hi, mid, reaches_lo)
                          : last_holding(box.disp_lo, box.disp_hi, mid, reaches_lo);
  if (disp < box.disp_lo || disp > box.disp_hi) return false;
  return decrement_key(factor, disp, s.n) <= box.decr_hi;
}

// True when some finite factor gives a point of `box` its decrement: the
// disp furthest from zero has the most decrements.
bool some_factor_writes_into(const numbers_search_t& s, const box_t& box) {
  float_key disp = box.disp_lo >= plus_zero_key ? box.disp_hi : box.disp_lo;
  box_t line{disp, disp, box.decr_lo, box.decr_hi};
  return !finite_factor_bound(s, line, {minus_inf_key + 1, plus_inf_key - 1}).empty();
}

enum class box_fit { none, part, whole };

// Whether every point of `box`, some, or none writes the numbers: each
// number lies between what the corner with the least disp and the greatest
// decrement writes and what the opposite corner writes. Adds the numbers
// looked at to `work`.
box_fit fit_of(const numbers_search_t& s, const box_t& box, std::uint64_t& work) {
  float low = float_at(box.disp_lo);
  float high = float_at(box.disp_hi);
  float decr_low = float_at(box.decr_lo);
  float decr_high = float_at(box.decr_hi);
  box_fit fit = box_fit::whole;
  for (int i = 1; i <= s.last; ++i, ++work) {
    low = low - decr_high;
    high = high - decr_low;
    float_key lo = key_of(low);
    float_key hi = key_of(high);
    const key_range_t& number = s.printed[static_cast<std::size_t>(i)];
    if (hi < number.lo || lo > number.hi) return box_fit::none;
    // Wider than the number on both sides, the box tells more split than further on.
    if (lo < number.lo && hi > number.hi) return box_fit::part;
    if (lo < number.lo || hi > number.hi) fit = box_fit::part;
  }
  return fit;
}

// How far the floats of `lo` to `hi` lie from zero, as a key.
float_key distance_to_zero(float_key lo, float_key hi) {
  if (hi < plus_zero_key) return minus_zero_key - hi;
  if (lo > minus_zero_key) return lo - plus_zero_key;
  return 0;
}

// Halves `box` across the side along which the numbers spread more; the
// half nearer to zero comes second. Near zero, the largest factors give
// their decrements to the points nearest to zero only, so that is where a
// search among boxes that are alike looks first.
std::pair<box_t, box_t> split(const numbers_search_t& s, const box_t& box) {
  bool across_decr = box.disp_lo == box.disp_hi;
  if (!across_decr && box.decr_lo != box.decr_hi) {
    double disp_width =
        static_cast<double>(float_at(box.disp_hi)) - static_cast<double>(float_at(box.disp_lo));
    double decr_width =
        (static_cast<double>(float_at(box.decr_hi)) - static_cast<double>(float_at(box.decr_lo))) *
        s.last;
    across_decr = !(decr_width < disp_width);
  }
  box_t low = box;
  box_t high = box;
  bool low_nearer = false;
  if (across_decr) {
    low.decr_hi = box.decr_lo + (box.decr_hi - box.decr_lo) / 2;
    high.decr_lo = low.decr_hi + 1;
    low_nearer =
        distance_to_zero(low.decr_lo, low.decr_hi) < distance_to_zero(high.decr_lo, high.decr_hi);
  } else {
    low.disp_hi = box.disp_lo + (box.disp_hi - box.disp_lo) / 2;
    high.disp_lo = low.disp_hi + 1;
    low_nearer =
        distance_to_zero(low.disp_lo, low.disp_hi) < distance_to_zero(high.disp_lo, high.disp_hi);
  }
  if (low_nearer) return {high, low};
  return {low, high};
}

// A box to look into, with the factors that may give its points their
// decrements.
struct box_item_t {
  box_t box;
  key_range_t factors;
  bool whole = false;       // every point writes the numbers
  float_key reach = 0;      // how far its factors reach, the furthest least
  std::uint64_t order = 0;  // of adding it
};

// The work a search does before it takes what the boxes left could hold: a
// box is worth 64 numbers checked, besides those it checks. A weapon of
// 10001 variants takes about 2^19; only numbers next to the last decimal
// printed, where a number stands for millions of floats, come near.
constexpr std::uint64_t search_budget = std::uint64_t{1} << 22;

// The factor steps within which `extreme_factor` finds the extreme.
constexpr int extreme_precision_bits = 6;

// The least factor (`least`), or the greatest, of the points of `root` that
// write the numbers, or one at most 2^extreme_precision_bits float steps
// beyond it; none when no point writes them. The box whose factors reach
// furthest is looked into first, so the first one found, whose every point
// writes the numbers and whose furthest factor gives one of them its
// decrement, holds the answer: most of the plane falls at the first or
// second number, what is left is a narrow band, and only the boxes about the
// end of the band that holds the answer are split. Boxes whose factors reach
// about as far (all along a side of the band that lies along a factor) are
// looked into one to the end before the next.
// The boxes left to look into, the one whose factors reach furthest first.
class box_queue_t {
 public:
  bool empty() const { return heap_.empty(); }
  const box_item_t& top() const { return heap_.front(); }

  void push(box_item_t item) {
    item.order = added_++;
    heap_.push_back(item);
    std::push_heap(heap_.begin(), heap_.end(), after);
  }

  box_item_t pop() {
    std::pop_heap(heap_.begin(), heap_.end(), after);
    box_item_t item = heap_.back();
    heap_.pop_back();
    return item;
  }

  // The furthest that `found` or any box left reaches.
  float_key furthest(float_key found) const {
    for (const box_item_t& item : heap_) found = std::min(found, item.reach);
    return found;
  }

 private:
  static float_key about(float_key reach) { return reach >> extreme_precision_bits; }
  static bool after(const box_item_t& a, const box_item_t& b) {
    return about(a.reach) != about(b.reach) ? about(a.reach) > about(b.reach) : a.order < b.order;
  }

  std::vector<box_item_t> heap_;
  std::uint64_t added_ = 0;
};

void add_box(const numbers_search_t& s, box_queue_t& queue, const box_t& box, bool whole,
             bool least) {
  key_range_t factors = factor_bound(s, box);
  if (factors.empty()) return;
  queue.push({box, factors, whole, least ? factors.lo : ~factors.hi, 0});
}

// False when no point of the item's box writes the numbers; otherwise marks
// the item whole when every point does.
bool some_point_writes(const numbers_search_t& s, box_item_t& item, std::uint64_t& work) {
  if (item.whole) return true;
  box_fit fit = fit_of(s, item.box, work);
  item.whole = fit == box_fit::whole;
  return fit != box_fit::none;
}

// True when every point of the item's box writes the numbers and its
// furthest factor gives one of them its decrement.
bool holds_extreme(const numbers_search_t& s, const box_item_t& item, bool least) {
  if (!item.whole) return false;
  float_key end = least ? item.factors.lo : item.factors.hi;
  if (writes_into(s, item.box, end)) return true;
  // The largest finite factor, from a disp next to zero: the box's own
  // lies a rounding away.
  bool largest = end == minus_inf_key + 1 || end == plus_inf_key - 1;
  return largest && some_factor_writes_into(s, item.box);
}

float_key nearer(std::optional<float_key> found, float_key reach) {
  return found ? std::min(*found, reach) : reach;
}

std::optional<float_key> extreme_factor(const numbers_search_t& s, const box_t& root, bool least) {
  box_queue_t queue;
  std::uint64_t work = 0;
  std::optional<float_key> found;  // as a reach
  add_box(s, queue, root, false, least);
  while (!queue.empty()) {
    float_key top_reach = queue.top().reach;
    if (found && top_reach >> extreme_precision_bits >= *found >> extreme_precision_bits) break;
    if (work > search_budget) {
      found = nearer(found, top_reach);
      break;
    }
    box_item_t item = queue.pop();
    work += 64;
    if (!some_point_writes(s, item, work)) continue;
    if (holds_extreme(s, item, least)) {
      found = nearer(found, item.reach);
      continue;
    }
    if (is_point(item.box)) continue;
    auto [first, second] = split(s, item.box);
    add_box(s, queue, first, item.whole, least);
    add_box(s, queue, second, item.whole, least);
  }
  if (!found) return std::nullopt;
  // What the boxes left could still hold.
  float_key furthest = queue.furthest(*found);
  return least ? furthest : ~furthest;
}

// True when `disp` and `factor` write the numbers.
bool writes(const numbers_search_t& s, float disp, float factor) {
  float decr = variant_decrement(factor, disp, s.n);
  for (int i = 0; i <= s.last; ++i) {
    if (!s.printed[static_cast<std::size_t>(i)].holds(key_of(disp))) return false;
    disp = disp - decr;
  }
  return true;
}

// Factors that act alike, and one of them.
struct factor_class_t {
  float factor;
  key_range_t keys;
};

float nan_of_sign(bool negative) {
  float nan = std::numeric_limits<float>::quiet_NaN();
  return negative ? -nan : nan;
}

void take_class(numbers_search_t& s, float disp, const factor_class_t& c) {
  if (writes(s, disp, c.factor)) s.found = hull(s.found, intersect(c.keys, s.allowed));
}

// A disp that is an infinity or no number: every factor of a sign, and each
// zero and each sign of nan, act alike on it.
void search_classes_of_disp(numbers_search_t& s, float disp) {
  const factor_class_t classes[] = {
      {1.0F, {plus_zero_key + 1, plus_inf_key}},
      {-1.0F, {minus_inf_key, minus_zero_key - 1}},
      {0.0F, {plus_zero_key, plus_zero_key}},
      {-0.0F, {minus_zero_key, minus_zero_key}},
      {nan_of_sign(false), {plus_inf_key + 1, last_key}},
      {nan_of_sign(true), {0, minus_inf_key - 1}},
  };
  for (const factor_class_t& c : classes) take_class(s, disp, c);
}

// A finite disp whose decrement is no number: a factor that is none, or an
// infinite one at a zero disp.
void search_nan_decrements(numbers_search_t& s) {
  const key_range_t& first = s.printed[0];
  take_class(s, float_at(first.lo), {nan_of_sign(false), {plus_inf_key + 1, last_key}});
  take_class(s, float_at(first.lo), {nan_of_sign(true), {0, minus_inf_key - 1}});
  for (float zero : {0.0F, -0.0F}) {
    if (!first.holds(key_of(zero))) continue;
    take_class(s, zero, {std::numeric_limits<float>::infinity(), {plus_inf_key, plus_inf_key}});
    take_class(s, zero, {-std::numeric_limits<float>::infinity(), {minus_inf_key, minus_inf_key}});
  }
}

// The factors, within `allowed`, with which a run of `n` + 1 variants
// writes the numbers that `printed[0..last]` hold as its first ones: their
// hull, or when `whole_hull` is false some of them; or a little more (see
// `extreme_factor`). Empty when none does.
key_range_t factors_writing(const std::vector<key_range_t>& printed, int last, int n,
                            key_range_t allowed, bool whole_hull) {
  for (int i = 0; i <= last; ++i) {
    if (printed[static_cast<std::size_t>(i)].empty()) return {};
  }
  // The first number is the weapon's own: any factor writes it.
  if (last == 0) return allowed;
  numbers_search_t s{printed, last, n, allowed, {}};
  const key_range_t& first = printed[0];
  if (is_nan_range(first)) {
    search_classes_of_disp(s, nan_of_sign(first.hi < minus_inf_key));
  } else if (first.lo == plus_inf_key || first.hi == minus_inf_key) {
    search_classes_of_disp(s, float_at(first.lo));
  } else if (std::any_of(printed.begin() + 1, printed.begin() + last + 1, is_nan_range)) {
    search_nan_decrements(s);
  } else {
    box_t plane{first.lo, first.hi, minus_inf_key, plus_inf_key};
    std::optional<float_key> lo = extreme_factor(s, plane, true);
    if (!lo) return {};
    std::optional<float_key> hi = whole_hull ? extreme_factor(s, plane, false) : lo;
    return {*lo, *hi};
  }
  return s.found;
}

// --- The search over what a run can have written --------------------------------

// True when `text` stands in `file` at `pos`; `pos` then moves past it, and
// otherwise to the first byte that differs (the end of the file when it ends
// first).
bool match_written(std::string_view file, std::size_t& pos, std::string_view text) {
  std::string_view here = file.substr(pos, text.size());
  const auto* differs = std::mismatch(here.begin(), here.end(), text.begin()).first;
  pos += static_cast<std::size_t>(differs - here.begin());
  return here.size() == text.size() && differs == here.end();
}

bool is_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// True when `text` is something `format_fixed` prints with 5 decimals.
bool is_fixed_5(std::string_view text) {
  if (text == "inf" || text == "-inf" || text == "nan" || text == "-nan") return true;
  if (text.starts_with('-')) text.remove_prefix(1);
  std::size_t dot = text.find('.');
  return dot != std::string_view::npos && is_digits(text.substr(0, dot)) &&
         text.size() - dot - 1 == 5 && is_digits(text.substr(dot + 1));
}

// True when `text` begins something `format_fixed` prints with 5 decimals.
bool begins_fixed_5(std::string_view text) {
  for (std::string_view word : {"inf", "-inf", "nan", "-nan"}) {
    if (word.starts_with(text)) return true;
  }
  if (text.starts_with('-')) text.remove_prefix(1);
  std::size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  if (dot == std::string_view::npos) return whole.empty() || is_digits(whole);
  std::string_view decimals = text.substr(dot + 1);
  return is_digits(whole) && decimals.size() <= 5 && (decimals.empty() || is_digits(decimals));
}

// One variant as the file holds it.
struct written_variant_t {
  std::size_t end = 0;        // past its blank line
  std::string_view suffix;    // between the weapon's name and "]:"
  std::size_t number_at = 0;  // where its dispersion number begins
  std::string_view number;
};

// Matches what follows a variant's header line at `pos`: its dispersion
// line, its quest_item line and the blank line. Sets the variant's number
// and end; or returns false with `reach` at the first byte that no run
// writes there (the end of the file when the file ends before it).
bool match_variant_body(std::string_view file, std::size_t pos, written_variant_t& variant,
                        std::size_t& reach) {
  static const std::string rest = std::string(variant_quest_line) + "\r\n\r\n";
  if (!match_written(file, pos, variant_dispersion_key)) {
    reach = pos;
    return false;
  }
  std::size_t number_end = std::min(file.find_first_of("\r\n", pos), file.size());
  std::string_view number = file.substr(pos, number_end - pos);
  if (!is_fixed_5(number)) {
    reach = number_end == file.size() && begins_fixed_5(number) ? file.size() : pos;
    return false;
  }
  variant.number_at = pos;
  variant.number = number;
  pos = number_end;
  if (!match_written(file, pos, "\r\n") || !match_written(file, pos, rest)) {
    reach = pos;
    return false;
  }
  variant.end = pos;
  return true;
}

// Matches one variant of the weapon `name` as a rewrite writes it, at `pos`
// of `file`: "[" name, any suffix, "]:" name, then its body; or returns
// false with `reach` at the first byte that no run writes there.
bool match_written_variant(std::string_view file, std::size_t pos, std::string_view name,
                           written_variant_t& variant, std::size_t& reach) {
  std::size_t at = pos;
  if (!match_written(file, at, "[") || !match_written(file, at, name)) {
    reach = at;
    return false;
  }
  // Any suffix may end the header line, as long as the line ends as one does.
  std::size_t lf = file.find('\n', at);
  if (lf == std::string_view::npos) {
    reach = file.size();
    return false;
  }
  std::string_view header = file.substr(pos, lf + 1 - pos);
  std::size_t ending = 2 + name.size() + 2;  // "]:" name "\r\n"
  if (header.size() < 1 + name.size() + ending || !header.ends_with("\r\n") ||
      header.substr(header.size() - ending, 2) != "]:" ||
      header.substr(header.size() - name.size() - 2, name.size()) != name) {
    reach = lf;
    return false;
  }
  variant.suffix = header.substr(1 + name.size(), header.size() - 1 - name.size() - ending);
  return match_variant_body(file, lf + 1, variant, reach);
}

// True when `chunk`, whose text as written is `text`, is exactly a variant
// that a rewrite writes, of a weapon whose name begins its own: a rewrite
// may have dropped it.
bool is_dropped_variant_shape(const chunk_t& chunk, std::string_view text) {
  if (!text.starts_with('[') || text.substr(1, chunk.name.size()) != chunk.name ||
      text.substr(1 + chunk.name.size(), 2) != "]:")
    return false;
  std::size_t parent = 3 + chunk.name.size();
  std::size_t lf = text.find('\n', parent);
  if (lf == std::string_view::npos || lf == parent || text[lf - 1] != '\r') return false;
  std::string_view parent_name = text.substr(parent, lf - 1 - parent);
  if (parent_name.empty() || !std::string_view(chunk.name).starts_with(parent_name)) return false;
  written_variant_t variant;
  std::size_t reach = 0;
  return match_variant_body(text, lf + 1, variant, reach) && variant.end == text.size();
}

// The variants that follow one section at one place of the file, as far as
// the file holds variants of its name.
struct variant_block_t {
  std::size_t begin = 0;
  std::vector<written_variant_t> variants;
  std::size_t reach = 0;             // the first byte at which no further variant can be
  std::vector<key_range_t> printed;  // the floats each number can be, as far as needed
  int first_unwritten = -1;          // for `reach_of`; -1 until asked
};

// One way a rewrite can have written the sections read so far: where it
// ends in the file; the suffixes of the variants its run writes after a
// weapon (the same after every weapon), once a section with variants has
// fixed them; the factors its weapons leave; and a block of variants whose
// numbers are still to be checked, once the way has to go on after it.
struct way_t {
  std::size_t end = 0;
  int suffixes = -1;  // the block whose first `variants` suffixes they are; -1 while not fixed
  int variants = 0;
  key_range_t factors = every_float;
  int unchecked = -1;  // the block, with `variants` numbers; -1 for none
  auto operator<=>(const way_t&) const = default;
};

// How far a way that ended on numbers not yet checked came: to `reach` when
// a run writes them.
struct reach_on_numbers_t {
  std::size_t reach = 0;
  int block = 0;
  int numbers = 0;  // the first ones of the block that it rests on
  int n = 0;        // written as n + 1 variants
  key_range_t factors;
  bool count_fixed = false;  // by an earlier weapon; else it was fixed by this block
};

// The search over every way at once, sorted, each once. Several ways stay
// open where a variant of one section also looks like the next section kept,
// as after a run with other settings.
struct undo_match_t {
  std::string_view file;
  std::string made;  // a section's text as written, when it had to be made
  std::vector<way_t> ways{way_t{}};
  std::vector<way_t> next;
  std::vector<variant_block_t> blocks;
  std::size_t section_blocks = 0;  // the first block read for the current section
  std::size_t reach = 0;           // the furthest first byte past a way on checked numbers
  std::vector<reach_on_numbers_t> reach_on_numbers;
};

// The floats each of the first `count` numbers of `block` can be.
const std::vector<key_range_t>& printed_of(variant_block_t& block, int count) {
  while (block.printed.size() < static_cast<std::size_t>(count))
    block.printed.push_back(printed_floats(block.variants[block.printed.size()].number));
  return block.printed;
}

// Notes that `way` came as far as `reach`.
void note_reach(undo_match_t& match, const way_t& way, std::size_t reach) {
  if (way.unchecked < 0) {
    match.reach = std::max(match.reach, reach);
    return;
  }
  match.reach_on_numbers.push_back({reach, way.unchecked, way.variants, way.variants - 1,
                                    way.factors, way.unchecked != way.suffixes});
}

// Checks the numbers `way` still owes, which it needs to go on past
// `reach`: false when no run writes them with the factors it carries, else
// it carries the factors that do.
bool check_numbers(undo_match_t& match, way_t& way, std::size_t reach) {
  variant_block_t& block = match.blocks[static_cast<std::size_t>(way.unchecked)];
  key_range_t factors = factors_writing(printed_of(block, way.variants), way.variants - 1,
                                        way.variants - 1, way.factors, true);
  if (factors.empty()) {
    note_reach(match, way, reach);
    return false;
  }
  way.factors = factors;
  way.unchecked = -1;
  return true;
}

// The block of the variants of `name` at `pos`, read once for the section.
int block_at(undo_match_t& match, std::string_view name, std::size_t pos) {
  for (std::size_t b = match.section_blocks; b < match.blocks.size(); ++b) {
    if (match.blocks[b].begin == pos) return static_cast<int>(b);
  }
  variant_block_t& block = match.blocks.emplace_back();
  block.begin = pos;
  written_variant_t variant;
  while (match_written_variant(match.file, pos, name, variant, block.reach)) {
    block.variants.push_back(variant);
    pos = variant.end;
  }
  return static_cast<int>(match.blocks.size() - 1);
}

// Adds the ways on which the variants of `name` at `pos` continue `way`,
// whose numbers are all checked.
void add_variant_ways(undo_match_t& match, std::string_view name, const way_t& way,
                      std::size_t pos) {
  int b = block_at(match, name, pos);
  const variant_block_t& block = match.blocks[static_cast<std::size_t>(b)];
  auto read = static_cast<int>(block.variants.size());
  if (way.suffixes < 0) {
    // The first section with variants fixes how many and which.
    for (int count = 1; count <= read; ++count)
      match.next.push_back(
          {block.variants[static_cast<std::size_t>(count - 1)].end, b, count, way.factors, b});
    if (read == 0) return note_reach(match, way, block.reach);
    match.reach_on_numbers.push_back({block.reach, b, read, read - 1, way.factors, false});
    return;
  }
  const variant_block_t& fixed = match.blocks[static_cast<std::size_t>(way.suffixes)];
  int same = 0;  // variants with the fixed suffixes
  while (same < way.variants && same < read &&
         block.variants[static_cast<std::size_t>(same)].suffix ==
             fixed.variants[static_cast<std::size_t>(same)].suffix)
    ++same;
  if (same == way.variants) {
    match.next.push_back({block.variants[static_cast<std::size_t>(same - 1)].end, way.suffixes,
                          way.variants, way.factors, b});
    return;
  }
  std::size_t reach = block.reach;
  if (same < read) {
    auto at = static_cast<std::size_t>(same);
    std::string_view suffix = block.variants[at].suffix;
    std::string_view wanted = fixed.variants[at].suffix;
    std::size_t header = same == 0 ? block.begin : block.variants[at - 1].end;
    auto common = std::mismatch(suffix.begin(), suffix.end(), wanted.begin(), wanted.end());
    reach = header + 1 + name.size() + static_cast<std::size_t>(common.first - suffix.begin());
  }
  if (same == 0) return note_reach(match, way, reach);
  match.reach_on_numbers.push_back({reach, b, same, way.variants - 1, way.factors, true});
}

// Adds every way that `chunk`'s output can continue `way` with: left out,
// when it may be; as it was; or as it was followed by its variants.
void add_ways_after(undo_match_t& match, const chunk_t& chunk, std::string_view text,
                    bool droppable, way_t way) {
  if (droppable) match.next.push_back(way);
  std::size_t pos = way.end;
  if (!match_written(match.file, pos, text)) return note_reach(match, way, pos);
  if (way.unchecked >= 0 && !check_numbers(match, way, pos)) return;
  way.end = pos;
  match.next.push_back(way);
  // No store name holds a line break: such a section never gets variants.
  if (chunk.name.find('\n') != std::string::npos) return;
  if (!text.ends_with('\n') && !match_written(match.file, pos, "\r\n"))
    return note_reach(match, way, pos);
  add_variant_ways(match, chunk.name, way, pos);
}

// Takes the next section of the backup; false once no way is left.
bool match_section(undo_match_t& match, const chunk_t& chunk) {
  std::string_view text = crlf_text(chunk.raw, match.made);
  bool droppable = is_dropped_variant_shape(chunk, text);
  match.next.clear();
  match.section_blocks = match.blocks.size();
  for (const way_t& way : match.ways) add_ways_after(match, chunk, text, droppable, way);
  std::sort(match.next.begin(), match.next.end());
  match.next.erase(std::unique(match.next.begin(), match.next.end()), match.next.end());
  match.ways.swap(match.next);
  return !match.ways.empty();
}

// The first of the first `numbers` numbers of `block` that no run of `n` +
// 1 variants writes after the ones before it, with the factors `factors`;
// `numbers` when a run writes them all.
int first_unwritten(variant_block_t& block, int numbers, int n, key_range_t factors) {
  const std::vector<key_range_t>& printed = printed_of(block, numbers);
  auto written = [&](int last) {
    return !factors_writing(printed, last, n, factors, false).empty();
  };
  if (written(numbers - 1)) return numbers;
  int lo = -1;           // written as far as here
  int hi = numbers - 1;  // not written
  while (hi - lo > 1) {
    int mid = lo + (hi - lo) / 2;
    (written(mid) ? lo : hi) = mid;
  }
  return hi;
}

// How far a way that rested on numbers came. Where the block fixed the
// count, the way may have taken any number of its variants; the factor is
// then free, and the count only scales it, so the first number no run
// writes is taken from all of them.
std::size_t reach_of(undo_match_t& match, const reach_on_numbers_t& on) {
  variant_block_t& block = match.blocks[static_cast<std::size_t>(on.block)];
  int bad = 0;
  if (on.count_fixed) {
    bad = first_unwritten(block, on.numbers, on.n, on.factors);
  } else {
    if (block.first_unwritten < 0) {
      auto all = static_cast<int>(block.variants.size());
      block.first_unwritten = first_unwritten(block, all, all - 1, every_float);
    }
    bad = block.first_unwritten;
  }
  if (bad >= on.numbers) return on.reach;
  return block.variants[static_cast<std::size_t>(bad)].number_at;
}

// The first byte of the file past what any way came to.
std::size_t first_change(undo_match_t& match) {
  std::vector<reach_on_numbers_t>& ways = match.reach_on_numbers;
  std::sort(ways.begin(), ways.end(), [](const reach_on_numbers_t& a, const reach_on_numbers_t& b) {
    return a.reach > b.reach;
  });
  std::size_t reach = match.reach;
  for (const reach_on_numbers_t& on : ways) {
    if (on.reach <= reach) break;
    reach = std::max(reach, reach_of(match, on));
  }
  return reach;
}

}  // namespace

rewrite_check_t find_rewrite_of(std::string_view backup, std::string_view file) {
  undo_match_t match;
  match.file = file;
  walk_sections(
      backup,
      [&](std::string_view before) {
        std::string made;
        if (!match_written(file, match.ways.front().end, crlf_text(before, made))) {
          match.reach = match.ways.front().end;
          match.ways.clear();
        }
      },
      [&](const chunk_t& chunk) { return !match.ways.empty() && match_section(match, chunk); });
  for (way_t way : match.ways) {
    if (way.end != file.size()) {
      note_reach(match, way, way.end);
    } else if (way.unchecked < 0 || check_numbers(match, way, way.end)) {
      return {true, file.size()};
    }
  }
  return {false, first_change(match)};
}

bool check_rewrite_of(std::string_view backup, std::string_view file) {
  return find_rewrite_of(backup, file).matches;
}
namespace {

// What the undo of one file found.
enum class undo_found {
  restorable,
  // The backup is a second name of the file itself, as a killed run leaves
  // it: the file holds its old text, and only the backup's name must go.
  same_file,
  // The file is gone and its backup is there, as a run killed between its
  // two renames (without hard links) leaves it: the backup holds the old
  // text whole.
  only_backup,
  no_backup,
  changed,
  failed,
};

// "first change at line N: ..." for the byte `at` of `file`: the line that
// holds it, numbered as an editor numbers lines, without its line break.
std::string change_line(std::string_view file, std::size_t at) {
  std::string line = "first change at line " +
                     std::to_string(1 + std::count(file.begin(), file.begin() + at, '\n')) + ": ";
  if (at >= file.size()) return line + "the file ends there";
  std::size_t begin = at == 0 ? std::string_view::npos : file.rfind('\n', at - 1);
  begin = begin == std::string_view::npos ? 0 : begin + 1;
  std::size_t end = file.find('\n', at);
  std::string_view text = file.substr(begin, end == std::string_view::npos ? end : end - begin);
  if (end != std::string_view::npos && text.ends_with('\r')) text.remove_suffix(1);
  return line.append(text);
}

// Compares the file with its backup; for a file changed after the run, sets
// `change` to where. A failure to read either one is reported, but for a
// file that does not exist beside its backup (only "no such file" counts:
// another error may hide a file that is there).
undo_found compare_with_backup(const std::string& path, const std::string& backup,
                               std::string& change) {
  os_bytes_t bytes;
  os_file_stamp_t stamp;
  os_read_result read = os_read_file(path, bytes, stamp);
  if (read != os_read_result::ok) {
    if (read != os_read_result::read_failed && errno == ENOENT && os_exists(backup))
      return undo_found::only_backup;
    report_read_failure(read, path);
    return undo_found::failed;
  }
  if (!os_exists(backup)) return undo_found::no_backup;
  os_bytes_t old;
  os_file_stamp_t old_stamp;
  read = os_read_file(backup, old, old_stamp);
  if (read != os_read_result::ok) {
    report_read_failure(read, backup);
    return undo_found::failed;
  }
  if (stamp.id == old_stamp.id) return undo_found::same_file;
  rewrite_check_t check = find_rewrite_of(text_data(old.view()), bytes.view());
  if (check.matches) return undo_found::restorable;
  change = change_line(bytes.view(), check.first_change);
  return undo_found::changed;
}

// `path` as a command line takes it, on Windows as on POSIX: in double
// quotes when it holds a blank or a character a shell or cmd.exe reads.
std::string quoted(const std::string& path) {
  if (path.find_first_of(" \t&|<>^\"'()") == std::string::npos) return path;
  return '"' + path + '"';
}

// Tells where the file changed and how to put its backup back anyway: the
// same bytes on every system, so both commands are given.
void report_changed(const std::string& path, const std::string& backup, const std::string& change) {
  std::printf("ERROR: %s was changed after the run; not restored\n  ", path.c_str());
  std::fwrite(change.data(), 1, change.size(), stdout);
  std::string from = quoted(backup);
  std::string to = quoted(path);
  std::printf("\n  to put the backup back anyway: mv %s %s (on Windows: move /y %s %s)\n",
              from.c_str(), to.c_str(), from.c_str(), to.c_str());
}

// Prints that the file is restored, before the next file is begun, so that
// a stop's line never follows a restored file that was not named.
void report_restored(const std::string& path) {
  std::printf("%s restored\n", path.c_str());
  std::fflush(stdout);
}

// Removes the backup's name of a file that is its own backup.
int drop_backup_name(const std::string& path, const std::string& backup, rewrite_mode mode) {
  if (mode == rewrite_mode::real) {
    os_result_t removed = os_without_stop([&] { return os_result(os_remove(backup)); });
    if (removed.failed()) {
      report_os_result(removed, "Error removing %s", backup.c_str());
      return 1;
    }
  }
  report_restored(path);
  return 0;
}

// Gives the backup of a file that is gone its name back, never replacing a
// file that has taken the name since, then removes the temporary file of the
// killed run beside it: it can only hold that run's new text.
int move_backup_back(const std::string& path, const std::string& backup, rewrite_mode mode) {
  if (mode == rewrite_mode::dry_run) {
    report_restored(path);
    return 0;
  }
  std::string temp = rewrite_names_of(path).temp;
  os_result_t removed;
  os_result_t moved = os_without_stop([&] {
    os_result_t r = os_result(os_rename_noreplace(backup, path));
    if (!r.failed() && os_exists(temp)) removed = os_result(os_remove(temp));
    return r;
  });
  if (moved.failed()) {
    report_os_result(moved, "Error renaming %s to %s", backup.c_str(), path.c_str());
    return 1;
  }
  note_renamed_folder(path);
  if (removed.failed()) {
    report_os_result(removed, "Error removing %s", temp.c_str());
    return 1;
  }
  report_restored(path);
  return 0;
}

}  // namespace

int undo_file(const std::string& path, rewrite_mode mode) {
  std::string backup = rewrite_names_of(path).backup;
  std::string change;
  undo_found found = compare_with_backup(path, backup, change);
  // A stop that came while the files were read is taken before anything
  // moves; the caller prints its line.
  if (os_stop_requested()) return 1;
  switch (found) {
    case undo_found::restorable:
      break;
    case undo_found::same_file:
      return drop_backup_name(path, backup, mode);
    case undo_found::only_backup:
      return move_backup_back(path, backup, mode);
    case undo_found::no_backup:
      std::printf("%s has no backup\n", path.c_str());
      return 0;
    case undo_found::changed:
      report_changed(path, backup, change);
      return 1;
    case undo_found::failed:
      return 1;
  }
  if (mode == rewrite_mode::real) {
    os_result_t moved = os_without_stop([&] { return os_result(os_replace(backup, path)); });
    if (moved.failed()) {
      report_os_result(moved, "Error renaming %s to %s", backup.c_str(), path.c_str());
      return 1;
    }
    note_renamed_folder(path);
  }
  report_restored(path);
  return 0;
}
