// The byte seam: memory and failing sinks under the output buffer, and what each way of making
// a file sink or source does to the file it names.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>  // getpid
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/bytes.h"
#include "platform/stream.h"

namespace tb {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every fault shows in the buffer's flush or in the close, and the bytes before it arrive.
TEST(FailingSink, EachFaultReachesTheWriterOfTheBuffer) {
  const std::string text(3 * OutBuffer::kBlock / 2, 'x');  // more than one block
  const struct {
    FailingSink::Fault fault;
    uint64_t limit;
    bool flushed, closed;
    size_t arrived;
  } cases[] = {
      {FailingSink::Fault::AfterBytes, 0, false, false, 0},
      {FailingSink::Fault::AfterBytes, 10, false, false, 10},
      {FailingSink::Fault::AfterBytes, OutBuffer::kBlock + 1, false, false, OutBuffer::kBlock + 1},
      {FailingSink::Fault::AfterBytes, text.size(), true, true, text.size()},
      {FailingSink::Fault::OnFlush, 0, false, false, text.size()},
      {FailingSink::Fault::OnClose, 0, true, false, text.size()},
  };
  for (const auto& c : cases) {
    MemorySink memory;
    FailingSink sink(memory, c.fault, c.limit);
    OutBuffer out(sink);
    out.put(text.data(), text.size());
    EXPECT_EQ(out.flush(), c.flushed) << static_cast<int>(c.fault) << " " << c.limit;
    EXPECT_EQ(sink.close(), c.closed) << static_cast<int>(c.fault) << " " << c.limit;
    EXPECT_EQ(memory.bytes().size(), c.arrived) << static_cast<int>(c.fault) << " " << c.limit;
    if (!c.closed) {
      EXPECT_FALSE(sink.write("y", 1)) << "a fault stays";
    }
  }
}

class FileSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("tb_bytes_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string at(const char* name) const { return (dir_ / name).string(); }
  static bool put(const std::string& path, platform::Create how, const std::string& text) {
    std::unique_ptr<Sink> sink = platform::fileSink(path.c_str(), how);
    if (!sink) return false;
    bool ok = sink->write(text.data(), text.size());
    return sink->close() && ok;
  }
  fs::path dir_;
};

TEST_F(FileSeam, EachWayOfCreatingTreatsWhatIsThereItsOwnWay) {
  const std::string file = at("file");
  EXPECT_TRUE(put(file, platform::Create::New, "a long first text"));
#ifndef _WIN32  // modes, links and devices are POSIX's
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  EXPECT_FALSE(put(file, platform::Create::New, "x")) << "new never takes a name in use";
  EXPECT_TRUE(put(file, platform::Create::Replace, "replaced"));
  EXPECT_EQ(contents(file), "replaced");
#ifndef _WIN32
  // A link is never followed by New, so a planted one cannot aim it elsewhere.
  fs::create_symlink(at("elsewhere"), at("link"));
  EXPECT_FALSE(put(at("link"), platform::Create::New, "x"));
  EXPECT_FALSE(fs::exists(at("elsewhere")));
  EXPECT_TRUE(put("/dev/null", platform::Create::Replace, "a device"));
#endif
  EXPECT_FALSE(put(at("missing/file"), platform::Create::Replace, "x"));
  EXPECT_FALSE(put("", platform::Create::Replace, "x"));
}

TEST_F(FileSeam, SourcesOnlyOfRegularFilesWhenAskedAndNeverWaiting) {
#ifdef _WIN32
  GTEST_SKIP() << "FIFOs and /dev/zero are POSIX's";
#else
  const std::string file = at("file");
  std::ofstream(file, std::ios::binary) << "0123456789";
  std::unique_ptr<Source> source = platform::fileSource(file.c_str(), platform::Open::Read, true);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->size(), 10u);
  std::string all;
  EXPECT_TRUE(readAll(*source, all));
  EXPECT_EQ(all, "0123456789");
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  alarm(20);  // a wait for a writer ends the run
  EXPECT_EQ(platform::fileSource(at("fifo").c_str(), platform::Open::Read, true), nullptr);
  EXPECT_EQ(platform::fileSource(at("fifo").c_str(), platform::Open::ReadWritable, true), nullptr);
  alarm(0);
  EXPECT_EQ(platform::fileSource("/dev/zero", platform::Open::Read, true), nullptr);
  EXPECT_EQ(platform::fileSource(dir_.c_str(), platform::Open::Read, true), nullptr);
  std::unique_ptr<Source> device = platform::fileSource("/dev/zero", platform::Open::Read, false);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->size(), Source::kUnknownSize);
  // A folder opens as no regular file, and reading it fails rather than ending.
  std::unique_ptr<Source> folder = platform::fileSource(dir_.c_str(), platform::Open::Read, false);
  ASSERT_NE(folder, nullptr);
  EXPECT_FALSE(readAll(*folder, all));
#endif
}

}  // namespace
}  // namespace tb
