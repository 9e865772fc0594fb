// A workbook in memory, a recording host and a private temporary folder of the test's own,
// for the picture tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "images/slots.h"
#include "test_styles_fixture.h"

namespace tb::testing {

// Takes a stored picture block apart into its raw pixels, and starts each picture test with empty
// image slots and a temporary folder. SetUp points TMPDIR at that folder, so code that honours the
// variable writes there, and TearDown deletes it with whatever was left in it.
inline const std::string kPictures = std::string(TB_FIXTURES) + "/pictures/";

// Walks a block's records and gathers their pixel bytes, checking every header on the way.
inline ::testing::AssertionResult pixelsOfBlock(const uint8_t* block,
                                                std::vector<uint8_t>& pixels) {
  // The pixels run on through the records: 2056 here, 94 times 2068 and a last 160 make 196608,
  // which is 256 x 256 x 3. The caller must pass a full block of 197068 bytes.
  pixels.assign(block + 80, block + 80 + 2056);
  size_t at = 80 + 2056;
  for (int k = 0; k <= 94; ++k) {
    const uint16_t type = static_cast<uint16_t>(block[at] | block[at + 1] << 8);
    // Low byte first: 0x14 0x08 reads as 0x0814, which is 2068.
    const uint16_t length = static_cast<uint16_t>(block[at + 2] | block[at + 3] << 8);
    const uint16_t want = k < 94 ? 2068 : 160;
    if (type != 0x3C || length != want)
      return ::testing::AssertionFailure() << "CONTINUE " << k << " at offset " << at << ": type "
                                           << type << ", length " << length;
    pixels.insert(pixels.end(), block + at + 4, block + at + 4 + length);
    at += 4 + length;
  }
  if (at != 197068) return ::testing::AssertionFailure() << "block ends at " << at;
  return ::testing::AssertionSuccess();
}

class PictureTest : public WorkbookTest {
 protected:
  void SetUp() override {
    WorkbookTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The random number keeps simultaneous runs of the same test apart.
    tmp_ = std::filesystem::path(::testing::TempDir()) /
           (std::string("tb-pictures-") + info->test_suite_name() + "-" + info->name() + "-" +
            std::to_string(std::random_device{}()));
    std::filesystem::remove_all(tmp_);
    std::filesystem::create_directories(tmp_);
    setenv("TMPDIR", tmp_.c_str(), 1);
    for (ImageSlot& slot : workbook.slots) slot = ImageSlot{};
  }
  void TearDown() override {
    for (ImageSlot& slot : workbook.slots) slot = ImageSlot{};
    WorkbookTest::TearDown();
    std::filesystem::remove_all(tmp_);
  }
  static bool exists(const std::string& path) { return std::filesystem::exists(path); }
  // A file that can't be opened gives the same empty result as an empty one; exists() tells them
  // apart.
  static std::vector<uint8_t> readAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
      // An int, so that the byte 0xFF stays distinct from EOF.
      int c;
      while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
      fclose(f);
    }
    return bytes;
  }
  static void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    // A failure here leaves only this helper; the calling test goes on.
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  std::filesystem::path tmp_;
};

}  // namespace tb::testing
