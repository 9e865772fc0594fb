// The header check every picture passes before a decoder sees it: what it takes from good
// files, and the hostile and broken headers it refuses, each made from a good file with one
// field changed. The same check runs on every system.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "images/picture_header.h"
#ifndef _WIN32
#ifndef _WIN32
#include "platform/posix/picture_codecs.h"  // the decoders the check speaks for on Linux
#endif
#endif

namespace tb {
namespace {

using Bytes = std::vector<uint8_t>;
const std::string kDir = std::string(TB_FIXTURES) + "/pictures/";

Bytes fileBytes(const std::string& name) {
  std::ifstream in(kDir + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v & 0xFF), b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  put16(b, at, static_cast<uint16_t>(v & 0xFFFF)), put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
void putBe16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8), b[at + 1] = static_cast<uint8_t>(v & 0xFF);
}

// Where a JPEG's first segment with this marker starts (at its FF), walking the segments up
// to the first scan.
size_t segment(const Bytes& jpeg, uint8_t marker) {
  size_t at = 2;
  while (jpeg[at + 1] != marker && jpeg[at + 1] != 0xDA)
    at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
  return at;
}

// Where the body of a JPEG's frame header starts (after its marker and length).
size_t frameBody(const Bytes& jpeg) {
  size_t at = 2;
  while (jpeg[at + 1] < 0xC0 || jpeg[at + 1] > 0xC2)
    at += 2 + static_cast<size_t>(jpeg[at + 2] << 8 | jpeg[at + 3]);
  return at + 4;
}

// A GIF of 2 x 2 pixels with no screen colours and a local table of two.
Bytes smallGif() {
  return {'G',  'I', 'F',  '8',  '9',  'a', 2, 0, 2, 0,    0, 0, 0,  // screen, no global table
          0x2C, 0,   0,    0,    0,    2,   0, 2, 0, 0x80,           // image 2 x 2, local table
          0,    0,   0,    255,  255,  255,                          // its two colours
          2,    3,   0x44, 0x02, 0x05, 0,                            // data
          0x3B};
}

// Repeats the small GIF's image before its trailer; the answer is where the copy starts.
size_t secondImage(Bytes& gif) {
  gif.pop_back();
  const Bytes image(gif.begin() + 13, gif.end());
  gif.insert(gif.end(), image.begin(), image.end());
  gif.push_back(0x3B);
  return 13 + image.size();
}

TEST(PictureHeader, GoodFilesGiveTheirFormatAndSize) {
  struct Case {
    const char* file;
    PictureFormat format;
    uint32_t width, height;
    const char* damage;
  };
  const Case cases[] = {
      {"photo.jpg", PictureFormat::Jpeg, 640, 480, ""},
      {"progressive.jpg", PictureFormat::Jpeg, 1000, 600, ""},
      {"cmyk.jpg", PictureFormat::Jpeg, 64, 48, ""},
      {"damaged/cut.jpg", PictureFormat::Jpeg, 640, 480, "the data ends early"},
      {"damaged/claims-more.jpg", PictureFormat::Jpeg, 64, 1024, "the data ends early"},
      {"animated.gif", PictureFormat::Gif, 32, 24, ""},
      {"topdown24.bmp", PictureFormat::Bmp, 40, 30, ""},
      {"rle4.bmp", PictureFormat::Bmp, 61, 40, ""},
      {"os2-palette8.bmp", PictureFormat::Bmp, 40, 30, ""},
      {"v4-argb32.bmp", PictureFormat::Bmp, 40, 30, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes b = fileBytes(c.file);
    PictureHeader h;
    const Failure failure = checkPictureHeader(b.data(), b.size(), h);
    ASSERT_FALSE(failure) << failure.reason();
    EXPECT_EQ(h.format, c.format);
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.height, c.height);
    EXPECT_EQ(h.damage, c.damage);
  }
  // A JPEG cut short keeps all it has and gets back its end marker.
  const Bytes cut = fileBytes("damaged/cut.jpg");
  PictureHeader h;
  const Failure failure = checkPictureHeader(cut.data(), cut.size(), h);
  ASSERT_FALSE(failure) << failure.reason();
  EXPECT_EQ(h.whole, cut.size());
  EXPECT_EQ(h.ending, "\xFF\xD9");
}

// A progressive JPEG cut inside a table or scan header between its scans keeps the scans
// before that segment, which every system's decoder shows; with the cut segment kept, one
// system refused the file and the other did not.
TEST(PictureHeader, JpegCutBetweenScansEndsBeforeTheCutSegment) {
  const Bytes whole = fileBytes("progressive.jpg");
  // The segments after the first scan, found by their markers in the coded data.
  std::vector<std::pair<size_t, size_t>> segments;  // start, end
  for (size_t k = segment(whole, 0xDA) + 2; k + 3 < whole.size(); ++k) {
    const uint8_t m = whole[k + 1];
    if (whole[k] != 0xFF || m == 0 || m == 0xFF || (m >= 0xD0 && m <= 0xD9)) continue;
    const size_t end = k + 2 + (size_t{whole[k + 2]} << 8 | whole[k + 3]);
    segments.emplace_back(k, end);
    k = end - 1;
  }
  ASSERT_GT(segments.size(), 5u);
  for (const auto& [start, end] : segments) {
    for (size_t length = start; length < end; ++length) {
      SCOPED_TRACE(length);
      const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
      PictureHeader h;
      const Failure failure = checkPictureHeader(cut.data(), cut.size(), h);
      ASSERT_FALSE(failure) << failure.reason();
      EXPECT_EQ(h.damage, "the data ends early");
      ASSERT_EQ(h.whole, start);
      // What the decoders get then decodes.
      Bytes kept(cut.begin(), cut.begin() + static_cast<std::ptrdiff_t>(h.whole));
      kept.insert(kept.end(), h.ending.begin(), h.ending.end());
#ifndef _WIN32
      platform::codecs::Raster raster;
      EXPECT_FALSE(platform::codecs::decodeJpeg(kept.data(), kept.size(), 256, raster));
#endif
    }
  }
  // Cut in coded data, it keeps every byte but a last FF, which coded data never ends on.
  const size_t inData = segments[0].first - 40;
  for (const uint8_t last : {uint8_t{0x12}, uint8_t{0xFF}}) {
    Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(inData));
    cut.back() = last;
    PictureHeader h;
    const Failure failure = checkPictureHeader(cut.data(), cut.size(), h);
    ASSERT_FALSE(failure) << failure.reason();
    EXPECT_EQ(h.whole, last == 0xFF ? inData - 1 : inData);
  }
}

TEST(PictureHeader, HostileAndBrokenHeadersAreRefusedWithTheirReason) {
  struct Case {
    const char* what;
    const char* base;  // a fixture, or "" for the small GIF
    std::function<void(Bytes&)> change;
    const char* why;
  };
  const Bytes grey = fileBytes("grey.jpg");
  const size_t sof = frameBody(grey);
  const Case cases[] = {
      // BMP, from a 62 x 40 picture of 24 bits with the 40-byte header.
      {"header size 0x20000028", "rgb24.bmp", [](Bytes& b) { put32(b, 14, 0x20000028); },
       "BMP header of 536870952 bytes not supported"},
      {"OS/2 2 header", "rgb24.bmp", [](Bytes& b) { put32(b, 14, 64); },
       "BMP header of 64 bytes not supported"},
      {"header cut", "rgb24.bmp", [](Bytes& b) { b.resize(40); }, "BMP header cut short"},
      {"no width", "rgb24.bmp", [](Bytes& b) { put32(b, 18, 0); }, "empty picture"},
      {"negative width", "rgb24.bmp", [](Bytes& b) { put32(b, 18, uint32_t(-62)); },
       "empty picture"},
      {"lowest height", "rgb24.bmp", [](Bytes& b) { put32(b, 22, uint32_t(INT_MIN)); },
       "empty picture"},
      {"huge", "rgb24.bmp", [](Bytes& b) { put32(b, 18, 30000), put32(b, 22, 30000); },
       "picture too large: 30000 x 30000 pixels"},
      {"largest both ways", "rgb24.bmp",
       [](Bytes& b) { put32(b, 18, INT_MAX), put32(b, 22, uint32_t(-INT_MAX)); },
       "picture too large: 2147483647 x 2147483647 pixels"},
      {"two planes", "rgb24.bmp", [](Bytes& b) { put16(b, 26, 2); }, "BMP with 2 planes"},
      {"7 bits", "rgb24.bmp", [](Bytes& b) { put16(b, 28, 7); },
       "BMP of 7 bits per pixel not supported"},
      {"RLE8 of 24 bits", "rgb24.bmp", [](Bytes& b) { put32(b, 30, 1); },
       "BMP compression 1 with 24 bits per pixel not supported"},
      {"JPEG inside", "rgb24.bmp", [](Bytes& b) { put32(b, 30, 4); },
       "BMP compression 4 with 24 bits per pixel not supported"},
      {"offset into the header", "rgb24.bmp", [](Bytes& b) { put32(b, 10, 20); },
       "BMP pixel data overlaps its header"},
      {"offset past the end", "rgb24.bmp", [](Bytes& b) { put32(b, 10, 0xFFFFFFF0); },
       "BMP without pixel data"},
      {"rows cut", "rgb24.bmp", [](Bytes& b) { b.resize(b.size() - 1); },
       "BMP pixel data cut short"},
      {"bit masks under the pixels", "rgb24.bmp",
       [](Bytes& b) { put16(b, 28, 16), put32(b, 30, 3), put32(b, 10, 60); },
       "BMP pixel data overlaps its header"},
      // Bit masks, from a 32-bit picture with the 40-byte header and one of 108 bytes.
      {"no red mask", "bitfields32.bmp", [](Bytes& b) { put32(b, 54, 0); },
       "damaged BMP bit masks"},
      {"green mask of 9 bits", "bitfields32.bmp", [](Bytes& b) { put32(b, 58, 0x0001FF00); },
       "damaged BMP bit masks"},
      {"three masks the same", "bitfields32.bmp",
       [](Bytes& b) { put32(b, 54, 0xFF), put32(b, 58, 0xFF), put32(b, 62, 0xFF); },
       "damaged BMP bit masks"},
      {"alpha mask of 16 bits", "v4-argb32.bmp",
       [](Bytes& b) { put32(b, 30, 3), put32(b, 66, 0xFFFF0000); }, "damaged BMP bit masks"},
      {"palette too large", "palette8.bmp", [](Bytes& b) { put32(b, 46, 300); },
       "BMP palette of 300 colours for 8 bits per pixel"},
      {"palette cut", "palette8.bmp", [](Bytes& b) { put32(b, 46, 0), b.resize(600); },
       "BMP palette cut short"},
      {"OS/2 palette overlapping", "os2-palette8.bmp", [](Bytes& b) { put32(b, 10, 26 + 3 * 4); },
       "BMP pixel data overlaps its header"},
      {"top-down RLE", "rle8.bmp", [](Bytes& b) { put32(b, 22, uint32_t(-40)); },
       "run-length BMP with top-down rows"},
      {"RLE size past the end", "rle8.bmp", [](Bytes& b) { put32(b, 34, 1u << 20); },
       "BMP run-length data of 1048576 bytes where "},
      {"RLE size unknown", "rle4.bmp", [](Bytes& b) { put32(b, 34, 0); },
       "BMP run-length data of 0 bytes where "},
      // JPEG, from a 64 x 48 grey picture.
      {"claims 65500 x 65500", "grey.jpg",
       [&](Bytes& b) { putBe16(b, sof + 1, 65500), putBe16(b, sof + 3, 65500); },
       "picture too large: 65500 x 65500 pixels"},
      {"height given later", "grey.jpg", [&](Bytes& b) { putBe16(b, sof + 1, 0); },
       "empty picture"},
      {"12 bits", "grey.jpg", [&](Bytes& b) { b[sof] = 12; }, "JPEG of 12 bits not supported"},
      {"lossless", "grey.jpg", [&](Bytes& b) { b[sof - 3] = 0xC3; },
       "JPEG coding not supported (lossless, hierarchical or arithmetic)"},
      {"arithmetic", "grey.jpg", [&](Bytes& b) { b[sof - 3] = 0xC9; },
       "JPEG coding not supported (lossless, hierarchical or arithmetic)"},
      {"two components", "grey.jpg", [&](Bytes& b) { b[sof + 5] = 2; },
       "JPEG with 2 components not supported"},
      {"sampling 0", "grey.jpg", [&](Bytes& b) { b[sof + 7] = 0x01; }, "damaged JPEG header"},
      {"frame length past the end", "grey.jpg", [&](Bytes& b) { putBe16(b, sof - 2, 0xFFFF); },
       "JPEG header cut short"},
      {"no frame before the scan", "grey.jpg", [&](Bytes& b) { b[sof - 3] = 0xE5; },
       "JPEG without a frame header"},
      {"a byte where a marker goes", "grey.jpg", [](Bytes& b) { b[2] = 0x00; },
       "damaged JPEG header"},
      {"cut in its header", "grey.jpg", [&](Bytes& b) { b.resize(sof); }, "JPEG header cut short"},
      // Tables and scan headers that one system's decoder reads and the other's refuses.
      {"table precision 8", "grey.jpg", [&](Bytes& b) { b[segment(b, 0xDB) + 4] |= 0x80; },
       "damaged JPEG quantisation table"},
      {"table of 16 bits in the room of 8", "grey.jpg",
       [&](Bytes& b) { b[segment(b, 0xDB) + 4] |= 0x10; }, "damaged JPEG quantisation table"},
      {"table number 4", "grey.jpg", [&](Bytes& b) { b[segment(b, 0xDB) + 4] |= 0x04; },
       "damaged JPEG quantisation table"},
      {"scan names a component twice", "photo.jpg",
       [&](Bytes& b) { b[segment(b, 0xDA) + 7] = b[segment(b, 0xDA) + 5]; },
       "damaged JPEG scan header"},
      {"scan names no component of the frame", "grey.jpg",
       [&](Bytes& b) { b[segment(b, 0xDA) + 5] ^= 0x40; }, "damaged JPEG scan header"},
      {"scan of no components", "grey.jpg", [&](Bytes& b) { b[segment(b, 0xDA) + 4] = 0; },
       "damaged JPEG scan header"},
      // GIF, from a 2 x 2 picture with a local colour table.
      {"another version", "", [](Bytes& b) { b[4] = '8'; }, "not a GIF87a or GIF89a file"},
      {"header cut", "", [](Bytes& b) { b.resize(12); }, "GIF header cut short"},
      {"huge screen", "", [](Bytes& b) { put16(b, 6, 30000), put16(b, 8, 30000); },
       "picture too large: 30000 x 30000 pixels"},
      {"image far outside the screen", "",
       [](Bytes& b) { put16(b, 14, 65535), put16(b, 16, 65535), put16(b, 18, 65535); },
       "picture too large: 131070 x 65537 pixels"},
      {"empty image", "", [](Bytes& b) { put16(b, 18, 0); }, "empty GIF image"},
      {"no colours", "", [](Bytes& b) { b[22] = 0; }, "GIF image without colours"},
      {"trailer first", "", [](Bytes& b) { b[13] = 0x3B; }, "no image in the GIF file"},
      {"unknown block", "", [](Bytes& b) { b[13] = 0x99; }, "damaged GIF file"},
      {"image data cut", "", [](Bytes& b) { b.resize(b.size() - 3); }, "GIF image data cut short"},
      {"code before any entry", "", [](Bytes& b) { b[31] = 0x74; },  // clear, then 6
       "damaged GIF image data"},
      {"code size 9", "", [](Bytes& b) { b[29] = 9; }, "damaged GIF image data"},
      {"end code before the last pixel", "", [](Bytes& b) { b[32] = 0x0A; },  // ..., 1, end
       "GIF image data cut short"},
      {"codes past the sub-blocks", "", [](Bytes& b) { b[30] = 1, b[32] = 0; },
       "GIF image data cut short"},
      // The Windows service reads the blocks after the first image too.
      {"second image cut in its descriptor", "",
       [](Bytes& b) {
         b.pop_back(), b.insert(b.end(), {0x2C, 0, 0, 0});
       },
       "GIF cut short"},
      {"second image off the screen", "", [](Bytes& b) { put16(b, secondImage(b) + 3, 1); },
       "GIF image outside its screen"},
      {"second image's codes broken", "", [](Bytes& b) { b[secondImage(b) + 18] = 0x74; },
       "damaged GIF image data"},
      {"unknown block after the image", "", [](Bytes& b) { b.back() = 0x99; }, "damaged GIF file"},
      {"cut in the descriptor", "", [](Bytes& b) { b.resize(18); },
       "GIF cut short before its first image"},
      {"extension cut", "",
       [](Bytes& b) {
         b.resize(13), b.insert(b.end(), {0x21, 0xF9, 4, 1});
       },
       "GIF cut short before its first image"},
      // None of the three.
      {"empty file", "grey.jpg", [](Bytes& b) { b.clear(); }, "not a JPEG, GIF or BMP picture"},
      {"PNG", "grey.jpg", [](Bytes& b) { b = {0x89, 'P', 'N', 'G', '\r', '\n'}; },
       "not a JPEG, GIF or BMP picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes b = *c.base ? fileBytes(c.base) : smallGif();
    ASSERT_FALSE(b.empty());
    PictureHeader h;
    const Failure base = checkPictureHeader(b.data(), b.size(), h);
    ASSERT_FALSE(base) << "the base must pass: " << base.reason();
    c.change(b);
    const Failure failure = checkPictureHeader(b.data(), b.size(), h);
    // None of the formats, or one the check refuses in its own words.
    const bool none = strcmp(c.why, faultText(Fault::UnknownFormat)) == 0;
    EXPECT_EQ(failure.fault, none ? Fault::UnknownFormat : Fault::Undecodable);
    EXPECT_EQ(failure.reason().substr(0, strlen(c.why)), c.why);
  }
}

// The run-length expander in front of the Linux BMP decoder, on hand-made data: runs, the
// escapes, and data that would write outside the picture or read past its end. Pixels the
// data skips or never reaches are black, as the Windows services show them, not the
// palette's first colour.
TEST(PictureHeader, RunLengthDataExpandsWithinThePicture) {
#ifdef _WIN32
  GTEST_SKIP() << "the run-length expander is the Linux build's decoder";
#else
  constexpr uint8_t S = 0xFF;  // a pixel the data never sets
  struct Case {
    const char* what;
    bool four;
    Bytes data;
    Bytes rows;  // 4 x 3 indices, bottom row first
  };
  const Case cases[] = {
      {"runs, literal, delta, end",
       false,
       {4, 1, 0, 0, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 2, 0, 2, 3, 0, 1},
       {1, 1, 1, 1, 2, 3, 1, S, S, S, 3, 3}},
      {"four bits",
       true,
       {4, 0x12, 0, 0, 0, 3, 0x12, 0x30, 0, 1},
       {1, 2, 1, 2, 1, 2, 3, S, S, S, S, S}},
      {"run past the row and rows past the top",
       false,
       {200, 1, 0, 0, 0, 2, 0, 9, 3, 2},
       {1, 1, 1, 1, S, S, S, S, S, S, S, S}},
      {"first a delta past the picture",
       false,
       {0, 2, 10, 10, 4, 1, 0, 1},
       {S, S, S, S, S, S, S, S, S, S, S, S}},
      {"index past the palette", false, {2, 7, 2, 1, 0, 1}, {S, S, 1, 1, S, S, S, S, S, S, S, S}},
      {"literal longer than the data",
       false,
       {2, 3, 0, 40, 1, 1},
       {3, 3, S, S, S, S, S, S, S, S, S, S}},
      {"no end marker", false, {3, 2}, {2, 2, 2, S, S, S, S, S, S, S, S, S}},
  };
  // Index k is blue 10 + k, green 20 + k, red 30 + k: none of them black.
  const auto colour = [](uint8_t index) {
    return index == S ? Bytes{0, 0, 0}
                      : Bytes{uint8_t(10 + index), uint8_t(20 + index), uint8_t(30 + index)};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes file(54, 0);
    file[0] = 'B', file[1] = 'M';
    put32(file, 10, 70);
    put32(file, 14, 40);
    put32(file, 18, 4);
    put32(file, 22, 3);
    put16(file, 26, 1);
    put16(file, 28, c.four ? 4 : 8);
    put32(file, 30, c.four ? 2 : 1);
    put32(file, 34, static_cast<uint32_t>(c.data.size()));
    put32(file, 46, 4);
    for (uint8_t k = 0; k < 4; ++k) {
      const Bytes bgr = colour(k);
      file.insert(file.end(), {bgr[0], bgr[1], bgr[2], 0});
    }
    file.insert(file.end(), c.data.begin(), c.data.end());
    Bytes plain;
    const Failure failure = platform::codecs::expandRunLength(file.data(), file.size(), plain);
    ASSERT_FALSE(failure) << failure.reason();
    ASSERT_EQ(plain.size(), 54u + 3 * 12);  // 24 bits, rows of 12 bytes
    Bytes want;
    for (uint8_t index : c.rows) {
      const Bytes bgr = colour(index);
      want.insert(want.end(), bgr.begin(), bgr.end());
    }
    EXPECT_EQ(Bytes(plain.begin() + 54, plain.end()), want);
    platform::codecs::Raster raster;
    EXPECT_FALSE(platform::codecs::decodeBmp(file.data(), file.size(), raster));
    EXPECT_EQ(raster.width, 4);
    EXPECT_EQ(raster.height, 3);
  }
#endif
}

}  // namespace
}  // namespace tb
