// Picture blocks in the workbook file.
#pragma once
#include <stdint.h>

namespace tb {

class OutBuffer;
class InStream;

// Appends one picture block per filled image slot, slots 1 to 255 in order.
void WritePictures(OutBuffer& out);
// Reads the picture blocks that follow the last cell record; returns how many were read.
int32_t ReadPictures(InStream& in);

}  // namespace tb
