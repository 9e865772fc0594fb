// A GIF's first frame decoded into a reduced raster of its logical screen: only the frame's
// own rectangle is decoded, the rest of the screen stays white. Its codes are read by the
// table the portable check walks them with, every length and code checked.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/little_endian.h"
#include "platform/picture_gif_codes.h"
#include "platform/picture_reduced.h"

namespace tb::platform::codecs {

namespace {

constexpr int kNoTransparency = -1;

// The first image of a GIF as its blocks give it.
struct Frame {
  size_t left = 0, top = 0, width = 0, height = 0;
  size_t canvasWidth = 0, canvasHeight = 0;  // the screen, grown to hold the frame
  bool interlaced = false;
  const uint8_t* colours = nullptr;  // three bytes a colour
  size_t colourCount = 0;
  int transparent = kNoTransparency;  // from the control block before the frame
  size_t dataAt = 0;                  // the code size, then the sub-blocks
};

// Walks the blocks to the first image; a failure when the file holds none or is cut before
// it.
Failure findFrame(const uint8_t* data, size_t size, Frame& f) {
  auto fail = [](const char* detail = "") { return Failure(kUndecodable, detail); };
  if (size < 13 || memcmp(data, "GIF", 3) != 0) return fail();
  const size_t screenWidth = u16At(data + 6), screenHeight = u16At(data + 8);
  const uint8_t flags = data[10];
  size_t pos = 13;
  const uint8_t* global = nullptr;
  size_t globalCount = 0;
  if (flags & 0x80) {
    globalCount = size_t{1} << ((flags & 7) + 1);
    if (size - pos < 3 * globalCount) return fail();
    global = data + pos;
    pos += 3 * globalCount;
  }
  for (;;) {
    if (pos >= size) return fail();
    const uint8_t kind = data[pos++];
    if (kind == 0x3B) return fail("no image in the GIF file");
    if (kind == 0x2C) break;
    if (kind != 0x21 || pos >= size) return fail();
    const uint8_t label = data[pos++];
    // A control block of the usual four bytes gives the transparent colour; the last before
    // the frame counts.
    bool first = true;
    for (;;) {
      if (pos >= size) return fail();
      const size_t n = data[pos++];
      if (n == 0) break;
      if (n > size - pos) return fail();
      if (first && label == 0xF9 && n == 4)
        f.transparent = data[pos] & 1 ? data[pos + 3] : kNoTransparency;
      first = false;
      pos += n;
    }
  }
  if (size - pos < 9) return fail();
  f.left = u16At(data + pos);
  f.top = u16At(data + pos + 2);
  f.width = u16At(data + pos + 4);
  f.height = u16At(data + pos + 6);
  const uint8_t frameFlags = data[pos + 8];
  pos += 9;
  f.interlaced = frameFlags & 0x40;
  f.colours = global;
  f.colourCount = globalCount;
  if (frameFlags & 0x80) {
    f.colourCount = size_t{1} << ((frameFlags & 7) + 1);
    if (size - pos < 3 * f.colourCount) return fail();
    f.colours = data + pos;
    pos += 3 * f.colourCount;
  }
  if (f.width == 0 || f.height == 0) return fail("empty GIF image");
  if (!f.colours) return fail("GIF image without colours");
  f.canvasWidth = std::max(screenWidth, f.left + f.width);
  f.canvasHeight = std::max(screenHeight, f.top + f.height);
  if (uint64_t{f.canvasWidth} * f.canvasHeight > maxPixels) return fail("picture too large");
  f.dataAt = pos;
  return {};
}

// Where each pixel of the frame goes, in the order the codes give them: row by row, or in the
// four passes of an interlaced frame (every 8th row from 0, every 8th from 4, every 4th from
// 2, every 2nd from 1).
class Rows {
 public:
  Rows(size_t height, bool interlaced) : height_(height), interlaced_(interlaced) {}
  size_t row() const { return row_; }
  // To the next row; false after the last.
  bool next() {
    static constexpr size_t kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
    row_ += interlaced_ ? kStep[pass_] : 1;
    while (row_ >= height_) {
      if (!interlaced_ || ++pass_ == 4) return false;
      row_ = kStart[pass_];
    }
    return true;
  }

 private:
  size_t height_, row_ = 0, pass_ = 0;
  bool interlaced_;
};

}  // namespace

uint64_t gifWholeCost(const uint8_t* data, size_t size) {
  Frame f;
  return findFrame(data, size, f) ? 0 : uint64_t{f.canvasWidth} * f.canvasHeight;
}

Failure reduceGif(const uint8_t* data, size_t size, Raster& out) {
  Frame f;
  if (Failure failure = findFrame(data, size, f)) return failure;
  const int codeSize = f.dataAt < size ? data[f.dataAt] : 0;
  if (codeSize < 2 || codeSize > 8) return kUndecodable;

  static constexpr uint8_t kWhite[3] = {0xFF, 0xFF, 0xFF}, kBlack[3] = {0, 0, 0};
  // Each index's colour as blue, green, red: transparent ones white, those past the colour
  // table black.
  uint8_t palette[256][3];
  for (size_t i = 0; i < 256; ++i) {
    const uint8_t* c = f.colours && i < f.colourCount ? f.colours + 3 * i : kBlack;
    palette[i][0] = c[2], palette[i][1] = c[1], palette[i][2] = c[0];
  }
  if (f.transparent != kNoTransparency) memcpy(palette[f.transparent], kWhite, 3);

  Reducer reducer(f.canvasWidth, f.canvasHeight, kReducedSide, kWhite);
  std::vector<uint8_t> line(f.width * 3);
  Rows rows(f.height, f.interlaced);
  size_t x = 0;
  bool done = false;
  // One index more of the frame; the row goes to the reducer when it is full.
  auto put = [&](uint8_t index) {
    memcpy(&line[x * 3], palette[index], 3);
    if (++x < f.width) return;
    reducer.pixels(f.top + rows.row(), f.left, line.data(), f.width);
    x = 0;
    done = !rows.next();
  };

  LzwTable table(codeSize);
  SubBlockBits in{data, size, f.dataAt + 1};
  std::vector<uint8_t> string(LzwTable::kMaxCodes);
  while (!done) {
    // Codes that end before the last pixel leave the frame unfinished: the file is refused,
    // as the Windows service refuses it.
    const int n = table.next(in, string.data());
    if (n < 0) return kUndecodable;
    for (size_t k = 0; k < static_cast<size_t>(n) && !done; ++k) put(string[k]);
  }
  reducer.finish(out, false);
  return {};
}

}  // namespace tb::platform::codecs
