/*
 * Fills, empties and describes the workbook's numbered picture slots, answering each call through
 * the script variables it names. A slot's state says where its picture lives: a picture file is
 * only a path and an anchor here, converted when the workbook is saved, while a picture of an
 * opened workbook is a block in a temporary file. That file is found by slot number alone, so it
 * has to go when its slot is refilled or emptied.
 */
#include "images/slots.h"

#include <memory>
#include <string>

#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/picture_format.h"
#include "platform/private_folder.h"
#include "store/messages.h"
#include "store/text.h"
#include "store/variables.h"
#include "store/workbook.h"
#include "xls/picture_records.h"

namespace tb {

namespace {

// Slot 0 exists, since an opened workbook may hold a picture numbered 0, but these calls do not
// reach it and saves skip it.
constexpr int kFirstSlot = 1;
constexpr int kLastSlot = 255;

bool outside(int32_t v, int32_t low, int32_t high) {
  return v < low || v > high;
}

// A slot that held a picture from an opened file gives up its temporary file.
void dropStoredRecords(ImageSlot& slot, int index) {
  // Goes by the slot's old state, so callers run this before they set a new one.
  if (slot.state != StoredRecords) return;
  std::string path = ImageTempPath(index);
  if (!path.empty()) platform::deleteFile(path.c_str());
}

// The code an AddImage answers, with why when it refuses, from one chain of checks: 0 for no
// file or no workbook, which wins over -1 for an argument out of range; 1 when it goes on.
int checkAdd(const Workbook& wb, const char* ImageFile, int32_t Index, int32_t StartRow,
             int32_t StartColumn, int32_t nbRow, int32_t nbColumn, std::string& why) {
  // The comma sets `why` and returns the code in one statement. With a missing file and an Index
  // of 300 the answer is 0, not -1.
  if (!fileExists(ImageFile)) return why = faultText(Fault::MissingFile), 0;
  if (!wb.WorkbookLoaded()) return why = faultText(Fault::NoWorkbook), 0;
  const struct {
    const char* name;
    int32_t value, low, high;
  } arguments[] = {
      {"Index", Index, kFirstSlot, kLastSlot},      {"StartRow", StartRow, 1, kMaxRows},
      {"StartColumn", StartColumn, 1, kMaxColumns}, {"nbRow", nbRow, 1, kMaxRows},
      {"nbColumn", nbColumn, 1, kMaxColumns - 1},
  };
  // Each argument is checked alone, and the first one outside its range is named. A start column
  // plus width that runs past the sheet passes here; the save cuts it at the last column.
  for (const auto& a : arguments)
    if (outside(a.value, a.low, a.high))
      return why = outsideRange(a.name, a.value, a.low, a.high), -1;
  return 1;
}

// Said where the script can still act: the save would leave out a file of no format it takes.
void warnIfNotAPicture(const char* path) {
  // A file that cannot be opened gives no warning here, and the warning does not stop the slot
  // from being filled.
  std::unique_ptr<Source> f = platform::fileSource(path, platform::Open::Read, true);
  uint8_t head[4] = {};
  const size_t got = f ? f->read(head, sizeof head) : 0;
  if (f && pictureFormat(head, got) == PictureFormat::Unknown)
    warn("tb_XLS_AddImage", "ImageFile", path,
         (std::string("is ") + faultText(Fault::UnknownFormat)).c_str(),
         "the save will leave it out");
}

}  // namespace

// "" when there is no private folder. Blocks sharing a number share this path, so the last one
// stored replaces the others.
std::string ImageTempPath(int number) {
  std::string error;
  std::string folder = platform::privateFolder(error);
  if (folder.empty()) return "";
  return folder + "AdImage" + plainNumber(number);
}

void tb_XLS_AddImage(Workbook& wb, const char* ImageFile, int32_t StartRow, int32_t StartColumn,
                     int32_t nbRow, int32_t nbColumn, int32_t Index, const char* rIndex) {
  setVariable(rIndex, "");
  std::string why;
  const int code = checkAdd(wb, ImageFile, Index, StartRow, StartColumn, nbRow, nbColumn, why);
  if (code < 1) {
    refuse("add picture", ImageFile ? ImageFile : "", why);
    setVariable(rIndex, resultText(code));
    return;
  }
  warnIfNotAPicture(ImageFile);
  ImageSlot& slot = wb.slots[static_cast<size_t>(Index)];
  dropStoredRecords(slot, Index);
  slot.path = ImageFile;
  slot.StartRow = StartRow;
  slot.StartColumn = StartColumn;
  slot.nbRow = nbRow;
  slot.nbColumn = nbColumn;
  slot.state = PictureFile;
  setVariable(rIndex, plainNumber(Index));
}

void tb_XLS_DeleImage(Workbook& wb, int32_t Index, const char* rReturn) {
  setVariable(rReturn, "");
  if (outside(Index, kFirstSlot, kLastSlot)) {
    refuse("delete picture", std::to_string(Index), outsideRange("Index", Index, 1, kLastSlot));
    setVariable(rReturn, kOutOfRange);
    return;
  }
  // Deleting an empty slot also answers kDone. The path and anchor stay in the slot, unread while
  // its state is Empty.
  ImageSlot& slot = wb.slots[static_cast<size_t>(Index)];
  dropStoredRecords(slot, Index);
  slot.state = Empty;
  setVariable(rReturn, kDone);
}

void tb_XLS_InfosImage(Workbook& wb, int32_t Index, const char* rStartRow, const char* rStartColumn,
                       const char* rnbRow, const char* rnbColumn, const char* rReturn) {
  const char* anchorNames[] = {rStartRow, rStartColumn, rnbRow, rnbColumn};
  setVariable(rReturn, "");
  int code = 1;
  if (outside(Index, kFirstSlot, kLastSlot)) code = -1;
  // Tested second so that no workbook wins over a bad Index, as in checkAdd.
  if (!wb.WorkbookLoaded()) code = 0;
  // Set before the checks, so a refusal or a slot without a readable anchor leaves this value in
  // all four.
  for (const char* name : anchorNames) setVariable(name, kNoWorkbook);
  if (code < 1) {
    refuse("get picture", std::to_string(Index),
           code ? outsideRange("Index", Index, 1, kLastSlot) : faultText(Fault::NoWorkbook));
    setVariable(rReturn, resultText(code));
    return;
  }
  const ImageSlot& slot = wb.slots[static_cast<size_t>(Index)];
  int32_t values[4];
  bool known = false;
  if (slot.state == PictureFile) {
    values[0] = slot.StartRow;
    values[1] = slot.StartColumn;
    values[2] = slot.nbRow;
    values[3] = slot.nbColumn;
    known = true;
  } else if (slot.state == StoredRecords) {
    std::string path = ImageTempPath(Index);
    std::unique_ptr<Source> f = platform::fileSource(path.c_str(), platform::Open::Read, true);
    uint8_t head[xls::kPictureHeadBytes];
    if (f) known = f->read(head, sizeof head) == sizeof head;
    if (!known)
      refuse("get picture", std::to_string(Index),
             "its temporary file " + path + (f ? " is cut short" : " cannot be read"));
    if (known) {
      // The record holds zero-based first and last cells, both inclusive. Row 5 with 3 rows is
      // saved as 4 to 6 and comes back as 4 + 1 = 5 and 6 - 4 + 1 = 3. A width cut at the last
      // column comes back as cut.
      xls::PictureAnchor a = xls::parsePictureAnchor(head);
      values[0] = a.topRow + 1;
      values[1] = a.leftColumn + 1;
      values[2] = a.bottomRow - a.topRow + 1;
      values[3] = a.rightColumn - a.leftColumn + 1;
    }
  }
  // `values` is filled only when `known` is true; otherwise it is uninitialised and must not be
  // read.
  if (known)
    for (int k = 0; k < 4; ++k) setVariable(anchorNames[k], plainNumber(values[k]));
  setVariable(rReturn, plainNumber(Index));
}

}  // namespace tb
