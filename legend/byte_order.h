// Little-endian integers and floats at any byte offset: the one byte order
// of the .CLN file, the attribute blocks and the graphic blocks, written
// the same way on every host.
#ifndef LEGENDKIT_LEGEND_BYTE_ORDER_H
#define LEGENDKIT_LEGEND_BYTE_ORDER_H

#include <cstdint>
#include <cstring>

namespace byteorder {

inline int32_t getI32(const unsigned char* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                              (static_cast<uint32_t>(p[2]) << 16) |
                              (static_cast<uint32_t>(p[3]) << 24));
}
inline int16_t getI16(const unsigned char* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}
inline void putI32(unsigned char* p, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
  p[3] = static_cast<unsigned char>(u >> 24);
}
inline void putI16(unsigned char* p, int16_t v) {
  const uint16_t u = static_cast<uint16_t>(v);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
}
inline void putF32(unsigned char* p, float value) {
  static_assert(sizeof(float) == sizeof(uint32_t), "32-bit float");
  int32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  putI32(p, bits);
}

inline float getF32(const unsigned char* p) {
  const int32_t bits = getI32(p);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}
inline void putF64(unsigned char* p, double value) {
  static_assert(sizeof(double) == 2 * sizeof(uint32_t), "64-bit double");
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  putI32(p, static_cast<int32_t>(static_cast<uint32_t>(bits)));
  putI32(p + 4, static_cast<int32_t>(static_cast<uint32_t>(bits >> 32)));
}
inline double getF64(const unsigned char* p) {
  const uint64_t bits = static_cast<uint32_t>(getI32(p)) |
                        (static_cast<uint64_t>(static_cast<uint32_t>(getI32(p + 4))) << 32);
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The same on char buffers (data records and blocks are char arrays).
inline int32_t getI32(const char* p) { return getI32(reinterpret_cast<const unsigned char*>(p)); }
inline void putI32(char* p, int32_t v) { putI32(reinterpret_cast<unsigned char*>(p), v); }

}  // namespace byteorder

#endif  // LEGENDKIT_LEGEND_BYTE_ORDER_H
