// Weight of decoder output lattices: a pair of costs (graph cost, acoustic
// cost). A weight is better when its total cost is smaller; on equal totals
// the smaller graph cost wins. Plus picks the better weight, Times adds.
#ifndef PELTO_DECODER_CSRC_LATTICE_WEIGHT_H_
#define PELTO_DECODER_CSRC_LATTICE_WEIGHT_H_

#include <cmath>
#include <cstdint>
#include <functional>
#include <istream>
#include <limits>
#include <ostream>
#include <string>

#include "fst/arc.h"
#include "fst/fst-decl.h"
#include "fst/util.h"
#include "fst/weight.h"
#include "peltofst/csrc/log.h"

namespace pelto_decoder {

// The two costs travel side by side: Times adds each one separately, so a path keeps its graph and
// acoustic sums apart. Only Compare joins them into a total, and Plus and operator< choose by its
// answer.
template <class FloatType>
class LatticeWeightTpl {
 public:
  using T = FloatType;
  using ReverseWeight = LatticeWeightTpl;

  // Both costs start at 0, the same value as One(). A sum built up with Plus has to start from
  // Zero() instead, since (0, 0) would beat any weight with a positive total.
  LatticeWeightTpl() : value1_(), value2_() {}
  LatticeWeightTpl(T a, T b) : value1_(a), value2_(b) {}

  T Value1() const { return value1_; }
  T Value2() const { return value2_; }
  void SetValue1(T f) { value1_ = f; }
  void SetValue2(T f) { value2_ = f; }

  // Infinite cost, so Plus with a member weight gives that weight back, and Times with a member
  // weight stays infinite.
  static const LatticeWeightTpl Zero() {
    return LatticeWeightTpl(std::numeric_limits<T>::infinity(),
                            std::numeric_limits<T>::infinity());
  }
  static const LatticeWeightTpl One() { return LatticeWeightTpl(0, 0); }
  // NaN differs even from itself, so operator== cannot detect this value; Member() can.
  static const LatticeWeightTpl NoWeight() {
    return LatticeWeightTpl(std::numeric_limits<T>::quiet_NaN(),
                            std::numeric_limits<T>::quiet_NaN());
  }

  // The name follows the width of T, "lattice4" for a 4-byte float. The string is never freed, so
  // the reference stays valid even while static objects are being destroyed.
  static const std::string &Type() {
    static const std::string *const type =
        new std::string(sizeof(T) == 4 ? "lattice4" : "lattice8");
    return *type;
  }

  // No NaN and no -infinity; +infinity only in both components (Zero).
  bool Member() const {
    if (std::isnan(value1_) || std::isnan(value2_)) return false;
    if (value1_ == -std::numeric_limits<T>::infinity() ||
        value2_ == -std::numeric_limits<T>::infinity()) {
      return false;
    }
    const bool inf1 = std::isinf(value1_), inf2 = std::isinf(value2_);
    return inf1 == inf2;
  }

  LatticeWeightTpl Quantize(float delta = fst::kDelta) const {
    if (std::isinf(value1_) || std::isinf(value2_) || std::isnan(value1_) ||
        std::isnan(value2_)) {
      return *this;
    }
    // Rounds each cost to the nearest multiple of delta: with delta 0.25, 1.3 becomes floor(5.2 +
    // 0.5) * 0.25 = 1.25.
    return LatticeWeightTpl(std::floor(value1_ / delta + 0.5F) * delta,
                            std::floor(value2_ / delta + 0.5F) * delta);
  }

  ReverseWeight Reverse() const { return *this; }

  // These bits must stay true of Plus and Times, because generic OpenFst algorithms rely on them.
  // kPath holds since Plus returns one of its operands, kIdempotent since a weight plus itself is
  // unchanged.
  static constexpr uint64_t Properties() {
    return fst::kLeftSemiring | fst::kRightSemiring | fst::kCommutative | fst::kPath |
           fst::kIdempotent;
  }

  // The multiplier makes the order of the costs count, so (1, 2) and (2, 1) do not collide merely
  // by being swapped.
  size_t Hash() const {
    const size_t h1 = std::hash<T>()(value1_);
    const size_t h2 = std::hash<T>()(value2_);
    return h1 * 7853 + h2;
  }

  // Binary form: graph cost, then acoustic cost, each as wide as T. Write must keep the same
  // order.
  std::istream &Read(std::istream &strm) {
    fst::ReadType(strm, &value1_);
    fst::ReadType(strm, &value2_);
    return strm;
  }
  std::ostream &Write(std::ostream &strm) const {
    fst::WriteType(strm, value1_);
    fst::WriteType(strm, value2_);
    return strm;
  }

 private:
  T value1_;
  T value2_;
};

// 1 when w1 is better (smaller total, then smaller graph cost), -1 when w2
// is, 0 when neither.
template <class T>
inline int Compare(const LatticeWeightTpl<T> &w1, const LatticeWeightTpl<T> &w2) {
  // (1, 5) against (2, 3) compares 6 with 5 and gives -1; (1, 4) against (2, 3) ties at 5, and the
  // smaller graph cost gives 1. With a NaN total and a NaN graph cost every test fails and the
  // result is 0.
  const T f1 = w1.Value1() + w1.Value2(), f2 = w2.Value1() + w2.Value2();
  if (f1 < f2) return 1;
  if (f1 > f2) return -1;
  if (w1.Value1() < w2.Value1()) return 1;
  if (w1.Value1() > w2.Value1()) return -1;
  return 0;
}

template <class T>
inline bool operator==(const LatticeWeightTpl<T> &a, const LatticeWeightTpl<T> &b) {
  return a.Value1() == b.Value1() && a.Value2() == b.Value2();
}

template <class T>
inline bool operator!=(const LatticeWeightTpl<T> &a, const LatticeWeightTpl<T> &b) {
  return !(a == b);
}

// Needed by OpenFst's natural-order helpers; true when a is better than b.
template <class T>
inline bool operator<(const LatticeWeightTpl<T> &a, const LatticeWeightTpl<T> &b) {
  return Compare(a, b) == 1;
}

template <class T>
inline LatticeWeightTpl<T> Plus(const LatticeWeightTpl<T> &w1, const LatticeWeightTpl<T> &w2) {
  // On a full tie the first operand is returned.
  return Compare(w1, w2) >= 0 ? w1 : w2;
}

template <class T>
inline LatticeWeightTpl<T> Times(const LatticeWeightTpl<T> &w1,
                                 const LatticeWeightTpl<T> &w2) {
  return LatticeWeightTpl<T>(w1.Value1() + w2.Value1(), w1.Value2() + w2.Value2());
}

// Componentwise difference. A NaN or -infinity component (e.g. dividing by
// Zero) and a +infinity component both give Zero.
template <class T>
inline LatticeWeightTpl<T> Divide(const LatticeWeightTpl<T> &w1, const LatticeWeightTpl<T> &w2,
                                  fst::DivideType = fst::DIVIDE_ANY) {
  // (5, 7) divided by (2, 3) gives (3, 4). A finite weight divided by Zero gives -infinity, and
  // Zero by Zero gives NaN; both end in the warning below.
  const T a = w1.Value1() - w2.Value1(), b = w1.Value2() - w2.Value2();
  if (std::isnan(a) || std::isnan(b) || a == -std::numeric_limits<T>::infinity() ||
      b == -std::numeric_limits<T>::infinity()) {
    PELTOFST_WARN << "LatticeWeightTpl::Divide, NaN or invalid number produced. "
                  << "[dividing by zero?]  Returning zero";
    return LatticeWeightTpl<T>::Zero();
  }
  // Reached without a warning when Zero is divided by a finite weight. Returning Zero also keeps a
  // half-infinite pair, which Member() rejects, from getting out.
  if (a == std::numeric_limits<T>::infinity() || b == std::numeric_limits<T>::infinity()) {
    return LatticeWeightTpl<T>::Zero();
  }
  return LatticeWeightTpl<T>(a, b);
}

template <class T>
inline bool ApproxEqual(const LatticeWeightTpl<T> &w1, const LatticeWeightTpl<T> &w2,
                        float delta = fst::kDelta) {
  if (w1.Value1() == w2.Value1() && w1.Value2() == w2.Value2()) return true;  // infinities
  // Each cost is tested by itself, so equal totals are not enough: (1, 4) and (2, 3) differ by 1
  // in both.
  return std::fabs(w1.Value1() - w2.Value1()) < delta &&
         std::fabs(w1.Value2() - w2.Value2()) < delta;
}

// Text form "graph,acoustic", as OpenFst's printers expect.
template <class T>
inline std::ostream &operator<<(std::ostream &strm, const LatticeWeightTpl<T> &w) {
  return strm << w.Value1() << ',' << w.Value2();
}

template <class T>
inline std::istream &operator>>(std::istream &strm, LatticeWeightTpl<T> &w) {
  // Parsing goes into locals, so w keeps its old value on failure. A wrong separator, as in "1;2",
  // sets failbit explicitly because reading that character succeeded.
  T a = 0, b = 0;
  char sep = 0;
  if (strm >> a && strm.get(sep) && sep == ',' && strm >> b) {
    w = LatticeWeightTpl<T>(a, b);
  } else {
    strm.setstate(std::ios_base::failbit);
  }
  return strm;
}

using LatticeWeight = LatticeWeightTpl<float>;
using LatticeArc = fst::ArcTpl<LatticeWeight>;
using Lattice = fst::VectorFst<LatticeArc>;

}  // namespace pelto_decoder

#endif  // PELTO_DECODER_CSRC_LATTICE_WEIGHT_H_
