// Reads a workbook file record by record. Every record is checked before its body is used: it
// is of the type the caller asks for, its length is one that type's row allows, and all of it
// lies within the bytes that are left. Only then is the body handed to the row's parser.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "platform/stream.h"
#include "store/grid.h"
#include "store/style_records.h"
#include "xls/records.h"

namespace tb::xls {

enum class ReadStatus : uint8_t {
  Ok,
  End,        // no record left: the input ends between records
  Cut,        // the input ends inside a record
  WrongType,  // the record is of another type than the one asked for
  BadLength,  // its body length is one the table does not allow for its type
  BadBody,    // its parse function refused the body, or it names what the workbook lacks
  NoMemory,   // no memory for a cell's text or for a body to be gathered
};

class RecordReader {
 public:
  static constexpr uint64_t kUnknownSize = Source::kUnknownSize;
  // Reads from the current position of `in`, which holds `bytes` more bytes; with
  // kUnknownSize the reads alone find the end.
  explicit RecordReader(InStream& in, uint64_t bytes = kUnknownSize);
  ~RecordReader();
  RecordReader(const RecordReader&) = delete;
  RecordReader& operator=(const RecordReader&) = delete;

  // The next record's header, nothing consumed. False when no whole header is left (status
  // End, or Cut when a part of one is).
  bool peek(RecordHeader& header);
  // Whether the next record is of the row's type: how the optional records are found.
  bool nextIs(const RecordInfo& record) {
    RecordHeader h;
    return peek(h) && h.type == record.type;
  }

  // Reads the next record as one of the row's type and parses its body with the row's parser
  // into `value`. A record of another type or of a length the row does not allow is left
  // unread; a value that points into the body (a LABEL's text) is valid until the next call.
  template <typename Value>
  bool next(const Record<Value>& record, Value& value) {
    const uint8_t* body;
    size_t length;
    if (!nextBody(record, body, length)) return false;
    if (record.parse(body, length, value)) return true;
    status_ = ReadStatus::BadBody;
    return false;
  }
  // The checked body of the next record, for records read as bytes.
  bool nextBody(const RecordInfo& record, const uint8_t*& body, size_t& length);
  // The next record whatever its type and length, for walkers of whole files.
  bool nextAny(RecordHeader& header, const uint8_t*& body);
  // Passes over the next record, whatever it is; false when it is not all there.
  bool skip();

  // Reads `count` LABEL or NUMBER records into `grid`, fresh from resizeForFilling, each into
  // the cell it names. A cell outside the grid or a style above `lastStyle` refuses the file.
  bool readCells(CellGrid& grid, uint64_t count, int lastStyle);
  // For tests and fuzz targets: cells read in pieces of about `bytes` each, also where there
  // is no thread to spare (the pieces then take turns); 0 goes back to pieces only where
  // there are threads, each at least as long as a thread is worth. `byPosition`: the pieces
  // are blocks of the source that each worker reads itself (Source::readAt), where it can.
  static void cutIntoPieces(size_t bytes, bool byPosition = false);
  // A file smaller than this whose cells go to a fresh grid (a first open) has them read by
  // the caller's thread alone, with no reader, pages' helper or workers.
  static constexpr uint64_t kAloneBelow = uint64_t{8} << 20;

  ReadStatus status() const { return status_; }
  // Where the record last looked at begins, and its header (zero when none was whole): where a
  // refused file stops making sense.
  uint64_t recordAt() const { return at_; }
  const RecordHeader& recordHeader() const { return header_; }
  // After Cut: how many bytes of the record arrived (of its body, once its header did).
  size_t arrived() const { return arrived_; }
  uint64_t position() const { return in_.position(); }
  uint64_t left() const { return end_ - in_.position(); }

 private:
  bool fail(ReadStatus s) {
    status_ = s;
    return false;
  }
  // Reads the header and `length` body bytes of the record just peeked.
  bool take(size_t length, const uint8_t*& body);
  bool readAllCells(CellGrid& grid, uint64_t count, int lastStyle);
  bool takesNoThread(const CellGrid& grid);
  uint64_t fillInOrder(CellGrid& grid, int lastStyle, uint64_t most);
  struct InOrder;
  struct Pieces;
  static void fillRun(CellGrid& grid, CellGrid::TextRoom* room, int lastStyle, InOrder& run);
  bool fillInPieces(CellGrid& grid, int lastStyle, InOrder& run);
  bool startHelpers(int processors);
  struct ByPosition;
  uint64_t fillByPosition(CellGrid& grid, int lastStyle, uint64_t most);

  InStream& in_;
  uint64_t end_;
  ReadStatus status_ = ReadStatus::Ok;
  size_t arrived_ = 0;
  uint64_t at_ = 0;
  RecordHeader header_{};
  static constexpr size_t kLongestBody = 0xFFFF;
  std::unique_ptr<uint8_t[]> scratch_;  // a body that straddles the end of the stream's buffer
  std::unique_ptr<Pieces> pieces_;      // the threads of a long run of cells, once needed
};

}  // namespace tb::xls
