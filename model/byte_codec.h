// Little-endian integers and floats at any byte offset, as a legend stores
// them in its records, graphic blocks and attribute values.
#ifndef LEGENDMODEL_BYTE_CODEC_H
#define LEGENDMODEL_BYTE_CODEC_H

#include <cstdint>

namespace legendmodel {

int16_t getI16(const unsigned char* p);
int32_t getI32(const unsigned char* p);
float getF32(const unsigned char* p);
double getF64(const unsigned char* p);
void putI16(unsigned char* p, int16_t value);
void putI32(unsigned char* p, int32_t value);
void putF32(unsigned char* p, float value);
void putF64(unsigned char* p, double value);

}  // namespace legendmodel

#endif  // LEGENDMODEL_BYTE_CODEC_H
