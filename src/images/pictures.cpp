#include "images/pictures.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "images/bitmap.h"
#include "images/slots.h"
#include "platform/bytes.h"
#include "platform/platform.h"
#include "platform/stream.h"
#include "store/text.h"
#include "store/workbook.h"
#include "xls/picture_records.h"

namespace tb {

namespace {

// The column fields of the OBJ record end at the last column of the sheet.
constexpr int32_t kLastColumn = kMaxColumns - 1;

// Copies a stored picture's block from its temporary file, unchanged.
void copyStoredBlock(OutBuffer& out, int index, std::vector<uint8_t>& block) {
  std::string path = ImageTempPath(index);
  std::unique_ptr<Source> f = platform::fileSource(path.c_str(), platform::Open::Read, true);
  if (!f) return;  // its picture is missing from this file; nothing to report it through
  size_t got = f->read(block.data(), block.size());
  // A short file is not a block: copying it would shift every record after it.
  if (got == block.size()) out.put(block.data(), block.size());
}

// Writes one read block into the temporary file of its number; false when that fails.
bool storeBlock(const std::string& path, const std::vector<uint8_t>& block) {
  std::unique_ptr<Sink> f = platform::fileSink(path.c_str(), platform::Create::Replace);
  if (!f) return false;
  bool ok = f->write(block.data(), block.size());
  ok = f->close() && ok;
  if (!ok) platform::deleteFile(path.c_str());  // a partial block would only mislead
  return ok;
}

}  // namespace

void WritePicture(OutBuffer& out, Workbook& wb, int number, const char* path, int32_t StartRow,
                  int32_t StartColumn, int32_t nbRow, int32_t nbColumn) {
  ++wb.PictureCounter;
  if (!LoadPictureBitmap(wb.picture, path)) return;
  const PictureBitmap& bitmap = wb.picture;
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

void WritePictures(OutBuffer& out, Workbook& wb) {
  std::vector<uint8_t> block;
  for (int i = 1; i <= 255; ++i) {
    const ImageSlot& slot = wb.slots[static_cast<size_t>(i)];
    if (slot.state == PictureFile) {
      WritePicture(out, wb, i, slot.path.c_str(), slot.StartRow, slot.StartColumn, slot.nbRow,
                   slot.nbColumn);
    } else if (slot.state == StoredRecords) {
      block.resize(xls::kPictureBlockBytes);
      copyStoredBlock(out, i, block);
    }
  }
}

int32_t ReadPictures(InStream& in, Workbook& wb) {
  int32_t count = 0;
  std::vector<uint8_t> block(xls::kPictureBlockBytes);
  for (;;) {
    size_t got = in.read(block.data(), xls::kPictureHeadBytes);
    if (got < xls::kPictureHeadBytes || !xls::isPictureHead(block.data())) {
      in.stepBack(got);
      return count;
    }
    // A file that ends inside the block keeps it, with the missing bytes zero.
    got = in.read(block.data() + xls::kPictureHeadBytes, xls::kPictureRestBytes);
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(xls::kPictureHeadBytes + got),
              block.end(), 0);
    const int number = xls::parsePictureNumber(block.data());
    std::string path = ImageTempPath(number);
    if (!storeBlock(path, block)) {
      // Dropped: a slot marked without its file would report and save nothing anyway.
      fprintf(stderr, "Can't open file %s\n",
              path.empty() ? (std::string("AdImage") + plainNumber(number)).c_str() : path.c_str());
      continue;
    }
    ++count;
    wb.slots[static_cast<size_t>(number)].state = StoredRecords;
  }
}

}  // namespace tb
