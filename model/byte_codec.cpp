/*
 * Forwards each get and put to the byteorder function of the same name. No length is checked on
 * the way, so p must have the value's full 2, 4 or 8 bytes behind it.
 */
#include "byte_codec.h"

#include "legend/byte_order.h"

namespace legendmodel {

int16_t getI16(const unsigned char* p) { return byteorder::getI16(p); }
int32_t getI32(const unsigned char* p) { return byteorder::getI32(p); }
float getF32(const unsigned char* p) { return byteorder::getF32(p); }
double getF64(const unsigned char* p) { return byteorder::getF64(p); }
void putI16(unsigned char* p, int16_t value) { byteorder::putI16(p, value); }
void putI32(unsigned char* p, int32_t value) { byteorder::putI32(p, value); }
void putF32(unsigned char* p, float value) { byteorder::putF32(p, value); }
void putF64(unsigned char* p, double value) { byteorder::putF64(p, value); }

}  // namespace legendmodel
