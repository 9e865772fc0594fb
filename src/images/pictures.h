// Picture blocks in the workbook file.
#pragma once
#include <stdint.h>

#include "store/workbook.h"

namespace tb {

class OutBuffer;
class InStream;

// Converts one picture file and appends its block, numbered `number`. A picture that cannot
// be read or decoded is left out, with a line on the standard error stream.
void WritePicture(OutBuffer& out, Workbook& wb, int number, const char* path, int32_t StartRow,
                  int32_t StartColumn, int32_t nbRow, int32_t nbColumn);
// Appends one picture block per filled image slot, slots 1 to 255 in order.
void WritePictures(OutBuffer& out, Workbook& wb);
// Reads the picture blocks that follow the last cell record; returns how many were read.
int32_t ReadPictures(InStream& in, Workbook& wb);

}  // namespace tb
