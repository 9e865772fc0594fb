// What the unit tests share: the one fake host, workbooks built in memory, and a private
// temporary folder for the picture tests.
#pragma once
#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>  // getpid
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/bytes.h"
#include "platform/private_folder.h"
#include "platform/save_steps.h"
#include "platform/stream.h"
#include "store/variables.h"
#include "store/workbook.h"
#include "styles/style_table.h"
#include "xls/record_reader.h"

#ifdef _WIN32
// The POSIX calls the tests set their environment with.
inline int setenv(const char* name, const char* value, int) {
  return _putenv_s(name, value);
}
inline int unsetenv(const char* name) {
  return _putenv_s(name, "");
}
#endif

namespace tb::testing {

// The host's variables as the plug-in assigned them, every assignment in order, the names it
// read in order, and how many of the read blocks it handed back.
// Each test has its own; install() makes it the one the actions reach.
struct RecordingHost {
  std::map<std::string, std::string> vars;
  std::vector<std::pair<std::string, std::string>> log;
  std::vector<std::string> fetched;
  int released = 0;
  bool keepLog = true;  // off, assignments leave no log

  RecordingHost() = default;
  RecordingHost(const RecordingHost&) = delete;
  RecordingHost& operator=(const RecordingHost&) = delete;
  ~RecordingHost() { installVariableAccess({}); }

  void install() {
    installVariableAccess({this,
                           [](void* host, const char* name, const char* value) {
                             auto& h = *static_cast<RecordingHost*>(host);
                             h.vars[name] = value;
                             if (h.keepLog) h.log.emplace_back(name, value);
                           },
                           [](void* host, const char* name) -> char* {
                             auto& h = *static_cast<RecordingHost*>(host);
                             h.fetched.push_back(name);
                             auto it = h.vars.find(name);
                             return it == h.vars.end() ? nullptr : strdup(it->second.c_str());
                           },
                           [](void* host, char* block) {
                             ++static_cast<RecordingHost*>(host)->released;
                             free(block);
                           }});
  }
  // The assignments made to one variable, in order.
  std::vector<std::string> assigned(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : log)
      if (n == name) out.push_back(v);
    return out;
  }
};

// A workbook in memory as a successful open of a new file leaves it, resized: a grid of empty
// cells, the two default styles and no user style.
inline void makeWorkbook(Workbook& wb, int rows, int columns) {
  discardWorkbook(wb);
  ASSERT_TRUE(wb.grid.resize(rows, columns, false));
  ASSERT_TRUE(resetStyleTable(wb.styles));
}

// Each test starts with the fake host installed and a workbook and page set-up of its own.
class WorkbookTest : public ::testing::Test {
 protected:
  void SetUp() override { host.install(); }

  RecordingHost host;
  // Short names for what the tests read and set most.
  std::map<std::string, std::string>& vars = host.vars;
  std::vector<std::string>& fetched = host.fetched;
  int& released = host.released;

  void loadWorkbook(int rows = 4, int columns = 3) { makeWorkbook(workbook, rows, columns); }
  // Adds a user style; returns its index.
  uint8_t addStyle(const FontRecord& font, const XfRecord& xf) {
    workbook.styles.fonts.push_back(font);
    workbook.styles.formats.push_back(xf);
    return static_cast<uint8_t>(workbook.styles.fonts.size() - 1);
  }
  void put(int r, int c, const std::string& s, uint8_t style = 0) {
    CellRecord& cell = workbook.grid.at(r, c);
    ASSERT_TRUE(workbook.grid.setText(cell, s.data(), static_cast<uint8_t>(s.size())));
    cell.StyleIndex = style;
  }
  std::string var(const std::string& name) { return host.vars[name]; }
  std::vector<std::string> assigned(const std::string& name) const { return host.assigned(name); }
  // A file name of this test's own, as the tests run side by side in separate processes.
  static std::string tempFile(const std::string& suffix) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "tb_" + test->test_suite_name() + "_" + test->name() + suffix;
  }

  GridMemory gridMemory;
  Workbook workbook{gridMemory};
  PageSetup pageSetup;
};

#if defined(__SANITIZE_ADDRESS__)
#define TB_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TB_ASAN 1
#endif
#endif

// Why a test that runs under an address-space limit skips, where it cannot hold.
#if defined(TB_ASAN)
#define TB_NO_MEMORY_LIMIT "the address sanitizer needs more address space than the limit leaves"
#elif defined(_WIN32)
#define TB_NO_MEMORY_LIMIT "no fork on Windows, to run a child under an address-space limit"
#endif

#ifndef _WIN32
// Runs `body` in a child process whose address space may grow by only `room` bytes beyond
// what it holds at the start, as a host short of memory would be; answers the child's exit
// status (body's result), or minus the signal it died of. The address sanitizer needs more
// address space than such a limit leaves: tests skip under it (TB_NO_MEMORY_LIMIT).
inline int underMemoryLimit(size_t room, const std::function<int()>& body) {
  fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return -2;
  if (child == 0) {
    long pages = 0;
    if (FILE* f = fopen("/proc/self/statm", "r")) {
      if (fscanf(f, "%ld", &pages) != 1) pages = 0;
      fclose(f);
    }
    rlim_t most = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room;
    struct rlimit limit = {most, most};
    if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
    _exit(body());
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}
#endif

// Compares raw bytes and names the first offset that differs.
template <typename Record>
::testing::AssertionResult sameBytes(const Record& record, const std::vector<uint8_t>& want) {
  const auto* got = reinterpret_cast<const uint8_t*>(&record);
  if (want.size() != sizeof record)
    return ::testing::AssertionFailure()
           << "expected " << want.size() << " bytes, record has " << sizeof record;
  for (size_t i = 0; i < want.size(); ++i)
    if (got[i] != want[i])
      return ::testing::AssertionFailure()
             << "first difference at offset " << i << ": got 0x" << std::hex << int{got[i]}
             << ", want 0x" << int{want[i]};
  return ::testing::AssertionSuccess();
}

// While it lives, every file sink made on `path`, or beside it for a save of it (a name that
// starts with a dot, in its folder), fails after `after` bytes, as a full disk does.
class BrokenFile : public platform::FileFaults {
 public:
  BrokenFile(std::string path, uint64_t after) : path_(std::move(path)), after_(after) {
    platform::setFileFaults(this);
  }
  ~BrokenFile() override { platform::setFileFaults(nullptr); }
  std::unique_ptr<Sink> sink(std::unique_ptr<Sink> made, const char* path) override {
    const std::string folder = platform::folderOf(path_);
    const std::string name = path;
    const bool beside =
        name.rfind(folder + ".", 0) == 0 && name.find('/', folder.size()) == name.npos;
    if (name != path_ && !beside) return made;
    return std::make_unique<FailingSink>(std::move(made), FailingSink::Fault::AfterBytes, after_);
  }

 private:
  std::string path_;
  uint64_t after_;
};

inline const std::string kPictures = std::string(TB_FIXTURES) + "/pictures/";

// Walks a block's records with the record reader and gathers their pixel bytes, checking
// every record on the way: OBJ, IMDATA with the first 2056, then 95 CONTINUEs.
inline ::testing::AssertionResult pixelsOfBlock(const uint8_t* block,
                                                std::vector<uint8_t>& pixels) {
  constexpr size_t kBlock = 197068;
  MemorySource source(block, kBlock);
  InStream in(source);
  xls::RecordReader r(in, kBlock);
  const uint8_t* body;
  size_t length;
  if (!r.nextBody(xls::OBJ, body, length))
    return ::testing::AssertionFailure() << "no OBJ record at the start";
  if (!r.nextBody(xls::IMDATA, body, length) || length != 20 + 2056)
    return ::testing::AssertionFailure() << "no IMDATA record of 2076 bytes after the OBJ";
  pixels.assign(body + 20, body + length);
  for (int k = 0; k <= 94; ++k) {
    const uint64_t at = r.position();
    if (!r.nextBody(xls::CONTINUE, body, length) || length != (k < 94 ? 2068u : 160u))
      return ::testing::AssertionFailure() << "CONTINUE " << k << " at offset " << at;
    pixels.insert(pixels.end(), body, body + length);
  }
  if (r.left() != 0) return ::testing::AssertionFailure() << "block ends at " << r.position();
  return ::testing::AssertionSuccess();
}

// A workbook test with a private temporary folder, where picture blocks are stored.
class PictureTest : public WorkbookTest {
 protected:
  void SetUp() override {
    WorkbookTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    tmp_ = std::filesystem::path(::testing::TempDir()) /
           (std::string("tb-pictures-") + info->test_suite_name() + "-" + info->name() + "-" +
            std::to_string(std::random_device{}()));
    std::filesystem::remove_all(tmp_);
    std::filesystem::create_directories(tmp_);
#ifdef _WIN32
    if (const char* was = getenv("TMP")) oldTmp_ = was;
    _putenv_s("TMP", tmp_.string().c_str());  // where GetTempPath looks first
#else
    hadTmp_ = getenv("TMPDIR") != nullptr;
    if (hadTmp_) oldTmp_ = getenv("TMPDIR");
    setenv("TMPDIR", tmp_.c_str(), 1);
#endif
    platform::stop();  // the next one is made under this TMPDIR
  }
  void TearDown() override {
    platform::stop();
    std::filesystem::remove_all(tmp_);
    // Put back, or the next test's folder would be made inside this removed one.
#ifdef _WIN32
    _putenv_s("TMP", oldTmp_.c_str());  // GoogleTest's captures make their files there
#else
    if (hadTmp_)
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    else
      unsetenv("TMPDIR");
#endif
  }
  static bool exists(const std::string& path) {
    return std::filesystem::exists(path);
  }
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
  std::string oldTmp_;
  bool hadTmp_ = false;
};

}  // namespace tb::testing
