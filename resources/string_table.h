// The library's string table: message texts and the file-type filter of
// the file dialog, stored as UTF-8.
#ifndef LEGENDKIT_RESOURCES_STRING_TABLE_H
#define LEGENDKIT_RESOURCES_STRING_TABLE_H

namespace resources {

// Identifiers of the entries.
enum StringId : unsigned int {
  kStrReadCannotOpen = 1,      // reading: the file (%s) cannot be opened
  kStrBadFileType = 2,         // the file is not a legend file
  kStrSaveCannotOpen = 3,      // saving: the file (%s) cannot be opened
  kStrItemMemoryEmpty = 4,     // item parameters read from the file are empty
  kStrAddItemFailed = 5,       // adding a new item failed
  kStrNewItemNoMemory = 6,     // no memory for a new item
  kStrAskSaveChanges = 7,      // file %s was changed: save it? (Yes/No)
  kStrAttributeSizeMismatch = 8,
  kStrBadNewOrder = 9,
  kStrBadFullIndex = 10,
  kStrIndexSizeMismatch = 11,  // live items and order entries differ
  kStrClassAttributeFailed = 12,
  kStrFileFilter = 13,         // "description|pattern" of the file dialog
};

constexpr unsigned int kFirstStringId = 1;
constexpr unsigned int kLastStringId = 13;

// The UTF-8 text of an entry, or null for an unknown identifier. The text
// is static; platform::loadString gives it in the current code page.
const char* stringTableEntry(unsigned int id);

}  // namespace resources

#endif  // LEGENDKIT_RESOURCES_STRING_TABLE_H
