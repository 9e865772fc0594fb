// Picture blocks: the bytes of one block, the walk over the slots when saving, and reading
// blocks back into temporary files.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "book/save.h"
#include "fixture.h"
#include "images/picture_conversion.h"
#include "images/pictures.h"
#include "images/slots.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/picture.h"
#include "platform/stream.h"
#include "xls/picture_records.h"
#include "xls/record_reader.h"

namespace tb {
namespace {

using testing::kPictures;
using testing::PictureTest;
using testing::pixelsOfBlock;

// The head of a block numbered 7 over rows 300 and 301, columns 2 to 4.
const std::vector<uint8_t> kHead = {
    0x5D, 0x00, 0x34, 0x00,  // OBJ, 52 bytes
    0x07, 0x00, 0x00, 0x00,  // picture number
    0x08, 0x00,              // object type: picture
    0x01, 0x00,              // object identifier
    0x14, 0x06,              // option flags
    0x01, 0x00, 0x00, 0x00,  // left column 1, offset 0
    0x2B, 0x01, 0x00, 0x00,  // top row 299, offset 0
    0x03, 0x00, 0x00, 0x04,  // right column 3, to its right edge
    0x2C, 0x01, 0x00, 0x01,  // bottom row 300, to its bottom edge
    0x00, 0x00, 0x00, 0x00,  // no macro formula, unused
    0x09, 0x09, 0x00, 0x00,  // fill
    0x08, 0xFF, 0x01, 0x00,  // line
    0x00, 0x00,              // frame flags
    0x09, 0x00,              // image format: Windows bitmap
    0x00, 0x00, 0x00, 0x00,  // unused
    0x00, 0x00, 0x00, 0x00,  // no link formula, unused
    0x01, 0x00,              // picture flags
    0x7F, 0x00, 0x1C, 0x08,  // IMDATA, 2076 bytes
    0x09, 0x00, 0x01, 0x00,  // Windows bitmap, Windows environment
    0x0C, 0x00, 0x03, 0x00,  // image data length 196620
    0x0C, 0x00, 0x00, 0x00,  // core header size
    0x00, 0x01, 0x00, 0x01,  // 256 x 256
    0x01, 0x00, 0x18, 0x00,  // 1 plane, 24 bits
};

std::vector<uint8_t> patternRaster() {
  std::vector<uint8_t> pixels(196608);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 31 + i / 251);
  return pixels;
}

TEST(PictureRecords, BlockIsHeadThenPixelsSplitOverContinueRecords) {
  const std::vector<uint8_t> raster = patternRaster();
  OutBuffer out;
  xls::putPictureBlock(out, 7, xls::PictureAnchor{1, 299, 3, 300},
                       xls::PictureRaster{raster.data(), 196608, 256, 256});
  ASSERT_FALSE(out.failed());
  ASSERT_EQ(out.size(), 197068u);
  std::array<uint8_t, 80> head;
  std::copy(out.bytes(), out.bytes() + head.size(), head.begin());
  EXPECT_TRUE(testing::sameBytes(head, kHead));
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(pixelsOfBlock(out.bytes(), pixels));
  EXPECT_EQ(pixels, raster);

  // The parsers read the same head back.
  EXPECT_EQ(xls::parsePictureNumber(kHead.data()), 7);
  xls::PictureAnchor a = xls::parsePictureAnchor(kHead.data());
  EXPECT_EQ(a.leftColumn, 1);
  EXPECT_EQ(a.topRow, 299);
  EXPECT_EQ(a.rightColumn, 3);
  EXPECT_EQ(a.bottomRow, 300);
}

class Pictures : public PictureTest {
 protected:
  // Saves the slots' pictures into memory, as the workbook writer does after its cells; the
  // lines the save is to print go to `said`, one after another, each ended by a newline.
  std::vector<uint8_t> savedBlocks(std::string* said = nullptr) {
    StoredPictures stored;
    EXPECT_EQ(readStoredPictures(workbook, stored), "");
    OutBuffer out;
    PictureNotes notes;
    ::testing::internal::CaptureStderr();
    WritePictures(out, workbook, stored, notes);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the save prints, not its pictures";
    if (said)
      for (const std::string& line : notes) *said += line + "\n";
    EXPECT_FALSE(out.failed());
    return {out.bytes(), out.bytes() + out.size()};
  }
  // Reads blocks followed by the 4 bytes of an EOF record, as the workbook reader does: how
  // many were kept, or -1 when they could not be.
  int32_t readBlocks(std::vector<uint8_t> bytes, bool withEof = true) {
    if (withEof) bytes.insert(bytes.end(), {0x0A, 0x00, 0x00, 0x00});
    MemorySource source(bytes.data(), bytes.size());
    InStream in(source);
    xls::RecordReader reader(in, bytes.size());
    const PicturesRead read = ReadPictures(reader, workbook);
    failure_ = read.failure;
    const int32_t count = read.failure.empty() ? read.count : -1;
    if (withEof) {
      uint8_t eof[4] = {};
      EXPECT_EQ(in.read(eof, 4), 4u) << "the reader must leave the EOF record in place";
      EXPECT_EQ(eof[0], 0x0A);
    }
    return count;
  }
  void place(int index, const char* file, int row, int column, int rows, int columns) {
    ImageSlot& slot = workbook.slots[static_cast<size_t>(index)];
    slot.path = kPictures + file;
    slot.StartRow = row;
    slot.StartColumn = column;
    slot.nbRow = rows;
    slot.nbColumn = columns;
    slot.state = PictureFile;
  }
  const uint8_t* block(const std::vector<uint8_t>& blocks, size_t k) {
    return blocks.data() + k * 197068;
  }
  std::string failure_;  // of the last readBlocks
};

TEST_F(Pictures, AnchorsComeFromTheSlotWithTheRightColumnClipped) {
  struct Case {
    int row, column, rows, columns;
    uint16_t left, top, right, bottom;
  };
  const Case cases[] = {
      {300, 2, 2, 3, 1, 299, 3, 300},           {1, 1, 1, 1, 0, 0, 0, 0},
      {1, 256, 1, 1, 255, 0, 255, 0},            // the last column
      {1, 200, 1, 255, 199, 0, 255, 0},          // would end at column 454: clipped to the last
      {16384, 1, 16384, 2, 0, 16383, 1, 32766},  // rows keep all their bits
  };
  int index = 1;
  for (const Case& c : cases) place(index++, "topdown24.bmp", c.row, c.column, c.rows, c.columns);
  std::vector<uint8_t> blocks = savedBlocks();
  ASSERT_EQ(blocks.size(), 197068u * std::size(cases));
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(k);
    const uint8_t* b = block(blocks, k);
    xls::PictureAnchor a = xls::parsePictureAnchor(b);
    EXPECT_EQ(a.leftColumn, cases[k].left);
    EXPECT_EQ(a.topRow, cases[k].top);
    EXPECT_EQ(a.rightColumn, cases[k].right);
    EXPECT_EQ(a.bottomRow, cases[k].bottom);
    EXPECT_EQ(b[15] | b[23], 0) << "column fields have a zero high byte";
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(pixelsOfBlock(b, pixels));
  }
}

TEST_F(Pictures, NumbersAreTheSlotsAndEachSaveConvertsAgain) {
  place(5, "photo.jpg", 3, 2, 5, 4);
  place(1, "transparent.gif", 1, 1, 2, 2);
  place(255, "palette8.bmp", 1, 1, 2, 2);
  std::vector<uint8_t> first = savedBlocks();
  ASSERT_EQ(first.size(), 3u * 197068);
  EXPECT_EQ(xls::parsePictureNumber(block(first, 0)), 1);
  EXPECT_EQ(xls::parsePictureNumber(block(first, 1)), 5);
  EXPECT_EQ(xls::parsePictureNumber(block(first, 2)), 255);
  // The block carries the converted raster; a second save writes the same bytes.
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(pixelsOfBlock(block(first, 1), pixels));
  std::vector<uint8_t> raster(platform::kPictureBytes);
  std::string error;
  ASSERT_FALSE(convertPictureFile((kPictures + "photo.jpg").c_str(), raster.data(), error));
  EXPECT_EQ(pixels, raster);
  EXPECT_EQ(savedBlocks(), first);
}

TEST_F(Pictures, PictureThatCannotBeUsedIsLeftOutWithALineAndTheSaveGoesOn) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and /dev/zero are POSIX's";
#else
  const std::string bad = (tmp_ / "not-a-picture.jpg").string();
  writeAll(bad, {'n', 'o', 'p', 'e'});
  // A pipe with no writer: reading it would wait for ever.
  const std::string pipe = (tmp_ / "pipe.bmp").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string cases[] = {bad, kPictures + "no-such-file.bmp", pipe, "/dev/zero",
                               kPictures + "refused/header-size.bmp"};
  place(1, "photo.jpg", 1, 1, 1, 1);
  int slot = 2;
  for (const std::string& path : cases) {
    place(slot, "photo.jpg", 1, 1, 1, 1);
    workbook.slots[static_cast<size_t>(slot++)].path = path;
  }
  place(slot, "rgb24.bmp", 1, 1, 1, 1);
  std::string err;
  std::vector<uint8_t> blocks = savedBlocks(&err);
  ASSERT_EQ(blocks.size(), 2u * 197068);
  EXPECT_EQ(xls::parsePictureNumber(block(blocks, 0)), 1);
  EXPECT_EQ(xls::parsePictureNumber(block(blocks, 1)), slot);
  EXPECT_EQ(err, bad + ": not a JPEG, GIF or BMP picture; the picture is left out\n" +
                     "Can't open file " + kPictures +
                     "no-such-file.bmp: the file does not exist\n" + pipe +
                     ": not a regular file; the picture is left out\n" +
                     "/dev/zero: not a regular file; the picture is left out\n" + kPictures +
                     "refused/header-size.bmp: BMP header of 536870952 bytes not supported; the "
                     "picture is left out\n");
#endif
}

TEST_F(Pictures, NoPicturesWriteAndReadNothing) {
  EXPECT_TRUE(savedBlocks().empty());
  EXPECT_EQ(readBlocks({}), 0);
}

TEST_F(Pictures, ReadBlocksBecomeTemporaryFilesInTheSlotsOfTheirNumbers) {
  place(2, "photo.jpg", 3, 2, 5, 4);
  place(9, "rgb24.bmp", 1, 1, 1, 1);
  std::vector<uint8_t> blocks = savedBlocks();
  for (ImageSlot& slot : workbook.slots) slot = ImageSlot{};

  EXPECT_EQ(readBlocks(blocks), 2);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(workbook.slots[static_cast<size_t>(i)].state,
              i == 2 || i == 9 ? StoredRecords : Empty)
        << i;
  EXPECT_EQ(readAll(ImageTempPath(2)),
            std::vector<uint8_t>(blocks.begin(), blocks.begin() + 197068));
  EXPECT_EQ(readAll(ImageTempPath(9)), std::vector<uint8_t>(blocks.begin() + 197068, blocks.end()));
  // Saved again, the stored blocks are copied unchanged, numbers included.
  EXPECT_EQ(savedBlocks(), blocks);
}

TEST_F(Pictures, DamagedBlockRefusesTheOpenAndKeepsNone) {
  place(1, "rgb24.bmp", 1, 1, 1, 1);
  place(2, "photo.jpg", 1, 1, 1, 1);
  const std::vector<uint8_t> blocks = savedBlocks();
  for (ImageSlot& slot : workbook.slots) slot = ImageSlot{};
  // Offsets into the second block: its IMDATA header, its first CONTINUE header, its last.
  constexpr size_t second = 197068, imdata = second + 56, firstContinue = second + 2136,
                   lastContinue = second + 196904;
  const struct {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    std::string reason;
  } cases[] = {
      {"cut inside", [](std::vector<uint8_t>& b) { b.resize(second + 100000); },
       "the file ends inside it"},
      {"cut in its head", [](std::vector<uint8_t>& b) { b.resize(second + 79); },
       "the file ends inside it"},
      {"OBJ of 51 bytes", [](std::vector<uint8_t>& b) { b[second + 2] = 51; },
       "its OBJ record has a length no such record has"},
      {"IMDATA of 2075 bytes", [](std::vector<uint8_t>& b) { b[imdata + 2] = 0x1B; },
       "its IMDATA record has 2075 bytes, not 2076"},
      {"a CONTINUE of another type", [](std::vector<uint8_t>& b) { b[firstContinue] = 0x3D; },
       "another record where its CONTINUE record belongs"},
      {"the last CONTINUE shorter", [](std::vector<uint8_t>& b) { b[lastContinue + 2] = 0x9F; },
       "its CONTINUE record has 159 bytes, not 160"},
      {"a bitmap of 255 rows", [](std::vector<uint8_t>& b) { b[imdata + 4 + 14] = 0xFF; },
       "its bitmap is not one of 256 x 256 pixels of 24 bits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = blocks;
    c.damage(bytes);
    EXPECT_EQ(readBlocks(bytes, false), -1);
    EXPECT_EQ(failure_, "picture 2 is damaged (" + c.reason + ")");
    EXPECT_EQ(workbook.slots[1].state, Empty);
    EXPECT_EQ(workbook.slots[2].state, Empty);
    EXPECT_FALSE(exists(ImageTempPath(1)));
  }
}

TEST_F(Pictures, NumberZeroAndSharedNumbersAreCountedAndTheSaveSaysWhatItLeavesOut) {
  place(1, "rgb24.bmp", 1, 1, 1, 1);
  place(2, "photo.jpg", 1, 1, 1, 1);
  place(3, "palette8.bmp", 1, 1, 1, 1);
  std::vector<uint8_t> blocks = savedBlocks();
  // Renumbered as files of other writers hold them: 3, 3 and 0.
  blocks[4] = 3;
  blocks[197068 + 4] = 3;
  blocks[2 * 197068 + 4] = 0;
  for (ImageSlot& slot : workbook.slots) slot = ImageSlot{};
  EXPECT_EQ(readBlocks(blocks), 3);
  EXPECT_EQ(workbook.slots[0].state, StoredRecords);
  EXPECT_EQ(workbook.slots[3].state, StoredRecords);
  EXPECT_EQ(workbook.slots[1].state, Empty);
  std::string said;
  const std::vector<uint8_t> saved = savedBlocks(&said);
  EXPECT_EQ(said,
            "The picture numbered 0 in the opened workbook left out: pictures are saved from "
            "slots 1 to 255\n"
            "1 of the 2 pictures numbered 3 in the opened workbook left out: slot 3 holds only "
            "the last\n");
  EXPECT_EQ(saved, std::vector<uint8_t>(blocks.begin() + 197068, blocks.begin() + 2 * 197068));
}

TEST_F(Pictures, BlocksThatCannotAllBeKeptAreNoneKept) {
  place(1, "photo.jpg", 1, 1, 1, 1);
  place(2, "rgb24.bmp", 1, 1, 1, 1);
  std::vector<uint8_t> blocks = savedBlocks();
  for (ImageSlot& slot : workbook.slots) slot = ImageSlot{};
  // A folder in the way of the second temporary file; the first one is stored by then.
  std::filesystem::create_directory(ImageTempPath(2));
  EXPECT_EQ(readBlocks(blocks, false), -1);
  EXPECT_EQ(workbook.slots[1].state, Empty);
  EXPECT_EQ(workbook.slots[2].state, Empty);
  EXPECT_FALSE(exists(ImageTempPath(1)));

#ifndef _WIN32  // the planted-link rule is POSIX's
  // A link planted under a block's name is replaced, and what it names is left alone.
  std::filesystem::remove(ImageTempPath(2));
  const std::string victim = tmp_.string() + "/victim";
  writeAll(victim, {1, 2, 3});
  std::filesystem::create_symlink(victim, ImageTempPath(1));
  EXPECT_EQ(readBlocks(blocks), 2);
  EXPECT_EQ(readAll(victim), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(std::filesystem::is_symlink(ImageTempPath(1)));
  EXPECT_EQ(readAll(ImageTempPath(1)).size(), 197068u);
#endif
}

TEST_F(Pictures, StoredPictureThatCannotBeReadBackFailsTheSaveWithItsReason) {
  place(1, "photo.jpg", 1, 1, 1, 1);
  place(2, "rgb24.bmp", 1, 1, 1, 1);
  std::vector<uint8_t> blocks = savedBlocks();
  // The system's own words for a file that is not there.
  const bool opened = platform::fileSource((tmp_ / "missing").string().c_str(),
                                           platform::Open::Read, true) != nullptr;
  ASSERT_FALSE(opened);
  const std::string missing = platform::lastErrorText();
  const struct {
    const char* what;
    std::function<void()> damage;
    std::string reason;
  } cases[] = {
      {"gone", [&] { std::filesystem::remove(ImageTempPath(2)); },
       ImageTempPath(2) + ": " + missing},
      // Copying it would shift every record after it.
      {"cut short",
       [&] {
         writeAll(ImageTempPath(2), {0x5D, 0x00});
       },
       ImageTempPath(2) + ": it is cut short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(readBlocks(blocks), 2);
    c.damage();
    StoredPictures stored;
    EXPECT_EQ(readStoredPictures(workbook, stored),
              "the picture in slot 2 cannot be read back from " + c.reason);
  }

  // Read once, before the save: one gone after that is saved as it was read.
  ASSERT_EQ(readBlocks(blocks), 2);
  StoredPictures stored;
  ASSERT_EQ(readStoredPictures(workbook, stored), "");
  const auto slots = workbook.slots;
  loadWorkbook();
  workbook.slots = slots;
  std::filesystem::remove(ImageTempPath(1));
  MemorySink file;
  ASSERT_TRUE(writeWorkbook(workbook, pageSetup, file, 0, stored));
  const std::vector<uint8_t>& saved = file.bytes();
  ASSERT_GE(saved.size(), blocks.size() + 4);
  const std::vector<uint8_t> tail(saved.end() - static_cast<std::ptrdiff_t>(blocks.size() + 4),
                                  saved.end() - 4);
  EXPECT_TRUE(tail == blocks) << "the blocks read before the save, before EOF";
}

}  // namespace
}  // namespace tb
