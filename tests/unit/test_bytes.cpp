// The byte seam: memory and failing sinks under the output buffer, and what each way of making
// a file sink or source does to the file it names.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>  // getpid
#else
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "platform/stream.h"
#include "platform/thread.h"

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

// Pieces of every way of writing (copied, appended in place, assembled in room, larger than a
// block) over several blocks arrive whole and in order, block after block handed on.
TEST(OutBuffer, PiecesOverManyBlocksArriveInOrder) {
  std::string expected;
  MemorySink memory;
  {
    OutBuffer out(memory);
    uint32_t n = 0;
    while (expected.size() < 5 * OutBuffer::kBlock) {
      std::string piece(n % 3 == 2 && n % 50 == 2 ? OutBuffer::kBlock + 3 : n % 997 + 1,
                        static_cast<char>('a' + n % 26));
      switch (n % 3) {
        case 0:
          out.put(piece.data(), piece.size());
          break;
        case 1:
          memcpy(out.append(piece.size()), piece.data(), piece.size());
          break;
        default: {
          uint8_t* at = out.room(piece.size() + 100);
          memcpy(at, piece.data(), piece.size());
          out.keep(at + piece.size());
        }
      }
      expected += piece;
      ++n;
    }
    ASSERT_TRUE(out.flush());
  }
  ASSERT_EQ(memory.bytes().size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), memory.bytes().begin()));
}

// Helpers started ahead of the parts serve them, or end with the buffer where there are fewer
// parts than expected or none at all: every byte arrives once, in order, and nothing waits.
TEST(OutBuffer, HelpersStartedAheadServeThePartsOrEndWithTheBuffer) {
  struct Numbered {
    static void part(OutBuffer& piece, size_t k, unsigned, void*) {
      std::string text(OutBuffer::kPart - 1000 + k * 37, static_cast<char>('a' + k % 26));
      piece.put(text.data(), text.size());
    }
  };
  const struct {
    uint64_t told;  // the bytes partsAhead is told of
    size_t parts;   // how many inParts makes; none: no inParts at all
  } cases[] = {{8 * OutBuffer::kBlock, 7},
               {8 * OutBuffer::kBlock, 1},
               {8 * OutBuffer::kBlock, 0},
               {OutBuffer::kBlock / 2, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.told << " bytes told, " << c.parts << " parts");
    std::string expected = "head";
    OutBuffer want;
    for (size_t k = 0; k < c.parts; ++k) Numbered::part(want, k, 0, nullptr);
    expected.append(reinterpret_cast<const char*>(want.bytes()), want.size());
    expected += "tail";
    MemorySink memory;
    {
      OutBuffer out(memory);
      out.put("head", 4);
      out.partsAhead(2, c.told);
      if (c.parts) out.inParts(c.parts, Numbered::part, nullptr, 2);
      out.put("tail", 4);
      ASSERT_TRUE(out.flush());
    }
    ASSERT_EQ(memory.bytes().size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), memory.bytes().begin()));
  }
}

// Gives its bytes, numbered, until `failAt`, where a read stops short and fails.
class NumberedSource final : public Source {
 public:
  NumberedSource(uint64_t size, uint64_t failAt) : size_(size), failAt_(failAt) {}
  size_t read(void* dst, size_t n) override {
    uint8_t* p = static_cast<uint8_t*>(dst);
    size_t got = 0;
    for (; got < n && at_ < size_; ++got, ++at_) {
      if (at_ == failAt_) {
        failed_ = true;
        break;
      }
      p[got] = byteAt(at_);
    }
    return got;
  }
  bool failed() const override { return failed_; }
  uint64_t size() const override { return size_; }
  static uint8_t byteAt(uint64_t i) { return static_cast<uint8_t>(i * 7 + i / 251); }

 private:
  uint64_t size_, failAt_, at_ = 0;
  bool failed_ = false;
};

// Across every refill: the bytes come in order, a step back reaches the bytes of the block
// before, and a failure is told only once the bytes before it are used up, however far ahead
// the stream has read; a file too small for threads the same, read on the caller's thread.
TEST(InStream, BlocksInOrderStepsBackAcrossThemFailureInItsPlace) {
  static_assert(4 * InStream::kBlock + 777 < InStream::kThreadsFrom);
  for (const uint64_t size : {uint64_t{4 * InStream::kBlock + 777}, InStream::kThreadsFrom + 777})
    for (uint64_t failAt : {size, uint64_t{2 * InStream::kBlock + 5}}) {
      SCOPED_TRACE(size);
      NumberedSource source(size, failAt);
      InStream in(source);
      uint64_t at = 0;
      uint8_t chunk[4000];
      ASSERT_EQ(in.read(chunk, 3), 3u);
      in.stepBack(10);  // never before the start
      ASSERT_EQ(in.position(), 0u);
      for (size_t n = 1;; n = n % 3999 + 1) {
        const size_t got = in.read(chunk, n);
        for (size_t i = 0; i < got; ++i)
          ASSERT_EQ(chunk[i], NumberedSource::byteAt(at + i)) << "at " << at + i;
        at += got;
        ASSERT_EQ(in.position(), at);
        ASSERT_EQ(in.failed(), got < n && failAt < size) << "at " << at;
        if (got < n) break;
        if (at % InStream::kBlock < 4000 && at > InStream::kHistory) {
          // Just past a refill: back over its seam and forward again.
          in.stepBack(InStream::kHistory);
          ASSERT_EQ(in.read(chunk, 1), 1u);
          ASSERT_EQ(chunk[0], NumberedSource::byteAt(at - InStream::kHistory)) << "at " << at;
          ASSERT_EQ(in.skip(InStream::kHistory - 1), InStream::kHistory - 1);
        }
      }
      EXPECT_EQ(at, failAt < size ? failAt : size);
    }
}

// A helper let go finishes the work in hand first and takes no more: the job then does its
// work itself, as without a thread.
TEST(Helper, LetGoEndsAfterTheWorkInHandAndRefusesMore) {
  platform::Helper helper;
  if (!helper.start()) GTEST_SKIP() << "no thread to spare";
  std::atomic<int> done{0};
  const auto bump = [](void* count) { static_cast<std::atomic<int>*>(count)->fetch_add(1); };
  helper.run(bump, &done);
  helper.letGo();
  EXPECT_EQ(done.load(), 1);
  EXPECT_FALSE(helper.start());
  EXPECT_FALSE(helper.busy());
  helper.letGo();  // once more: nothing to end
}

#ifdef __linux__
// Helpers start on processors other than their starter's, and once running may go wherever
// the starter may: none is left held to the processor it started on, nor is the starter.
TEST(Helper, HelpersRunWhereverTheirStarterMay) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  constexpr int kHelpers = 3;
  platform::Helper helpers[kHelpers];
  cpu_set_t seen[kHelpers];
  const auto look = [](void* set) {
    sched_getaffinity(0, sizeof(cpu_set_t), static_cast<cpu_set_t*>(set));
  };
  for (int k = 0; k < kHelpers; ++k) {
    if (!helpers[k].start()) GTEST_SKIP() << "no thread to spare";
    CPU_ZERO(&seen[k]);
    helpers[k].run(look, &seen[k]);
  }
  for (int k = 0; k < kHelpers; ++k) {
    helpers[k].wait();
    EXPECT_TRUE(CPU_EQUAL(&seen[k], &allowed)) << "helper " << k << ": " << CPU_COUNT(&seen[k]);
  }
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  EXPECT_TRUE(CPU_EQUAL(&mine, &allowed));
}
#endif

#ifdef __linux__
// Workers the system put on one processor: each after the first to take it moves to one no
// worker has; where there is no other, a worker stays where it is.
TEST(Processors, AWorkerOnAProcessorTakenMovesToAFreeOne) {
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  size_t first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  const int workers = std::min(CPU_COUNT(&allowed), 4);
  platform::Processors processors;
  std::vector<int> at;
  for (int k = 0; k < workers; ++k) {
    std::thread worker([&] {
      // On the first processor, and free to go anywhere it was allowed.
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(first, &one);
      ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
      ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
      processors.take();
      at.push_back(sched_getcpu());
    });
    worker.join();
  }
  ASSERT_EQ(at.size(), static_cast<size_t>(workers));
  EXPECT_EQ(at.front(), static_cast<int>(first));
  std::sort(at.begin(), at.end());
  EXPECT_EQ(std::adjacent_find(at.begin(), at.end()), at.end()) << "two on one processor";
  for (int cpu : at) EXPECT_TRUE(cpu >= 0 && CPU_ISSET(static_cast<size_t>(cpu), &allowed)) << cpu;
}
#endif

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

// However far the writer's guess of the size is off, or refused by the file system, the file
// holds exactly the bytes written, and no room reserved for more stays with it.
TEST_F(FileSeam, AFileIsItsBytesWhateverSizeWasExpected) {
  constexpr size_t kMiB = size_t{1} << 20;
  const struct {
    const char* name;
    uint64_t expected;  // 0: no guess
    std::vector<size_t> writes;
  } cases[] = {
      {"no guess", 0, {kMiB, kMiB, kMiB, 10}},
      {"exact", 2 * kMiB + 7, {kMiB, kMiB, 7}},
      {"too large", 10 * kMiB, {100000}},
      {"too small", 100000, {kMiB, kMiB, kMiB, 3}},
      {"more than any disk holds", UINT64_MAX / 2, {kMiB, 5}},
      {"small writes past the guess", kMiB, {kMiB, 100, 200, 300}},
  };
  for (const auto& c : cases) {
    const std::string file = at("file");
    fs::remove(file);
    std::unique_ptr<Sink> sink = platform::fileSink(file.c_str(), platform::Create::New);
    ASSERT_NE(sink, nullptr) << c.name;
    if (c.expected) sink->expect(c.expected);
    std::string all;
    for (size_t n : c.writes) {
      const std::string piece(n, static_cast<char>('a' + all.size() % 26));
      EXPECT_TRUE(sink->write(piece.data(), piece.size())) << c.name;
      all += piece;
    }
    EXPECT_TRUE(sink->close()) << c.name;
    EXPECT_EQ(fs::file_size(file), all.size()) << c.name;
    EXPECT_TRUE(contents(file) == all) << c.name;
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    const auto held = static_cast<uint64_t>(st.st_blocks) * 512;
    EXPECT_LE(held, all.size() + (64 << 10)) << c.name << ": room reserved past the bytes";
#endif
  }
#ifndef _WIN32
  // A device takes no room, and the guess changes nothing there.
  std::unique_ptr<Sink> device = platform::fileSink("/dev/null", platform::Create::Replace);
  ASSERT_NE(device, nullptr);
  device->expect(kMiB);
  EXPECT_TRUE(device->write("x", 1));
  EXPECT_TRUE(device->close());
#endif
}

}  // namespace
}  // namespace tb
