// A workbook in memory, a recording host and a private temporary folder of the test's own,
// for the picture tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "images/slots.h"
#include "test_styles_fixture.h"

namespace tb::testing {

inline const std::string kPictures = std::string(TB_FIXTURES) + "/pictures/";

class PictureTest : public WorkbookTest {
 protected:
  void SetUp() override {
    WorkbookTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    tmp_ = std::filesystem::path(::testing::TempDir()) /
           (std::string("tb-") + info->test_suite_name() + "-" + info->name());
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
  static std::vector<uint8_t> readAll(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (FILE* f = fopen(path.c_str(), "rb")) {
      int c;
      while ((c = fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
      fclose(f);
    }
    return bytes;
  }
  static void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  std::filesystem::path tmp_;
};

}  // namespace tb::testing
