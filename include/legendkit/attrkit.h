/*
 * attrkit: the attribute structure of the suite, CATT_STRU.
 *
 * A CATT_STRU describes the fields of one attribute record: each field has
 * a name, a type and a byte length, laid out one after another, and the
 * record length is the sum of the field lengths. The legend library never
 * looks inside a structure: it creates empty ones, asks for the size of the
 * saved form (CalSize), saves into and loads from memory blocks, reads the
 * record length and destroys them. Hosts may derive from the class and
 * override the virtual operations; their signatures are fixed.
 *
 * Ownership: a structure belongs to whoever created it or received it from
 * the library. Destroy it with delete (C++) or attrkitDestroyStructure (C).
 *
 * Saved form: see attrkit.cpp. An empty structure saves to at most 28
 * bytes, a structure with fields to more; Load accepts exactly what Save
 * wrote and rejects anything else, leaving the structure empty.
 */
#ifndef LEGENDKIT_ATTRKIT_H
#define LEGENDKIT_ATTRKIT_H

#include <stdint.h>

#include "export.h"

/* Field types of an attribute structure. The value is the stored code. */
#define ATT_TYPE_STRING 0  /* fixed-length 8-bit text, zero-padded */
#define ATT_TYPE_BYTE 1    /* unsigned 8-bit */
#define ATT_TYPE_SHORT 2   /* signed 16-bit little-endian */
#define ATT_TYPE_LONG 3    /* signed 32-bit little-endian */
#define ATT_TYPE_FLOAT 4   /* 32-bit IEEE float */
#define ATT_TYPE_DOUBLE 5  /* 64-bit IEEE float */
#define ATT_TYPE_BINARY 6  /* opaque bytes */

/* Longest field name, terminator excluded. */
#define ATT_FIELD_NAME_MAX 63

#ifdef __cplusplus

#include <string>
#include <vector>

class LEGENDKIT_API CATT_STRU {
 public:
  CATT_STRU();
  virtual ~CATT_STRU();

  /* Exact byte size of the saved form. */
  virtual int32_t CalSize();
  /* Rebuilds the structure from a saved form of `size` bytes. Returns 1 on
   * success; on any failure the structure is left empty and 0 returned. */
  virtual int32_t Load(const char* block, int32_t size, int32_t flag);
  /* Writes the saved form into `block`, which holds `size` bytes. Returns
   * the number of bytes written, or 0 when `size` is too small. */
  virtual int32_t Save(char* block, int32_t size, int32_t flag);

  /* Appends a field. Returns its index, or -1 for a bad name, type or
   * length (names: 1 to ATT_FIELD_NAME_MAX bytes; length > 0, and the
   * fixed width for the numeric types). Updates recordLength. */
  int32_t addField(const char* name, int32_t type, int32_t byteLength);
  int32_t fieldCount() const;
  /* Reads field `index`; false when the index is out of range. Any out
   * pointer may be null. */
  bool field(int32_t index, std::string* name, int32_t* type, int32_t* byteLength,
             int32_t* offset) const;
  /* Removes every field; recordLength becomes 0. */
  void clear();

  /* Byte length of the values record that goes with the structure. */
  int32_t recordLength;

 private:
  struct Field {
    std::string name;
    int32_t type;
    int32_t byteLength;
    int32_t offset;     // of the field in the record
    int32_t savedEnd;   // size of the saved form up to and with this entry
  };
  static int64_t fieldBytes(const std::vector<Field>& fields);
  std::vector<Field> fields_;
};

#else
typedef struct CATT_STRU CATT_STRU;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* C helpers so that C hosts can build real structures. */
LEGENDKIT_API CATT_STRU* attrkitCreateStructure(void);
LEGENDKIT_API void attrkitDestroyStructure(CATT_STRU* structure);
/* Returns the new field's index or -1 (see CATT_STRU::addField). */
LEGENDKIT_API int32_t attrkitAddField(CATT_STRU* structure, const char* name, int32_t type,
                                      int32_t byteLength);
LEGENDKIT_API int32_t attrkitFieldCount(const CATT_STRU* structure);
/* Copies field `index` out; nameBuffer receives at most nameCapacity bytes
 * with the terminator. Returns 1 when the field exists, else 0. */
LEGENDKIT_API int32_t attrkitGetField(const CATT_STRU* structure, int32_t index,
                                      char* nameBuffer, int32_t nameCapacity, int32_t* type,
                                      int32_t* byteLength, int32_t* offset);
LEGENDKIT_API int32_t attrkitRecordLength(const CATT_STRU* structure);
/* Releases a block or values buffer that the library handed out. */
LEGENDKIT_API void attrkitFreeMemory(void* memory);

#ifdef __cplusplus
}
#endif

#endif /* LEGENDKIT_ATTRKIT_H */
