// The lines actions print: one for every refusal, in the form "Can't <verb> <what>: <reason>",
// a warning where a setting was read as something else, and the last of them kept for a host
// that shows no standard error. The result codes are the ones the actions always gave.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "host/dispatch.h"
#include "store/messages.h"

namespace tb {
namespace {

namespace fs = std::filesystem;

// Pins the wording of refusals and warnings together with the result codes given beside them. The
// plain tests call the message, number and Failure helpers directly; the Refusals fixture runs
// actions by number through execAction, captures standard error and compares it with the kept
// message. That message is shared by the whole process and emptied by reading, so it is drained
// before a test starts and read once after each action. Result codes travel separately, through
// host variables read with var().
TEST(Messages, TheLastMessageIsKeptUntilItIsRead) {
  lastMessage();  // what tests before this one left, when they share its process
  ::testing::internal::CaptureStderr();
  refuse("read", cellName(3, 4), "first");
  warn("tb_XLS_LeftMargin", "LeftMargin", "2 cm", "is not a number", "2 is taken");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Can't read cell 3,4: first\n"
            "Warning: tb_XLS_LeftMargin: LeftMargin \"2 cm\" is not a number; 2 is taken\n");
  // Only the second of the two lines is kept, and without the line break that was printed after
  // it.
  EXPECT_EQ(lastMessage(),
            "Warning: tb_XLS_LeftMargin: LeftMargin \"2 cm\" is not a number; 2 is taken");
  EXPECT_EQ(lastMessage(), "") << "reading it clears it";
}

// Blanks around a number are accepted, and an empty or blank text counts as clean, so leaving a
// setting empty brings no warning. "12.5" is clean only where a real is wanted. This is looser
// than strictNumber, which refuses "", " 1", ".5" and "5.".
TEST(Messages, CleanNumbersAreTheOnesReadWhole) {
  const struct {
    const char* text;
    bool integer, real;
  } cases[] = {
      {"12", true, true},     {" -7 ", true, true},   {"+3", true, true},
      {"", true, true},       {"  ", true, true},     {"12.5", false, true},
      {".5", false, true},    {"5.", false, true},    {"1e3", false, true},
      {"12,5", false, false}, {"2 cm", false, false}, {"bold", false, false},
      {"yes", false, false},  {"-", false, false},    {".", false, false},
      {"1e", false, false},   {"0x10", false, false}, {"3 4", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanNumber(c.text, true), c.integer) << '"' << c.text << '"';
    EXPECT_EQ(cleanNumber(c.text, false), c.real) << '"' << c.text << '"';
  }
}

// The detail is used in three ways: Damaged puts it in brackets after its own words, System gives
// it back as the whole reason, and PartWritten ends its sentence with it.
TEST(Messages, FailuresSayWhyInOurWords) {
  EXPECT_EQ(Failure(Fault::MissingFolder).reason(), "the folder does not exist");
  EXPECT_EQ(Failure(Fault::Damaged, "the LABEL record at offset 40 is cut short").reason(),
            "the file is damaged (the LABEL record at offset 40 is cut short)");
  EXPECT_EQ(Failure(Fault::System, "Too many open files").reason(), "Too many open files");
  EXPECT_EQ(Failure(Fault::PartWritten, "copy.xls").reason(),
            "it is part-written; the new file is copy.xls");
  // A Failure made without a fault tests as false, so the object itself says whether something
  // went wrong.
  EXPECT_FALSE(Failure());
  // The common system errors, in the same words from each system's codes.
#if defined(_WIN32)
  const struct {
    DWORD error;
    const char* said;
  } errors[] = {{ERROR_FILE_NOT_FOUND, "the file does not exist"},
                {ERROR_PATH_NOT_FOUND, "the folder does not exist"},
                {ERROR_ACCESS_DENIED, "permission denied"},
                {ERROR_DISK_FULL, "the disk is full"},
                {ERROR_FILENAME_EXCED_RANGE, "the name is too long"},
                {ERROR_WRITE_PROTECT, "read-only"},
                {ERROR_SHARING_VIOLATION, "in use by another program"}};
  for (const auto& e : errors) {
    // Set right before the call that reads it, since a system call in between could replace the
    // thread's last error.
    SetLastError(e.error);
    EXPECT_EQ(platform::lastSystemFailure().reason(), e.said);
  }
#else
  const struct {
    int error;
    const char* said;
  } errors[] = {{ENOENT, "the file does not exist"},    {ENOTDIR, "the folder does not exist"},
                {EACCES, "permission denied"},          {ENOSPC, "the disk is full"},
                {ENAMETOOLONG, "the name is too long"}, {EROFS, "read-only"},
                {EBUSY, "in use by another program"}};
  for (const auto& e : errors) {
    // errno must be set in each turn, directly before the read: the library calls behind the
    // previous check may have changed it.
    errno = e.error;
    EXPECT_EQ(platform::lastSystemFailure().reason(), e.said);
  }
#endif
  // Where a file is made, the missing entry is its folder.
  EXPECT_EQ(inFolder(Fault::MissingFile).fault, Fault::MissingFolder);
}

// Every refusal through the dispatcher, as a host calls the actions: the answer the action
// always gave and the line that now says why.
class Refusals : public testing::WorkbookTest {
 protected:
  // The base set-up comes first. The folder is removed before it is made, so files left by an
  // interrupted run cannot turn a "does not exist" case into a success. The last call throws away
  // a message from an earlier test, which exec() would otherwise return for an action that told
  // nothing.
  void SetUp() override {
    WorkbookTest::SetUp();
    dir_ = tempFile("");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    lastMessage();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs one action; answers the last message, "" when it told none.
  std::string exec(int action, std::vector<std::string> params) {
    // The pointers lead into exec's own copy of the parameters, which lives until the call is
    // over. The loop must take each string by reference: pointers into a loop copy would dangle
    // after each turn.
    std::vector<char*> texts;
    for (std::string& p : params) texts.push_back(p.data());
    ::testing::internal::CaptureStderr();
    execAction(workbook, pageSetup, action, texts.data());
    const std::string printed = ::testing::internal::GetCapturedStderr();
    // Read once into a variable, because a second call would answer "".
    const std::string last = lastMessage();
    // An action may print several lines while only the last is kept, so just the end of the output
    // is compared. With "A\nB\n" printed and "B" kept, the tail is 2 characters long and the
    // comparison starts at 4 - 2 = 2. The min keeps the start from wrapping below zero when less
    // was printed than the tail holds.
    const std::string tail = last.empty() ? "" : last + "\n";
    EXPECT_EQ(printed.substr(printed.size() - std::min(printed.size(), tail.size())), tail)
        << "the last line printed is the one kept";
    // With nothing kept the tail is empty and the check above passes whatever was printed; this
    // one catches a line that was printed but not kept.
    EXPECT_EQ(last.empty(), printed.empty());
    return last;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Binary mode keeps line-end bytes as given on every system. The stream is a temporary, so the
  // file is closed at the end of the statement, before an action opens it.
  void write(const std::string& name, const std::string& bytes) const {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  }

  // Holds the files of one test: made empty in SetUp and removed with its contents in TearDown.
  fs::path dir_;
};

// These values must match the numbers execAction dispatches on. The enum is unscoped so that its
// names convert to the int that exec() and the tables take.
enum Action : int {
  kOpen = 2,
  kRead = 3,
  kWrite = 4,
  kSave = 5,
  kHtml = 7,
  kStyle = 8,
  kSetWidth = 9,
  kGetStyle = 10,
  kGetWidth = 11,
  kReDimColumn = 12,
  kReDimRow = 13,
  kLeft = 14,
  kOrient = 20,
  kHCenter = 18,
  kUnitToMm = 26,
  kAddImage = 23,
  kDeleImage = 24,
  kInfosImage = 25,
};

TEST_F(Refusals, EveryRefusalSaysWhy) {
  // It is the parent folder that is missing, so a write fails for the folder and not for the file.
  const std::string missing = path("no such folder/book.xls");
  // A real picture, so that the rows using it can be refused only for the missing workbook or the
  // index.
  const std::string picture = std::string(TB_FIXTURES) + "/pictures/photo.jpg";
  // One row is one refused call: the state before it, the action with its texts, and the variable,
  // code and line expected after it.
  struct Case {
    bool loaded;  // a workbook of 4 rows and 3 columns is in memory
    int action;
    std::vector<std::string> params;
    const char* result;  // the variable that answers, and what it holds
    std::string answer;
    std::string message;
  };
  // The codes are not uniform, so check a row before reusing its answer elsewhere. No workbook
  // gives "0", yet a picture file that does not exist also gives "0" with a workbook loaded. A
  // save into a missing folder answers "-1", where the page export into the same folder leaves its
  // variable empty.
  const Case cases[] = {
      {false, kRead, {"1", "1", "v", "r"}, "r", "0", "Can't read cell 1,1: no workbook is open"},
      {true,
       kRead,
       {"5", "1", "v", "r"},
       "r",
       "-1",
       "Can't read cell 5,1: outside the sheet of 4 rows and 3 columns"},
      {true,
       kWrite,
       {"1", "4", "x", "0", "r"},
       "r",
       "-1",
       "Can't write cell 1,4: outside the sheet of 4 rows and 3 columns"},
      {true,
       kWrite,
       {"1", "1", std::string(256, 'x'), "0", "r"},
       "r",
       "-1",
       "Can't write cell 1,1: the text is longer than 255 bytes"},
      {true,
       kWrite,
       {"1", "1", "x", "7", "r"},
       "r",
       "-1",
       "Can't write cell 1,1: style 7 is not defined"},
      {false,
       kWrite,
       {"1", "1", "x", "0", "r"},
       "r",
       "0",
       "Can't write cell 1,1: no workbook is open"},
      {false,
       kSave,
       {path("a.xls"), "0", "r"},
       "r",
       "0",
       "Can't write file " + path("a.xls") + ": no workbook is open"},
      {true,
       kSave,
       {missing, "0", "r"},
       "r",
       "-1",
       "Can't write file " + missing + ": the folder does not exist"},
      {true, kSave, {"", "0", "r"}, "r", "-1", "Can't write file : no file name"},
      {true,
       kHtml,
       {missing, "r"},
       "r",
       "",
       "Can't open file " + missing + ": the folder does not exist"},
      {false,
       kHtml,
       {path("a.html"), "r"},
       "r",
       "0",
       "Can't write file " + path("a.html") + ": no workbook is open"},
      {true,
       kReDimRow,
       {"0", "r"},
       "r",
       "-1",
       "Can't resize the rows to 0: RedimRow 0 is outside 1 to 16384"},
      {false,
       kReDimColumn,
       {"5", "r"},
       "r",
       "0",
       "Can't resize the columns to 5: no workbook is open"},
      {true,
       kSetWidth,
       {"300", "10", "r"},
       "r",
       "-1",
       "Can't set the width of column 300: Column 300 is outside 1 to 256"},
      {true,
       kSetWidth,
       {"2", "0", "r"},
       "r",
       "-1",
       "Can't set the width of column 2: Size 0 is outside 1 to 255"},
      {false,
       kGetWidth,
       {"2", "s", "r"},
       "r",
       "0",
       "Can't get the width of column 2: no workbook is open"},
      {true,
       kStyle,
       {"Arial,10,1", "", "0,0,0,0", "2", "s"},
       "s",
       "-1",
       "Can't define style 2: the font needs 7 fields (name, height, B, I, U, A, colour), not 3"},
      {true,
       kStyle,
       {"Arial,10,0,0,0,0,RED", "", "0,0", "2", "s"},
       "s",
       "-1",
       "Can't define style 2: the borders need 4 fields (top, left, bottom, right), not 2"},
      {true,
       kStyle,
       {"Arial,10,0,0,0,0,RED", "", "0,0,0,0", "1", "s"},
       "s",
       "-1",
       "Can't define style 1: styles 0 and 1 are the defaults; user styles are 2 to 255"},
      {false,
       kStyle,
       {"Arial,10,0,0,0,0,RED", "", "0,0,0,0", "2", "s"},
       "s",
       "0",
       "Can't define style 2: no workbook is open"},
      {true,
       kGetStyle,
       {"9", "1", "FONTBOLD", "o", "r"},
       "r",
       "-1",
       "Can't get the style of cell 9,1: outside the sheet of 4 rows and 3 columns"},
      {true,
       kAddImage,
       {path("none.jpg"), "1", "1", "1", "1", "1", "i"},
       "i",
       "0",
       "Can't add picture " + path("none.jpg") + ": the file does not exist"},
      {false,
       kAddImage,
       {picture, "1", "1", "1", "1", "1", "i"},
       "i",
       "0",
       "Can't add picture " + picture + ": no workbook is open"},
      {true,
       kAddImage,
       {picture, "1", "1", "1", "1", "256", "i"},
       "i",
       "-1",
       "Can't add picture " + picture + ": Index 256 is outside 1 to 255"},
      {true,
       kDeleImage,
       {"0", "r"},
       "r",
       "-1",
       "Can't delete picture 0: Index 0 is outside 1 to 255"},
      {false,
       kInfosImage,
       {"1", "a", "b", "c", "d", "r"},
       "r",
       "0",
       "Can't get picture 1: no workbook is open"},
      {false,
       kOpen,
       {"", "r", "c", "f", "i", "ret"},
       "ret",
       "-1",
       "Can't open file : no file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The state is set afresh for each row, because a row that needs no workbook may follow one
    // that loaded it. The size must stay 4 by 3, since the expected messages quote it.
    if (c.loaded)
      loadWorkbook(4, 3);
    else
      discardWorkbook(workbook);
    // The call has to come first: it is what fills the variable checked next.
    EXPECT_EQ(exec(c.action, c.params), c.message);
    EXPECT_EQ(var(c.result), c.answer);
  }
}

// Unlike a refusal, a warning does not stop the action: the value that could be read is used, as
// with "2 cm", which is taken as 2.
TEST_F(Refusals, SettingsReadAsSomethingElseAreWarnedOf) {
  loadWorkbook(4, 3);
  const struct {
    int action;
    std::vector<std::string> params;
    std::string message;
  } cases[] = {
      {kLeft,
       {"2 cm"},
       "Warning: tb_XLS_LeftMargin: LeftMargin \"2 cm\" is not a number; 2 is taken"},
      {kLeft,
       {"12,5"},
       "Warning: tb_XLS_LeftMargin: LeftMargin \"12,5\" is not a number; 12 is taken"},
      {kOrient,
       {"landscape"},
       "Warning: tb_XLS_PageOrientation: PageOrientation \"landscape\" is not a number; 0 is "
       "taken"},
      {kHCenter,
       {"yes"},
       "Warning: tb_XLS_PageHHCenter: PageHHCenter \"yes\" is not a number; 0 is taken"},
      {kUnitToMm,
       {"ten", "mm"},
       "Warning: tb_XLS_ColUnitToMillimeter: Unit \"ten\" is not a number; 0 is taken"},
      {kSave,
       {path("a.xls"), "yes", "r"},
       "Warning: tb_XLS_SaveFile: Protect \"yes\" is not a number; 0 is taken"},
      {kStyle,
       {"Arial,10,bold,0,0,center,ORANGE", "", "0,0,0,0", "2", "s"},
       "Warning: tb_XLS_SetStyleForCell: Color \"ORANGE\" is not a colour name; the automatic "
       "colour is taken"},
      {kGetStyle,
       {"1", "1", "FONTSIZE", "o", "r"},
       "Warning: tb_XLS_GetStyleForCell: StyleOption \"FONTSIZE\" is not a style option; the "
       "answer is empty"},
      // Clean numbers and empty texts pass without a word.
      {kLeft, {" 1.5 "}, ""},
      {kHCenter, {""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params[0]);
    // exec() returns only the last line. The style row prints three warnings, for "bold", "center"
    // and "ORANGE", and the table holds just the colour's; the full sequence is checked further
    // down.
    EXPECT_EQ(exec(c.action, c.params), c.message);
  }
  // Left by the " 1.5 " row, the last to set this margin, after 2 and 12 were taken from the rows
  // before it.
  EXPECT_EQ(pageSetup.LeftMargin, 1.5);
  EXPECT_EQ(pageSetup.PageOrientation, 0) << "the value read is kept as before";
  // Each field of a style that is not what it should be is told, in order.
  ::testing::internal::CaptureStderr();
  // Called directly because exec() would return only the last of these lines. The expected order
  // is the font's fields, then the background, then the borders; "thin" stands second in the
  // border list, which makes it BorderLeft.
  tb_XLS_SetStyleForCell(workbook, "Arial,10,bold,0,0,center,ORANGE", "PINK", "0,thin,0,0", 4, "s");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning: tb_XLS_SetStyleForCell: B \"bold\" is not a number; 0 is taken\n"
            "Warning: tb_XLS_SetStyleForCell: A \"center\" is not a number; 0 is taken\n"
            "Warning: tb_XLS_SetStyleForCell: Color \"ORANGE\" is not a colour name; the "
            "automatic colour is taken\n"
            "Warning: tb_XLS_SetStyleForCell: CellBGColor \"PINK\" is not a colour name; no "
            "background is taken\n"
            "Warning: tb_XLS_SetStyleForCell: BorderLeft \"thin\" is not a number; 0 is taken\n")
      << "style 4, defined twice, is told of once";
}

TEST_F(Refusals, APictureOfNoFormatIsToldOfWhereItIsAdded) {
  loadWorkbook(4, 3);
  // Just the eight-byte PNG signature. The file exists, so the add is not refused; its format is
  // only warned of and slot 3 is still given out.
  write("chart.png", "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(exec(kAddImage, {path("chart.png"), "1", "1", "1", "1", "3", "i"}),
            "Warning: tb_XLS_AddImage: ImageFile \"" + path("chart.png") +
                "\" is not a JPEG, GIF or BMP picture; the save will leave it out");
  EXPECT_EQ(var("i"), "3") << "the slot is taken as before";
}

TEST_F(Refusals, AnOpenSaysWhatTheFileIsAndWhereItStopsMakingSense) {
  // A workbook of this plug-in's, to cut and to spoil.
  loadWorkbook(2, 2);
  put(1, 1, "some text");
  // The sample comes from the save action itself, so the damaged cases below start from a file
  // this code wrote, not from fixed bytes that could fall out of step with it.
  EXPECT_EQ(exec(kSave, {path("good.xls"), "0", "r"}), "");
  std::string good;
  {
    // The inner block closes the stream once the bytes are read.
    std::ifstream in(path("good.xls"), std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Guards the edits below: both index 8 and a cut of 30 bytes must fall inside the file. It is an
  // ASSERT because going on with a short file would make them meaningless.
  ASSERT_GT(good.size(), 100u);
  std::string spoilt = good;
  // Offset 8 is where the second record starts, with the low byte of its type first. Changing only
  // that byte leaves the high byte 0x02, hence the 0x0211 in the expected message.
  spoilt[8] = 0x11;  // DIMENSIONS becomes a record of another type
  // Another program's BIFF8 stream: BOF 0x0809 of version 0x0600, workbook globals.
  const std::string biff8 =
      std::string("\x09\x08\x10\x00\x00\x06\x05\x00", 8) + std::string(12, '\0');
  // Texts with zero bytes are built with an explicit length, as a plain literal would end at its
  // first zero. The compound sample is 8 + 504 = 512 bytes long.
  const struct {
    const char* name;
    std::string bytes;
    // Left empty for cut.xls, whose message is checked only in part.
    std::string reason;
  } cases[] = {
      {"compound.xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(504, '\0'),
       "not a workbook this plug-in writes (a compound document, as other spreadsheet programs "
       "write)"},
      {"biff8.xls", biff8,
       "not a workbook this plug-in writes (its first record is a BOF of version 0x0600, "
       "contents 0x0005)"},
      {"empty.xls", "", "not a workbook this plug-in writes (the file is empty)"},
      {"cut.xls", good.substr(0, good.size() - 30), ""},
      {"spoilt.xls", spoilt,
       "the file is damaged (a 0x0211 record at offset 8 where it does not belong)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.name, c.bytes);
    const std::string message = exec(kOpen, {path(c.name), "r", "c", "f", "i", "ret"});
    EXPECT_EQ(var("ret"), "-1");
    // The name is made a std::string so that the comparison is of characters and not of addresses.
    // Searching backwards from position 0 can match only at the start, so the first check means
    // "begins with".
    if (std::string(c.name) == "cut.xls") {
      // Where the cut falls depends on the record it cuts: the offset is the one it starts at.
      EXPECT_EQ(message.rfind("Can't open file " + path(c.name) + ": the file is damaged (", 0), 0u)
          << message;
      EXPECT_NE(message.find(" at offset "), std::string::npos) << message;
    } else {
      EXPECT_EQ(message, "Can't open file " + path(c.name) + ": " + c.reason);
    }
  }
  // A folder named as the workbook is no regular file.
  fs::create_directory(dir_ / "folder.xls");
  EXPECT_EQ(exec(kOpen, {path("folder.xls"), "r", "c", "f", "i", "ret"}),
            "Can't open file " + path("folder.xls") + ": not a regular file");
  // A new workbook in a folder that does not exist.
  EXPECT_EQ(exec(kOpen, {path("none/new.xls"), "r", "c", "f", "i", "ret"}),
            "Can't open file " + path("none/new.xls") + ": the folder does not exist");
  // A missing file alone is no refusal: in a folder that exists, the open answers "1" and starts a
  // new workbook. Here the folder is what makes it fail.
  EXPECT_EQ(var("ret"), "-1");
}

}  // namespace
}  // namespace tb
