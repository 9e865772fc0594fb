// A workbook in memory and a recording host, for the style and cell tests.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "store/variables.h"
#include "store/workbook.h"
#include "styles/style_table.h"
#include "xls/reader.h"

namespace tb::testing {

// Host variables as the plug-in assigned them, and every assignment in order.
struct RecordingHost {
  static inline std::map<std::string, std::string> vars;
  static inline std::vector<std::pair<std::string, std::string>> log;

  static void install() {
    vars.clear();
    log.clear();
    installVariableAccess({[](const char* name, const char* value) {
                             vars[name] = value;
                             log.emplace_back(name, value);
                           },
                           [](const char* name) -> char* {
                             auto it = vars.find(name);
                             return it == vars.end() ? nullptr : strdup(it->second.c_str());
                           },
                           [](char* block) { free(block); }});
  }
  // The assignments made to one variable, in order.
  static std::vector<std::string> assigned(const std::string& name) {
    std::vector<std::string> out;
    for (const auto& [n, v] : log)
      if (n == name) out.push_back(v);
    return out;
  }
};

// Starts each test with no workbook; loadWorkbook opens a new empty file, so the workbook has
// the two default styles and no user style, and sizes its grid.
class WorkbookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearWorkbook();
    RecordingHost::install();
  }
  void TearDown() override { clearWorkbook(); }

  static void loadWorkbook(int rows = 4, int columns = 3) {
    // One name per test, as the tests run side by side in separate processes.
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string file = ::testing::TempDir() + "tb_fixture_" + test->test_suite_name() + "_" +
                             test->name() + ".xls";
    std::remove(file.c_str());
    tb_XLS_OpenFile(file.c_str(), "rows", "columns", "formats", "images", "r");
    std::remove(file.c_str());
    ASSERT_EQ(RecordingHost::vars["r"], "1");
    tb_XLS_ReDimRow(rows, "r");
    tb_XLS_ReDimColumn(columns, "r");
    ASSERT_EQ(workbook.RowCount, rows);
    ASSERT_EQ(workbook.ColumnCount, columns);
    RecordingHost::log.clear();
  }
  static std::string var(const std::string& name) { return RecordingHost::vars[name]; }
  static std::vector<std::string> assigned(const std::string& name) {
    return RecordingHost::assigned(name);
  }
};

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

}  // namespace tb::testing
