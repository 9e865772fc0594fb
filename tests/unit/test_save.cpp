// Saving over what is there: every situation a user's disk offers, each checked for its result,
// the old and new contents, who the target still is, and that nothing stray is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "book/open.h"
#include "book/save.h"
#include "fixture.h"
#include "html/html_export.h"
#include "images/pictures.h"
#include "platform/bytes.h"
#include "platform/private_folder.h"
#include "platform/save.h"
#include "platform/save_steps.h"
#include "store/cells.h"

namespace tb {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

struct stat info(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
  return st;
}

// Runs `body` in a child process as another user; true when it returned true.
bool asOtherUser(const std::function<bool()>& body) {
  pid_t child = fork();
  if (child == 0) {
    if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class Save : public testing::WorkbookTest {
 protected:
  void SetUp() override {
    WorkbookTest::SetUp();
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // Other runs of these tests may share the folder for temporary files.
    root_ = fs::path(::testing::TempDir()) /
            ("tb_save_" + std::to_string(getpid()) + "_" + test->name());
    fs::remove_all(root_);
    dir_ = root_ / "folder";
    temp_ = root_ / "temp";
    fs::create_directories(dir_);
    fs::create_directories(temp_);
    // Another user saving from here needs a private folder of its own in there too.
    chmod(root_.c_str(), 0755);
    chmod(temp_.c_str(), 01777);
    const char* old = getenv("TMPDIR");
    savedTmp_ = old ? old : "";
    hadTmp_ = old != nullptr;
    setenv("TMPDIR", temp_.c_str(), 1);
    platform::stop();  // the next one is made under this TMPDIR
    loadWorkbook(3, 2);
    put(1, 1, "the new contents");
    MemorySink expected;
    ASSERT_TRUE(writeWorkbook(workbook, pageSetup, expected, 0, StoredPictures{}));
    newBytes_.assign(expected.bytes().begin(), expected.bytes().end());
  }
  void TearDown() override {
    if (hadTmp_)
      setenv("TMPDIR", savedTmp_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    platform::setFileFaults(nullptr);
    platform::stop();
    chmod(dir_.c_str(), 0755);
    fs::remove_all(root_);
  }
  std::string save(const fs::path& p) {
    tb_XLS_SaveFile(workbook, pageSetup, p.c_str(), 0, "ret");
    return var("ret");
  }
  // Every file below the folder and the temporary folder, by its name from the root; the
  // private folder's marker is there for as long as the folder.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const fs::path& top : {dir_, temp_})
      for (const auto& e : fs::recursive_directory_iterator(top))
        if (!e.is_directory() && e.path().filename() != tb::platform::kPrivateFolderMarker)
          names.insert(e.path().lexically_relative(root_).string());
    return names;
  }
  fs::path root_, dir_, temp_;
  std::string newBytes_;
  std::string savedTmp_;
  bool hadTmp_ = false;
};

TEST_F(Save, NewAndExistingFilesAreReplacedWhole) {
  const fs::path target = dir_ / "book.xls";
  ASSERT_EQ(save(target), "1");
  EXPECT_EQ(contents(target), newBytes_);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info(target).st_mode & 0777, 0666 & ~mask);

  write(target, "old");
  chmod(target.c_str(), 0640);
  const ino_t before = info(target).st_ino;
  ASSERT_EQ(save(target), "1");
  EXPECT_EQ(contents(target), newBytes_);
  EXPECT_NE(info(target).st_ino, before) << "a new file renamed over the old one";
  EXPECT_EQ(info(target).st_mode & 0777, 0640u);
  EXPECT_EQ(files(), std::set<std::string>{"folder/book.xls"});
}

// A name as long as the system allows still saves: the new file beside it has a short name.
TEST_F(Save, LongestNameSavesNewAndOver) {
  const fs::path target = dir_ / std::string(255, 'n');
  ASSERT_EQ(save(target), "1");
  write(target, "old");
  ASSERT_EQ(save(target), "1");
  EXPECT_EQ(contents(target), newBytes_);
  EXPECT_EQ(files().size(), 1u);
}

// Where a rename would make the target another file, it is written in place instead.
TEST_F(Save, SecondLinkAndAnotherOwnerKeepTheFile) {
  const fs::path target = dir_ / "book.xls";
  const fs::path other = dir_ / "other name.xls";
  write(target, "old");
  fs::create_hard_link(target, other);
  const ino_t inode = info(target).st_ino;
  ASSERT_EQ(save(target), "1");
  EXPECT_EQ(info(target).st_ino, inode);
  EXPECT_EQ(contents(other), newBytes_);
  EXPECT_EQ(files(), (std::set<std::string>{"folder/book.xls", "folder/other name.xls"}));

  if (getuid() != 0) GTEST_SKIP() << "a file of another user's needs root";
  fs::remove(other);
  write(target, "old, and longer than the new file is going to be: " + std::string(500, 'x'));
  ASSERT_EQ(chown(target.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(save(target), "1");
  EXPECT_EQ(info(target).st_uid, kOtherUser);
  EXPECT_EQ(info(target).st_gid, kOtherUser);
  EXPECT_EQ(contents(target), newBytes_) << "cut to the new length";
  EXPECT_EQ(files(), std::set<std::string>{"folder/book.xls"});
}

// Breaks one kind of file the save makes, and perhaps the rename.
struct Faults : platform::FileFaults {
  enum Role { None, Sibling, PrivateCopy, Target };
  Role refused = None;  // gets no sink at all
  Role broken = None;   // gets a failing one
  FailingSink::Fault fault = FailingSink::Fault::AfterBytes;
  uint64_t after = 0;
  bool refuseReplace = false;
  bool refuseFolderSync = false;
  std::string folder, temp, target;

  Role roleOf(const std::string& path) const {
    if (path == target) return Target;
    if (path.rfind(folder + "/.", 0) == 0) return Sibling;
    if (path.rfind(temp, 0) == 0) return PrivateCopy;
    return None;
  }
  bool refuse(const char* path) override { return refused != None && roleOf(path) == refused; }
  std::unique_ptr<Sink> sink(std::unique_ptr<Sink> made, const char* path) override {
    if (broken == None || roleOf(path) != broken) return made;
    return std::make_unique<FailingSink>(std::move(made), fault, after);
  }
  bool replace(const char*, const char*) override { return !refuseReplace; }
  bool syncFolder(const char*) override { return !refuseFolderSync; }
};

// Whoever may rename entries in the folder swaps a link to another file in for the target while
// the new file is being made: the write in place still goes to the file that was checked.
TEST_F(Save, InPlaceWriteGoesToTheFileThatWasChecked) {
  const fs::path target = dir_ / "book.xls";
  const fs::path moved = dir_ / "moved.xls";
  const fs::path victim = dir_ / "victim.xls";
  for (bool secondLink : {true, false}) {
    SCOPED_TRACE(secondLink ? "a second link" : "a folder that takes no new file");
    write(target, "old");
    write(victim, "victim");
    if (secondLink) fs::create_hard_link(target, dir_ / "other name.xls");
    Faults faults;
    if (!secondLink) faults.refused = Faults::Sibling;
    faults.folder = dir_.string();
    platform::setFileFaults(&faults);
    const Failure failure = platform::saveFile(target.c_str(), [&](Sink& sink) {
      fs::rename(target, moved);
      fs::create_symlink(victim, target);
      return sink.write(newBytes_.data(), newBytes_.size());
    });
    platform::setFileFaults(nullptr);
    EXPECT_FALSE(failure) << failure.reason();
    EXPECT_EQ(contents(victim), "victim");
    EXPECT_EQ(contents(moved), newBytes_);
    EXPECT_TRUE(fs::is_symlink(target));
    fs::remove(target);
    fs::remove(moved);
    fs::remove(dir_ / "other name.xls");
  }
  // What is written in place is the copy made for it, whatever takes the copy's name by then.
  struct SwapsTheCopy : Faults {
    std::string moved;
    bool replace(const char* from, const char*) override {
      fs::rename(from, moved);
      write(from, "planted");
      return false;
    }
  } swaps;
  swaps.moved = moved.string();
  write(target, "old");
  platform::setFileFaults(&swaps);
  EXPECT_EQ(save(target), "1");
  platform::setFileFaults(nullptr);
  EXPECT_EQ(contents(target), newBytes_);
  fs::remove(moved);
  EXPECT_EQ(files(), (std::set<std::string>{"folder/book.xls", "folder/victim.xls"}));
}

// A new file the saving user cannot give the target's group would open the target's
// permissions to the wrong group.
TEST_F(Save, GroupTheNewFileCannotHaveKeepsTheFile) {
  if (getuid() != 0) GTEST_SKIP() << "a file of a group the saver is not in needs root";
  const fs::path target = dir_ / "book.xls";
  write(target, "old");
  ASSERT_EQ(chown(dir_.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(chown(target.c_str(), kOtherUser, 0), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  const ino_t inode = info(target).st_ino;
  EXPECT_TRUE(asOtherUser([&] { return save(target) == "1"; }));
  EXPECT_EQ(contents(target), newBytes_);
  EXPECT_EQ(info(target).st_ino, inode);
  EXPECT_EQ(info(target).st_gid, 0u);
  EXPECT_EQ(files(), std::set<std::string>{"folder/book.xls"});
}

// A folder that takes no new file: the complete copy goes to the private temporary folder.
TEST_F(Save, ReadOnlyFolderIsWrittenInPlace) {
  if (getuid() != 0) GTEST_SKIP() << "handing the folder to an ordinary user needs root";
  const fs::path target = dir_ / "book.xls";
  write(target, "old");
  ASSERT_EQ(chown(dir_.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(chown(target.c_str(), kOtherUser, kOtherUser), 0);
  ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
  EXPECT_TRUE(asOtherUser([&] {
    bool existing = save(target) == "1" && contents(target) == newBytes_;
    // No new file can be made there at all; without a private folder either, the folder's
    // refusal is the reason given.
    const std::string fresh = (dir_ / "new.xls").string();
    const std::string refused = "Can't write file " + fresh + ": permission denied\n";
    ::testing::internal::CaptureStderr();
    bool made = save(fresh) != "-1";
    setenv("TMPDIR", (root_ / "no such folder").c_str(), 1);
    platform::stop();
    made = save(fresh) != "-1" || made;
    return existing && !made && ::testing::internal::GetCapturedStderr() == refused + refused;
  }));
  EXPECT_EQ(files(), std::set<std::string>{"folder/book.xls"});
}

// A link that another user planted in a shared sticky folder is not followed; links of the
// saving user or of the folder's owner are.
TEST_F(Save, PlantedLinkInAStickyFolderIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "a link of another user's needs root";
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  chmod(shared.c_str(), 01777);
  const fs::path victim = dir_ / "victim.xls";
  write(victim, "old");
  const fs::path planted = shared / "book.xls";
  fs::create_symlink(victim, planted);
  ASSERT_EQ(lchown(planted.c_str(), kOtherUser, kOtherUser), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(save(planted), "-1");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(planted.string()), std::string::npos);
  EXPECT_EQ(contents(victim), "old");
  EXPECT_TRUE(fs::is_symlink(planted));

  ASSERT_EQ(lchown(planted.c_str(), 0, 0), 0);  // the folder's owner's, and the saver's
  EXPECT_EQ(save(planted), "1");
  EXPECT_EQ(contents(victim), newBytes_);
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(files(), (std::set<std::string>{"folder/shared/book.xls", "folder/victim.xls"}));
}

// The rule holds for a link anywhere in the path, a folder's too, and for every file a script
// names: the workbook saved, the page, the file an open reads or creates.
TEST_F(Save, PlantedLinksAreRefusedWhereverAScriptNamesAFile) {
  if (getuid() != 0) GTEST_SKIP() << "a link of another user's needs root";
  const fs::path shared = dir_ / "shared";
  const fs::path victims = dir_ / "victims";
  fs::create_directory(shared);
  fs::create_directory(victims);
  chmod(shared.c_str(), 01777);
  const fs::path victim = victims / "victim.xls";
  tb_XLS_SaveFile(workbook, pageSetup, victim.c_str(), 0, "ret");
  const std::string old = contents(victim);
  ASSERT_FALSE(old.empty());
  for (const auto& [name, to] : {std::pair{"book.xls", victim}, std::pair{"folder", victims},
                                 std::pair{"missing.xls", victims / "missing.xls"}}) {
    fs::create_symlink(to, shared / name);
    ASSERT_EQ(lchown((shared / name).c_str(), kOtherUser, kOtherUser), 0);
  }
  const auto saveAs = [&](const fs::path& p) { return save(p); };
  const auto html = [&](const fs::path& p) {
    tb_XLS_SaveToHtml(workbook, pageSetup, p.c_str(), "ret");
    return var("ret");
  };
  const auto open = [&](const fs::path& p) {
    tb_XLS_OpenFile(workbook, pageSetup, p.c_str(), "rows", "columns", "styles", "pictures", "ret");
    return var("ret");
  };
  const struct {
    const char* action;
    std::function<std::string(const fs::path&)> run;
    fs::path path;
    const char* result;
  } cases[] = {
      {"save through a link", saveAs, shared / "book.xls", "-1"},
      {"save through a folder's link", saveAs, shared / "folder" / "v2.xls", "-1"},
      {"page through a link", html, shared / "book.xls", ""},
      {"page through a folder's link", html, shared / "folder" / "page.html", ""},
      {"open through a link", open, shared / "book.xls", "-1"},
      {"open creating through a link", open, shared / "missing.xls", "-1"},
      {"open creating through a folder's link", open, shared / "folder" / "new.xls", "-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    loadWorkbook(3, 2);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(c.run(c.path), c.result);
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "Can't follow link " + c.path.string() + ": it is another user's, in a shared folder\n");
    EXPECT_EQ(contents(victim), old);
    EXPECT_EQ(fs::directory_iterator(victims)->path(), victim);
    EXPECT_EQ(std::next(fs::directory_iterator(victims)), fs::directory_iterator());
  }
}

// The disk runs out on the way: the previous file stays as it was and no part is left.
TEST_F(Save, FullDiskLeavesThePreviousFile) {
  if (getuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  if (mount("tabulon", dir_.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no tmpfs to mount here";
  const fs::path target = dir_ / "book.xls";
  write(target, "old");
  loadWorkbook(200, 100);  // some 250 KB
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(save(target), "-1");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Can't write file " + target.string() + ": the disk is full\n");
  EXPECT_EQ(contents(target), "old");
  EXPECT_EQ(files(), std::set<std::string>{"folder/book.xls"});
  EXPECT_EQ(umount(dir_.c_str()), 0);
}

// A file whose told size the disk has no room for is written all the same where its bytes
// fit, and no room asked for stays with it: a second file fits in what the first left.
TEST_F(Save, RoomTheDiskRefusesLeavesTheFileItsBytes) {
  if (getuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  if (mount("tabulon", dir_.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "no tmpfs to mount here";
  const struct {
    const char* name;
    size_t bytes;
    uint64_t told;
  } files[] = {{"first", 600 << 10, uint64_t{4} << 20}, {"second", 300 << 10, 0}};
  for (const auto& f : files) {
    const fs::path file = dir_ / f.name;
    const std::string bytes(f.bytes, f.name[0]);
    std::unique_ptr<Sink> sink = platform::fileSink(file.c_str(), platform::Create::New);
    ASSERT_NE(sink, nullptr) << f.name;
    if (f.told) sink->expect(f.told);
    EXPECT_TRUE(sink->write(bytes.data(), bytes.size())) << f.name;
    EXPECT_TRUE(sink->close()) << f.name;
    EXPECT_EQ(contents(file), bytes) << f.name;
  }
  EXPECT_EQ(umount(dir_.c_str()), 0);
}

// Limits of the process: past the file size limit the copy breaks; with no descriptor left for
// the new file's second one, the save gives up on every name it tries. Either way the previous
// file stays and none of the names tried is left.
TEST_F(Save, ProcessLimitsLeaveThePreviousFile) {
  const fs::path target = dir_ / "book.xls";
  const struct {
    const char* limit;
    int resource;
    std::string said;  // an unusual error keeps the system's text
  } cases[] = {{"file size", RLIMIT_FSIZE, "the file is too large"},
               {"open files", RLIMIT_NOFILE, strerror(EMFILE)}};
  loadWorkbook(200, 100);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    write(target, "old");
    pid_t child = fork();
    if (child == 0) {
      // Past the limit a write fails instead of ending the process.
      signal(SIGXFSZ, SIG_IGN);
      // The sanitizers' checks want a descriptor of their own the first time they meet a type.
      save(dir_ / "warm-up.xls");
      fs::remove(dir_ / "warm-up.xls");
      int lowest = dup(0);
      close(lowest);
      // 64 KB of a file; or the target's descriptor and the new file's, and not one more.
      const rlim_t most = c.resource == RLIMIT_FSIZE ? 64 * 1024 : static_cast<rlim_t>(lowest + 2);
      struct rlimit limit {
        most, most
      };
      setrlimit(c.resource, &limit);
      if (!freopen((root_ / "stderr").c_str(), "w", stderr)) _exit(2);
      const bool refused = save(target) == "-1";
      fflush(stderr);
      _exit(refused ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(contents(root_ / "stderr"),
              "Can't write file " + target.string() + ": " + c.said + "\n");
    EXPECT_EQ(contents(target), "old");
    EXPECT_EQ(files(), std::set<std::string>{"folder/book.xls"});
  }
}

TEST_F(Save, AFaultAtEveryStage) {
  using F = FailingSink::Fault;
  enum Outcome { Old, New, Damaged };
  const struct {
    const char* stage;
    Faults::Role refused, broken;
    F fault;
    uint64_t after;
    bool refuseReplace;
    const char* result;
    Outcome target;
    bool sameFile;  // written in place
  } cases[] = {
      {"the new file beside the target breaks", Faults::None, Faults::Sibling, F::AfterBytes, 100,
       false, "-1", Old, true},
      {"its flush fails", Faults::None, Faults::Sibling, F::OnFlush, 0, false, "-1", Old, true},
      {"its close fails", Faults::None, Faults::Sibling, F::OnClose, 0, false, "-1", Old, true},
      {"it does not reach the disk", Faults::None, Faults::Sibling, F::OnSync, 0, false, "-1", Old,
       true},
      {"the rename is refused", Faults::None, Faults::None, F::AfterBytes, 0, true, "1", New, true},
      {"and the target cannot be opened", Faults::Target, Faults::None, F::AfterBytes, 0, true,
       "-1", Old, true},
      {"and writing it in place breaks", Faults::None, Faults::Target, F::AfterBytes, 100, true,
       "-1", Damaged, true},
      {"and closing it fails", Faults::None, Faults::Target, F::OnClose, 0, true, "-1", Damaged,
       true},
      {"and it does not reach the disk", Faults::None, Faults::Target, F::OnSync, 0, true, "-1",
       Damaged, true},
      {"no file can be made beside it", Faults::Sibling, Faults::None, F::AfterBytes, 0, false, "1",
       New, true},
      {"and the private copy breaks", Faults::Sibling, Faults::PrivateCopy, F::AfterBytes, 100,
       false, "-1", Old, true},
      {"and in place breaks after it", Faults::Sibling, Faults::Target, F::AfterBytes, 100, false,
       "-1", Damaged, true},
  };
  const fs::path target = dir_ / "book.xls";
  const std::string old = "old, and longer than the new file: " + std::string(1000, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stage);
    write(target, old);
    const ino_t inode = info(target).st_ino;
    Faults faults;
    faults.refused = c.refused;
    faults.broken = c.broken;
    faults.fault = c.fault;
    faults.after = c.after;
    faults.refuseReplace = c.refuseReplace;
    faults.folder = dir_.string();
    faults.temp = temp_.string();
    faults.target = target.string();
    platform::setFileFaults(&faults);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(save(target), c.result);
    const std::string message = ::testing::internal::GetCapturedStderr();
    platform::setFileFaults(nullptr);
    EXPECT_EQ(info(target).st_ino == inode, c.sameFile);
    std::set<std::string> left = files();
    left.erase("folder/book.xls");
    if (c.target == Damaged) {
      // The new file survives whole, and the message says where.
      ASSERT_EQ(left.size(), 1u);
      const fs::path copy = root_ / *left.begin();
      EXPECT_EQ(contents(copy), newBytes_);
      EXPECT_NE(message.find(copy.string()), std::string::npos) << message;
      EXPECT_NE(contents(target), old);
      // It outlives the private folder, which goes with the process.
      platform::stop();
      EXPECT_EQ(contents(copy), newBytes_);
      fs::remove(copy);
    } else {
      EXPECT_EQ(contents(target), c.target == Old ? old : newBytes_);
      EXPECT_TRUE(left.empty()) << *left.begin();
      if (c.result == std::string("1")) {
        EXPECT_EQ(message, "");
      } else {
        // One line, with the target and a reason.
        const std::string head = "Can't write file " + target.string() + ": ";
        EXPECT_EQ(message.rfind(head, 0), 0u) << message;
        EXPECT_GT(message.size(), head.size() + 1) << message;
        EXPECT_EQ(message.find('\n'), message.size() - 1) << message;
      }
    }
  }
  // Nowhere to put a complete copy first: nothing is written.
  Faults nowhere;
  nowhere.refused = Faults::Sibling;
  nowhere.folder = dir_.string();
  platform::setFileFaults(&nowhere);
  setenv("TMPDIR", (dir_ / "no such folder").c_str(), 1);
  platform::stop();
  write(target, old);
  EXPECT_EQ(save(target), "-1");
  EXPECT_EQ(contents(target), old);
}

TEST_F(Save, NewFileThatCannotBeMadeInMemoryLeavesNothing) {
  const fs::path target = dir_ / "book.xls";
  write(target, "old");
  EXPECT_THROW(platform::saveFile(target.c_str(),
                                  [](Sink& sink) -> bool {
                                    sink.write("half", 4);
                                    throw std::bad_alloc();
                                  }),
               std::bad_alloc);
  EXPECT_EQ(contents(target), "old");
  std::set<std::string> left = files();
  left.erase("folder/book.xls");
  EXPECT_TRUE(left.empty()) << *left.begin();
}

TEST_F(Save, DevicesAndPipesAreWrittenDirectly) {
  const fs::path null = dir_ / "null.xls";
  fs::create_symlink("/dev/null", null);
  EXPECT_EQ(save(null), "1");
  EXPECT_TRUE(fs::is_symlink(null));
  EXPECT_EQ(save("/dev/full"), "-1");
  // A pipe that no name leads to, as /dev/stdout is in a pipeline.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  EXPECT_EQ(save("/proc/self/fd/" + std::to_string(ends[1])), "1");
  close(ends[1]);
  std::string got(newBytes_.size() + 1, '\0');
  EXPECT_EQ(read(ends[0], got.data(), got.size()), static_cast<ssize_t>(newBytes_.size()));
  got.resize(newBytes_.size());
  EXPECT_EQ(got, newBytes_);
  close(ends[0]);
  const std::string missing = (dir_ / "no such folder" / "book.xls").string();
  std::vector<std::pair<std::string, std::string>> refused = {
      {dir_.string(), "not a regular file"},
      {missing, "the folder does not exist"},
      // A file system of the system's state: its folders are there, but make no files.
      {"/proc/self/book.xls", "the folder takes no new files"},
      {"/proc/no such folder/book.xls", "the folder does not exist"}};
  if (getuid() == 0) refused.emplace_back("/proc/version", "the folder takes no new files");
  for (const auto& [path, reason] : refused) {
    SCOPED_TRACE(path);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(save(path), "-1");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Can't write file " + path + ": " + reason + "\n");
  }
  EXPECT_EQ(files(), std::set<std::string>{"folder/null.xls"});
}

// A named pipe is written to the program that reads it, and never waits for ever: not for a
// reader that does not come, not on a pipe its reader has left. A wait ends the run.
TEST_F(Save, PipesAreWrittenOnlyToTheirReaders) {
  const fs::path pipe = dir_ / "pipe.xls";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  alarm(60);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(save(pipe), "-1");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Can't write file " + pipe.string() + ": no program reads the pipe\n");
  // A reader that comes after the save began, as one started beside it; one that reads some
  // and leaves, before a workbook larger than the pipe holds is through.
  const struct {
    const char* reader;
    int rows;
    size_t reads;  // 0: all of it
    const char* result;
  } cases[] = {{"reads it all", 3, 0, "1"}, {"leaves early", 200, 16, "-1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader);
    loadWorkbook(c.rows, 100);
    MemorySink expected;
    ASSERT_TRUE(writeWorkbook(workbook, pageSetup, expected, 0, StoredPictures{}));
    pid_t child = fork();
    if (child == 0) {
      platform::pauseMilliseconds(200);
      int fd = open(pipe.c_str(), O_RDONLY);
      std::string got(c.reads ? c.reads : expected.bytes().size() + 1, '\0');
      size_t n = 0;
      for (ssize_t r; n < got.size() && (r = read(fd, &got[n], got.size() - n)) > 0;)
        n += static_cast<size_t>(r);
      _exit(c.reads || std::string(expected.bytes().begin(), expected.bytes().end()) ==
                           got.substr(0, n)
                ? 0
                : 1);
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(save(pipe), c.result);
    const std::string said = ::testing::internal::GetCapturedStderr();
    if (c.reads) {
      EXPECT_EQ(said.rfind("Can't write file " + pipe.string() + ": ", 0), 0u) << said;
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  alarm(0);
  EXPECT_EQ(files(), std::set<std::string>{"folder/pipe.xls"});
}

// What reaches the disk, and in which order: a power cut after the save answered must find the
// new file whole, under its name.
struct Journal : platform::FileFaults {
  std::string folder;
  std::vector<std::string> events;
  bool siblingThere() const {
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind(".~tb", 0) == 0) return true;
    return false;
  }
  struct Logged : Sink {
    Journal& journal;
    std::unique_ptr<Sink> next;
    std::string role;
    Logged(Journal& j, std::unique_ptr<Sink> n, std::string r)
        : journal(j), next(std::move(n)), role(std::move(r)) {}
    bool write(const void* data, size_t n) override { return next->write(data, n); }
    bool flush() override { return next->flush(); }
    bool sync() override {
      // Before the complete copy is removed, the target must be on the disk.
      const bool copyThere = role == "target" && journal.siblingThere();
      journal.events.push_back("sync " + role + (copyThere ? " (copy there)" : ""));
      return next->sync();
    }
    bool close() override {
      if (next) journal.events.push_back("close " + role);
      bool ok = next ? next->close() : true;
      next.reset();
      return ok;
    }
  };
  bool refuseReplace = false;
  std::unique_ptr<Sink> sink(std::unique_ptr<Sink> made, const char* path) override {
    const bool sibling = fs::path(path).filename().string().rfind(".~tb", 0) == 0;
    return std::make_unique<Logged>(*this, std::move(made), sibling ? "new file" : "target");
  }
  bool replace(const char*, const char*) override {
    events.push_back("rename");
    return !refuseReplace;
  }
  bool syncFolder(const char* f) override {
    events.push_back(fs::path(f) == fs::path(folder + "/") ? "sync folder" : "sync elsewhere");
    return true;
  }
};

TEST_F(Save, WhatASaveAnswersOneForIsOnTheDisk) {
  const fs::path target = dir_ / "book.xls";
  using Events = std::vector<std::string>;
  const Events renamed = {"sync new file", "close new file", "rename", "sync folder"};
  const struct {
    const char* what;
    std::function<std::string()> run;
    bool durable, refuseReplace;
    Events events;
  } cases[] = {
      {"a save", [&] { return save(target); }, true, false, renamed},
      {"a page",
       [&] {
         tb_XLS_SaveToHtml(workbook, pageSetup, target.c_str(), "ret");
         return var("ret") == "" ? std::string("1") : var("ret");
       },
       true, false, renamed},
      {"an open's new file",
       [&] {
         fs::remove(target);
         tb_XLS_OpenFile(workbook, pageSetup, target.c_str(), "r", "c", "s", "p", "ret");
         return var("ret");
       },
       true, false, renamed},
      {"in place",
       [&] { return save(target); },
       true,
       true,
       {"sync new file", "close new file", "rename", "sync target (copy there)", "close target"}},
      {"without the flush",
       [&] { return save(target); },
       false,
       false,
       {"close new file", "rename"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    loadWorkbook(3, 2);
    write(target, "old");
    Journal journal;
    journal.folder = dir_.string();
    journal.refuseReplace = c.refuseReplace;
    platform::setFileFaults(&journal);
    platform::setDurableSaves(c.durable);
    EXPECT_EQ(c.run(), "1");
    platform::setDurableSaves(true);
    platform::setFileFaults(nullptr);
    EXPECT_EQ(journal.events, c.events);
    EXPECT_EQ(files(), std::set<std::string>{"folder/book.xls"});
  }
  // The rename done, its entry lost to a failing disk: not what "1" promises.
  Faults faults;
  faults.refuseFolderSync = true;
  platform::setFileFaults(&faults);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(save(target), "-1");
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr().rfind("Can't write file " + target.string(), 0), 0u);
}

// A write in place is cut to its length before it is synced and then left alone: a change
// after the sync (a second cut) would not be on the disk that "1" speaks of.
TEST_F(Save, WriteInPlaceIsLeftAloneAfterItsSync) {
  const fs::path target = dir_ / "book.xls";
  struct Watch : platform::FileFaults {
    std::string target;
    struct timespec synced {};
    struct Watched : Sink {
      Watch& watch;
      std::unique_ptr<Sink> next;
      Watched(Watch& w, std::unique_ptr<Sink> n) : watch(w), next(std::move(n)) {}
      bool write(const void* data, size_t n) override { return next->write(data, n); }
      bool flush() override { return next->flush(); }
      bool sync() override {
        const bool ok = next->sync();
        watch.synced = info(watch.target).st_mtim;
        platform::pauseMilliseconds(20);  // past the clock's step, so that a change shows
        return ok;
      }
      bool close() override { return next->close(); }
      Failure failure() const override { return next->failure(); }
    };
    std::unique_ptr<Sink> sink(std::unique_ptr<Sink> made, const char* path) override {
      if (path != target) return made;
      return std::make_unique<Watched>(*this, std::move(made));
    }
    bool replace(const char*, const char*) override { return false; }
  } watch;
  watch.target = target.string();
  write(target, "old, and longer than the new file: " + std::string(1000, 'x'));
  platform::setFileFaults(&watch);
  EXPECT_EQ(save(target), "1");
  platform::setFileFaults(nullptr);
  EXPECT_EQ(contents(target), newBytes_);
  const struct timespec now = info(target).st_mtim;
  EXPECT_TRUE(now.tv_sec == watch.synced.tv_sec && now.tv_nsec == watch.synced.tv_nsec)
      << "changed after the sync";
}

// A folder that has room for no new file is no folder that refuses one: writing in place there
// would cut the old file on a full disk.
TEST_F(Save, NoInodeLeftLeavesThePreviousFile) {
  if (getuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  if (mount("tabulon", dir_.c_str(), "tmpfs", 0, "size=1m,nr_inodes=8") != 0)
    GTEST_SKIP() << "no tmpfs to mount here";
  const fs::path target = dir_ / "book.xls";
  write(target, "old");
  for (int k = 0; k < 16; ++k) {
    int fd = open((dir_ / ("filler" + std::to_string(k))).c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0) break;
    close(fd);
  }
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(save(target), "-1");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Can't write file " + target.string() + ": the disk is full\n");
  EXPECT_EQ(contents(target), "old");
  EXPECT_TRUE(fs::is_empty(temp_)) << "no copy made elsewhere to write in place from";
  EXPECT_EQ(umount(dir_.c_str()), 0);
}

// Two saves writing one file in place would leave the first rows of one and the last of the
// other: the second waits for the first.
TEST_F(Save, WriteInPlaceWaitsForTheOneUnderWay) {
  const fs::path target = dir_ / "book.xls";
  write(target, "old");
  fs::create_hard_link(target, dir_ / "other name.xls");
  int held = open(target.c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  pid_t child = fork();
  if (child == 0) {
    close(held);  // the lock stands for another process's, which this one does not hold
    _exit(save(target) == "1" && contents(target) == newBytes_ ? 0 : 1);
  }
  platform::pauseMilliseconds(300);
  EXPECT_EQ(contents(target), "old") << "written while another save held the file";
  close(held);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(contents(dir_ / "other name.xls"), newBytes_);
}

// An open while a save writes the file in place waits for it: read meanwhile, the file would be
// part of each, and the save's complete copy would be taken for one a killed save left.
TEST_F(Save, OpenWaitsForTheWriteInPlaceUnderWay) {
  const fs::path target = dir_ / "book.xls";
  write(target, "old, and longer than the new file: " + std::string(1000, 'x'));
  fs::create_hard_link(target, dir_ / "other name.xls");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = fork();
  if (child == 0) {
    struct Pauses : Faults {
      int ready = -1;
      struct Pausing : Sink {
        std::unique_ptr<Sink> next;
        int ready;
        Pausing(std::unique_ptr<Sink> n, int r) : next(std::move(n)), ready(r) {}
        bool write(const void* data, size_t n) override {
          bool ok = next->write(data, n / 2) && next->flush();
          if (::write(ready, "!", 1) != 1) _exit(2);
          platform::pauseMilliseconds(300);
          return next->write(static_cast<const char*>(data) + n / 2, n - n / 2) && ok;
        }
        bool sync() override { return next->sync(); }
        bool close() override { return next->close(); }
      };
      std::unique_ptr<Sink> sink(std::unique_ptr<Sink> made, const char* path) override {
        if (path != target) return made;
        return std::make_unique<Pausing>(std::move(made), ready);
      }
    } pauses;
    pauses.target = target.string();
    pauses.ready = ready[1];
    platform::setFileFaults(&pauses);
    _exit(save(target) == "1" ? 0 : 1);
  }
  close(ready[1]);
  char signal = 0;
  ASSERT_EQ(read(ready[0], &signal, 1), 1);
  close(ready[0]);
  ::testing::internal::CaptureStderr();
  tb_XLS_OpenFile(workbook, pageSetup, target.c_str(), "r", "c", "s", "p", "ret");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(var("ret"), "1");
  tb_XLS_ReadValue(workbook, 1, 1, "value", "ret");
  EXPECT_EQ(var("value"), "the new contents");
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(files(), (std::set<std::string>{"folder/book.xls", "folder/other name.xls"}));
}

// A killed save leaves its new file beside the target; the next save there removes it, and
// nothing else.
TEST_F(Save, LeftOversOfKilledSavesGoWithTheNextSave) {
  const auto aged = [](const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  const fs::path left = dir_ / ".~tbk1ll3d";
  write(left, "half a workbook");
  aged(left);
  const struct {
    const char* why;
    const char* name;
    bool old;
  } kept[] = {
      {"a save still writing it", ".~tbfr3sh0", false}, {"not our mark", ".~tbsomethingelse", true},
      {"a user's hidden file", ".abcdef", true},        {"a second link", ".~tblink3d", true},
      {"held by a save under way", ".~tbh3ld00", true},
  };
  for (const auto& k : kept) {
    write(dir_ / k.name, k.why);
    if (k.old) aged(dir_ / k.name);
  }
  fs::create_hard_link(dir_ / ".~tblink3d", dir_ / "link");
  // Another user's, though it bears our mark.
  const fs::path theirs = dir_ / ".~tbth31rs";
  if (getuid() == 0) {
    write(theirs, "theirs");
    aged(theirs);
    ASSERT_EQ(chown(theirs.c_str(), kOtherUser, kOtherUser), 0);
  }
  int held = open((dir_ / ".~tbh3ld00").c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  EXPECT_EQ(save(dir_ / "book.xls"), "1");
  close(held);
  EXPECT_FALSE(fs::exists(left));
  for (const auto& k : kept) EXPECT_EQ(contents(dir_ / k.name), k.why);
  if (getuid() == 0) {
    EXPECT_EQ(contents(theirs), "theirs");
  }

  // The folder is listed once a minute at most, however often it is saved to: what is left
  // meanwhile goes with a later save.
  write(left, "half a workbook");
  aged(left);
  EXPECT_EQ(save(dir_ / "book.xls"), "1");
  EXPECT_TRUE(fs::exists(left));
  // Named from the working folder, one folder is not taken for another once the host has
  // changed it.
  const fs::path cwd = fs::current_path();
  for (const fs::path& folder : {dir_, temp_}) {
    write(folder / ".~tbr3l4tv", "half a workbook");
    aged(folder / ".~tbr3l4tv");
    fs::current_path(folder);
    EXPECT_EQ(save("book.xls"), "1");
  }
  fs::current_path(cwd);
  EXPECT_FALSE(fs::exists(temp_ / ".~tbr3l4tv"));
  fs::remove(temp_ / "book.xls");
}

// Killed while it writes the target in place: the whole new file outlives the process, beside
// the target under the name an open of it looks for (or out of the private folder, which goes
// with the process), no sweep takes it, and the next save of the target supersedes it.
TEST_F(Save, KilledWriteInPlaceLeavesTheWholeNewFile) {
  const fs::path target = dir_ / "book.xls";
  struct DiesHalfWay : Faults {
    struct Dying : Sink {
      std::unique_ptr<Sink> next;
      explicit Dying(std::unique_ptr<Sink> n) : next(std::move(n)) {}
      bool write(const void* data, size_t n) override {
        next->write(data, n / 2);
        _exit(0);
      }
    };
    std::unique_ptr<Sink> sink(std::unique_ptr<Sink> made, const char* path) override {
      if (path != target) return made;
      return std::make_unique<Dying>(std::move(made));
    }
  };
  for (bool beside : {true, false}) {
    SCOPED_TRACE(beside ? "the copy beside the target" : "the copy in the private folder");
    write(target, "old, and longer than the new file: " + std::string(1000, 'x'));
    fs::create_hard_link(target, dir_ / "other name.xls");
    pid_t child = fork();
    if (child == 0) {
      DiesHalfWay dies;
      dies.target = target.string();
      dies.folder = dir_.string();
      if (!beside) dies.refused = Faults::Sibling;
      platform::setFileFaults(&dies);
      save(target);
      _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::set<std::string> left = files();
    left.erase("folder/book.xls");
    left.erase("folder/other name.xls");
    ASSERT_EQ(left.size(), 1u);
    const fs::path kept = root_ / *left.begin();
    EXPECT_EQ(contents(kept), newBytes_);
    EXPECT_NE(contents(target), newBytes_);
    EXPECT_EQ(kept.parent_path(), beside ? dir_ : temp_);
    fs::last_write_time(kept, fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(save(dir_ / "another.xls"), "1");
    EXPECT_TRUE(fs::exists(kept)) << "swept as if a save had left it half-made";
    const auto opened = [&](const std::string& name) {
      ::testing::internal::CaptureStderr();
      tb_XLS_OpenFile(workbook, pageSetup, name.c_str(), "r", "c", "s", "p", "ret");
      return ::testing::internal::GetCapturedStderr();
    };
    // The part-written target itself is refused after the line that says where the new file is,
    // named however the script names the target.
    const std::string damaged = "Can't open file " + target.string() + ": the file is damaged (";
    const std::string trust = "Can't trust file " + target.string() +
                              ": a save of it did not finish; the new file is " + kept.string() +
                              "\n" + damaged;
    EXPECT_EQ(opened(target.string()).substr(0, trust.size()), trust);
    if (!beside) {
      const fs::path cwd = fs::current_path();
      fs::current_path(dir_);
      const std::string said = opened("../folder/./book.xls");
      fs::current_path(cwd);
      EXPECT_NE(said.find("the new file is " + kept.string() + "\n"), std::string::npos) << said;
      // A file of that name that is not this user's is no copy of theirs.
      if (getuid() == 0) {
        ASSERT_EQ(chown(kept.c_str(), kOtherUser, kOtherUser), 0);
        EXPECT_EQ(opened(target.string()).substr(0, damaged.size()), damaged);
        ASSERT_EQ(chown(kept.c_str(), 0, 0), 0);
      }
    }
    loadWorkbook(3, 2);
    put(1, 1, "the new contents");
    EXPECT_EQ(save(target), "1");
    EXPECT_EQ(contents(target), newBytes_);
    EXPECT_FALSE(fs::exists(kept));
    fs::remove(dir_ / "another.xls");
    fs::remove(dir_ / "other name.xls");
  }
}

// The kernel's rule for files in shared sticky folders, applied whether it does or not: a file
// another user put there may be meant for someone else to write into.
TEST_F(Save, PlantedFileInAStickyFolderIsRefused) {
  if (getuid() != 0) GTEST_SKIP() << "a file of another user's needs root";
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  chmod(shared.c_str(), 01777);
  const fs::path planted = shared / "report.xls";
  write(planted, "theirs");
  ASSERT_EQ(chown(planted.c_str(), kOtherUser, kOtherUser), 0);
  chmod(planted.c_str(), 0666);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(save(planted), "-1");
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "Can't write file " + planted.string() + ": it is another user's, in a shared folder\n");
  EXPECT_EQ(contents(planted), "theirs");
  EXPECT_EQ(info(planted).st_uid, kOtherUser);
  // The folder's owner's file there is saved as usual.
  ASSERT_EQ(chown(planted.c_str(), 0, 0), 0);
  EXPECT_EQ(save(planted), "1");
  EXPECT_EQ(contents(planted), newBytes_);

  // A pipe or a device of theirs is refused too, and not even opened: opening a pipe wakes
  // the program that waits at its other end.
  const fs::path pipe = shared / "pipe.xls";
  const fs::path device = shared / "device.xls";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
  const bool haveDevice = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  for (const fs::path& p : {pipe, device}) {
    if (p == device && !haveDevice) continue;
    SCOPED_TRACE(p.string());
    ASSERT_EQ(lchown(p.c_str(), kOtherUser, kOtherUser), 0);
    pid_t reader = p == pipe ? fork() : -1;
    if (reader == 0) _exit(open(p.c_str(), O_RDONLY) >= 0 ? 0 : 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(save(p), "-1");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Can't write file " + p.string() + ": it is another user's, in a shared folder\n");
    if (reader < 0) continue;
    platform::pauseMilliseconds(100);
    int status = 0;
    EXPECT_EQ(waitpid(reader, &status, WNOHANG), 0) << "the pipe was opened";
    kill(reader, SIGKILL);
    waitpid(reader, &status, 0);
  }
}

// A link that takes the target's name after the links were followed is never followed by the
// open: not to a pipe, a device or a file.
TEST_F(Save, LinkAtTheNameByTheOpenIsNotFollowed) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const fs::path file = dir_ / "file.xls";
  write(file, "old");
  for (const fs::path& to : {fifo, fs::path("/dev/null"), file}) {
    SCOPED_TRACE(to.string());
    const fs::path name = dir_ / "swapped.xls";
    fs::remove(name);
    fs::create_symlink(to, name);
    errno = 0;
    EXPECT_EQ(platform::openSaveTarget(name.c_str()), nullptr);
    EXPECT_EQ(errno, ELOOP);
  }
  EXPECT_EQ(contents(file), "old");
}

// A descriptor of the process (/dev/stdout, /dev/fd/N) is the stream it stands for: a log file
// it was pointed at gets the workbook after what it holds, and stays the same file.
TEST_F(Save, DescriptorsAreWrittenAsTheStreamsTheyAre) {
  const fs::path log = dir_ / "log";
  const struct {
    const char* how;
    int flags;
    std::string prefix;
  } cases[] = {
      {"/dev/fd/", O_WRONLY | O_APPEND, "/dev/fd/"},
      {"/proc/self/fd/, appending", O_WRONLY | O_APPEND, "/proc/self/fd/"},
      {"/proc/self/fd/, written on", O_WRONLY, "/proc/self/fd/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    write(log, "earlier lines\n");
    const ino_t inode = info(log).st_ino;
    int fd = open(log.c_str(), c.flags);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 0, SEEK_END), 14);
    EXPECT_EQ(save(c.prefix + std::to_string(fd)), "1");
    EXPECT_EQ(::write(fd, "later\n", 6), 6);
    close(fd);
    EXPECT_EQ(info(log).st_ino, inode);
    EXPECT_EQ(contents(log), "earlier lines\n" + newBytes_ + "later\n");
  }
  // Through a link of the user's own, as /dev/stdout is one.
  write(log, "");
  int fd = open(log.c_str(), O_WRONLY | O_APPEND);
  const fs::path out = dir_ / "stdout";
  fs::create_symlink("/proc/self/fd/" + std::to_string(fd), out);
  EXPECT_EQ(save(out), "1");
  close(fd);
  EXPECT_EQ(contents(log), newBytes_);
  EXPECT_TRUE(fs::is_symlink(out));
}

// The access list and the other extended attributes go with the new file: without them the
// users the list names are locked out, and the group gets the list's mask.
TEST_F(Save, AttributesAndAccessListsAreCarried) {
  const fs::path target = dir_ / "book.xls";
  write(target, "old");
  chmod(target.c_str(), 0640);
  if (setxattr(target.c_str(), "user.tabulon.note", "kept", 4, 0) != 0)
    GTEST_SKIP() << "no extended attributes here";
  // user::rw-, user:65534:rw-, group::r--, mask::rw-, other::---
  const uint32_t acl[] = {2,          0x00060001, 0xFFFFFFFF, 0x00060002, kOtherUser, 0x00040004,
                          0xFFFFFFFF, 0x00060010, 0xFFFFFFFF, 0x00000020, 0xFFFFFFFF};
  const bool hasAcl = setxattr(target.c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
  const auto attributes = [](const fs::path& p) {
    std::vector<std::pair<std::string, std::string>> all;
    char names[4096];
    ssize_t n = listxattr(p.c_str(), names, sizeof names);
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(strlen(names + at)) + 1) {
      char value[4096];
      ssize_t size = getxattr(p.c_str(), names + at, value, sizeof value);
      all.emplace_back(names + at, std::string(value, size > 0 ? static_cast<size_t>(size) : 0));
    }
    return all;
  };
  const auto before = attributes(target);
  const mode_t mode = info(target).st_mode;
  const ino_t inode = info(target).st_ino;
  ASSERT_EQ(save(target), "1");
  EXPECT_NE(info(target).st_ino, inode);
  EXPECT_EQ(attributes(target), before);
  EXPECT_EQ(info(target).st_mode, mode);
  if (!hasAcl) GTEST_SKIP() << "no access lists here";

  // A target without a list in a folder whose default list names another user: the new file
  // does not take the folder's list, which would let that user in.
  const fs::path plain = dir_ / "plain.xls";
  write(plain, "old");
  chmod(plain.c_str(), 0600);
  ASSERT_EQ(setxattr(dir_.c_str(), "system.posix_acl_default", acl, sizeof acl, 0), 0);
  ASSERT_EQ(save(plain), "1");
  EXPECT_TRUE(attributes(plain).empty());
  EXPECT_EQ(info(plain).st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace tb
