#include "images/pictures.h"

#include "xls/stream.h"

namespace tb {

void WritePictures(OutBuffer&) {}
int32_t ReadPictures(InStream&) { return 0; }

}  // namespace tb
