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
 * A legend never keeps a structure it is given: it stores the saved form.
 *
 * Saved form: a little-endian byte block with a tag, a version, its own
 * size, the field count, the record length and a CRC-32, then one entry
 * per field (name, type code, byte length). An empty structure saves to
 * exactly 28 bytes, a structure with fields to more (at least 35); Load
 * accepts exactly what Save wrote, byte for byte and size for size, and
 * rejects anything else, leaving the structure empty.
 *
 * Not thread-safe: one structure must not be used from two threads at once.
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

  /* Exact byte size of the saved form (28 for an empty structure). */
  virtual int32_t CalSize();
  /* Rebuilds the structure from a saved form of `size` bytes at `block`
   * (read only; the caller keeps it). `flag` is reserved: pass 0. Returns
   * 1 on success; on any failure the structure is left empty and 0
   * returned. */
  virtual int32_t Load(const char* block, int32_t size, int32_t flag);
  /* Writes the saved form into `block`, which holds `size` bytes (CalSize()
   * is enough). `flag` is reserved: pass 0. Returns the number of bytes
   * written, or 0 (nothing written) when `size` is too small. */
  virtual int32_t Save(char* block, int32_t size, int32_t flag);

  /* Appends a field. Returns its index, or -1 for a bad name, type or
   * length (names: 1 to ATT_FIELD_NAME_MAX bytes; length > 0, and the
   * fixed width for the numeric types). Updates recordLength. */
  int32_t addField(const char* name, int32_t type, int32_t byteLength);
  /* Number of fields. */
  int32_t fieldCount() const;
  /* Reads field `index` (counted from 0): its name, type (ATT_TYPE_*),
   * byte length and byte offset in the values record. False when the
   * index is out of range. Any out pointer may be null. */
  bool field(int32_t index, std::string* name, int32_t* type, int32_t* byteLength,
             int32_t* offset) const;
  /* Removes every field; recordLength becomes 0. */
  void clear();

  /* Byte length of the values record that goes with the structure: the sum
   * of the field lengths, kept by addField, clear and Load. The legend
   * checks values lengths against it. Hosts should not set it: the saved
   * form stores the record length of the fields. */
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

/* C helpers so that C hosts can build and read real structures. */

/* A new, empty structure, owned by the caller; null when out of memory. */
LEGENDKIT_API CATT_STRU* attrkitCreateStructure(void);
/* Destroys a structure made by attrkitCreateStructure or handed out by the
 * library. Null is allowed and does nothing. */
LEGENDKIT_API void attrkitDestroyStructure(CATT_STRU* structure);
/* Appends a field; returns its index, or -1 for a null structure or a bad
 * name, type or length (see CATT_STRU::addField). */
LEGENDKIT_API int32_t attrkitAddField(CATT_STRU* structure, const char* name, int32_t type,
                                      int32_t byteLength);
/* Number of fields; 0 for a null structure. */
LEGENDKIT_API int32_t attrkitFieldCount(const CATT_STRU* structure);
/* Copies field `index` out. nameBuffer (may be null) receives the name,
 * cut to nameCapacity - 1 bytes and terminated; a buffer of
 * ATT_FIELD_NAME_MAX + 1 bytes always holds it whole. type, byteLength and
 * offset (each may be null) receive the type code, the byte length and
 * the offset in the values record. Returns 1 when the field exists, else
 * 0 (nothing written). */
LEGENDKIT_API int32_t attrkitGetField(const CATT_STRU* structure, int32_t index,
                                      char* nameBuffer, int32_t nameCapacity, int32_t* type,
                                      int32_t* byteLength, int32_t* offset);
/* The byte length of the values record; 0 for a null structure. */
LEGENDKIT_API int32_t attrkitRecordLength(const CATT_STRU* structure);
/* Releases a block or values buffer that the library handed out (never a
 * structure, and never the list of _LEGGetSortArray). Null is allowed. */
LEGENDKIT_API void attrkitFreeMemory(void* memory);

#ifdef __cplusplus
}
#endif

#endif /* LEGENDKIT_ATTRKIT_H */
