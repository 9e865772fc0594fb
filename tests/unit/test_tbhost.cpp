// The stand-in host end to end: it loads the built plug-in, runs scripts and explains errors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

  fs::path dir_;
};

TEST_F(TbHost, ListsTheRegisteredActionsInTheirCategories) {
  Outcome r = run("--list");
  ASSERT_EQ(r.exitCode, 0) << r.err;
  size_t categories = 0, actions = 0;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  tb_XLS_", 0) == 0)
      ++actions;
    else if (line.rfind("XLS ", 0) == 0)
      ++categories;
  }
  EXPECT_EQ(categories, 6u);
  EXPECT_EQ(actions, 26u);
  EXPECT_NE(r.out.find("tb_XLS_OpenFile              [FileName] [rMaxRow](var)"), std::string::npos);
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
      "print \"mm=[mm] rows=[rows] literal=[[mm] quote=\\\" byte=\\x41\" [unit]\n",
      "-D TABULON_UNUSED=1");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "mm=19.8 rows=14.2 literal=[mm] quote=\" byte=A 10\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(TbHost, PresetVariablesComeFromTheCommandLine) {
  Outcome r = script("print \"[who]\"\n", "-D who=world");
  EXPECT_EQ(r.out, "world\n");
}

TEST_F(TbHost, ExplainsErrorsWithFileAndLineBeforeRunningAnything) {
  struct Case {
    const char* script;
    const char* err;
  };
  const Case cases[] = {
      {"tb_XLS_Nothing 1\n", "s.tbs:1: unknown action \"tb_XLS_Nothing\"\n"},
      {"\ntb_XLS_ReDimRow 5\n", "s.tbs:2: tb_XLS_ReDimRow takes 2 arguments, got 1\n"},
      {"tb_XLS_FreeValue [x]\n", "s.tbs:1: tb_XLS_FreeValue takes 0 arguments, got 1\n"},
      {"print \"open\n", "s.tbs:1: unterminated quote\n"},
      {"tb_XLS_ReDimRow 5 \"r\"\n",
       "s.tbs:1: argument 2 of tb_XLS_ReDimRow is a result variable; write it as [name]\n"},
      {"print \"\\q\"\n", "s.tbs:1: unknown escape \\q\n"},
      {"set x\n", "s.tbs:1: set takes a variable and a text\n"},
      // Every error is reported, and nothing runs: the print of line 1 never happens.
      {"print \"ran\"\nbogus\nprint \"x\n",
       "s.tbs:2: unknown action \"bogus\"\ns.tbs:3: unterminated quote\n"},
  };
  for (const Case& c : cases) {
    Outcome r = script(c.script);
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
  std::ofstream(dir_ / "s.tbs") << "print \"x\"\n";
  Outcome bad = run("--plugin '" + (dir_ / "none.so").string() + "' s.tbs");
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.err.find("tbhost: cannot load plug-in"), std::string::npos) << bad.err;
  EXPECT_EQ(run("").exitCode, 2);  // no script: usage
}

}  // namespace
