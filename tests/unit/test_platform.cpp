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

TEST_F(ScratchTmp, SweepRemovesOnlyTheStoresOfEndedProcessesByTheirNameAndMarker) {
  const std::string uid = std::to_string(getuid());
  const fs::path victim = root_ / "victim.txt";
  std::ofstream(victim) << "keep";
  enum Marker { None, Own, Another, Link };
  // A folder with a picture, a link out and the marker as `marker` says.
  auto plant = [&](const std::string& name, Marker marker) {
    const fs::path dir = root_ / name;
    fs::create_directory(dir);
    std::ofstream(dir / "AdImage1") << "old";
    fs::create_symlink(victim, dir / "AdImage2");
    const fs::path file = dir / tb::platform::kPrivateFolderMarker;
    if (marker == Own || marker == Another)
      std::ofstream(file) << tb::platform::privateFolderMarkerText(
          marker == Own ? name : "tabulon-" + uid + "-1-abcdef");
    if (marker == Link) {
      std::ofstream(root_ / "text") << tb::platform::privateFolderMarkerText(name);
      fs::create_symlink(root_ / "text", file);
    }
    return dir;
  };
  const std::string ended = "tabulon-" + uid + "-" + std::to_string(endedPid()) + "-";
  const struct {
    std::string name;
    Marker marker;
    bool swept;
  } cases[] = {
      {ended + "a1B2c3", Own, true},
      {"tabulon-" + uid + "-" + std::to_string(getppid()) + "-a1B2c3", Own, false},  // alive
      {ended + "locked", Own, false},
      {"tabulon-" + std::to_string(getuid() + 1) + "-" + std::to_string(endedPid()) + "-x1y2z3",
       Own, false},                        // another user's
      {ended + "backup", None, false},     // a user's, named alike
      {ended + "backup-2", Own, false},    // not a name this code makes
      {ended + "abcde", Own, false},       // the random part has six characters
      {ended + "copy01", Another, false},  // a copy of another folder
      {ended + "linked", Link, false},     // the marker a link
      {"notes-" + std::to_string(endedPid()), Own, false},
  };
  for (const auto& c : cases) plant(c.name, c.marker);
  // Its pid looks ended (another pid namespace), but its owner still holds the lock.
  int held = open((root_ / (ended + "locked")).c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_SH), 0);

  tb::platform::start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(root_ / c.name), !c.swept);
    EXPECT_EQ(fs::exists(root_ / c.name / "AdImage1"), !c.swept);
  }
  EXPECT_EQ(fs::file_size(victim), 4u);
  close(held);
}

// A process forked from the folder's owner (a host that starts a helper) writes into a folder
// of its own, starting from a copy of its parent's files, and removes only its own.
TEST_F(ScratchTmp, ForkedChildMakesAFolderOfItsOwn) {
  std::string error;
  const std::string parent = tb::platform::privateFolder(error);
  ASSERT_FALSE(parent.empty()) << error;
  std::ofstream(parent + "AdImage1") << "parent's";
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  if (child == 0) {
    std::string e;
    const std::string own = tb::platform::privateFolder(e);
    std::string inherited;
    std::getline(std::ifstream(own + "AdImage1"), inherited);
    std::ofstream(own + "AdImage1") << "child's";
    const std::string said = own + "\n" + inherited + "\n";
    ssize_t unused = write(report[1], said.data(), said.size());
    (void)unused;
    tb::platform::stop();
    _exit(0);
  }
  close(report[1]);
  std::string said;
  char c;
  while (read(report[0], &c, 1) == 1) said += c;
  close(report[0]);
  waitpid(child, nullptr, 0);
  const std::string own = said.substr(0, said.find('\n'));
  EXPECT_NE(own, parent);
  EXPECT_EQ(own.substr(0, own.rfind('-')),
            root_.string() + "/tabulon-" + std::to_string(getuid()) + "-" + std::to_string(child));
  EXPECT_EQ(said.substr(said.find('\n') + 1), "parent's\n");
  EXPECT_FALSE(fs::exists(own)) << "the child removes its own folder";
  std::string kept;
  std::getline(std::ifstream(parent + "AdImage1"), kept);
  EXPECT_EQ(kept, "parent's");
  EXPECT_EQ(tb::platform::privateFolder(error), parent);
}

// A relative $TMPDIR names the folder it named when the folder was made, whatever the working
// folder is later; a folder removed under the process (a cleaner) is made again, empty.
TEST_F(ScratchTmp, FolderIsAbsoluteAndMadeAgainWhenRemoved) {
  const fs::path cwd = fs::current_path();
  fs::current_path(root_);
  fs::create_directory("rel");
  setenv("TMPDIR", "rel", 1);
  std::string error;
  const std::string dir = tb::platform::privateFolder(error);
  fs::current_path(cwd);
  ASSERT_FALSE(dir.empty()) << error;
  EXPECT_EQ(dir.substr(0, (root_ / "rel/tabulon-").string().size()),
            (root_ / "rel/tabulon-").string());
  EXPECT_EQ(tb::platform::privateFolder(error), dir);

  setenv("TMPDIR", (root_ / "rel").c_str(), 1);
  std::ofstream(dir + "AdImage1") << "x";
  fs::remove_all(dir);
  const std::string again = tb::platform::privateFolder(error);
  ASSERT_FALSE(again.empty()) << error;
  EXPECT_NE(again, dir);
  EXPECT_TRUE(fs::is_directory(again));
  EXPECT_FALSE(fs::exists(again + "AdImage1"));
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
