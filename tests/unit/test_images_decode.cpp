// Picture files to the 256 x 256 raster: every fixture has four flat quarters (top left red,
// top right green, bottom left blue, bottom right yellow), so its corners are known after
// the stretch whatever the decoder's rounding.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "images/bitmap.h"
#include "platform/picture.h"
#include "platform/posix/picture_codecs.h"
#include "store/workbook.h"

namespace tb {
namespace {

const std::string kDir = std::string(TB_FIXTURES) + "/pictures/";

struct Rgb {
  int r, g, b;
};
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0},
    kWhite{255, 255, 255};

// The pixel at column x of row y, counted from the bottom as the raster stores them.
::testing::AssertionResult pixelIs(const uint8_t* raster, int x, int y, Rgb want) {
  const uint8_t* p = raster + (static_cast<size_t>(y) * 256 + static_cast<size_t>(x)) * 3;
  const int tolerance = 24;  // JPEG drifts a little even on flat colour
  if (std::abs(p[0] - want.b) <= tolerance && std::abs(p[1] - want.g) <= tolerance &&
      std::abs(p[2] - want.r) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << " from the bottom) is B"
                                       << int{p[0]} << " G" << int{p[1]} << " R" << int{p[2]};
}

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Fixture {
  const char* file;
  Rgb topLeft;
  int width, height;  // as decoded before the stretch
};

// Decoded sizes: JPEGs at the smallest eighth that is still >= 256 both ways, the rest whole.
const Fixture kFixtures[] = {
    {"photo.jpg", kRed, 400, 300},        // 640 x 480 at 5/8
    {"progressive.jpg", kRed, 500, 300},  // 1000 x 600 at 4/8
    {"transparent.gif", kWhite, 16, 16},  // interlaced; the top left quarter is transparent
    {"palette8.bmp", kRed, 60, 180},      // 8 bits with a palette, bottom-up
    {"rgb24.bmp", kRed, 62, 40},          // 24 bits, rows padded
    {"topdown24.bmp", kRed, 40, 30},      // 24 bits, top-down
};

TEST(PictureDecoding, EveryFormatBecomesTheBottomUpBgrRaster) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    std::vector<uint8_t> pixels(platform::kPictureBytes, 0x55);
    std::string error;
    ASSERT_TRUE(platform::loadPictureRaster((kDir + f.file).c_str(), pixels.data(), error))
        << error;
    EXPECT_TRUE(pixelIs(pixels.data(), 0, 0, kBlue));  // the first bytes: bottom left
    EXPECT_TRUE(pixelIs(pixels.data(), 255, 0, kYellow));
    EXPECT_TRUE(pixelIs(pixels.data(), 0, 255, f.topLeft));
    EXPECT_TRUE(pixelIs(pixels.data(), 255, 255, kGreen));  // the last bytes: top right

    // The same file converts to the same pixels every time.
    std::vector<uint8_t> again(platform::kPictureBytes);
    ASSERT_TRUE(platform::loadPictureRaster((kDir + f.file).c_str(), again.data(), error));
    EXPECT_EQ(pixels, again);
  }
}

TEST(PictureDecoding, JpegIsScaledInTheDecoderOthersAreDecodedWhole) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    std::vector<uint8_t> bytes = fileBytes(kDir + f.file);
    platform::codecs::Raster raster;
    std::string why;
    ASSERT_TRUE(platform::codecs::decodeAny(bytes.data(), bytes.size(), 256, raster, why)) << why;
    EXPECT_EQ(raster.width, f.width);
    EXPECT_EQ(raster.height, f.height);
    EXPECT_EQ(raster.bytes.size(), static_cast<size_t>(f.width) * f.height * 3);
  }
}

TEST(PictureDecoding, BitmapHoldsTheRasterUntilFreed) {
  Workbook workbook;
  ASSERT_TRUE(LoadPictureBitmap(workbook.picture, (kDir + "photo.jpg").c_str()));
  const PictureBitmap& bitmap = workbook.picture;
  EXPECT_TRUE(bitmap.held);
  EXPECT_EQ(bitmap.width, 256);
  EXPECT_EQ(bitmap.height, 256);
  EXPECT_EQ(bitmap.size, 196608);
  ASSERT_EQ(bitmap.pixels.size(), 196608u);
  EXPECT_TRUE(pixelIs(bitmap.pixels.data(), 0, 0, kBlue));
  FreePictureBitmap(workbook.picture);
  EXPECT_FALSE(bitmap.held);
  EXPECT_TRUE(bitmap.pixels.empty());
  FreePictureBitmap(workbook.picture);  // nothing held: nothing happens
}

TEST(PictureDecoding, UnreadableOrUndecodableFilesAreRefusedWithALine) {
  Workbook workbook;
  const std::string dir = ::testing::TempDir();
  auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
    std::string path = dir + name;
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    return path;
  };
  std::vector<uint8_t> jpeg = fileBytes(kDir + "photo.jpg");
  std::vector<uint8_t> bmp = fileBytes(kDir + "rgb24.bmp");
  const std::string missing = dir + "no-such-picture.jpg";
  // The open failures give exactly the line; decode failures name the file and a reason.
  struct Case {
    std::string path;
    std::string message;
    bool exact;
  };
  const Case cases[] = {
      {missing, "Can't open file " + missing, true},
      {dir, "Can't open file " + dir, true},  // a directory opens but cannot be read
      {write("empty.jpg", {}), dir + "empty.jpg: not a JPEG, GIF or BMP picture", true},
      {write("text.jpg", {'h', 'e', 'l', 'l', 'o'}), dir + "text.jpg: not a JPEG", false},
      {write("head.jpg", {jpeg.begin(), jpeg.begin() + 100}), dir + "head.jpg: ", false},
      {write("head.bmp", {bmp.begin(), bmp.begin() + 20}), dir + "head.bmp: ", false},
      {write("head.gif", {'G', 'I', 'F', '8', '9', 'a', 1}), dir + "head.gif: ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<uint8_t> pixels(platform::kPictureBytes);
    std::string error;
    EXPECT_FALSE(platform::loadPictureRaster(c.path.c_str(), pixels.data(), error));
    if (c.exact) {
      EXPECT_EQ(error, c.message);
    } else {
      EXPECT_EQ(error.substr(0, c.message.size()), c.message);
      EXPECT_GT(error.size(), c.message.size());
    }
  }
  // Through the bitmap the line reaches the standard error stream and nothing is held.
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(LoadPictureBitmap(workbook.picture, missing.c_str()));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Can't open file " + missing + "\n");
  EXPECT_FALSE(workbook.picture.held);
}

TEST(PictureDecoding, CutJpegKeepsWhatArrived) {
  // A JPEG cut after its first rows still decodes; the missing rows are filled in.
  std::vector<uint8_t> jpeg = fileBytes(kDir + "photo.jpg");
  jpeg.resize(jpeg.size() * 2 / 3);
  platform::codecs::Raster raster;
  std::string why;
  ASSERT_TRUE(platform::codecs::decodeJpeg(jpeg.data(), jpeg.size(), 256, raster, why)) << why;
  EXPECT_EQ(raster.width, 400);
  EXPECT_EQ(raster.height, 300);
}

}  // namespace
}  // namespace tb
