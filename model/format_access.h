// The front ends' access to the bytes of a legend below its public
// operations.
//
// Export needs the raw data record of an item (an attribute block that no
// structure can rebuild must still be carried byte for byte), and import
// must put back what no public operation sets: an item header's reserved
// bytes, text bytes behind a terminator, items of types other than line,
// point and region, attribute blocks that a structure cannot rebuild, and
// the class head bytes that sSetClassHeadInfo leaves alone. These helpers
// read those bytes where the legend keeps them and install them whole (an
// item with its header and record, a class with its name and block, the
// class head) in the legend's own slots and class head, through the
// library's internal access class (legend/legend_internals.h); the file is
// still written by the legend's own save.
#ifndef LEGENDMODEL_FORMAT_ACCESS_H
#define LEGENDMODEL_FORMAT_ACCESS_H

#include <cstddef>
#include <functional>
#include <string>

#include "legendkit/legend.h"
#include "text_util.h"

class MapLegendFormatAccess {
 public:
  using Bytes = legendmodel::Bytes;

  // Number of item positions, deleted ones included.
  static int positionCount(MapLegend& legend);
  // The slot number of the live item at `position`, or -1 when the
  // position is out of range or its item was deleted.
  static int slotAt(MapLegend& legend, int position);
  // The position of the live item in `slot`, or -1 when it has none (the
  // item was deleted). `hint`, the position it was last seen at, is
  // tried first, so that following an item that has not moved is
  // constant time.
  static int positionOfSlot(MapLegend& legend, int slot, int hint);
  // True when the live item at `position` has a record the load found
  // unusable (outside the data area or the file, or overlapping another
  // item's): its data can never be read.
  static bool recordUnusable(MapLegend& legend, int position);
  // The whole data record of the live item at `position`, brought into
  // memory first when it is only in the file. False when there is no live
  // item there or its record cannot be read.
  static bool itemRecord(MapLegend& legend, int position, Bytes* record);
  // The same, but a record brought in from the file for this call is let
  // go again afterwards (the slot is back in the file state), so that
  // reading every item holds one record at a time however many items
  // share the bytes of one record in a damaged file.
  static bool peekItemRecord(MapLegend& legend, int position, Bytes* record);

  // The data record of the live item at `position` where the legend keeps
  // it, brought into memory first when it is only in the file: no copy is
  // made. `*data` is null for a record of 0 bytes. False when there is no
  // live item there or its record cannot be read.
  static bool recordInPlace(MapLegend& legend, int position, const unsigned char** data,
                            size_t* size);
  // Gives the class entry at `index` a new attribute block of `size`
  // bytes for the caller to fill (null for 0 bytes: no block).
  static bool newClassBlock(MapLegend& legend, int32_t index, size_t size, unsigned char** data);
  // The attribute block of the class entry at `index` where the legend
  // keeps it (null and 0 for none). False for an index out of range.
  static bool classBlockInPlace(MapLegend& legend, int32_t index, const unsigned char** data,
                                size_t* size);

  // Overwrites a whole 128-byte text field of the item's header (0 the
  // primary, 1 the secondary text), bytes behind the terminator included.
  static bool setTextField(MapLegend& legend, int position, int which,
                           const unsigned char field[LEG_TEXT_SIZE]);
  // Replaces the item's whole data record and its data length.
  static bool setRecord(MapLegend& legend, int position, const Bytes& record);
  // Replaces the attribute block behind the item's graphic block.
  static bool setAttributeBlock(MapLegend& legend, int position, const Bytes& block);

  // Overwrites the whole 33-byte name field of the class entry at `index`,
  // its last byte included (the class operations always zero that byte; a
  // loaded file may hold another value there).
  static bool setClassName(MapLegend& legend, int32_t index,
                           const char name[LEG_CLASS_NAME_SIZE]);
  // Writes a new record, of `size` bytes, where the legend keeps it
  // (`record` is null for 0 bytes, and the writer is then not called);
  // false when it could not.
  using RecordWriter = std::function<bool(unsigned char* record, size_t size)>;

  // What an item freshly appended by the public operations is given that
  // they cannot give it: the whole stored header but for its data offset
  // and length (texts with the bytes behind their terminators, a type
  // other than line, point and region, the reserved bytes), and, when
  // `writeRecord` is set, a new data record of `recordSize` bytes that it
  // writes in place (needed for a type other than the three: such an item
  // has no graphic block).
  struct ItemBytes {
    const CLN_HEADINFO* head = nullptr;
    size_t recordSize = 0;
    RecordWriter writeRecord;
  };
  // Installs them into the live item at `position`, in one go. False when
  // there is no live item there, the writer fails or memory runs out.
  static bool installItem(MapLegend& legend, int position, const ItemBytes& bytes);

  // The same for a class entry the public operations added: its whole
  // 33-byte name field (the class operations always zero its last byte; a
  // loaded file may hold another value there) and, when `writeBlock` is
  // set, a new attribute block of `blockSize` bytes written in place.
  struct ClassBytes {
    const char* name = nullptr;  // LEG_CLASS_NAME_SIZE bytes
    size_t blockSize = 0;
    RecordWriter writeBlock;
  };
  static bool installClass(MapLegend& legend, int32_t index, const ClassBytes& bytes);

  // Sets the whole class head: what sSetClassHeadInfo sets and the bytes
  // it leaves alone (byte 5 and the 32 reserved bytes).
  static void installClassHead(MapLegend& legend, const classHeadInfo& head);

  // Lets a legend loaded read-only save to its own file from now on, as a
  // legend loaded read-write does: the backup copy that a read-write load
  // makes (the file's path with "~" appended, left out when that path
  // does not fit a full path) is made now, from the file as it is, and the
  // legend takes the read-write mode. A host that opens for editing but
  // may never save thus writes nothing until its first save. False, with
  // nothing done, for a legend without a file. *backedUp tells whether the
  // backup was made now (false too for a legend that was read-write
  // already).
  static bool takeWriteAccess(MapLegend& legend, bool* backedUp);
  // The same without the backup: for a legend read again from a file that
  // this host saved itself, whose backup it made before. False for a
  // legend without a file.
  static bool resumeWriteAccess(MapLegend& legend);
  // Before a program reads the file at `path` itself: when a save in place
  // of it was interrupted, its journal puts the version before that save
  // back, as the library's own load does first. True when it did.
  static bool putBackInterruptedSave(const std::string& path);
};

#endif  // LEGENDMODEL_FORMAT_ACCESS_H
