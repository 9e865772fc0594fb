// The picture store of each process, end to end through the stand-in host or the plug-in
// loaded as a host loads it: processes that open and save at the same time, or fork, keep
// their own pictures, an open whose pictures cannot be kept fails, a save whose pictures
// cannot be read back writes nothing, links planted in the temporary folder are left alone,
// and a process leaves no folder behind.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "host/abi.h"
#include "platform/private_folder.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int exitCode;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A BMP of 8 x 8 pixels of one colour.
void solidBmp(const fs::path& path, uint8_t r, uint8_t g, uint8_t b) {
  std::string bytes = {'B', 'M'};
  auto u32 = [&](uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes += static_cast<char>(v >> (8 * k));
  };
  auto u16 = [&](uint16_t v) { bytes += static_cast<char>(v), bytes += static_cast<char>(v >> 8); };
  u32(54 + 8 * 8 * 3), u32(0), u32(54);
  u32(40), u32(8), u32(8), u16(1), u16(24), u32(0), u32(8 * 8 * 3), u32(2835), u32(2835), u32(0),
      u32(0);
  for (int k = 0; k < 64; ++k)
    bytes += {static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)};
  std::ofstream(path, std::ios::binary) << bytes;
}

// The picture blocks of a saved workbook: everything between the last cell and EOF.
std::string pictureBlocks(const fs::path& file) {
  const std::string bytes = slurp(file);
  constexpr size_t kBlock = 197068;
  return bytes.size() < kBlock + 4 ? "" : bytes.substr(bytes.size() - 4 - kBlock, kBlock);
}

// The plug-in loaded into this process as a host loads it, for what a script cannot do: fork,
// change the working folder, have the folder removed under it. Only ever in a child process,
// which has the library's state to itself.
struct LoadedPlugin {
  static inline std::map<std::string, std::string> vars;
  void* library = nullptr;
  ExecActionFn exec = nullptr;

  static void TB_STDCALL add(int32_t, const char*, const char*, const unsigned char*, int32_t,
                             int32_t) {}
  static void TB_STDCALL get(const char* name, char** slot) { *slot = strdup(vars[name].c_str()); }
  static void TB_STDCALL set(const char* name, const char* value) { vars[name] = value; }

  bool load() {
    library = dlopen(TB_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    if (!library) return false;
    exec = reinterpret_cast<ExecActionFn>(dlsym(library, "nbExecAction"));
    auto reg = reinterpret_cast<RegisterPlugInFn>(dlsym(library, "nbRegisterPlugIn"));
    if (!exec || !reg) return false;
    reg(add, nullptr, get, set);
    return true;
  }
  std::string run(int32_t action, std::vector<std::string> texts) {
    std::vector<char*> params;
    for (std::string& t : texts) params.push_back(t.data());
    params.push_back(nullptr);
    vars["ret"] = "unset";
    exec(action, params.data());
    return vars["ret"];
  }
  std::string open(const std::string& path) {
    return run(2, {path, "rows", "columns", "formats", "images", "ret"}) + " " + vars["images"];
  }
  std::string save(const std::string& path) { return run(5, {path, "0", "ret"}); }
};

class PictureStore : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tb-store-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "tmp");
    solidBmp(dir_ / "red.bmp", 255, 0, 0);
    solidBmp(dir_ / "blue.bmp", 0, 0, 255);
    // Two workbooks with one picture each, and one without.
    Outcome made =
        run("tb_XLS_OpenFile \"red.xls\" [r] [c] [f] [i] [ret]\n"
            "tb_XLS_AddImage \"red.bmp\" 1 1 2 2 1 [ret]\n"
            "tb_XLS_SaveFile \"red.xls\" 0 [ret]\n"
            "expect ret \"1\"\n"
            "tb_XLS_OpenFile \"blue.xls\" [r] [c] [f] [i] [ret]\n"
            "tb_XLS_AddImage \"blue.bmp\" 1 1 2 2 1 [ret]\n"
            "tb_XLS_SaveFile \"blue.xls\" 0 [ret]\n"
            "expect ret \"1\"\n"
            "tb_XLS_OpenFile \"plain.xls\" [r] [c] [f] [i] [ret]\n");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_EQ(pictureBlocks(dir_ / "red.xls").size(), 197068u);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  // Runs a script in the test's folder with TMPDIR set; `wrap` goes in front of the host.
  Outcome run(const std::string& text, const std::string& name = "s", const std::string& tmp = "",
              const std::string& wrap = "") {
    const fs::path script = dir_ / (name + ".tbs"), out = dir_ / (name + ".out"),
                   err = dir_ / (name + ".err");
    std::ofstream(script, std::ios::binary) << text;
    const std::string command = "cd '" + dir_.string() + "' && " + wrap + " env TMPDIR='" +
                                (tmp.empty() ? (dir_ / "tmp").string() : tmp) +
                                "' '" TB_TBHOST "' --plugin '" TB_PLUGIN "' '" + script.string() +
                                "' >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  }

  // Runs `body` in a new process with the plug-in loaded, in the test's folder with TMPDIR set
  // to `tmp` (relative to it or not): what the body wrote to its transcript, and the standard
  // error stream. The body gets the transcript's descriptor, for a process it forks.
  Outcome host(const std::function<void(LoadedPlugin&, int)>& body,
               const std::string& tmp = "tmp") {
    const fs::path err = dir_ / "host.err";
    int transcript[2];
    if (pipe(transcript) != 0) return {-1, "", ""};
    fflush(nullptr);  // what this process has yet to write is not the child's to write
    pid_t child = fork();
    if (child == 0) {
      close(transcript[0]);
      int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 2);
      if (chdir(dir_.c_str()) != 0) _exit(2);
      setenv("TMPDIR", tmp.c_str(), 1);
      LoadedPlugin plugin;
      if (!plugin.load()) _exit(3);
      body(plugin, transcript[1]);
      exit(0);  // as a host ends: the library's unload removes the folder
    }
    close(transcript[1]);
    std::string said;
    char c;
    while (read(transcript[0], &c, 1) == 1) said += c;  // until every writer has ended
    close(transcript[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, said, slurp(err)};
  }
  static void say(int fd, const std::string& line) {
    const std::string text = line + "\n";
    ssize_t unused = write(fd, text.data(), text.size());
    (void)unused;
  }

  // The names in the temporary folder that look like picture stores.
  std::vector<std::string> stores(const fs::path& tmp) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp))
      if (e.path().filename().string().rfind("tabulon-", 0) == 0)
        names.push_back(e.path().filename().string());
    return names;
  }

  fs::path dir_;
};

TEST_F(PictureStore, TwoProcessesOpeningAndSavingAtOnceKeepTheirOwnPictures) {
  // Each process opens its workbook and saves it again and again; with one folder for both,
  // one process's open overwrites the other's picture before it is saved.
  auto rounds = [](const std::string& colour) {
    std::string text;
    for (int k = 0; k < 25; ++k) {
      text += "tb_XLS_OpenFile \"" + colour + ".xls\" [r] [c] [f] [i] [ret]\nexpect i \"1\"\n";
      text += "tb_XLS_SaveFile \"" + colour + "-" + std::to_string(k) + ".xls\" 0 [ret]\n";
      text += "expect ret \"1\"\n";
    }
    return text;
  };
  std::ofstream(dir_ / "red-rounds.tbs") << rounds("red");
  std::ofstream(dir_ / "blue-rounds.tbs") << rounds("blue");
  const std::string host =
      "TMPDIR='" + (dir_ / "tmp").string() + "' '" TB_TBHOST "' --plugin '" TB_PLUGIN "' ";
  const std::string both = "cd '" + dir_.string() + "' && (" + host + "red-rounds.tbs & " + host +
                           "blue-rounds.tbs & wait) >both.out 2>&1";
  ASSERT_EQ(system(both.c_str()), 0) << slurp(dir_ / "both.out");
  const std::string red = pictureBlocks(dir_ / "red.xls"), blue = pictureBlocks(dir_ / "blue.xls");
  ASSERT_NE(red, blue);
  for (int k = 0; k < 25; ++k) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(pictureBlocks(dir_ / ("red-" + std::to_string(k) + ".xls")) == red);
    EXPECT_TRUE(pictureBlocks(dir_ / ("blue-" + std::to_string(k) + ".xls")) == blue);
  }
  EXPECT_TRUE(stores(dir_ / "tmp").empty()) << "each process removes its store as it ends";
}

TEST_F(PictureStore, OpenWhosePicturesCannotBeKeptFailsAndLeavesNoWorkbook) {
  const fs::path open = dir_ / "open", other = dir_ / "other", link = dir_ / "link",
                 disk = dir_ / "disk";
  fs::create_directory(open);
  chmod(open.c_str(), 0777);  // anyone may rename what is in it
  fs::create_directory(other);
  fs::create_directory_symlink(other, link);
  fs::create_directory(disk);
  const bool root = getuid() == 0;
  if (root) {
    ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
  }
  // A picture block does not fit a 100 KiB disk, nor under a file size limit of 100 KiB.
  const bool mounts = system("unshare -rm true >/dev/null 2>&1") == 0;
  const std::string tmpfs = "unshare -rm sh -c 'mount -t tmpfs -o size=100k tmpfs \"" +
                            disk.string() + "\" && exec \"$0\" \"$@\"'";
  struct Case {
    const char* what;
    fs::path tmp;
    std::string wrap;
    const char* cause;
    bool runs;
  };
  const Case cases[] = {
      {"writable by all, not sticky", open, "", "another user can change this folder", true},
      {"another user's", other, "", "another user can change this folder", root},
      {"a link to another user's", link, "", "another user can change this folder", root},
      {"missing", dir_ / "missing", "", "the folder does not exist", true},
      {"a full disk", disk, tmpfs, "the disk is full", mounts},
      {"a file size limit", dir_ / "tmp", "trap '' XFSZ; ulimit -f 100;", "the file is too large",
       true},
  };
  for (const Case& c : cases) {
    if (!c.runs) continue;  // another user's folder needs root, a disk of our own a mount
    SCOPED_TRACE(c.what);
    Outcome r =
        run("tb_XLS_OpenFile \"red.xls\" [r] [c] [f] [i] [ret]\n"
            "print \"open [ret] pictures [i]\"\n"
            "tb_XLS_SaveFile \"after.xls\" 0 [ret]\n"
            "print \"save [ret]\"\n"
            "tb_XLS_OpenFile \"plain.xls\" [r] [c] [f] [i] [ret]\n"
            "print \"no pictures: open [ret]\"\n",
            "unusable", c.tmp.string(), c.wrap);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "open -1 pictures \nsave 0\nno pictures: open 1\n");
    const std::string start = "Can't open file red.xls: ";
    EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "after.xls"));
  }
  EXPECT_TRUE(fs::is_empty(open));
  EXPECT_TRUE(fs::is_empty(other));
}

TEST_F(PictureStore, LinksPlantedInTheTemporaryFolderAreLeftAlone) {
  // The folder every process of a user once shared, prepared by someone else: a link where
  // the first picture's file went, and a store of a process that has ended, with a link too.
  const fs::path victim = dir_ / "victim.txt";
  std::ofstream(victim) << "keep";
  const fs::path shared = dir_ / "tmp" / ("tabulon-" + std::to_string(getuid()));
  fs::create_directory(shared);
  fs::create_symlink(victim, shared / "AdImage1");
  pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  const std::string leftName =
      "tabulon-" + std::to_string(getuid()) + "-" + std::to_string(ended) + "-x1Y2z3";
  const fs::path left = dir_ / "tmp" / leftName;
  fs::create_directory(left);
  fs::create_symlink(victim, left / "AdImage1");
  std::ofstream(left / tb::platform::kPrivateFolderMarker)
      << tb::platform::privateFolderMarkerText(leftName);
  // A user's folder named like a store, but with no marker: it stays.
  const fs::path users =
      dir_ / "tmp" /
      ("tabulon-" + std::to_string(getuid()) + "-" + std::to_string(ended) + "-backup");
  fs::create_directory(users);
  std::ofstream(users / "notes.txt") << "kept";

  Outcome r =
      run("tb_XLS_OpenFile \"red.xls\" [r] [c] [f] [i] [ret]\n"
          "expect i \"1\"\n"
          "tb_XLS_SaveFile \"again.xls\" 0 [ret]\n"
          "expect ret \"1\"\n");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(slurp(victim), "keep");
  EXPECT_TRUE(fs::is_symlink(shared / "AdImage1"));
  EXPECT_FALSE(fs::exists(left)) << "the store of an ended process is removed at the next start";
  EXPECT_EQ(pictureBlocks(dir_ / "again.xls"), pictureBlocks(dir_ / "red.xls"));
  EXPECT_EQ(slurp(users / "notes.txt"), "kept");
  std::vector<std::string> left_ = stores(dir_ / "tmp");
  std::sort(left_.begin(), left_.end());
  EXPECT_EQ(left_,
            (std::vector<std::string>{shared.filename().string(), users.filename().string()}));
}

TEST_F(PictureStore, ForkedHelperKeepsItsPicturesApartFromItsHost) {
  // The host opens the red workbook and forks a helper, which saves what it inherited and
  // opens the blue one; then the host saves and ends, and only then the helper saves.
  Outcome r = host([&](LoadedPlugin& plugin, int transcript) {
    say(transcript, "host open " + plugin.open("red.xls"));
    int ready[2], ended[2];
    if (pipe(ready) != 0 || pipe(ended) != 0) return;
    fflush(nullptr);
    if (fork() == 0) {
      close(ready[0]);
      close(ended[1]);
      say(transcript, "helper save inherited " + plugin.save("helper-red.xls"));
      say(transcript, "helper open " + plugin.open("blue.xls"));
      say(ready[1], "");
      char c;
      while (read(ended[0], &c, 1) == 1) {
      }
      say(transcript, "helper save after the host ended " + plugin.save("helper-blue.xls"));
      exit(0);
    }
    close(ready[1]);
    close(ended[0]);
    char c;
    if (read(ready[0], &c, 1) != 1) return;
    say(transcript, "host save " + plugin.save("host-red.xls"));
  });
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(r.out.substr(at, end - at));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{"helper open 1 1", "helper save after the host ended 1",
                                      "helper save inherited 1", "host open 1 1", "host save 1"}))
      << r.err;
  const std::string red = pictureBlocks(dir_ / "red.xls"), blue = pictureBlocks(dir_ / "blue.xls");
  EXPECT_TRUE(pictureBlocks(dir_ / "host-red.xls") == red) << "the helper's open reached the host";
  EXPECT_TRUE(pictureBlocks(dir_ / "helper-red.xls") == red);
  EXPECT_TRUE(pictureBlocks(dir_ / "helper-blue.xls") == blue) << "the host's end took them";
  EXPECT_TRUE(stores(dir_ / "tmp").empty()) << "each removes its own as it ends";
}

TEST_F(PictureStore, SaveWhosePicturesCannotBeReadBackWritesNothing) {
  // A cleaner of temporary files removes the folder between the open and the save: the save
  // refuses, and the next open has a folder again.
  Outcome r = host([&](LoadedPlugin& plugin, int transcript) {
    say(transcript, "open " + plugin.open("red.xls"));
    for (const std::string& name : stores(dir_ / "tmp")) fs::remove_all(dir_ / "tmp" / name);
    say(transcript, "save " + plugin.save("gone.xls"));
    say(transcript, "open again " + plugin.open("red.xls"));
    say(transcript, "save again " + plugin.save("again.xls"));
  });
  EXPECT_EQ(r.out, "open 1 1\nsave -1\nopen again 1 1\nsave again 1\n");
  EXPECT_EQ(
      r.err.rfind("Can't write file gone.xls: the picture in slot 1 cannot be read back from " +
                      (dir_ / "tmp").string() + "/tabulon-",
                  0),
      0u)
      << r.err;
  EXPECT_NE(r.err.find("AdImage1: the file does not exist\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "gone.xls"));
  EXPECT_TRUE(pictureBlocks(dir_ / "again.xls") == pictureBlocks(dir_ / "red.xls"));

  // A relative TMPDIR, and the host changes its working folder between the open and the save.
  r = host(
      [&](LoadedPlugin& plugin, int transcript) {
        say(transcript, "open " + plugin.open("red.xls"));
        if (chdir("/") != 0) return;
        say(transcript, "save " + plugin.save((dir_ / "moved.xls").string()));
      },
      "tmp");
  EXPECT_EQ(r.out, "open 1 1\nsave 1\n") << r.err;
  EXPECT_TRUE(pictureBlocks(dir_ / "moved.xls") == pictureBlocks(dir_ / "red.xls"));

  // No more files may be open when the save comes: it refuses, and saves once they may.
  r = host([&](LoadedPlugin& plugin, int transcript) {
    say(transcript, "open " + plugin.open("red.xls"));
    rlimit before{};
    getrlimit(RLIMIT_NOFILE, &before);
    const int lowestFree = dup(0);
    close(lowestFree);
    rlimit none = before;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);
    setrlimit(RLIMIT_NOFILE, &none);
    const std::string limited = plugin.save("limited.xls");
    setrlimit(RLIMIT_NOFILE, &before);
    say(transcript, "save " + limited);
    say(transcript, "save again " + plugin.save("unlimited.xls"));
  });
  EXPECT_EQ(r.out, "open 1 1\nsave -1\nsave again 1\n") << r.err;
  EXPECT_NE(r.err.find("Can't write file limited.xls: the picture in slot 1 cannot be read back "
                       "from "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("AdImage1: Too many open files\n"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "limited.xls"));
  EXPECT_TRUE(pictureBlocks(dir_ / "unlimited.xls") == pictureBlocks(dir_ / "red.xls"));
}

}  // namespace
