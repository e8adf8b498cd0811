// Every valid fix of a capture, kept small.
#include "tools/report_fixes.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace {

void PutVarint(std::vector<uint8_t>& out, uint64_t v) {
  for (; v >= 0x80; v >>= 7) out.push_back(static_cast<uint8_t>(v | 0x80));
  out.push_back(static_cast<uint8_t>(v));
}

uint64_t GetVarint(const std::vector<uint8_t>& in, size_t& at) {
  uint64_t v = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t byte = in[at++];
    v |= static_cast<uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) return v;
  }
}

uint64_t ZigZag(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
int64_t UnZigZag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

// Half the last bit of a double near the whole number m (not 0): a double
// within a few last bits of m, in its binade or the one below, is m plus a
// whole number of these.
double Unit(int64_t m) {
  const int e = std::bit_width(static_cast<uint64_t>(m < 0 ? -m : m)) - 1;  // m's binade
  return std::bit_cast<double>(static_cast<uint64_t>(e - 53 + 1023) << 52);
}

// The exact vector's component as m plus a count of units: zigzag + 1, or 0
// and its 8 bytes where it is not one (m = 0, or far).
void PutResidual(std::vector<uint8_t>& out, int64_t m, double exact) {
  if (m != 0) {
    const double unit = Unit(m);
    const double k = (exact - static_cast<double>(m)) / unit;
    if (std::fabs(k) < 1e12 && k == std::floor(k) && static_cast<double>(m) + k * unit == exact) {
      PutVarint(out, ZigZag(static_cast<int64_t>(k)) + 1);
      return;
    }
  }
  out.push_back(0);
  uint8_t raw[8];
  std::memcpy(raw, &exact, 8);
  out.insert(out.end(), raw, raw + 8);
}

double GetResidual(const std::vector<uint8_t>& in, size_t& at, int64_t m) {
  const uint64_t v = GetVarint(in, at);
  if (v != 0) return static_cast<double>(m) + static_cast<double>(UnZigZag(v - 1)) * Unit(m);
  double exact = 0.0;
  std::memcpy(&exact, in.data() + at, 8);
  at += 8;
  return exact;
}

}  // namespace

void FixStore::Add(double t, int32_t x, int32_t y, int32_t z, const EcefVector& exact) {
  if (blocks_.empty() || blocks_.back().count == kBlock) {
    if (!blocks_.empty()) blocks_.back().bytes.shrink_to_fit();
    blocks_.push_back(Block{t, x, y, z, 0, {}});
    ticks_ = 0, x_ = x, y_ = y, z_ = z;
  }
  Block& b = blocks_.back();
  const int64_t ticks = std::llround((t - b.t) * 100.0);
  PutVarint(b.bytes, ZigZag(ticks - ticks_));
  PutVarint(b.bytes, ZigZag(x - x_));
  PutVarint(b.bytes, ZigZag(y - y_));
  PutVarint(b.bytes, ZigZag(z - z_));
  PutResidual(b.bytes, x, exact.x);
  PutResidual(b.bytes, y, exact.y);
  PutResidual(b.bytes, z, exact.z);
  ticks_ = ticks, x_ = x, y_ = y, z_ = z;
  ++b.count;
  ++size_;
}

void FixStore::Reader::Next() {
  const std::vector<uint8_t>& in = b_.bytes;
  ticks_ += UnZigZag(GetVarint(in, at_));
  x_ += UnZigZag(GetVarint(in, at_));
  y_ += UnZigZag(GetVarint(in, at_));
  z_ += UnZigZag(GetVarint(in, at_));
  t = b_.t + static_cast<double>(ticks_) / 100.0;
  exact.x = GetResidual(in, at_, x_);
  exact.y = GetResidual(in, at_, y_);
  exact.z = GetResidual(in, at_, z_);
}
