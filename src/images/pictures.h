// Picture blocks in the workbook file.
#pragma once
#include <stdint.h>

#include <string>

#include "store/workbook.h"

namespace tb {

class OutBuffer;
namespace xls {
class RecordReader;
}

// Converts one picture file and appends its block, numbered `number`. A picture that cannot
// be read or decoded is left out, with a line on the standard error stream.
void WritePicture(OutBuffer& out, int number, const char* path, int32_t StartRow,
                  int32_t StartColumn, int32_t nbRow, int32_t nbColumn);
// Appends one picture block per filled image slot, slots 1 to 255 in order; "" when done, else
// why a picture of an opened workbook cannot be read back whole from its temporary file: a
// file saved without it would lose it, so the caller keeps none.
std::string WritePictures(OutBuffer& out, Workbook& wb);
// Whether every picture of an opened workbook can be read back whole, before a save begins:
// "" when so, else why not.
std::string StoredPicturesReadable(const Workbook& wb);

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
