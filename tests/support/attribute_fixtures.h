// A real attribute structure in its saved form, for tests that put
// attribute blocks into hand-built files. Unlike the byte fixtures, this
// one comes from CATT_STRU itself: a structure part the library can load.
#ifndef LEGENDKIT_TESTS_SUPPORT_ATTRIBUTE_FIXTURES_H
#define LEGENDKIT_TESTS_SUPPORT_ATTRIBUTE_FIXTURES_H

#include <cstdint>
#include <vector>

#include "legendkit/attrkit.h"

namespace testsupport {

// The saved form of a structure with the fields NAME (text of 10 bytes) and
// ID (32-bit integer); its record length is stored in *recordLength.
inline std::vector<unsigned char> savedStructure(int32_t* recordLength) {
  CATT_STRU s;
  s.addField("NAME", ATT_TYPE_STRING, 10);
  s.addField("ID", ATT_TYPE_LONG, 4);
  std::vector<unsigned char> bytes(static_cast<size_t>(s.CalSize()));
  s.Save(reinterpret_cast<char*>(bytes.data()), static_cast<int32_t>(bytes.size()), 0);
  *recordLength = s.recordLength;
  return bytes;
}

}  // namespace testsupport

#endif  // LEGENDKIT_TESTS_SUPPORT_ATTRIBUTE_FIXTURES_H
