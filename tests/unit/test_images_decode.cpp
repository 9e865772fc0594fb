// Picture files to the 256 x 256 raster: every fixture has four flat quarters (top left red,
// top right green, bottom left blue, bottom right yellow), so its corners are known after
// the stretch whatever the decoder's rounding.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture.h"
#include "images/picture_conversion.h"
#include "images/picture_header.h"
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
    kWhite{255, 255, 255}, kBlack{0, 0, 0};
// What a grey picture makes of a colour (the weights of the tool that wrote the fixture).
constexpr Rgb kGrey(Rgb c) {
  const int y = (2126 * c.r + 7152 * c.g + 722 * c.b) / 10000;
  return {y, y, y};
}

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

using Bytes = std::vector<uint8_t>;

std::vector<uint8_t> fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Fixture {
  const char* file;
  int width, height;  // as decoded before the stretch
  Rgb topLeft = kRed;
  Rgb topRight = kGreen, bottomLeft = kBlue, bottomRight = kYellow;
};

// Decoded sizes: JPEGs at the smallest eighth that is still >= 256 both ways, the rest whole.
const Fixture kFixtures[] = {
    {"photo.jpg", 400, 300},        // 640 x 480 at 5/8
    {"progressive.jpg", 500, 300},  // 1000 x 600 at 4/8
    {"grey.jpg", 64, 48, kGrey(kRed), kGrey(kGreen), kGrey(kBlue), kGrey(kYellow)},
    {"cmyk.jpg", 64, 48},
    {"transparent.gif", 16, 16, kWhite},  // interlaced; the top left quarter is transparent
    {"plain.gif", 32, 24},
    {"animated.gif", 32, 24},  // the first frame; the second is black
    {"mono1.bmp", 44, 30, kBlack, kWhite, kWhite, kBlack},
    {"palette4.bmp", 42, 30},
    {"palette8.bmp", 60, 180},  // bottom-up
    {"rle4.bmp", 61, 40},
    {"rle8.bmp", 61, 40},
    {"rle8-magick.bmp", 40, 30},
    {"rgb555.bmp", 40, 30},
    {"rgb565.bmp", 40, 30},  // bit fields
    {"rgb24.bmp", 62, 40},   // rows padded
    {"topdown24.bmp", 40, 30},
    {"rgb32.bmp", 40, 30},
    {"bitfields32.bmp", 40, 30},
    {"v4-argb32.bmp", 40, 30},
    {"v5-rgb24.bmp", 40, 30},
    {"os2-rgb24.bmp", 40, 30},
    {"os2-palette8.bmp", 40, 30},
};

TEST(PictureDecoding, EveryFormatBecomesTheBottomUpBgrRaster) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    std::vector<uint8_t> pixels(platform::kPictureBytes, 0x55);
    std::string damage;
    const Failure failure = convertPictureFile((kDir + f.file).c_str(), pixels.data(), damage);
    ASSERT_FALSE(failure) << failure.reason();
    EXPECT_EQ(damage, "");
    EXPECT_TRUE(pixelIs(pixels.data(), 0, 0, f.bottomLeft));  // the first bytes
    EXPECT_TRUE(pixelIs(pixels.data(), 255, 0, f.bottomRight));
    EXPECT_TRUE(pixelIs(pixels.data(), 0, 255, f.topLeft));
    EXPECT_TRUE(pixelIs(pixels.data(), 255, 255, f.topRight));  // the last bytes

    // The same file converts to the same pixels every time.
    std::vector<uint8_t> again(platform::kPictureBytes);
    ASSERT_FALSE(convertPictureFile((kDir + f.file).c_str(), again.data(), damage));
    EXPECT_EQ(pixels, again);
  }
}

TEST(PictureDecoding, JpegIsScaledInTheDecoderOthersAreDecodedWhole) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.file);
    std::vector<uint8_t> bytes = fileBytes(kDir + f.file);
    platform::codecs::Raster raster;
    const Failure failure = platform::codecs::decodeAny(bytes.data(), bytes.size(), 256, raster);
    ASSERT_FALSE(failure) << failure.reason();
    EXPECT_EQ(raster.width, f.width);
    EXPECT_EQ(raster.height, f.height);
    EXPECT_EQ(raster.bytes.size(),
              static_cast<size_t>(f.width) * static_cast<size_t>(f.height) * 3);
  }
}

TEST(PictureDecoding, BitmapHoldsTheRasterUntilFreed) {
  PictureBitmap bitmap;
  ASSERT_FALSE(LoadPictureBitmap(bitmap, (kDir + "photo.jpg").c_str()));
  EXPECT_TRUE(bitmap.held);
  EXPECT_EQ(bitmap.width, 256);
  EXPECT_EQ(bitmap.height, 256);
  EXPECT_EQ(bitmap.size, 196608);
  ASSERT_EQ(bitmap.pixels.size(), 196608u);
  EXPECT_TRUE(pixelIs(bitmap.pixels.data(), 0, 0, kBlue));
  FreePictureBitmap(bitmap);
  EXPECT_FALSE(bitmap.held);
  EXPECT_TRUE(bitmap.pixels.empty());
  FreePictureBitmap(bitmap);  // nothing held: nothing happens
}

// Each way a picture file is refused gives its kind of failure, which decides how the save
// tells it: the open's own for a file that cannot be opened, told as the file's; the
// picture's, in the check's words where it has them, told as a picture left out.
TEST(PictureDecoding, RefusedFilesGiveTheirKindOfFailure) {
  const std::string dir = ::testing::TempDir();
  auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
    std::string path = dir + name;
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (f) {
      fwrite(bytes.data(), 1, bytes.size(), f);
      fclose(f);
    }
    return path;
  };
  std::vector<uint8_t> jpeg = fileBytes(kDir + "photo.jpg");
  std::vector<uint8_t> bmp = fileBytes(kDir + "rgb24.bmp");
  const std::string missing = dir + "no-such-picture.jpg";
  // Past the 1 GiB a picture file may have, held sparsely on disk.
  const std::string huge = write("huge.bmp", bmp);
  ASSERT_EQ(truncate(huge.c_str(), (off_t{1} << 30) + 1), 0);
  struct Case {
    std::string path;
    Fault fault;
    std::string reason;  // "" where it is the check's words for that header
  };
  const Case cases[] = {
      {missing, Fault::MissingFile, "the file does not exist"},
      {dir, Fault::NotRegular, "not a regular file"},
      {huge, Fault::Undecodable, "picture file too large"},
      {write("empty.jpg", {}), Fault::UnknownFormat, "not a JPEG, GIF or BMP picture"},
      {write("text.jpg", {'h', 'e', 'l', 'l', 'o'}), Fault::UnknownFormat,
       "not a JPEG, GIF or BMP picture"},
      {write("head.jpg", {jpeg.begin(), jpeg.begin() + 100}), Fault::Undecodable, ""},
      {write("head.bmp", {bmp.begin(), bmp.begin() + 20}), Fault::Undecodable, ""},
      {write("head.gif", {'G', 'I', 'F', '8', '9', 'a', 1}), Fault::Undecodable,
       "GIF header cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<uint8_t> pixels(platform::kPictureBytes);
    std::string damage = "left from before";
    const Failure failure = convertPictureFile(c.path.c_str(), pixels.data(), damage);
    EXPECT_EQ(failure.fault, c.fault);
    if (!c.reason.empty()) {
      EXPECT_EQ(failure.reason(), c.reason);
    }
    EXPECT_NE(failure.reason(), faultText(Fault::Undecodable)) << "the check's own words";
    EXPECT_EQ(pictureLeftOut(failure), c.fault != Fault::MissingFile);
    EXPECT_EQ(damage, "");
  }
  remove(huge.c_str());
  // The bitmap holds nothing and tells nothing: the save tells it.
  ::testing::internal::CaptureStderr();
  PictureBitmap bitmap;
  EXPECT_EQ(LoadPictureBitmap(bitmap, missing.c_str()).fault, Fault::MissingFile);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(bitmap.held);
}

TEST(PictureDecoding, CutPictureIsPlacedAndNamedAsDamaged) {
  const char* files[] = {"damaged/cut.jpg", "damaged/cut-progressive.jpg"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const std::string path = kDir + file;
    std::vector<uint8_t> pixels(platform::kPictureBytes);
    std::string damage;
    const Failure failure = convertPictureFile(path.c_str(), pixels.data(), damage);
    ASSERT_FALSE(failure) << failure.reason();
    EXPECT_EQ(damage, "the data ends early");
    EXPECT_TRUE(pixelIs(pixels.data(), 0, 255, kRed));  // the rows that arrived
  }
  // A GIF frame cut short is refused, as the Windows service refuses it: by the header
  // check, and by the decoder alone too, with no text of the decoder's own.
  std::vector<uint8_t> gif = fileBytes(kDir + "plain.gif");
  gif.resize(gif.size() - 30);
  platform::codecs::Raster raster;
  const Failure failure = platform::codecs::decodeGif(gif.data(), gif.size(), raster);
  EXPECT_EQ(failure.fault, Fault::Undecodable);
  EXPECT_EQ(failure.reason(), "the picture cannot be decoded");
}

// The Windows services take a BMP's palette as long as its header says and its pixels where
// its header puts them; so does the Linux decoder, given where the check found them, which
// on its own wanted no gap there.
TEST(PictureDecoding, BmpPixelsAreReadWhereTheHeaderPutsThem) {
  auto decode = [](const Bytes& bytes, platform::codecs::Raster& raster) {
    PictureHeader header;
    if (Failure failure = checkPictureHeader(bytes.data(), bytes.size(), header))
      return failure.reason();
    return platform::codecs::decodeBmp(bytes.data(), bytes.size(), raster, header.layout).reason();
  };
  // An 8-bit picture with a gap after its palette: the gap is not taken for more colours.
  Bytes gap = fileBytes(kDir + "palette8.bmp");
  const uint32_t at = uint32_t{gap[10]} | uint32_t{gap[11]} << 8;
  gap.insert(gap.begin() + at, 1024, 0x7F);  // more than a palette of 256 colours
  gap[10] = static_cast<uint8_t>((at + 1024) & 0xFF);
  gap[11] = static_cast<uint8_t>((at + 1024) >> 8);
  struct Case {
    const char* what;
    Bytes bytes;
    const char* same;  // the same pixels without the gap
  };
  const Case cases[] = {
      {"the optional palette of 24 bits", fileBytes(kDir + "rgb24-palette.bmp"), "rgb24.bmp"},
      {"a gap", fileBytes(kDir + "rgb24-gap.bmp"), "rgb24.bmp"},
      {"8 bits, a gap after the palette", gap, "palette8.bmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::codecs::Raster raster, want;
    ASSERT_EQ(decode(c.bytes, raster), "");
    ASSERT_EQ(decode(fileBytes(kDir + c.same), want), "");
    EXPECT_EQ(raster.width, want.width);
    EXPECT_EQ(raster.height, want.height);
    EXPECT_EQ(raster.bytes, want.bytes);
  }
}

// Short of memory, whether for the file's bytes or for the decoded picture, the failure says so
// in its own words, never the decoder's.
TEST(PictureDecoding, ShortOfMemoryThePictureIsLeftOutWithAPlainReason) {
#ifdef TB_NO_MEMORY_LIMIT
  GTEST_SKIP() << TB_NO_MEMORY_LIMIT;
#endif
  // 8192 x 8192 pixels of 24 bits, the largest picture allowed: 192 MiB of pixels, held
  // sparsely on disk.
  // Named for this process: test runs of other builds may share the folder.
  const std::string path =
      ::testing::TempDir() + "tb_short_of_memory_" + std::to_string(getpid()) + ".bmp";
  std::vector<uint8_t> head(54, 0);
  const uint32_t side = 8192, pixels = side * side * 3;
  auto put32 = [&](size_t at, uint32_t v) {
    for (size_t k = 0; k < 4; ++k) head[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  head[0] = 'B', head[1] = 'M';
  put32(2, 54 + pixels), put32(10, 54), put32(14, 40), put32(18, side), put32(22, side);
  head[26] = 1, head[28] = 24;
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  fwrite(head.data(), 1, head.size(), f);
  fclose(f);
  ASSERT_EQ(truncate(path.c_str(), 54 + static_cast<off_t>(pixels)), 0);
  // Room for less than the file, then for the file but not its decoded copy.
  for (size_t room : {size_t{64} << 20, size_t{260} << 20}) {
    SCOPED_TRACE(room);
    const int status = testing::underMemoryLimit(room, [&] {
      std::vector<uint8_t> raster(platform::kPictureBytes);
      std::string damage;
      const Failure failure = convertPictureFile(path.c_str(), raster.data(), damage);
      if (failure.fault == Fault::NoMemory && failure.detail.empty()) return 0;
      fprintf(stderr, "%s\n", failure.reason().c_str());
      return 1;
    });
    EXPECT_EQ(status, 0);
  }
  remove(path.c_str());
}

// Pictures whose headers claim 8192 x 8192 pixels over a few bytes keep the verdict they
// always had, and convert in a few MiB: only what their data holds is made.
TEST(PictureDecoding, PicturesClaimingFarMoreThanTheirDataCostOnlyTheirData) {
#ifdef TB_ASAN
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
  constexpr Rgb kMissing{128, 128, 128};  // blocks without data
  struct Case {
    const char* file;
    const char* damage;
    Rgb bottomLeft;
  };
  const Case cases[] = {
      {"costly/screen.gif", "", kWhite},  // one pixel on a white screen
      {"costly/rle-end.bmp", "", kBlack},
      {"costly/cut-progressive.jpg", "the data ends early", kMissing},
      {"costly/cut-baseline.jpg", "the data ends early", kMissing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = kDir + c.file;
    // Making the claimed picture takes 192 MiB and more.
    const int status = testing::underMemoryLimit(size_t{32} << 20, [&] {
      std::vector<uint8_t> pixels(platform::kPictureBytes);
      std::string damage;
      const Failure failure = convertPictureFile(path.c_str(), pixels.data(), damage);
      if (!failure && damage == c.damage && pixelIs(pixels.data(), 0, 0, c.bottomLeft) &&
          pixelIs(pixels.data(), 128, 128, c.bottomLeft))
        return 0;
      fprintf(stderr, "%s: %s\n", failure.reason().c_str(), damage.c_str());
      return 1;
    });
    EXPECT_EQ(status, 0);
  }
}

// A large run-length BMP and a GIF frame in the corner of a large screen, both reduced as they
// are decoded: the picture comes out the right way up, in its colours, where it lies.
TEST(PictureDecoding, ReducedPicturesKeepTheirPlaceAndColours) {
  // 8192 x 4096 pixels of 8 bits in runs: four flat quarters, bottom row first.
  const uint8_t palette[16] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 255, 255, 0};
  Bytes bmp(14 + 40 + sizeof palette, 0);  // red, green, blue, yellow
  auto put32 = [](Bytes& b, size_t at, uint32_t v) {
    for (size_t k = 0; k < 4; ++k) b[at + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  const uint32_t width = 8192, height = 4096;
  bmp[0] = 'B', bmp[1] = 'M';
  put32(bmp, 10, static_cast<uint32_t>(bmp.size()));
  put32(bmp, 14, 40), put32(bmp, 18, width), put32(bmp, 22, height);
  bmp[26] = 1, bmp[28] = 8, bmp[30] = 1, bmp[46] = 4;
  for (size_t k = 0; k < sizeof palette; ++k) bmp[54 + k] = palette[k];
  Bytes data;
  for (uint32_t y = 0; y < height; ++y) {
    const bool top = y >= height / 2;  // rows from the bottom
    for (const bool left : {true, false}) {
      const uint8_t index = top ? (left ? 0 : 1) : (left ? 2 : 3);
      for (uint32_t x = 0; x < width / 2; x += 255) {
        data.push_back(static_cast<uint8_t>(std::min<uint32_t>(255, width / 2 - x)));
        data.push_back(index);
      }
    }
    data.push_back(0), data.push_back(0);
  }
  data.back() = 1;  // the last row ends the picture
  put32(bmp, 34, static_cast<uint32_t>(data.size()));
  bmp.insert(bmp.end(), data.begin(), data.end());

  // plain.gif's 32 x 24 frame at the top right of a 2048 x 1536 screen.
  Bytes gif = fileBytes(kDir + "plain.gif");
  gif[6] = 0x00, gif[7] = 0x08, gif[8] = 0x00, gif[9] = 0x06;
  size_t at = 13 + (gif[10] & 0x80 ? size_t{3} << ((gif[10] & 7) + 1) : 0);
  while (gif[at] == 0x21) {  // extensions before the image
    at += 2;
    while (gif[at]) at += 1 + size_t{gif[at]};
    ++at;
  }
  ASSERT_EQ(gif[at], 0x2C);
  gif[at + 1] = (2048 - 32) & 0xFF, gif[at + 2] = (2048 - 32) >> 8;

  struct Corner {
    int x, y;
    Rgb colour;
  };
  const std::pair<const Bytes*, std::vector<Corner>> pictures[] = {
      {&bmp,
       {{0, 0, kBlue}, {255, 0, kYellow}, {0, 255, kRed}, {255, 255, kGreen}, {64, 192, kRed}}},
      {&gif,
       {{0, 0, kWhite},
        {0, 255, kWhite},
        {255, 0, kWhite},
        {255, 255, kGreen},
        {128, 128, kWhite}}},
  };
  for (const auto& [bytes, corners] : pictures) {
    SCOPED_TRACE(bytes == &bmp ? "BMP" : "GIF");
    platform::codecs::Raster raster;
    const Failure failure = platform::codecs::decodeAny(bytes->data(), bytes->size(), 256, raster);
    ASSERT_FALSE(failure) << failure.reason();
    EXPECT_LE(raster.width, 511);  // reduced, not made whole
    EXPECT_LE(raster.height, 511);
    std::vector<uint8_t> pixels(platform::kPictureBytes);
    ASSERT_TRUE(platform::codecs::stretch(raster, 256, pixels.data()));
    for (const Corner& c : corners) EXPECT_TRUE(pixelIs(pixels.data(), c.x, c.y, c.colour));
  }
}

}  // namespace
}  // namespace tb
