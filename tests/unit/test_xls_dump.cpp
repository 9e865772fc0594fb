// tbhost --dump: one readable line per record, and a clear end for a file cut short.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// `status` is what std::system returned. On POSIX that is a wait status and not the plain exit
// code, so the tests only tell zero from nonzero.
struct Dump {
  int status;
  std::string out;
};

// Runs tbhost through the shell with its standard output sent to a file, then reads that file back
// whole and deletes it. Standard error is not captured and does not appear in `out`.
Dump dump(const fs::path& file) {
  // Named after the test: ctest runs the tests of this file side by side.
  fs::path out = fs::path(::testing::TempDir()) /
                 (std::string("tb_xls_dump_") +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt");
#ifdef _WIN32
  // cmd.exe takes off the outer quotes of a command that starts with one.
  std::string cmd =
      "\"\"" TB_TBHOST "\" --dump \"" + file.string() + "\" >\"" + out.string() + "\"\"";
#else
  // The single quotes keep the shell from splitting or expanding the paths.
  std::string cmd = "'" TB_TBHOST "' --dump '" + file.string() + "' >'" + out.string() + "'";
#endif
  int status = std::system(cmd.c_str());
  std::ifstream in(out);
  Dump d{status,
         std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
  in.close();  // Windows removes no open file
  fs::remove(out);
  return d;
}

// A file of this run's own: test runs of other checkouts share the temporary folder.
fs::path scratch(const std::string& name) {
  // The static is drawn once per process, so every scratch name of one run carries the same
  // number.
  static const std::string run = std::to_string(std::random_device{}());
  return fs::path(::testing::TempDir()) / ("tb_xls_dump_" + run + "_" + name);
}

const fs::path kEmpty =
    fs::path(TB_FIXTURES) / ".." / "scenarios" / "xls_empty.golden" / "empty.xls";

TEST(Dump, EveryRecordOfTheEmptyFileOnItsLine) {
  Dump d = dump(kEmpty);
  EXPECT_EQ(d.status, 0);
  // The part that the four LABEL lines share. Each is put together from its offset, this text and
  // its own row and column.
  const std::string label = "LABEL                8  row=";
  // The first number is the record's offset and the second its body length. With a header of 4
  // bytes each offset follows from the line before: DIMENSIONS at 8 with a body of 10 puts PROTECT
  // at 8 + 4 + 10 = 22.
  const std::string want =
      "       0  BOF                  4  version=0 type=0x0010\n"
      "       8  DIMENSIONS          10  rows=0-2 columns=0-2\n"
      "      22  PROTECT              2  value=0\n"
      "      28  HCENTER              2  value=0\n"
      "      34  VCENTER              2  value=0\n"
      "      40  FONT                12  height=200 options=0x0000 colour=0x7FFF name=\"Arial\"\n"
      "      56  FONT                12  height=200 options=0x0000 colour=0x7FFF name=\"Arial\"\n"
      "      72  XF                  12  font=1 format=0 protection=1 used=0x00 alignment=0xFFF0 "
      "background=0x0000 borders=0,0,0,0\n"
      "      88  XF                  12  font=1 format=0 protection=1 used=0x00 alignment=0xFFF0 "
      "background=0x0000 borders=0,0,0,0\n"
      "     104  " +
      label +
      "0 column=0 style=0 text=\"\"\n"
      "     116  " +
      label +
      "0 column=1 style=0 text=\"\"\n"
      "     128  " +
      label +
      "1 column=0 style=0 text=\"\"\n"
      "     140  " +
      label +
      "1 column=1 style=0 text=\"\"\n"
      "     152  EOF                  0\n";
  EXPECT_EQ(d.out, want);
}

TEST(Dump, FileCutInARecordEndsWithWhatArrived) {
  fs::path cut = scratch("cut.xls");
  fs::copy_file(kEmpty, cut, fs::copy_options::overwrite_existing);
  // The first LABEL starts at 104 and its header takes 4 bytes, so a cut at 110 leaves 2 of its 8
  // body bytes. The dump reports that number and ends with a nonzero status.
  fs::resize_file(cut, 110);  // inside the first LABEL
  Dump d = dump(cut);
  EXPECT_NE(d.status, 0);
  EXPECT_NE(d.out.find("     104  LABEL                8  (ends after 2 bytes)\n"),
            std::string::npos)
      << d.out;
  fs::remove(cut);
}

// The text length field says 65535 in a body of the head alone: nothing is read past the body.
TEST(Dump, LabelWhoseTextRunsPastItsBodyIsShownAsSuch) {
  // A body whose fields do not fit is still walked over by the length in its header: 8 + 4 + 8 =
  // 20, where EOF is found, and the status stays 0.
  Dump d = dump(fs::path(TB_FIXTURES) / "workbooks" / "label-text-past-body.xls");
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.out,
            "       0  BOF                  4  version=0 type=0x0010\n"
            "       8  LABEL                8  (fields that do not fit the body)\n"
            "      20  EOF                  0\n");
}

TEST(Dump, PictureBlockIsOneLineWithItsObjectAndRecords) {
  Dump d = dump(fs::path(TB_FIXTURES) / ".." / "scenarios" / "pictures_slots.golden" / "one.xls");
  EXPECT_EQ(d.status, 0);
  // The byte count covers the whole block, so it leads straight to the next record: 152 + 197068 =
  // 197220.
  EXPECT_NE(d.out.find("     152  picture block     number=2 rows=1-1 columns=1-1 records=97 "
                       "bytes=197068\n  197220  EOF                  0\n"),
            std::string::npos)
      << d.out;
}

TEST(Dump, NumberShowsItsValueAsTheFileHoldsIt) {
  Dump d = dump(fs::path(TB_FIXTURES) / ".." / "scenarios" / "numbers.golden" / "numbers.xls");
  EXPECT_EQ(d.status, 0);
  // A search instead of a full comparison, so the other records of this scenario may change
  // without breaking the test.
  EXPECT_NE(d.out.find("     184  NUMBER              14  row=0 column=1 style=0 value=1500\n"),
            std::string::npos)
      << d.out;
  // The value is printed with 17 significant digits, enough to tell any two doubles apart; that is
  // why 0.1 appears with its trailing 1.
  EXPECT_NE(
      d.out.find("  NUMBER              14  row=2 column=1 style=3 value=0.10000000000000001\n"),
      std::string::npos)
      << d.out;
}

TEST(Dump, LengthTheTableDoesNotAllowIsShownAndWalkedOver) {
  fs::path file = scratch("length.xls");
  // The length 12 is passed because the data holds zero bytes, at which a plain C string would
  // end. The bytes are a PROTECT with a body of 4 and an EOF at offset 8. The temporary stream
  // closes at the end of the statement, before the dump reads the file.
  std::ofstream(file, std::ios::binary)
      .write("\x12\x00\x04\x00\x01\x00\x00\x00\x0A\x00\x00\x00", 12);
  Dump d = dump(file);
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.out,
            "       0  PROTECT              4  (the table allows 2 to 2)\n"
            "       8  EOF                  0\n");
  fs::remove(file);
}

}  // namespace
