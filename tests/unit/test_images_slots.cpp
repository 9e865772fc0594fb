// The three slot actions: argument limits, the workbook check, and the temporary files of
// pictures that came from an opened workbook.
#include <string>
#include <vector>

#include "fixture.h"
#include "images/slots.h"
#include "xls/picture_records.h"

namespace tb {
namespace {

using testing::kPictures;

class Slots : public testing::PictureTest {
 protected:
  std::string add(const std::string& file, int row, int column, int rows, int columns, int index) {
    tb_XLS_AddImage(workbook, file.c_str(), row, column, rows, columns, index, "rIndex");
    return var("rIndex");
  }
  // The five results of tb_XLS_InfosImage, the return code last.
  std::vector<std::string> infos(int index) {
    tb_XLS_InfosImage(workbook, index, "r1", "r2", "r3", "r4", "rReturn");
    return {var("r1"), var("r2"), var("r3"), var("r4"), var("rReturn")};
  }
  // A slot as reading a workbook file leaves it: its block in its temporary file.
  void storeBlock(int index, std::vector<uint8_t> head) {
    head.resize(xls::kPictureBlockBytes);
    writeAll(ImageTempPath(index), head);
    workbook.slots[static_cast<size_t>(index)].state = StoredRecords;
  }
  const std::string photo = kPictures + "photo.jpg";
};

TEST_F(Slots, AddImageChecksEveryArgumentAndNoWorkbookWins) {
  struct Case {
    const char* what;
    bool loaded;
    std::string file;
    int row, column, rows, columns, index;
    const char* want;
  };
  const std::string missing = kPictures + "missing.jpg";
  const Case cases[] = {
      {"index 0", true, photo, 1, 1, 1, 1, 0, "-1"},
      {"index 256", true, photo, 1, 1, 1, 1, 256, "-1"},
      {"row 0", true, photo, 0, 1, 1, 1, 1, "-1"},
      {"row 16385", true, photo, 16385, 1, 1, 1, 1, "-1"},
      {"column 257", true, photo, 1, 257, 1, 1, 1, "-1"},
      {"rows 16385", true, photo, 1, 1, 16385, 1, 1, "-1"},
      {"columns 256", true, photo, 1, 1, 1, 256, 1, "-1"},
      {"columns 0", true, photo, 1, 1, 1, 0, 1, "-1"},
      {"no workbook, index 300", false, photo, 1, 1, 1, 1, 300, "0"},
      {"missing file, bad row", true, missing, 0, 1, 1, 1, 1, "0"},
      {"missing file", true, missing, 1, 1, 1, 1, 1, "0"},
      {"last column", true, photo, 1, 256, 1, 1, 12, "12"},
      {"largest rows", true, photo, 16384, 1, 16384, 255, 255, "255"},
      {"a directory counts", true, kPictures, 1, 1, 1, 1, 1, "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.loaded)
      loadWorkbook();
    else
      clearWorkbook(workbook);
    for (ImageSlot& slot : workbook.slots) slot = ImageSlot{};
    EXPECT_EQ(add(c.file, c.row, c.column, c.rows, c.columns, c.index), c.want);
    EXPECT_EQ(assigned("rIndex").front(), "") << "emptied first";
    int changed = 0;
    for (const ImageSlot& slot : workbook.slots) changed += slot.state != Empty;
    EXPECT_EQ(changed, c.want[0] == '-' || c.want[0] == '0' ? 0 : 1);
  }
}

TEST_F(Slots, InfosReportsWhatAddStoredOrZeros) {
  EXPECT_EQ(infos(9), (std::vector<std::string>{"0", "0", "0", "0", "0"}));  // no workbook
  loadWorkbook();
  EXPECT_EQ(infos(256), (std::vector<std::string>{"0", "0", "0", "0", "-1"}));
  EXPECT_EQ(infos(9), (std::vector<std::string>{"0", "0", "0", "0", "9"}));  // empty
#ifndef _WIN32  // Windows opens no name longer than MAX_PATH through the host's 8-bit texts
  // A file name of any length is kept whole.
  std::filesystem::path deep = tmp_;
  for (int k = 0; k < 3; ++k) deep /= std::string(100, static_cast<char>('a' + k));
  std::filesystem::create_directories(deep);
  const std::string longName = (deep / "photo.jpg").string();
  std::filesystem::copy_file(photo, longName);
#endif
  ASSERT_EQ(add(photo, 3, 2, 5, 4, 9), "9");
  EXPECT_EQ(infos(9), (std::vector<std::string>{"3", "2", "5", "4", "9"}));
#ifndef _WIN32
  ASSERT_EQ(add(longName, 1, 1, 1, 1, 10), "10");
  EXPECT_EQ(workbook.slots[10].path, longName);
#endif
  tb_XLS_DeleImage(workbook, 9, "rReturn");
  EXPECT_EQ(var("rReturn"), "1");
  EXPECT_EQ(infos(9), (std::vector<std::string>{"0", "0", "0", "0", "9"}));
}

TEST_F(Slots, InfosOfAStoredPictureComesFromItsRecords) {
  loadWorkbook();
  // Rows 300 to 301, columns 2 to 4.
  std::vector<uint8_t> head(80);
  head[0] = 0x5D;
  head[4] = 5;
  head[14] = 1, head[18] = 0x2B, head[19] = 0x01, head[22] = 3, head[26] = 0x2C, head[27] = 0x01;
  storeBlock(5, head);
  EXPECT_EQ(infos(5), (std::vector<std::string>{"300", "2", "2", "3", "5"}));
  // Unreadable records leave the four at 0 and still answer with the index.
  std::filesystem::remove(ImageTempPath(5));
  EXPECT_EQ(infos(5), (std::vector<std::string>{"0", "0", "0", "0", "5"}));
}

TEST_F(Slots, AddAndDeleteOnAStoredPictureRemoveItsTemporaryFile) {
  loadWorkbook();
  std::vector<uint8_t> head(80);
  head[0] = 0x5D;
  storeBlock(4, head);
  storeBlock(6, head);
  ASSERT_TRUE(exists(ImageTempPath(4)));
  EXPECT_EQ(add(photo, 1, 1, 1, 1, 4), "4");
  EXPECT_FALSE(exists(ImageTempPath(4)));
  EXPECT_EQ(workbook.slots[4].state, PictureFile);

  clearWorkbook(workbook);  // deleting needs no workbook
  workbook.slots[6].state = StoredRecords;
  tb_XLS_DeleImage(workbook, 6, "rReturn");
  EXPECT_EQ(var("rReturn"), "1");
  EXPECT_FALSE(exists(ImageTempPath(6)));
  EXPECT_EQ(workbook.slots[6].state, Empty);

  // A picture file's slot has no temporary file to remove: one of the same name stays.
  loadWorkbook();
  writeAll(ImageTempPath(7), {1});
  ASSERT_EQ(add(photo, 1, 1, 1, 1, 7), "7");
  tb_XLS_DeleImage(workbook, 7, "rReturn");
  EXPECT_TRUE(exists(ImageTempPath(7)));

  const int bad[] = {0, 256, -1};
  for (int index : bad) {
    tb_XLS_DeleImage(workbook, index, "rReturn");
    EXPECT_EQ(var("rReturn"), "-1") << index;
  }
  tb_XLS_DeleImage(workbook, 200, "rReturn");  // an empty slot
  EXPECT_EQ(var("rReturn"), "1");
}

TEST_F(Slots, TemporaryNamesAreNumberedInThePrivateFolder) {
  std::string error;
  EXPECT_EQ(ImageTempPath(7), platform::privateFolder(error) + "AdImage7");
  EXPECT_EQ(ImageTempPath(7).substr(0, tmp_.string().size() + 9), (tmp_ / "tabulon-").string());
  EXPECT_EQ(ImageTempPath(255).substr(ImageTempPath(255).size() - 10), "AdImage255");
}

}  // namespace
}  // namespace tb
