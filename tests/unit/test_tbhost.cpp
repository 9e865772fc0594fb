// The stand-in host end to end: it loads the built plug-in, runs scripts and explains errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fixture.h"

namespace fs = std::filesystem;

namespace {

struct Outcome {
  int exitCode;
  std::string out, err;
};

class TbHost : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tb-host-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  Outcome run(const std::string& args) {
    fs::path out = dir_ / "stdout", err = dir_ / "stderr";
    std::string cmd = "cd '" + dir_.string() + "' && '" TB_TBHOST "' --plugin '" TB_PLUGIN "' " +
                      args + " >'" + out.string() + "' 2>'" + err.string() + "'";
    int status = system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  }

  Outcome script(const std::string& text, const std::string& extra = "") {
    std::ofstream(dir_ / "s.tbs", std::ios::binary) << text;
    return run(extra + " s.tbs");
  }

  // Runs s.tbs in a child under a resource limit, as `ulimit` sets one, with its output
  // dropped and its errors kept; exit code minus the signal that ended it.
  Outcome runLimited(int resource, rlim_t most) {
    const fs::path err = dir_ / "stderr";
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return {-1000, "", "fork failed"};
    if (child == 0) {
      const rlimit limit{most, most};
      int null = open("/dev/null", O_WRONLY);
      int errors = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (chdir(dir_.c_str()) != 0 || null < 0 || errors < 0) _exit(99);
      dup2(null, 1);
      dup2(errors, 2);
      signal(SIGXFSZ, SIG_DFL);  // whatever the test runner does with it, the host must cope
      if (setrlimit(resource, &limit) != 0) _exit(99);
      execl(TB_TBHOST, "tbhost", "--plugin", TB_PLUGIN, "s.tbs", static_cast<char*>(nullptr));
      _exit(98);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return {-1000, "", "waitpid failed"};
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status), "", slurp(err)};
  }

  fs::path dir_;
};

TEST_F(TbHost, ListsTheRegisteredActionsAsTheGoldenListingHasThem) {
  Outcome r = run("--list");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The listing is the golden file's first part, up to its blank line (test_host.cpp checks
  // the registration calls against the rest).
  const std::string golden = slurp(fs::path(TB_FIXTURES) / "catalogue.txt");
  const size_t blank = golden.find("\n\n");
  ASSERT_NE(blank, std::string::npos) << "no golden listing";
  EXPECT_EQ(r.out, golden.substr(0, blank + 1));
}

TEST_F(TbHost, RunsActionsAndStatements) {
  Outcome r = script(
      "# a comment, then a blank line\n"
      "\n"
      "set unit \"10\"\n"
      "tb_XLS_ColUnitToMillimeter \"[unit]\" [mm]\n"
      "tb_XLS_RowMillimeterToUnit 5 [rows]\n"
      "tb_XLS_ReDimRow 5 [r]   # no workbook yet\n"
      "expect mm \"19.8\"\n"
      "expect r \"0\"\n"
      "expect DefaultRowHeight \"\"   # the plug-in's own, set before any open\n"
      "print \"mm=[mm] rows=[rows]\" [unit]\n",
      "-D TABULON_UNUSED=1");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "mm=19.8 rows=14.2 10\n");
  EXPECT_EQ(r.err, "Can't resize the rows to 5: no workbook is open\n");
}

TEST_F(TbHost, TextsKeepEveryByteButTheBracketForms) {
  struct Case {
    const char* value;  // as written, printed after set v "x" and set w "[#5B]v]"
    const char* out;
  };
  const Case cases[] = {
      {"\"C:\\temp\\new.xls\"", "C:\\temp\\new.xls"},
      {"\"C:\\folder\\\"", "C:\\folder\\"},
      {"C:\\a\\[v]\\b", "C:\\a\\x\\b"},
      {"\"[#22]q[#22] [#5B]v] [#5b]#5B] [#e9]\"", "\"q\" [v] [#5B] \xE9"},
      {"\"tab\there ]\"", "tab\there ]"},
      {"\"[w]\"", "[v]"},  // a value is put in as it is, never expanded again
  };
  for (const Case& c : cases) {
    Outcome r = script(std::string("set v \"x\"\nset w \"[#5B]v]\"\nprint ") + c.value + "\n");
    EXPECT_EQ(r.exitCode, 0) << c.value << r.err;
    EXPECT_EQ(r.out, std::string(c.out) + "\n") << c.value;
  }
}

TEST_F(TbHost, ActionsGetTheTextsByteForByte) {
  std::string all, written;
  for (int b = 1; b <= 255; ++b) {
    all += static_cast<char>(b);
    char form[8];
    snprintf(form, sizeof form, "[#%02X]", b);
    written += form;
  }
  Outcome r = script(
      "tb_XLS_OpenFile \"new.xls\" [rows] [cols] [styles] [pictures] [r]\n"
      "tb_XLS_WriteValue 1 1 \"" +
      written +
      "\" 0 [r]\n"
      "tb_XLS_ReadValue 1 1 [value] [r]\n"
      "print \"[value]\"\n"
      "tb_XLS_SaveFile \"C:\\temp\\new.xls\" 0 [r]\n"
      "expect r \"1\"\n");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, all + "\n");
  EXPECT_TRUE(fs::is_regular_file(dir_ / "C:\\temp\\new.xls"));
}

TEST_F(TbHost, SkipsAByteOrderMarkAtTheStartOnly) {
  EXPECT_EQ(script("\xEF\xBB\xBFprint \"x\"\n").out, "x\n");
  Outcome r = script("\xEF\xBB\xBF\n\xEF\xBB\xBFprint \"x\"\n");
  EXPECT_EQ(r.err, "s.tbs:2: unknown action \"\xEF\xBB\xBFprint\"\n");
}

TEST_F(TbHost, PresetVariablesComeFromTheCommandLine) {
  Outcome r = script("print \"[who]\"\n", "-D who=world");
  EXPECT_EQ(r.out, "world\n");
}

TEST_F(TbHost, ExplainsErrorsWithFileAndLineBeforeRunningAnything) {
  struct Case {
    std::string_view script;
    const char* err;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"tb_XLS_Nothing 1\n", "s.tbs:1: unknown action \"tb_XLS_Nothing\"\n"},
      {"\ntb_XLS_ReDimRow 5\n", "s.tbs:2: tb_XLS_ReDimRow takes 2 arguments, got 1\n"},
      {"tb_XLS_FreeValue [x]\n", "s.tbs:1: tb_XLS_FreeValue takes 0 arguments, got 1\n"},
      {"print \"open\n", "s.tbs:1: unterminated quote\n"},
      {"tb_XLS_ReDimRow 5 \"r\"\n",
       "s.tbs:1: argument 2 of tb_XLS_ReDimRow is a result variable; write it as [name]\n"},
      {"print \"a [ b\"\n",
       "s.tbs:1: a \"[\" starts [name] or [#HH]; [#5B] stands for \"[\" itself\n"},
      {"print \"[[x]\"\n",
       "s.tbs:1: a \"[\" starts [name] or [#HH]; [#5B] stands for \"[\" itself\n"},
      {"print x[]\n", "s.tbs:1: a \"[\" starts [name] or [#HH]; [#5B] stands for \"[\" itself\n"},
      {"print \"[#4]\"\n", "s.tbs:1: [#4] is not a byte: [#HH] takes two hexadecimal digits\n"},
      {"print \"[#4G]\"\n", "s.tbs:1: [#4G] is not a byte: [#HH] takes two hexadecimal digits\n"},
      {"print \"[#00]\"\n", "s.tbs:1: [#00] cannot stand in a text, which ends at a zero byte\n"},
      // Written as it is, a zero byte would cut the text; a comment holds none either.
      {"print \"ran\"\nprint \"a\0b\"\n# \0\n"sv,
       "s.tbs:2: a zero byte cannot stand in a script, whose texts end at a zero byte\n"
       "s.tbs:3: a zero byte cannot stand in a script, whose texts end at a zero byte\n"},
      {"\xFF\xFEp\0r\0i\0n\0t\0\n\0"sv,
       "s.tbs:1: the script is in UTF-16; save it as UTF-8 or in the Windows code page\n"},
      {"tb_XLS_ReDimRow 5 [#41]\n",
       "s.tbs:1: argument 2 of tb_XLS_ReDimRow is a result variable; write it as [name]\n"},
      // Used before it is set: reported once, where first read, also as its own line's value.
      {"print \"[OUT]/probe.xls\"\nprint [OUT]\n",
       "s.tbs:1: variable \"OUT\" is used before it is set\n"},
      {"expect r \"1\"\n", "s.tbs:1: variable \"r\" is used before it is set\n"},
      {"set a \"[b]\"\nset b \"1\"\n", "s.tbs:1: variable \"b\" is used before it is set\n"},
      {"tb_XLS_ReDimRow [r] [r]\n", "s.tbs:1: variable \"r\" is used before it is set\n"},
      // A line wrong in itself is the one error, not also the variables it meant to set.
      {"tb_XLS_Writevalue 1 1 \"x\" 0 [r]\nset y\nprint [r] [y]\n",
       "s.tbs:1: unknown action \"tb_XLS_Writevalue\"\ns.tbs:2: set takes a variable and a text\n"},
      {"set x\n", "s.tbs:1: set takes a variable and a text\n"},
      // Every error is reported, and nothing runs: the print of line 1 never happens.
      {"print \"ran\"\nbogus\nprint \"x\n",
       "s.tbs:2: unknown action \"bogus\"\ns.tbs:3: unterminated quote\n"},
  };
  for (const Case& c : cases) {
    Outcome r = script(std::string(c.script));
    EXPECT_EQ(r.exitCode, 1) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
    EXPECT_EQ(r.out, "") << c.script;
  }
}

TEST_F(TbHost, FailedExpectationStopsTheRunWithItsLine) {
  Outcome r = script("tb_XLS_ColUnitToMillimeter 10 [mm]\nexpect mm \"20\"\nprint \"after\"\n");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "s.tbs:2: expected mm to be \"20\", it is \"19.8\"\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(TbHost, MissingScriptOrPlugin) {
  Outcome r = run("nowhere.tbs");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "tbhost: cannot open script nowhere.tbs\n");
  fs::create_directory(dir_ / "folder.tbs");
  Outcome folder = run("folder.tbs");
  EXPECT_EQ(folder.exitCode, 1);
  EXPECT_EQ(folder.err, "tbhost: script folder.tbs is a folder\n");
  // Opens, but its first read fails: no empty script that runs nothing and passes.
  Outcome unreadable = run("/proc/self/mem");
  EXPECT_EQ(unreadable.exitCode, 1);
  EXPECT_EQ(unreadable.err, "tbhost: cannot read script /proc/self/mem\n");
  std::ofstream(dir_ / "s.tbs") << "print \"x\"\n";
  Outcome bad = run("--plugin '" + (dir_ / "none.so").string() + "' s.tbs");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("tbhost: cannot load plug-in"), std::string::npos) << bad.err;
  EXPECT_EQ(run("").exitCode, 2);  // no script: usage
}

// A command line it cannot take: a line naming the argument and what is wrong, then the usage.
TEST_F(TbHost, WrongArgumentsAreNamedBeforeTheUsage) {
  std::ofstream(dir_ / "s.tbs") << "print \"x\"\n";
  const struct {
    std::string args, line;
  } cases[] = {
      {"-D OUT s.tbs", "-D OUT: no \"=\" between the name and the value"},
      {"-D =x s.tbs", "-D =x: no name before \"=\""},
      // What the Windows command line makes of "OUT=C:\My Reports\" s.tbs.
      {R"(-D 'OUT=C:\My Reports" s.tbs')",
       R"(-D OUT=C:\My Reports" s.tbs: the value holds a quote, as when a backslash comes just )"
       "before the closing quote; leave the last backslash out or double it"},
      {"s.tbs -D", "-D needs NAME=VALUE after it"},
      {"--plugin", "--plugin needs a file after it"},
      {"--verbose s.tbs", "unknown option --verbose"},
      {"s.tbs t.tbs", "a second script t.tbs after s.tbs; a run takes one"},
      {"", "no script to run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    Outcome r = run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "tbhost: " + c.line);
    EXPECT_NE(r.err.find("\nusage: tbhost"), std::string::npos) << r.err;
  }
}

// Past a file-size limit the save fails with "-1" and cleans up; the host is not killed by the
// signal the limit raises.
TEST_F(TbHost, SaveUnderAFileSizeLimitAnswersMinusOne) {
  std::ofstream(dir_ / "s.tbs") << "tb_XLS_OpenFile \"big.xls\" [a] [b] [c] [d] [r]\n"
                                   "expect r \"1\"\n"
                                   "tb_XLS_ReDimRow 200 [r]\n"
                                   "tb_XLS_ReDimColumn 100 [r]\n"
                                   "tb_XLS_SaveFile \"big.xls\" 0 [r]\n"
                                   "expect r \"-1\"\n";
  Outcome r = runLimited(RLIMIT_FSIZE, 64 * 1024);
  ASSERT_GE(r.exitCode, 0) << "ended by signal " << -r.exitCode;
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big.xls", "s.tbs", "stderr"}));
}

// A script whose lines take more memory than there is ends with a message, not an abort.
TEST_F(TbHost, ScriptTooLargeForTheMemoryIsAnErrorNotAnAbort) {
#ifdef TB_NO_MEMORY_LIMIT
  GTEST_SKIP() << TB_NO_MEMORY_LIMIT;
#else
  // 8 MB of one-letter words, each a token of its own: far more than 64 MiB once parsed.
  std::string line = "print";
  for (int k = 0; k < 1000; ++k) line += " a";
  {
    std::ofstream out(dir_ / "s.tbs", std::ios::binary);
    for (int k = 0; k < 4000; ++k) out << line << '\n';
  }
  Outcome r = runLimited(RLIMIT_AS, rlim_t{64} << 20);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "tbhost: out of memory reading script s.tbs\n");
#endif
}

}  // namespace
