/*
 * Fills, empties and reports the numbered picture slots of a workbook on behalf of a script, which
 * gets each answer through variables it names. A slot's state decides where its placement lives:
 * in the slot's own fields for a picture file the script added, or in a temporary file named after
 * the slot number for records kept from an opened workbook. That file has to go before the state
 * changes, since the state is the sign that it exists. Adding stores the path and the block of
 * cells but no picture data.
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

constexpr int kFirstSlot = 1;
constexpr int kLastSlot = 255;

bool outside(int32_t v, int32_t low, int32_t high) {
  return v < low || v > high;
}

// A slot that held a picture from an opened file gives up its temporary file.
void dropStoredRecords(ImageSlot& slot, int index) {
  // The state is left as it is, so the caller sets the new one afterwards. The result of the
  // delete is ignored: a file that stays behind does not stop the slot from being reused.
  if (slot.state != StoredRecords) return;
  std::string path = ImageTempPath(index);
  if (!path.empty()) platform::deleteFile(path.c_str());
}

// Why an AddImage is refused: the same order of checks that gives its code, so that the
// reason told is the one the answer stands for.
std::string addRefusal(const Workbook& wb, bool exists, int32_t Index, int32_t StartRow,
                       int32_t StartColumn, int32_t nbRow, int32_t nbColumn) {
  if (!exists) return faultText(Fault::MissingFile);
  if (!wb.WorkbookLoaded()) return faultText(Fault::NoWorkbook);
  if (outside(Index, kFirstSlot, kLastSlot)) return outsideRange("Index", Index, 1, kLastSlot);
  if (outside(StartRow, 1, kMaxRows)) return outsideRange("StartRow", StartRow, 1, kMaxRows);
  if (outside(StartColumn, 1, kMaxColumns))
    return outsideRange("StartColumn", StartColumn, 1, kMaxColumns);
  if (outside(nbRow, 1, kMaxRows)) return outsideRange("nbRow", nbRow, 1, kMaxRows);
  // No test is needed for the last argument: the function is called once a check has failed, and
  // the others have been ruled out. The limit is one below kMaxColumns, as in the caller.
  return outsideRange("nbColumn", nbColumn, 1, kMaxColumns - 1);
}

// Said where the script can still act: the save would leave out a file of no format it takes.
void warnIfNotAPicture(const char* path) {
  // Opened as a regular file only, so a pipe cannot make the script wait. A file that cannot be
  // opened gets no warning here, while an empty one does: it opens, gives 0 bytes and matches no
  // format. The picture is added either way.
  std::unique_ptr<Source> f = platform::fileSource(path, platform::Open::Read, true);
  uint8_t head[4] = {};
  const size_t got = f ? f->read(head, sizeof head) : 0;
  if (f && pictureFormat(head, got) == PictureFormat::Unknown)
    warn("tb_XLS_AddImage", "ImageFile", path, (std::string("is ") + kNotAPicture).c_str(),
         "the save will leave it out");
}

}  // namespace

std::string ImageTempPath(int number) {
  std::string error;
  std::string folder = platform::privateFolder(error);
  if (folder.empty()) return "";
  // The folder already ends in its separator, so slot 12 gives "AdImage12" directly inside it.
  // Asking for the path may create the folder, as it is made on first use.
  return folder + "AdImage" + plainNumber(number);
}

void tb_XLS_AddImage(Workbook& wb, const char* ImageFile, int32_t StartRow, int32_t StartColumn,
                     int32_t nbRow, int32_t nbColumn, int32_t Index, const char* rIndex) {
  setVariable(rIndex, "");
  // Later checks overwrite earlier ones, so 0 (no workbook or no file) wins over -1 (out of
  // range). With Index 300 and no workbook, code goes to -1 and then 0; addRefusal tests in the
  // opposite order of strength and names the workbook, not the index.
  int code = 1;
  if (outside(Index, kFirstSlot, kLastSlot)) code = -1;
  if (outside(StartRow, 1, kMaxRows)) code = -1;
  if (outside(StartColumn, 1, kMaxColumns)) code = -1;
  if (outside(nbRow, 1, kMaxRows)) code = -1;
  if (outside(nbColumn, 1, kMaxColumns - 1)) code = -1;
  if (!wb.WorkbookLoaded()) code = 0;
  const bool exists = fileExists(ImageFile);
  if (!exists) code = 0;
  if (code < 1) {
    refuse("add picture", ImageFile ? ImageFile : "",
           addRefusal(wb, exists, Index, StartRow, StartColumn, nbRow, nbColumn));
    setVariable(rIndex, resultText(code));
    return;
  }
  warnIfNotAPicture(ImageFile);
  ImageSlot& slot = wb.slots[static_cast<size_t>(Index)];
  // Must come before the state becomes PictureFile, or the old temporary file would no longer be
  // recognised and would stay in the folder.
  dropStoredRecords(slot, Index);
  slot.path = ImageFile;
  slot.StartRow = StartRow;
  slot.StartColumn = StartColumn;
  slot.nbRow = nbRow;
  slot.nbColumn = nbColumn;
  slot.state = PictureFile;
  setVariable(rIndex, plainNumber(Index));
}

// Needs no loaded workbook, unlike adding and asking. Deleting a slot that is already empty also
// answers kDone.
void tb_XLS_DeleImage(Workbook& wb, int32_t Index, const char* rReturn) {
  setVariable(rReturn, "");
  if (outside(Index, kFirstSlot, kLastSlot)) {
    refuse("delete picture", std::to_string(Index), outsideRange("Index", Index, 1, kLastSlot));
    setVariable(rReturn, kOutOfRange);
    return;
  }
  ImageSlot& slot = wb.slots[static_cast<size_t>(Index)];
  dropStoredRecords(slot, Index);
  // The path and block keep their old values; the state alone marks the slot as empty.
  slot.state = Empty;
  setVariable(rReturn, kDone);
}

void tb_XLS_InfosImage(Workbook& wb, int32_t Index, const char* rStartRow, const char* rStartColumn,
                       const char* rnbRow, const char* rnbColumn, const char* rReturn) {
  const char* anchorNames[] = {rStartRow, rStartColumn, rnbRow, rnbColumn};
  setVariable(rReturn, "");
  int code = 1;
  if (outside(Index, kFirstSlot, kLastSlot)) code = -1;
  if (!wb.WorkbookLoaded()) code = 0;
  // Set before the refusal, so the four variables hold this value whenever no placement is found:
  // after a refused call, for an empty slot and for an unreadable temporary file.
  for (const char* name : anchorNames) setVariable(name, kNoWorkbook);
  if (code < 1) {
    refuse("get picture", std::to_string(Index),
           code ? outsideRange("Index", Index, 1, kLastSlot) : faultText(Fault::NoWorkbook));
    setVariable(rReturn, resultText(code));
    return;
  }
  const ImageSlot& slot = wb.slots[static_cast<size_t>(Index)];
  int32_t values[4];
  // Guards values, which stays uninitialised until one of the branches below fills it.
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
    // A short read counts as unknown, so the anchor is never parsed from a partly filled head.
    if (f) known = f->read(head, sizeof head) == sizeof head;
    if (!known)
      refuse("get picture", std::to_string(Index),
             "its temporary file " + path + (f ? " is cut short" : " cannot be read"));
    if (known) {
      xls::PictureAnchor a = xls::parsePictureAnchor(head);
      // The stored anchor counts from 0 and includes its last row and column, while scripts count
      // from 1 and want sizes. Rows 4 to 9 become StartRow 5 and nbRow 6; a picture within one
      // column gives nbColumn 1.
      values[0] = a.topRow + 1;
      values[1] = a.leftColumn + 1;
      values[2] = a.bottomRow - a.topRow + 1;
      values[3] = a.rightColumn - a.leftColumn + 1;
    }
  }
  if (known)
    for (int k = 0; k < 4; ++k) setVariable(anchorNames[k], plainNumber(values[k]));
  // The slot number is returned even when the slot is empty or its file could not be read, so it
  // does not prove that a picture was found.
  setVariable(rReturn, plainNumber(Index));
}

}  // namespace tb
