#include "images/picture_conversion.h"

#include <memory>
#include <new>
#include <vector>

#include "images/picture_header.h"
#include "platform/bytes.h"
#include "platform/picture.h"

namespace tb {

namespace {

// Nothing a sheet can show needs more; the cap keeps a stray huge file from eating memory.
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 30;

// The whole file. A pipe or a device named instead is refused without waiting for it.
Failure readPictureFile(const char* path, std::vector<uint8_t>& bytes) {
  std::unique_ptr<Source> f = platform::fileSource(path, platform::Open::Read, true);
  if (!f) {
    const Failure unopened = platform::sourceFailure(path, platform::Open::Read);
    // The system short of memory for the open refuses the file as any other reason it gives
    // does; only want of memory for the picture itself leaves the picture out.
    if (unopened.fault == Fault::NoMemory) return {Fault::System, unopened.reason()};
    return unopened;
  }
  const uint64_t size = f->size();
  if (size > kMaxFileBytes) return {Fault::Undecodable, "picture file too large"};
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return Fault::NoMemory;
  }
  if (f->read(bytes.data(), bytes.size()) != bytes.size() || f->failed())
    return {Fault::Undecodable, "cannot be read"};
  return {};
}

}  // namespace

Failure convertPictureFile(const char* path, unsigned char* pixels, std::string& damage) {
  damage.clear();
  std::vector<uint8_t> bytes;
  if (Failure failure = readPictureFile(path ? path : "", bytes)) return failure;
  // No decoder sees a header that fails the check, so that each system refuses what the
  // other refuses and none meets a hostile header.
  PictureHeader header;
  if (Failure failure = checkPictureHeader(bytes.data(), bytes.size(), header)) return failure;
  if (!header.ending.empty()) {
    bytes.resize(header.whole);
    bytes.insert(bytes.end(), header.ending.begin(), header.ending.end());
  }
  bool damaged = false;
  if (Failure failure =
          platform::decodePicture(bytes.data(), bytes.size(), header.layout, pixels, damaged))
    return failure;
  if (!header.damage.empty())
    damage = header.damage;
  else if (damaged)
    damage = "the data is damaged";
  return {};
}

bool pictureLeftOut(const Failure& failure) {
  switch (failure.fault) {
    case Fault::NotRegular:
    case Fault::NoMemory:
    case Fault::Undecodable:
    case Fault::UnknownFormat:
      return true;
    default:
      return false;
  }
}

void PictureBitmap::release() {
  std::vector<uint8_t>().swap(pixels);
  damage.clear();
  held = false;
}

Failure LoadPictureBitmap(PictureBitmap& bitmap, const char* path) {
  FreePictureBitmap(bitmap);
  bitmap.pixels.resize(platform::kPictureBytes);
  if (Failure failure = convertPictureFile(path, bitmap.pixels.data(), bitmap.damage)) {
    bitmap.release();
    return failure;
  }
  bitmap.held = true;
  bitmap.width = platform::kPictureSide;
  bitmap.height = platform::kPictureSide;
  bitmap.size = bitmap.width * bitmap.height * 3;
  return {};
}

void FreePictureBitmap(PictureBitmap& bitmap) {
  if (bitmap.held) bitmap.release();
}

}  // namespace tb
