#include "images/pictures.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "images/picture_conversion.h"
#include "images/slots.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/private_folder.h"
#include "platform/stream.h"
#include "store/messages.h"
#include "store/text.h"
#include "store/workbook.h"
#include "xls/picture_records.h"
#include "xls/record_reader.h"

namespace tb {

namespace {

// The column fields of the OBJ record end at the last column of the sheet.
constexpr int32_t kLastColumn = kMaxColumns - 1;

// Reads the stored block of slot `index` whole from its temporary file; "" when it was read,
// else why not.
std::string readStoredBlock(int index, std::vector<uint8_t>& block) {
  std::string error;
  if (platform::privateFolder(error).empty())
    return "no private folder for the pictures of the opened workbook (" + error + ")";
  const std::string path = ImageTempPath(index);
  const std::string what = "the picture in slot " + std::string(plainNumber(index)) +
                           " cannot be read back from " + path + ": ";
  std::unique_ptr<Source> f = platform::fileSource(path.c_str(), platform::Open::Read, true);
  if (!f) return what + platform::lastErrorText();
  block.resize(xls::kPictureBlockBytes);
  // A short file is not a block: copying it would shift every record after it.
  if (f->read(block.data(), block.size()) != block.size())
    return what + (f->failed() ? platform::lastErrorText() : "it is cut short");
  return "";
}

// Says which pictures of the opened workbook no save can hold: those numbered 0, as saves
// number pictures by their slots, 1 to 255, and all but the last of those sharing a number,
// which the open kept in one slot. The open counts them all in its picture count, as it
// always has.
void reportLeftOut(const Workbook& wb, PictureNotes& notes) {
  for (size_t n = 0; n < wb.slots.size(); ++n) {
    const ImageSlot& slot = wb.slots[n];
    if (slot.state != StoredRecords) continue;
    const std::string count = std::to_string(slot.storedBlocks);
    const std::string number = std::to_string(n);
    if (n == 0 && slot.storedBlocks == 1)
      notes.push_back(
          "The picture numbered 0 in the opened workbook left out: pictures are saved from "
          "slots 1 to 255");
    else if (n == 0)
      notes.push_back(
          "The " + count +
          " pictures numbered 0 in the opened workbook left out: pictures are saved from slots "
          "1 to 255");
    else if (slot.storedBlocks > 1)
      notes.push_back(std::to_string(slot.storedBlocks - 1) + " of the " + count +
                      " pictures numbered " + number + " in the opened workbook left out: slot " +
                      number + " holds only the last");
  }
}

// Writes one read block into a new temporary file of its number, in place of an older one.
Failure storeBlock(const std::string& path, const std::vector<uint8_t>& block) {
  platform::deleteFile(path.c_str());
  std::unique_ptr<Sink> f = platform::fileSink(path.c_str(), platform::Create::New);
  if (!f) return {Fault::PicturesNotKept, path + ": " + platform::lastErrorText()};
  bool ok = f->write(block.data(), block.size());
  std::string why = ok ? "" : platform::lastErrorText();
  ok = f->close() && ok;
  if (ok) return {};
  if (why.empty()) why = platform::lastErrorText();
  platform::deleteFile(path.c_str());  // a partial block would only mislead
  return {Fault::PicturesNotKept, path + ": " + why};
}

// Why a picture file is left out or placed only in part, said where the save meets it.
std::string conversionNote(const char* path, const Failure& failure, const std::string& damage) {
  const std::string named = path ? path : "";
  if (failure && !pictureLeftOut(failure)) return fileRefusal("open", path, failure);
  if (failure) return named + ": " + failure.reason() + "; the picture is left out";
  if (!damage.empty())
    return named + ": damaged picture (" + damage + "); it is placed as far as it can be read";
  return "";
}

// Converts one picture file and appends its block, numbered `number`.
void WritePicture(OutBuffer& out, int number, const char* path, int32_t StartRow,
                  int32_t StartColumn, int32_t nbRow, int32_t nbColumn, PictureNotes& notes) {
  PictureBitmap bitmap;
  const Failure failure = LoadPictureBitmap(bitmap, path);
  std::string note = conversionNote(path, failure, bitmap.damage);
  if (!note.empty()) notes.push_back(std::move(note));
  if (failure) return;
  const xls::PictureAnchor anchor{
      static_cast<uint16_t>((StartColumn - 1) & 0xFF),
      static_cast<uint16_t>(StartRow - 1),
      static_cast<uint16_t>(std::min(StartColumn + nbColumn - 2, kLastColumn)),
      static_cast<uint16_t>(StartRow + nbRow - 2),
  };
  xls::putPictureBlock(
      out, static_cast<uint8_t>(number), anchor,
      xls::PictureRaster{bitmap.pixels.data(), bitmap.size, bitmap.width, bitmap.height});
}

}  // namespace

std::string readStoredPictures(const Workbook& wb, StoredPictures& stored) {
  stored.blocks.assign(wb.slots.size(), {});
  for (int i = 1; i <= 255; ++i) {
    if (wb.slots[static_cast<size_t>(i)].state != StoredRecords) continue;
    std::string failure = readStoredBlock(i, stored.blocks[static_cast<size_t>(i)]);
    if (!failure.empty()) {
      stored.blocks.clear();
      return failure;
    }
  }
  return "";
}

void WritePictures(OutBuffer& out, Workbook& wb, const StoredPictures& stored,
                   PictureNotes& notes) {
  reportLeftOut(wb, notes);
  for (int i = 1; i <= 255; ++i) {
    const size_t k = static_cast<size_t>(i);
    const ImageSlot& slot = wb.slots[k];
    if (slot.state == PictureFile) {
      WritePicture(out, i, slot.path.c_str(), slot.StartRow, slot.StartColumn, slot.nbRow,
                   slot.nbColumn, notes);
    } else if (slot.state == StoredRecords && k < stored.blocks.size()) {
      out.put(stored.blocks[k].data(), stored.blocks[k].size());
    }
  }
}

PicturesRead ReadPictures(xls::RecordReader& reader, Workbook& wb) {
  PicturesRead result;
  std::vector<int> marked;
  std::vector<uint8_t> block(xls::kPictureBlockBytes);
  while (reader.nextIs(xls::OBJ)) {
    const std::string damage = xls::readPictureBlock(reader, block.data());
    const int number = xls::parsePictureNumber(block.data());
    std::string error;
    if (!damage.empty()) {
      result.failure =
          "picture " + std::string(plainNumber(result.count + 1)) + " is damaged (" + damage + ")";
    } else if (platform::privateFolder(error).empty()) {
      result.failure = Failure(Fault::NoPrivateFolder, error).reason();
    } else if (Failure kept = storeBlock(ImageTempPath(number), block)) {
      result.failure = kept.reason();
    }
    if (!result.failure.empty()) {
      // The open fails whole: nothing it stored stays behind.
      for (int n : marked) {
        platform::deleteFile(ImageTempPath(n).c_str());
        wb.slots[static_cast<size_t>(n)].state = Empty;
      }
      result.count = 0;
      return result;
    }
    ++result.count;
    ImageSlot& slot = wb.slots[static_cast<size_t>(number)];
    if (std::find(marked.begin(), marked.end(), number) == marked.end()) {
      marked.push_back(number);
      slot.storedBlocks = 0;
    }
    ++slot.storedBlocks;
    slot.state = StoredRecords;
  }
  return result;
}

}  // namespace tb
