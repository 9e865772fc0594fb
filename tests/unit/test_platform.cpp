// The Linux side of the platform layer: the picture store of each process and file queries.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/private_folder.h"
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
    tb::platform::stop();  // the next one is made under this TMPDIR
  }
  void TearDown() override {
    if (hadOld_)
      setenv("TMPDIR", saved_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    tb::platform::stop();
    fs::remove_all(root_);
  }
  fs::path root_;
  std::string saved_;
  bool hadOld_ = false;
};

// A process that has ended: its pid names no process (until the system hands it out again).
pid_t endedPid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  return child;
}

TEST_F(ScratchTmp, PictureStoreIsAFreshPrivateFolderOfThisProcess) {
  EXPECT_STREQ(tb::tempDirectory(), (root_.string() + "/").c_str());
  std::string error;
  const std::string dir = tb::platform::privateFolder(error);
  ASSERT_FALSE(dir.empty()) << error;
  const std::string stem = root_.string() + "/tabulon-" + std::to_string(getuid()) + "-" +
                           std::to_string(getpid()) + "-";
  EXPECT_EQ(dir.substr(0, stem.size()), stem);
  EXPECT_EQ(dir.back(), '/');
  struct stat st {};
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(tb::platform::privateFolder(error), dir);

  // A child forked from this process ends without taking the folder along.
  pid_t child = fork();
  if (child == 0) {
    tb::platform::stop();
    _exit(0);
  }
  waitpid(child, nullptr, 0);
  EXPECT_TRUE(fs::exists(dir));

  // Closing it (as unloading does) removes it with its files, never what a link inside names.
  const fs::path outside = root_ / "outside.txt";
  std::ofstream(outside) << "keep";
  std::ofstream(dir + "AdImage1") << "x";
  fs::create_symlink(outside, dir + "AdImage2");
  tb::platform::stop();
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(fs::file_size(outside), 4u);
  const std::string next = tb::platform::privateFolder(error);
  EXPECT_FALSE(next.empty());
  EXPECT_NE(next, dir);
  tb::platform::stop();
}

TEST_F(ScratchTmp, PictureStoreIsNotMadeWhereOthersCouldTakeIt) {
  struct Case {
    const char* what;
    fs::path base;
    bool needsRoot;
  };
  const fs::path open = root_ / "open", other = root_ / "other", link = root_ / "link";
  fs::create_directory(open);
  chmod(open.c_str(), 0777);  // anyone may rename what is in it
  fs::create_directory(other);
  fs::create_directory_symlink(other, link);
  const Case cases[] = {
      {"missing", root_ / "missing", false},        {"a file", root_ / "outside.txt", false},
      {"writable by all, not sticky", open, false}, {"another user's", other, true},
      {"a link to another user's", link, true},
  };
  std::ofstream(root_ / "outside.txt") << "keep";
  const bool root = getuid() == 0;
  if (root) {
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
  }
  for (const Case& c : cases) {
    if (c.needsRoot && !root) continue;  // handing a folder to another user needs root
    SCOPED_TRACE(c.what);
    setenv("TMPDIR", c.base.c_str(), 1);
    std::string error;
    EXPECT_EQ(tb::platform::privateFolder(error), "");
    EXPECT_NE(error.find(c.base.string()), std::string::npos) << error;
  }
  EXPECT_TRUE(fs::is_empty(open));
  EXPECT_TRUE(fs::is_empty(other));
  // Sticky and writable by all, like /tmp, is fine.
  chmod(open.c_str(), 01777);
  setenv("TMPDIR", open.c_str(), 1);
  std::string error;
  EXPECT_NE(tb::platform::privateFolder(error), "") << error;
  tb::platform::stop();
}

TEST_F(ScratchTmp, SweepRemovesOnlyTheStoresOfEndedProcesses) {
  const std::string uid = std::to_string(getuid());
  const fs::path victim = root_ / "victim.txt";
  std::ofstream(victim) << "keep";
  auto plant = [&](const std::string& name) {
    fs::path dir = root_ / name;
    fs::create_directory(dir);
    std::ofstream(dir / "AdImage1") << "old";
    fs::create_symlink(victim, dir / "AdImage2");
    return dir;
  };
  const fs::path ended = plant("tabulon-" + uid + "-" + std::to_string(endedPid()) + "-a");
  const fs::path alive = plant("tabulon-" + uid + "-" + std::to_string(getppid()) + "-b");
  const fs::path locked = plant("tabulon-" + uid + "-" + std::to_string(endedPid()) + "-c");
  const fs::path foreign =
      plant("tabulon-" + std::to_string(getuid() + 1) + "-" + std::to_string(endedPid()) + "-d");
  const fs::path unrelated = plant("notes-" + std::to_string(endedPid()));
  // Its pid looks ended (another pid namespace), but its owner still holds the lock.
  int held = open(locked.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_SH), 0);

  tb::platform::start();
  EXPECT_FALSE(fs::exists(ended));
  EXPECT_TRUE(fs::exists(alive / "AdImage1"));
  EXPECT_TRUE(fs::exists(locked / "AdImage1"));
  EXPECT_TRUE(fs::exists(foreign / "AdImage1"));
  EXPECT_TRUE(fs::exists(unrelated / "AdImage1"));
  EXPECT_EQ(fs::file_size(victim), 4u);
  close(held);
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
