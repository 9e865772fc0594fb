// The Linux side of the platform layer: the private temporary folder and file queries.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "store/text.h"

namespace fs = std::filesystem;

namespace {

// A scratch TMPDIR for one test, restored afterwards.
class ScratchTmp : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("TMPDIR");
    saved_ = old ? old : "";
    hadOld_ = old != nullptr;
    root_ = fs::temp_directory_path() / ("tb-platform-" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    setenv("TMPDIR", root_.c_str(), 1);
    mine_ = root_ / ("tabulon-" + std::to_string(getuid()));
  }
  void TearDown() override {
    if (hadOld_)
      setenv("TMPDIR", saved_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    fs::remove_all(root_);
  }
  fs::path root_, mine_;
  std::string saved_;
  bool hadOld_ = false;
};

TEST_F(ScratchTmp, TempFolderIsPrivateAndEndsInSeparator) {
  std::string dir = tb::platform::tempDirectory();
  EXPECT_EQ(dir, mine_.string() + "/");
  struct stat st {};
  ASSERT_EQ(stat(mine_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_STREQ(tb::tempDirectory(), dir.c_str());
  // A folder left open to others is closed again.
  chmod(mine_.c_str(), 0777);
  EXPECT_EQ(tb::platform::tempDirectory(), dir);
  ASSERT_EQ(stat(mine_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ScratchTmp, TempFolderPlantedByAnotherUserOrAsLinkIsRefused) {
  fs::create_directories(root_ / "elsewhere");
  fs::create_directory_symlink(root_ / "elsewhere", mine_);
  EXPECT_EQ(tb::platform::tempDirectory(), "");
  fs::remove(mine_);
  if (getuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
  fs::create_directory(mine_);
  ASSERT_EQ(chown(mine_.c_str(), 65534, 65534), 0);
  EXPECT_EQ(tb::platform::tempDirectory(), "");
}

TEST_F(ScratchTmp, ExistsAndSizeWithAndWithoutWildcards) {
  fs::path file = root_ / "data.bin";
  std::ofstream(file, std::ios::binary) << std::string(1234, 'x');
  const std::string dir = root_.string();
  EXPECT_TRUE(tb::fileExists(file.c_str()));
  EXPECT_TRUE(tb::fileExists(dir.c_str()));  // a directory counts as existing
  EXPECT_TRUE(tb::fileExists((dir + "/*.bin").c_str()));
  EXPECT_TRUE(tb::fileExists((dir + "/dat?.bin").c_str()));
  EXPECT_FALSE(tb::fileExists((dir + "/*.none").c_str()));
  EXPECT_FALSE(tb::fileExists((dir + "/missing").c_str()));
  EXPECT_FALSE(tb::fileExists(""));
  EXPECT_EQ(tb::fileSize(file.c_str()), 1234u);
  EXPECT_EQ(tb::fileSize((dir + "/d*.bin").c_str()), 1234u);
  EXPECT_EQ(tb::fileSize((dir + "/missing").c_str()), 0u);
  EXPECT_EQ(tb::fileSize(""), 0u);
  EXPECT_TRUE(tb::platform::deleteFile(file.c_str()));
  EXPECT_FALSE(tb::platform::deleteFile(file.c_str()));
}

}  // namespace
