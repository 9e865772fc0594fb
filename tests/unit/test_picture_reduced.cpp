// The portable decoders of pictures whose headers claim far more than their data holds, which
// every system runs (these tests run under Wine too): the reducer's arithmetic, the costly
// fixtures, real pictures at an eighth, and hostile files made from good ones with one part
// changed. On Linux each hostile file's verdict is also held to the Linux decoder's, which
// decides the verdict of every picture within budget.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "images/picture_header.h"
#include "platform/picture_reduced.h"
#ifndef _WIN32
#include "platform/posix/picture_codecs.h"  // the Linux decoders, for their verdicts and pixels
#endif

namespace tb {
namespace {

using platform::codecs::decodeReduced;
using platform::codecs::needsReducing;
using platform::codecs::Raster;
using platform::codecs::Reducer;
using Bytes = std::vector<uint8_t>;
// What a refusal without words of its own says.
const std::string kUndecodable = Failure(Fault::Undecodable).reason();

const std::string kDir = std::string(TB_FIXTURES) + "/pictures/";

Bytes fileBytes(const std::string& name) {
  std::ifstream in(kDir + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Rgb {
  int r, g, b;
};
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0},
    kWhite{255, 255, 255}, kBlack{0, 0, 0}, kMidGrey{128, 128, 128};

// The pixel at column x of row y (from the top) of a raster, blue-green-red.
::testing::AssertionResult pixelIs(const Raster& r, int x, int y, Rgb want, int tolerance = 24) {
  const uint8_t* p =
      &r.bytes[(static_cast<size_t>(y) * static_cast<size_t>(r.width) + static_cast<size_t>(x)) *
               3];
  if (std::abs(p[0] - want.b) <= tolerance && std::abs(p[1] - want.g) <= tolerance &&
      std::abs(p[2] - want.r) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is R" << int{p[2]}
                                       << " G" << int{p[1]} << " B" << int{p[0]};
}

// The reduced raster every such picture is decoded into: whole blocks averaged, the blocks at
// the right and bottom edges over the pixels they have, the fill counted for pixels never
// given.
TEST(ReducedPictures, ReducerAveragesWholeBlocks) {
  const uint8_t fill[3] = {0, 0, 90};
  // 5 x 3 to a side of 2: blocks of 2 x 1, the last column one pixel wide.
  Reducer reducer(5, 3, 2, fill);
  const uint8_t two[6] = {10, 20, 30, 30, 40, 50};
  const uint8_t white[3] = {255, 255, 255};
  reducer.pixels(0, 0, two, 2);   // the first block of the top row, whole
  reducer.span(1, 1, 10, white);  // row 1 from column 1 on, cut at the edge
  reducer.pixels(2, 4, two, 2);   // the last pixel only: the second is outside
  reducer.pixels(7, 0, two, 2);   // below the picture: dropped
  Raster out;
  reducer.finish(out, true);
  ASSERT_EQ(out.width, 3);
  ASSERT_EQ(out.height, 3);
  EXPECT_TRUE(out.rgb);
  const std::vector<uint8_t> want = {
      20,  30,  40,  0,   0,   90,  0,   0,   90,   // averaged; untouched; untouched
      128, 128, 173, 255, 255, 255, 255, 255, 255,  // half fill, half white; white; white
      0,   0,   90,  0,   0,   90,  10,  20,  30,   // untouched; untouched; the one pixel
  };
  EXPECT_EQ(out.bytes, want);
}

// Each block's average is the nearest whole value, exactly, up to the largest blocks a
// picture of the largest size makes (2^18 pixels): one row of 2^26 pixels in blocks of 2^18,
// each block with another number of white pixels on black, ties among them.
TEST(ReducedPictures, ReducerRoundsEveryBlockToTheNearestValue) {
  const uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
  for (const size_t block : {size_t{2}, size_t{6}, size_t{1000}, size_t{1} << 18}) {
    SCOPED_TRACE(block);
    const size_t blocks = 256, width = block * blocks;
    Reducer reducer(width, 1, 256, black);
    std::vector<size_t> whites(blocks);
    for (size_t i = 0; i < blocks; ++i) {
      // Every remainder there is for small blocks, values all over for large ones; the
      // last ones half white, a tie that rounds up.
      whites[i] = i + 1 == blocks ? block / 2 : (i * 7919) % (block + 1);
      reducer.span(0, i * block, whites[i], white);
    }
    Raster out;
    reducer.finish(out, false);
    ASSERT_EQ(out.width, 256);
    for (size_t i = 0; i < blocks; ++i) {
      const auto want = static_cast<int>((255 * whites[i] + block / 2) / block);
      ASSERT_EQ(out.bytes[i * 3], want) << "block " << i << ", " << whites[i] << " white";
    }
  }
}

// Every fixture within budget keeps its system's own decoder; the costly ones do not.
TEST(ReducedPictures, OnlyPicturesClaimingFarMoreThanTheirDataAreReduced) {
  const char* const within[] = {"photo.jpg",
                                "progressive.jpg",
                                "grey.jpg",
                                "cmyk.jpg",
                                "plain.gif",
                                "transparent.gif",
                                "animated.gif",
                                "rle8.bmp",
                                "rle4.bmp",
                                "rle8-magick.bmp",
                                "rgb24.bmp",
                                "mono1.bmp",
                                "palette8.bmp",
                                "damaged/cut.jpg",
                                "damaged/claims-more.jpg",
                                "damaged/cut-progressive.jpg"};
  for (const char* file : within) {
    const Bytes b = fileBytes(file);
    EXPECT_FALSE(needsReducing(b.data(), b.size())) << file;
  }
  for (const char* file : {"costly/screen.gif", "costly/rle-end.bmp", "costly/cut-progressive.jpg",
                           "costly/cut-baseline.jpg"}) {
    const Bytes b = fileBytes(file);
    EXPECT_TRUE(needsReducing(b.data(), b.size())) << file;
  }
}

// The costly fixtures, 8192 x 8192 claimed over a few hundred bytes, made from what their data
// holds: the screen white, the runs' picture black, the JPEGs' rows that arrived at the top
// (their first block red) and mid-grey below.
TEST(ReducedPictures, CostlyPicturesAreMadeFromTheirData) {
  struct Case {
    const char* file;
    Rgb topLeft, rest;
  };
  const Case cases[] = {
      {"costly/screen.gif", kWhite, kWhite},
      {"costly/rle-end.bmp", kBlack, kBlack},
      // A quarter of the top left block's rows arrived red, the rest are grey.
      {"costly/cut-progressive.jpg", {160, 96, 96}, kMidGrey},
      {"costly/cut-baseline.jpg", {160, 96, 96}, kMidGrey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes b = fileBytes(c.file);
    Raster r;
    const Failure failure = decodeReduced(b.data(), b.size(), r);
    ASSERT_FALSE(failure) << failure.reason();
    EXPECT_EQ(r.width, 256);  // 8192 (a JPEG's 1024 eighths) in blocks of 32 (4)
    EXPECT_EQ(r.height, 256);
    EXPECT_FALSE(r.damaged);  // a cut JPEG is named damaged by the check, on every system
    EXPECT_TRUE(pixelIs(r, 0, 0, c.topLeft, 8));
    for (const int at : {1, 100, 255}) EXPECT_TRUE(pixelIs(r, at, at, c.rest, 2)) << at;
  }
}

// Real pictures at an eighth: every block its average, in its colours, the right way round,
// also progressive, grey and CMYK (YCCK) ones.
TEST(ReducedPictures, JpegBlocksAreTheirAverages) {
  constexpr auto grey = [](Rgb c) {
    const int y = (2126 * c.r + 7152 * c.g + 722 * c.b) / 10000;
    return Rgb{y, y, y};
  };
  struct Case {
    const char* file;
    int width, height;
    Rgb topLeft, topRight, bottomLeft, bottomRight;
  };
  const Case cases[] = {
      {"photo.jpg", 80, 60, kRed, kGreen, kBlue, kYellow},
      {"progressive.jpg", 125, 75, kRed, kGreen, kBlue, kYellow},
      {"grey.jpg", 8, 6, grey(kRed), grey(kGreen), grey(kBlue), grey(kYellow)},
      {"cmyk.jpg", 8, 6, kRed, kGreen, kBlue, kYellow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Bytes b = fileBytes(c.file);
    Raster r;
    const Failure failure = platform::codecs::reduceJpeg(b.data(), b.size(), r);
    ASSERT_FALSE(failure) << failure.reason();
    ASSERT_EQ(r.width, c.width);
    ASSERT_EQ(r.height, c.height);
    EXPECT_TRUE(pixelIs(r, 0, 0, c.topLeft));
    EXPECT_TRUE(pixelIs(r, c.width - 1, 0, c.topRight));
    EXPECT_TRUE(pixelIs(r, 0, c.height - 1, c.bottomLeft));
    EXPECT_TRUE(pixelIs(r, c.width - 1, c.height - 1, c.bottomRight));
  }
}

// A JPEG as its segments, to change one and put it back together.
struct Segment {
  uint8_t marker;
  Bytes body;
  Bytes data;  // a scan's coded data
};

std::vector<Segment> segments(const Bytes& jpeg) {
  std::vector<Segment> out;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at + 1] != 0xD9) {
    const size_t length = size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    Segment s{jpeg[at + 1],
              Bytes(jpeg.begin() + static_cast<long>(at) + 4,
                    jpeg.begin() + static_cast<long>(at + 2 + length)),
              {}};
    at += 2 + length;
    if (s.marker == 0xDA) {
      size_t end = at;
      while (end + 1 < jpeg.size() &&
             !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xF8) != 0xD0))
        ++end;
      s.data.assign(jpeg.begin() + static_cast<long>(at), jpeg.begin() + static_cast<long>(end));
      at = end;
    }
    out.push_back(std::move(s));
  }
  return out;
}

Bytes joined(const std::vector<Segment>& parts) {
  Bytes out = {0xFF, 0xD8};
  for (const Segment& s : parts) {
    const size_t length = s.body.size() + 2;
    out.insert(out.end(), {0xFF, s.marker, static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length & 0xFF)});
    out.insert(out.end(), s.body.begin(), s.body.end());
    out.insert(out.end(), s.data.begin(), s.data.end());
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// The `n`th segment with this marker.
Segment& find(std::vector<Segment>& parts, uint8_t marker, int n = 0) {
  for (Segment& s : parts)
    if (s.marker == marker && n-- == 0) return s;
  ADD_FAILURE() << "no segment " << int{marker};
  return parts.front();
}

// Removes the table of codes of this class and slot wherever it stands.
void dropTable(std::vector<Segment>& parts, uint8_t classAndSlot) {
  for (size_t i = 0; i < parts.size(); ++i)
    if (parts[i].marker == 0xC4 && parts[i].body[0] == classAndSlot) {
      parts.erase(parts.begin() + static_cast<long>(i));
      return;
    }
  ADD_FAILURE() << "no table " << int{classAndSlot};
}

// Inserts a segment before the first scan.
void beforeScan(std::vector<Segment>& parts, Segment s) {
  for (size_t i = 0; i < parts.size(); ++i)
    if (parts[i].marker == 0xDA) {
      parts.insert(parts.begin() + static_cast<long>(i), std::move(s));
      return;
    }
}

// A table of codes in slot 0 of the DC class: `counts` codes of each length from 1 on, the
// symbols 0, 1, 2, ...
Segment dcTable(std::vector<uint8_t> counts) {
  Bytes body(17, 0);
  uint8_t symbols = 0;
  for (size_t l = 0; l < counts.size(); ++l) symbols = static_cast<uint8_t>(symbols + counts[l]);
  std::copy(counts.begin(), counts.end(), body.begin() + 1);
  for (uint8_t s = 0; s < symbols; ++s) body.push_back(s);
  return {0xC4, body, {}};
}

// Where the `n`th scan stands among the segments.
long scanAt(const std::vector<Segment>& parts, int n) {
  for (size_t i = 0; i < parts.size(); ++i)
    if (parts[i].marker == 0xDA && n-- == 0) return static_cast<long>(i);
  return 0;
}

// Sets the sampling factors of a baseline frame's components, in order.
void sampling(std::vector<Segment>& parts, std::vector<uint8_t> factors) {
  Segment& frame = find(parts, 0xC0);
  for (size_t c = 0; c < factors.size(); ++c) frame.body[7 + 3 * c] = factors[c];
}

// Copies of the last scan before it, so that the file holds `scans` scans.
void scans(std::vector<Segment>& parts, int scans) {
  int now = 0;
  for (const Segment& s : parts) now += s.marker == 0xDA;
  const Segment last = parts.back();
  parts.insert(parts.end() - 1, static_cast<size_t>(scans - now), last);
}

using Change = std::function<void(std::vector<Segment>&)>;
struct JpegCase {
  const char* what;
  const char* base;
  Change change;
  bool placed;
};

// Each fault once, in a picture every decoder reads; its data may no longer make sense, but
// every decoder must give it the same verdict.
const JpegCase kJpegCases[] = {
    {"the picture as it is", "photo.jpg", [](auto&) {}, true},
    {"a sampling factor of 0", "photo.jpg", [](auto& p) { sampling(p, {0x01}); }, false},
    {"a sampling factor of 5", "photo.jpg", [](auto& p) { sampling(p, {0x51}); }, false},
    {"chroma sampled 2 to the luma's 3", "photo.jpg",
     [](auto& p) {
       sampling(p, {0x22, 0x31, 0x11});
     },
     false},
    {"11 blocks in a unit", "photo.jpg", [](auto& p) { sampling(p, {0x33}); }, false},
    {"10 blocks in a unit", "photo.jpg", [](auto& p) { sampling(p, {0x42}); }, true},
    {"chroma finer than luma", "photo.jpg",
     [](auto& p) {
       sampling(p, {0x11, 0x22});
     },
     true},
    {"luma three times the chroma", "photo.jpg", [](auto& p) { sampling(p, {0x31}); }, true},
    {"two components of one number", "photo.jpg",
     [](auto& p) { find(p, 0xC0).body[9] = find(p, 0xC0).body[6]; }, false},
    {"a scan naming an unknown component", "photo.jpg", [](auto& p) { find(p, 0xDA).body[3] = 9; },
     false},
    {"a later scan naming an unknown component", "progressive.jpg",
     [](auto& p) { find(p, 0xDA, 1).body[1] = 9; }, false},
    {"a scan naming a component twice", "progressive.jpg",
     [](auto& p) { find(p, 0xDA, 6).body[3] = 1; }, false},
    {"a scan of five components", "progressive.jpg", [](auto& p) { find(p, 0xDA, 6).body[0] = 5; },
     false},
    {"a table of codes that overflows its lengths", "grey.jpg",
     [](auto& p) {
       dropTable(p, 0x00);
       beforeScan(p, dcTable({3}));
     },
     false},
    {"a table that uses the code of all ones", "grey.jpg",
     [](auto& p) {
       dropTable(p, 0x00);
       beforeScan(p, dcTable({2}));
     },
     false},
    {"a table one code short of all ones", "grey.jpg",
     [](auto& p) {
       dropTable(p, 0x00);
       beforeScan(p, dcTable({1, 1}));
     },
     true},
    {"a DC table with a size of 16", "grey.jpg",
     [](auto& p) {
       Segment& t = find(p, 0xC4);
       t.body.back() = 16;
     },
     false},
    {"a table of more than 256 codes", "grey.jpg",
     [](auto& p) {
       dropTable(p, 0x00);
       Segment t = dcTable({});
       t.body[16] = 255, t.body[15] = 45;
       t.body.resize(17 + 300);
       beforeScan(p, t);
     },
     false},
    {"a table in slot 4", "grey.jpg", [](auto& p) { find(p, 0xC4).body[0] = 0x04; }, false},
    {"a table of class 2", "grey.jpg", [](auto& p) { find(p, 0xC4).body[0] = 0x20; }, false},
    {"a scan decoding with a table never given", "grey.jpg",
     [](auto& p) { find(p, 0xDA).body[2] = 0x20; }, false},
    {"a baseline file without its tables: the standard ones", "photo.jpg",
     [](auto& p) {
       for (const int t : {0x00, 0x10, 0x01, 0x11}) dropTable(p, static_cast<uint8_t>(t));
     },
     true},
    {"a progressive file without a DC table", "progressive.jpg",
     [](auto& p) { dropTable(p, 0x01); }, false},
    {"a component without its quantisation table", "grey.jpg",
     [](auto& p) { find(p, 0xC0).body[8] = 2; }, false},
    {"a restart interval of three bytes", "grey.jpg",
     [](auto& p) {
       beforeScan(p, {0xDD, {0, 1, 0}, {}});
     },
     false},
    {"a restart interval without restart markers", "photo.jpg",
     [](auto& p) {
       beforeScan(p, {0xDD, {0, 1}, {}});
     },
     true},
    {"restart markers the interval does not expect", "photo.jpg",
     [](auto& p) {
       beforeScan(p, {0xDD, {0, 5}, {}});
       Bytes& data = find(p, 0xDA).data;
       for (size_t at = 40, n = 0; at < data.size(); at += 97, ++n)
         data.insert(data.begin() + static_cast<long>(at),
                     {0xFF, static_cast<uint8_t>(0xD0 + (n * 3) % 8)});
     },
     true},
    {"a progressive DC scan reaching past the DC", "progressive.jpg",
     [](auto& p) { find(p, 0xDA).body.end()[-2] = 5; }, false},
    {"a progressive scan with a shift of 14", "progressive.jpg",
     [](auto& p) { find(p, 0xDA).body.back() = 0x0E; }, false},
    {"a progressive scan with a shift of 13", "progressive.jpg",
     [](auto& p) { find(p, 0xDA).body.back() = 0x0D; }, true},
    {"a refinement two bits below the last", "progressive.jpg",
     [](auto& p) { find(p, 0xDA, 6).body.back() = 0x20; }, false},
    {"an AC scan of two components", "progressive.jpg",
     [](auto& p) {
       Bytes& b = find(p, 0xDA, 1).body;
       b = {2, b[1], b[2], 2, 0x11, b[3], b[4], b[5]};
     },
     false},
    {"an AC scan ending before it starts", "progressive.jpg",
     [](auto& p) {
       Bytes& b = find(p, 0xDA, 1).body;
       b.end()[-3] = 5, b.end()[-2] = 3;
     },
     false},
    {"an AC scan before the DC one", "progressive.jpg",
     [](auto& p) {
       // The DC scan, the AC scan's table and the AC scan become table, AC scan, DC scan.
       const auto first = p.begin() + scanAt(p, 0);
       std::rotate(first, first + 1, first + 3);
     },
     true},
    {"500 scans", "progressive.jpg", [](auto& p) { scans(p, 500); }, true},
    {"501 scans", "progressive.jpg", [](auto& p) { scans(p, 501); }, false},
    {"a reserved marker", "grey.jpg",
     [](auto& p) {
       beforeScan(p, {0xF0, {0, 0}, {}});
     },
     false},
    {"another coding's marker", "grey.jpg",
     [](auto& p) {
       beforeScan(p, {0xC8, {0, 0}, {}});
     },
     false},
    {"a comment and another program's segment", "grey.jpg",
     [](auto& p) {
       beforeScan(p, {0xFE, {'h', 'i'}, {}});
       beforeScan(p, {0xE7, {1, 2, 3}, {}});
     },
     true},
    {"arithmetic conditioning that is sound", "grey.jpg",
     [](auto& p) {
       beforeScan(p, {0xCC, {0x00, 0x10}, {}});
     },
     true},
    {"arithmetic conditioning out of range", "grey.jpg",
     [](auto& p) {
       beforeScan(p, {0xCC, {0x00, 0x1F}, {}});
     },
     false},
    {"a second frame header after a progressive scan", "progressive.jpg",
     [](auto& p) {
       Segment frame = find(p, 0xC2);
       p.insert(p.end() - 1, frame);
     },
     false},
    {"a second frame header after a baseline file's one scan", "photo.jpg",
     [](auto& p) {
       Segment frame = find(p, 0xC0);
       p.push_back(frame);
     },
     true},
    {"Adobe's mark with plain RGB", "photo.jpg",
     [](auto& p) {
       p.erase(p.begin());  // the JFIF mark, which would say YCbCr
       p.insert(p.begin(), {0xEE, {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0}, {}});
     },
     true},
};

TEST(ReducedPictures, HostileJpegsGetTheVerdictOfTheLinuxDecoder) {
  for (const JpegCase& c : kJpegCases) {
    SCOPED_TRACE(c.what);
    std::vector<Segment> parts = segments(fileBytes(c.base));
    c.change(parts);
    const Bytes b = joined(parts);
    Raster r;
    const Failure failure = platform::codecs::reduceJpeg(b.data(), b.size(), r);
    EXPECT_EQ(!failure, c.placed) << failure.reason();
    if (!c.placed) {
      EXPECT_EQ(failure.fault, Fault::Undecodable);
      EXPECT_EQ(failure.detail, "");
    }
#ifndef _WIN32
    // At its smallest scale the Linux decoder makes each block its average too: the same
    // pixels, bit for bit, even from data these changes have made nonsense of.
    Raster whole;
    EXPECT_EQ(!platform::codecs::decodeJpeg(b.data(), b.size(), 1, whole), c.placed);
    if (c.placed) {
      EXPECT_EQ(whole.width, r.width);
      EXPECT_EQ(whole.height, r.height);
      EXPECT_TRUE(whole.bytes == r.bytes);
    }
#endif
  }
}

// A GIF on a screen of `screenWidth` x `screenHeight` with a global table of red, green, blue
// and yellow, its one image `width` x `height` at (`left`, `top`), coded as `codes` of code
// size 2 (indices 0 to 3, the clear code 4, the end code 5), each written at the width the
// decoder reads it at. `before`: blocks before the image.
struct GifPicture {
  int screenWidth = 2, screenHeight = 2, left = 0, top = 0, width = 2, height = 2;
  std::vector<int> codes = {4, 0, 1, 2, 3, 5};
  Bytes before = {};
  bool interlaced = false;
};

Bytes gif(const GifPicture& g) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  auto le = [&out](int v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  le(g.screenWidth);
  le(g.screenHeight);
  out.insert(out.end(), {0x81, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0});
  out.insert(out.end(), g.before.begin(), g.before.end());
  out.push_back(0x2C);
  for (const int v : {g.left, g.top, g.width, g.height}) le(v);
  out.push_back(g.interlaced ? 0x40 : 0);
  out.push_back(2);  // the code size
  Bytes data;
  uint32_t bits = 0;
  int count = 0, next = 6, width = 3, previous = -1;
  for (const int code : g.codes) {
    bits |= static_cast<uint32_t>(code) << count;
    for (count += width; count >= 8; count -= 8, bits >>= 8)
      data.push_back(static_cast<uint8_t>(bits & 0xFF));
    if (code == 4) {
      next = 6, width = 3, previous = -1;
    } else {
      if (previous >= 0 && next < 4096 && ++next == 1 << width && width < 12) ++width;
      previous = code;
    }
  }
  if (count > 0) data.push_back(static_cast<uint8_t>(bits));
  if (!data.empty()) out.push_back(static_cast<uint8_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), {0, 0x3B});
  return out;
}

// A control block giving transparent index 1, of the usual four bytes or of another length.
Bytes transparency(uint8_t length) {
  Bytes block(4 + size_t{length}, 0);  // the label, the block, the end of the blocks
  block[0] = 0x21, block[1] = 0xF9, block[2] = length;
  block[3] = 0x01, block[6] = 1;  // transparency on; the index
  return block;
}

TEST(ReducedPictures, GifFramesAndTheirFaults) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string why;               // the reason given, "" when placed
    std::vector<Rgb> pixels = {};  // row by row, from the top
  };
  const Rgb R = kRed, G = kGreen, B = kBlue, Y = kYellow, W = kWhite;
  Bytes codeSize9 = gif({}), noColours = gif({});
  codeSize9[13 + 12 + 10] = 9;
  noColours[10] = 0;  // and the table gone
  noColours.erase(noColours.begin() + 13, noColours.begin() + 25);
  const Case cases[] = {
      {"the picture", gif({}), "", {R, G, B, Y}},
      {"a code for the entry about to be made", gif({.codes = {4, 0, 6, 3, 5}}), "", {R, R, R, Y}},
      {"a clear code inside", gif({.codes = {4, 0, 1, 4, 2, 3, 5}}), "", {R, G, B, Y}},
      {"a transparent colour", gif({.before = transparency(4)}), "", {R, W, B, Y}},
      {"a control block of five bytes", gif({.before = transparency(5)}), "", {R, G, B, Y}},
      {"a frame past the screen's edge",
       gif({.screenWidth = 1, .left = 1}),
       "",
       {W, R, G, W, B, Y}},
      {"an interlaced frame",
       // Rows 0, 4, 2, 1, 3 in that order.
       gif({.screenWidth = 1,
            .screenHeight = 5,
            .width = 1,
            .height = 5,
            .codes = {4, 0, 1, 2, 3, 0, 5},
            .interlaced = true}),
       "",
       {R, Y, B, R, G}},
      {"the end code before the last pixel", gif({.codes = {4, 0, 1, 5}}), kUndecodable},
      {"codes that end with the data", gif({.codes = {4, 0}}), kUndecodable},
      {"a code past the entry about to be made", gif({.codes = {4, 0, 7, 5}}), kUndecodable},
      {"that entry right after a clear code", gif({.codes = {4, 6, 5}}), kUndecodable},
      {"a code size of 9", codeSize9, kUndecodable},
      {"no colour table", noColours, "GIF image without colours"},
      {"an empty frame", gif({.width = 0}), "empty GIF image"},
      {"no image",
       {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B},
       "no image in the GIF file"},
      {"a screen past the largest picture", gif({.screenWidth = 65535, .screenHeight = 65535}),
       "picture too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Raster r;
    const Failure failure = platform::codecs::reduceGif(c.bytes.data(), c.bytes.size(), r);
    const bool placed = !failure;
    EXPECT_EQ(failure ? failure.reason() : "", c.why);
    if (placed) {
      ASSERT_EQ(static_cast<size_t>(r.width * r.height), c.pixels.size());
      for (size_t k = 0; k < c.pixels.size(); ++k)
        EXPECT_TRUE(pixelIs(r, static_cast<int>(k) % r.width, static_cast<int>(k) / r.width,
                            c.pixels[k], 0));
    }
#ifndef _WIN32
    // The Linux decoder, which decides every GIF within budget, reads each alike.
    Raster whole;
    EXPECT_EQ(!platform::codecs::decodeGif(c.bytes.data(), c.bytes.size(), whole), placed);
    if (placed) {
      EXPECT_TRUE(whole.bytes == r.bytes);
    }
#endif
  }
}

#ifndef _WIN32
// Whether the Linux decoder of the picture's format, which decides every picture within
// budget, decodes it (JPEG at an eighth, as the reduced decoder does).
bool decodedWhole(const Bytes& b) {
  Raster r;
  switch (pictureFormat(b.data(), b.size())) {
    case PictureFormat::Jpeg:
      return !platform::codecs::decodeJpeg(b.data(), b.size(), 1, r);
    case PictureFormat::Gif:
      return !platform::codecs::decodeGif(b.data(), b.size(), r);
    default:
      return !platform::codecs::decodeBmp(b.data(), b.size(), r);
  }
}
#endif

// Every file cut at every length (a stride through the longer ones): no cut reads outside
// the data, and the verdict turns once, from refused to placed, where the data first holds
// what a picture needs (a JPEG's first scan header, a GIF's whole first frame, a run-length
// BMP's palette), and stays placed, as far as the data goes. On Linux each cut the check lets
// through gets the verdict of the Linux decoder too.
TEST(ReducedPictures, EveryCutOfAFileIsReadAsFarAsItGoes) {
  const char* const files[] = {"costly/cut-baseline.jpg",
                               "costly/cut-progressive.jpg",
                               "costly/rle-end.bmp",
                               "costly/screen.gif",
                               "photo.jpg",
                               "progressive.jpg",
                               "cmyk.jpg",
                               "plain.gif",
                               "transparent.gif",
                               "rle4.bmp"};
  for (const char* file : files) {
    SCOPED_TRACE(file);
    const Bytes whole = fileBytes(file);
    std::vector<size_t> lengths;
    for (size_t n = 0; n < whole.size(); n += whole.size() / 400 + 1) lengths.push_back(n);
    lengths.push_back(whole.size());
    size_t placedFrom = 0;
    for (const size_t n : lengths) {
      const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(n));
      Raster r;
      const Failure failure = decodeReduced(cut.data(), cut.size(), r);
      if (!failure && !placedFrom) placedFrom = n;
      EXPECT_EQ(!failure, placedFrom && n >= placedFrom)
          << "cut at " << n << ": " << failure.reason();
#ifndef _WIN32
      PictureHeader header;
      if (needsReducing(whole.data(), whole.size()) ||
          checkPictureHeader(cut.data(), cut.size(), header))
        continue;
      Bytes given(cut.begin(),
                  cut.begin() + static_cast<long>(header.ending.empty() ? n : header.whole));
      given.insert(given.end(), header.ending.begin(), header.ending.end());
      Raster mine;
      EXPECT_EQ(!decodeReduced(given.data(), given.size(), mine), decodedWhole(given))
          << "cut at " << n;
#endif
    }
    EXPECT_GT(placedFrom, size_t{0});
  }
}

}  // namespace
}  // namespace tb
