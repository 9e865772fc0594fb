// Pictures through the file actions: saved, opened back into their slots, and the temporary
// files of restored pictures.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "book/open.h"
#include "book/save.h"
#include "fixture.h"
#include "images/picture_conversion.h"
#include "images/slots.h"
#include "platform/picture.h"

namespace tb {
namespace {

using testing::kPictures;
using testing::pixelsOfBlock;

// Drives the open, add, delete and save actions on one fixture workbook and compares pictures
// pixel by pixel after a trip through a file. Each test starts by opening a file not yet written,
// which gives a workbook with no pictures. Added slots refer to picture files, while slots filled
// by an open keep their block in a numbered temporary file, so the order of opens, adds and saves
// decides which source a save reads.
class PictureFiles : public testing::PictureTest {
 protected:
  // Opens a workbook file; answers its picture count, or the return code when it fails.
  std::string open(const std::string& path) {
    tb_XLS_OpenFile(workbook, pageSetup, path.c_str(), "rows", "columns", "formats", "images",
                    "ret");
    // A failure text never equals a count, so a test comparing with "2" also checks the return
    // code and prints it on a mismatch.
    return var("ret") == "1" ? var("images") : "failed: " + var("ret");
  }
  void save(const std::string& path) {
    tb_XLS_SaveFile(workbook, pageSetup, path.c_str(), 0, "ret");
    // A fatal assertion here leaves only this helper; the calling test goes on.
    ASSERT_EQ(var("ret"), "1");
  }
  void add(const char* picture, int index) {
    tb_XLS_AddImage(workbook, (kPictures + picture).c_str(), 1, 1, 1, 1, index, "rIndex");
    ASSERT_EQ(var("rIndex"), std::to_string(index));
  }
  // The raster stored in a restored slot's temporary file.
  std::vector<uint8_t> storedPixels(int index) {
    std::vector<uint8_t> block = readAll(ImageTempPath(index)), pixels;
    EXPECT_EQ(block.size(), 197068u) << index;
    // The size expectation above does not stop the run, so this keeps a short block from being
    // decoded; the empty result then fails the caller's comparison.
    if (block.size() == 197068u) {
      EXPECT_TRUE(pixelsOfBlock(block.data(), pixels)) << index;
    }
    return pixels;
  }
  std::vector<uint8_t> converted(const char* picture) {
    std::vector<uint8_t> pixels(platform::kPictureBytes);
    std::string error;
    EXPECT_FALSE(convertPictureFile((kPictures + picture).c_str(), pixels.data(), error));
    return pixels;
  }
  std::string file(const char* name) const { return (tmp_ / name).string(); }
};

TEST_F(PictureFiles, TwoOpenedAndOneAddedComeBackAsThreeDistinctPictures) {
  ASSERT_EQ(open(file("new.xls")), "0");
  add("photo.jpg", 1);
  add("transparent.gif", 2);
  save(file("two.xls"));
  ASSERT_EQ(open(file("two.xls")), "2");
  // Slots 1 and 2 now come from the opened file and slot 3 from a picture file, so the next save
  // has to merge both kinds.
  add("palette8.bmp", 3);
  save(file("three.xls"));
  ASSERT_EQ(open(file("three.xls")), "3");
  EXPECT_EQ(storedPixels(1), converted("photo.jpg"));
  EXPECT_EQ(storedPixels(2), converted("transparent.gif"));
  EXPECT_EQ(storedPixels(3), converted("palette8.bmp"));
}

TEST_F(PictureFiles, RefillingOrEmptyingARestoredSlotRemovesItsTemporaryFile) {
  ASSERT_EQ(open(file("new.xls")), "0");
  add("photo.jpg", 1);
  add("transparent.gif", 2);
  add("rgb24.bmp", 3);
  save(file("three.xls"));
  ASSERT_EQ(open(file("three.xls")), "3");
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(exists(ImageTempPath(i))) << i;

  add("topdown24.bmp", 1);
  EXPECT_FALSE(exists(ImageTempPath(1)));
  tb_XLS_DeleImage(workbook, 2, "ret");
  EXPECT_FALSE(exists(ImageTempPath(2)));
  // The coming save still needs this file, the only one left of the three.
  EXPECT_TRUE(exists(ImageTempPath(3)));
  save(file("again.xls"));
  // Slot 1 holds the new picture, slot 2 nothing, slot 3 the restored one.
  ASSERT_EQ(open(file("again.xls")), "2");
  EXPECT_EQ(storedPixels(1), converted("topdown24.bmp"));
  // The count is 2, yet the pictures return to slots 1 and 3: a gap survives the file.
  EXPECT_EQ(workbook.slots[2].state, Empty);
  EXPECT_EQ(storedPixels(3), converted("rgb24.bmp"));
}

TEST_F(PictureFiles, FileCutInsideAPictureIsRefusedWithNoPictureKept) {
  ASSERT_EQ(open(file("new.xls")), "0");
  add("photo.jpg", 1);
  tb_XLS_AddImage(workbook, (kPictures + "rgb24.bmp").c_str(), 300, 2, 2, 3, 2, "rIndex");
  save(file("two.xls"));
  std::vector<uint8_t> bytes = readAll(file("two.xls"));
  // Cut 1000 bytes into the second block.
  bytes.resize(bytes.size() - 4 - 197068 + 1000);
  writeAll(file("cut.xls"), bytes);

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(open(file("cut.xls")), "failed: -1");
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "Can't open file " + file("cut.xls") + ": picture 2 is damaged (the file ends inside it)\n");
  EXPECT_FALSE(workbook.WorkbookLoaded());
  // Picture 1 is whole in the cut file, but the refusal must leave no temporary file for it
  // either.
  EXPECT_FALSE(exists(ImageTempPath(1)));
}

}  // namespace
}  // namespace tb
