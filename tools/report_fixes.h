// Every valid fix of a capture for krel report, kept small: a day at 10 Hz is
// 864,000 of them, and each figure reads them a few times over.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "navmath/coords.h"

// Each fix is kept as varints of its change from the fix before: time in
// 1/100 s and the receiver's whole earth-centred metres, then, per axis, how
// far the earth-centred vector of its geodetic position (GeoToEcef, which the
// figures are worked from) lies from those metres, in units of its last bits.
// Reading gives that vector back to the last bit, with no trigonometry: about
// 7 bytes a fix. Blocks of kBlock fixes start over from whole values, so a
// stretch is read from its own block on.
class FixStore {
 public:
  // `exact` is GeoToEcef of the fix's geodetic position from (x, y, z).
  void Add(double t, int32_t x, int32_t y, int32_t z, const EcefVector& exact);
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // Calls f(t, exact) for the fixes [first, last) in order, t in seconds as
  // added to 1/100 s.
  template <typename F>
  void ForEach(size_t first, size_t last, F&& f) const {
    last = std::min(last, size_);
    for (size_t b = first / kBlock; b < blocks_.size() && b * kBlock < last; ++b) {
      Reader r(blocks_[b]);
      const size_t end = std::min(last, b * kBlock + blocks_[b].count);
      for (size_t i = b * kBlock; i < end; ++i) {
        r.Next();
        if (i >= first) f(r.t, r.exact);
      }
    }
  }

 private:
  static constexpr size_t kBlock = 4096;
  struct Block {
    double t = 0.0;  // the time and metres of its first fix
    int64_t x = 0, y = 0, z = 0;
    size_t count = 0;
    std::vector<uint8_t> bytes;
  };
  // Walks one block's fixes from its start.
  class Reader {
   public:
    explicit Reader(const Block& b) : b_(b), x_(b.x), y_(b.y), z_(b.z) {}
    void Next();
    double t = 0.0;
    EcefVector exact{};

   private:
    const Block& b_;
    size_t at_ = 0;
    int64_t ticks_ = 0, x_, y_, z_;
  };
  std::vector<Block> blocks_;
  size_t size_ = 0;
  int64_t ticks_ = 0, x_ = 0, y_ = 0, z_ = 0;  // the last fix added
};
