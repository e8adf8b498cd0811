// Big-endian field access for the codec's own use: wire integers and IEEE
// floating-point bits travel high byte first.
#pragma once

#include <cstdint>
#include <cstring>

namespace krel_wire {

// Reads fields in order from a payload whose length the caller has checked.
class Reader {
 public:
  explicit Reader(const uint8_t* bytes) : p_(bytes) {}

  uint8_t U8() { return *p_++; }
  uint16_t U16() {
    const uint16_t v = static_cast<uint16_t>((p_[0] << 8) | p_[1]);
    p_ += 2;
    return v;
  }
  uint32_t U32() {
    const uint32_t v = (static_cast<uint32_t>(p_[0]) << 24) | (static_cast<uint32_t>(p_[1]) << 16) |
                       (static_cast<uint32_t>(p_[2]) << 8) | static_cast<uint32_t>(p_[3]);
    p_ += 4;
    return v;
  }
  uint64_t U64() {
    const uint64_t high = U32();
    return (high << 32) | U32();
  }
  int8_t I8() { return static_cast<int8_t>(U8()); }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U32()); }
  float F32() {
    const uint32_t bits = U32();
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  double F64() {
    const uint64_t bits = U64();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
  void Bytes(void* out, int count) {
    std::memcpy(out, p_, static_cast<size_t>(count));
    p_ += count;
  }

 private:
  const uint8_t* p_;
};

// Appends fields in order; the caller has made sure they fit.
class Writer {
 public:
  explicit Writer(uint8_t* bytes) : start_(bytes), p_(bytes) {}

  void U8(uint8_t v) { *p_++ = v; }
  void U16(uint16_t v) {
    p_[0] = static_cast<uint8_t>(v >> 8);
    p_[1] = static_cast<uint8_t>(v);
    p_ += 2;
  }
  void U32(uint32_t v) {
    p_[0] = static_cast<uint8_t>(v >> 24);
    p_[1] = static_cast<uint8_t>(v >> 16);
    p_[2] = static_cast<uint8_t>(v >> 8);
    p_[3] = static_cast<uint8_t>(v);
    p_ += 4;
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v >> 32));
    U32(static_cast<uint32_t>(v));
  }
  void I8(int8_t v) { U8(static_cast<uint8_t>(v)); }
  void I16(int16_t v) { U16(static_cast<uint16_t>(v)); }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  void F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    U32(bits);
  }
  void F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    U64(bits);
  }
  void Bytes(const void* in, int count) {
    std::memcpy(p_, in, static_cast<size_t>(count));
    p_ += count;
  }
  int Written() const { return static_cast<int>(p_ - start_); }

 private:
  uint8_t* start_;
  uint8_t* p_;
};

// A record object whose padding bytes are zero, so that two records with equal
// fields are equal byte for byte.
template <class T>
void ClearRecord(T& record) {
  std::memset(static_cast<void*>(&record), 0, sizeof record);
}

// Records may sit at any address in the caller's byte buffers.
template <class T>
void LoadRecord(T& out, const void* record) {
  std::memcpy(static_cast<void*>(&out), record, sizeof out);
}
template <class T>
void StoreRecord(void* record, const T& in) {
  std::memcpy(record, static_cast<const void*>(&in), sizeof in);
}

}  // namespace krel_wire
