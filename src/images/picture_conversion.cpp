#include "images/picture_conversion.h"

#include <memory>
#include <new>
#include <vector>

#include "images/picture_header.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/picture.h"
#include "store/messages.h"

namespace tb {

namespace {

// Nothing a sheet can show needs more; the cap keeps a stray huge file from eating memory.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;

// The whole file; false with a reason, or with none when the file cannot be opened at all
// (`unopened` then says why). A pipe or a device named instead is refused without waiting for
// it.
bool readPictureFile(const char* path, std::vector<uint8_t>& bytes, std::string& why,
                     Failure& unopened) {
  std::unique_ptr<Source> f = platform::fileSource(path, platform::Open::Read, true);
  if (!f) {
    unopened = platform::sourceFailure(path, platform::Open::Read);
    if (unopened.fault == Fault::NotRegular) why = unopened.reason();
    return false;
  }
  const uint64_t size = f->size();
  if (size > kMaxFileBytes) return why = "picture file too large", false;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return why = platform::kNoMemory, false;
  }
  if (f->read(bytes.data(), bytes.size()) != bytes.size() || f->failed())
    return why = "cannot be read", false;
  return true;
}

}  // namespace

bool convertPictureFile(const char* path, unsigned char* pixels, std::string& message) {
  message.clear();
  if (!path) path = "";
  std::vector<uint8_t> bytes;
  PictureHeader header;
  std::string why;
  bool damaged = false;
  Failure unopened;
  if (!readPictureFile(path, bytes, why, unopened) && why.empty()) {
    message = std::string("Can't open file ") + path + ": " + unopened.reason();
    return false;
  }
  // No decoder sees a header that fails the check, so that each system refuses what the
  // other refuses and none meets a hostile header.
  const bool checked = why.empty() && checkPictureHeader(bytes.data(), bytes.size(), header, why);
  if (checked && !header.ending.empty()) {
    bytes.resize(header.whole);
    bytes.insert(bytes.end(), header.ending.begin(), header.ending.end());
  }
  if (!checked ||
      !platform::decodePicture(bytes.data(), bytes.size(), header.layout, pixels, damaged, why)) {
    message = std::string(path) + ": " + why + "; the picture is left out";
    return false;
  }
  if (!header.damage.empty() || damaged)
    message = std::string(path) + ": damaged picture (" +
              (header.damage.empty() ? "the data is damaged" : header.damage) +
              "); it is placed as far as it can be read";
  return true;
}

void PictureBitmap::release() {
  std::vector<uint8_t>().swap(pixels);
  held = false;
}

bool LoadPictureBitmap(PictureBitmap& bitmap, const char* path) {
  FreePictureBitmap(bitmap);
  std::string message;
  bitmap.pixels.resize(platform::kPictureBytes);
  const bool ok = convertPictureFile(path, bitmap.pixels.data(), message);
  if (!message.empty()) tell(message);
  if (!ok) {
    bitmap.release();
    return false;
  }
  bitmap.held = true;
  bitmap.width = platform::kPictureSide;
  bitmap.height = platform::kPictureSide;
  bitmap.size = bitmap.width * bitmap.height * 3;
  return true;
}

void FreePictureBitmap(PictureBitmap& bitmap) {
  if (bitmap.held) bitmap.release();
}

}  // namespace tb
