// Picture blocks in the workbook file.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "store/workbook.h"

namespace tb {

class OutBuffer;
namespace xls {
class RecordReader;
}

// The lines a save is to print about its pictures (one left out, one placed only in part),
// in the order it met them; the save prints them, so that this layer prints nothing.
using PictureNotes = std::vector<std::string>;

// The blocks of an opened workbook's pictures, read whole from their temporary files before a
// save begins, so that the save copies the bytes it checked.
struct StoredPictures {
  std::vector<std::vector<uint8_t>> blocks;  // by slot; empty for a slot without one
};
// Reads the block of every slot that holds a picture of an opened workbook: "" when all were
// read whole, else why one cannot be; a file saved without it would lose it, so the caller
// saves none.
std::string readStoredPictures(const Workbook& wb, StoredPictures& stored);
// Appends one picture block per filled image slot, slots 1 to 255 in order: a picture file
// converted, a picture of the opened workbook from `stored`, which readStoredPictures filled
// for this workbook. A picture that cannot be read or decoded is left out; what is left out or
// placed only in part is said in `notes`.
void WritePictures(OutBuffer& out, Workbook& wb, const StoredPictures& stored, PictureNotes& notes);

// What reading the picture blocks came to.
struct PicturesRead {
  int32_t count = 0;    // blocks read and kept
  std::string failure;  // why they cannot be kept; "" when all were
};
// Reads the picture blocks that follow the last cell record, each record checked by the
// reader, into temporary files and marks their slots. When one is damaged or cannot be kept
// (no private folder, a full disk) none is: the slots it marked are empty again, and the
// failure says why.
PicturesRead ReadPictures(xls::RecordReader& reader, Workbook& wb);

}  // namespace tb
