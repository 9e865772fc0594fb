// The plug-in as the host application sees it: entry points, registration, placeholders,
// dispatch and its conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "host/abi.h"
#include "host/dispatch.h"

extern "C" {
int32_t TB_STDCALL DllMain(void*, uint32_t, void*);
int32_t TB_STDCALL nbEditAction(int32_t, char**);
int32_t TB_STDCALL nbExecAction(int32_t, char**);
void TB_STDCALL nbInitPlugIn(void*, char**, char**, char**);
void TB_STDCALL nbMessage(int32_t, intptr_t);
void TB_STDCALL nbRegisterInterfaceAccess(void*);
void TB_STDCALL nbRegisterPlugIn(AddAction, void*, GetVariable, SetVariable);
void TB_STDCALL nbRegisterScriptProcessor(void*);
}

namespace {

struct Registered {
  int32_t number;
  std::string name, hint, types;
  int32_t count, count2;
};
std::vector<Registered> registered;
// The host's variables and its record of assignments: process-wide, as the callbacks of the
// host interface carry no context.
std::map<std::string, std::string> vars;
std::vector<std::pair<std::string, std::string>> assignments;

void TB_STDCALL addAction(int32_t number, const char* name, const char* hint,
                          const unsigned char* types, int32_t count, int32_t count2) {
  registered.push_back(
      {number, name, hint,
       std::string(reinterpret_cast<const char*>(types), static_cast<size_t>(count)), count,
       count2});
}
void TB_STDCALL getVariable(const char* name, char** slot) {
  *slot = strdup(vars[name].c_str());
}
void TB_STDCALL setVariable(const char* name, const char* value) {
  vars[name] = value;
  assignments.emplace_back(name, value);
}

void registerHost() {
  registered.clear();
  nbRegisterPlugIn(addAction, nullptr, getVariable, setVariable);
}

// The golden listing (tests/fixtures/catalogue.txt): what `tbhost --list` prints, a blank
// line, then every registration call as the host receives it: number, name, then per
// parameter its type code and the placeholder nbEditAction gives; on the next line the hint,
// with "\n" for a line break. tbhost's test compares its listing with the first part.
std::string goldenListing() {
  std::ifstream in(std::string(TB_FIXTURES) + "/catalogue.txt", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The registration part of the listing, from the calls just made and the placeholders each
// registered action answers with.
std::string registrationListing() {
  std::ostringstream out;
  char sentinel[] = "untouched";
  for (const Registered& r : registered) {
    out << r.number << " " << r.name;
    if (r.count2 != r.count) out << " (count2 " << r.count2 << ")";
    std::vector<char*> params(8, sentinel);
    if (r.number != 0) {
      EXPECT_EQ(nbEditAction(r.number, params.data()), 1) << r.name;
    }
    for (size_t k = 0; k < static_cast<size_t>(r.count); ++k)
      out << " " << int{r.types[k]} << ":" << params[k];
    for (size_t k = static_cast<size_t>(r.count); k < params.size(); ++k)
      EXPECT_EQ(params[k], sentinel) << r.name << " wrote past its parameters";
    out << "\n  ";
    for (char c : r.hint) {
      if (c == '\n')
        out << "\\n";
      else
        out << c;
    }
    out << "\n";
  }
  return out.str();
}

TEST(Registration, MakesTheCallsOfTheGoldenListingInOrder) {
  registerHost();
  const std::string golden = goldenListing();
  const size_t blank = golden.find("\n\n");
  ASSERT_NE(blank, std::string::npos) << "no golden listing";
  EXPECT_EQ(registrationListing(), golden.substr(blank + 2));
  const size_t calls = registered.size();
  registerHost();  // a second registration registers everything again
  EXPECT_EQ(registered.size(), calls);
}

TEST(Placeholders, UnregisteredNumbersAnswerOnlyWhereTheyHaveSome) {
  char sentinel[] = "untouched";
  std::vector<char*> params(8, sentinel);
  EXPECT_EQ(nbEditAction(99, params.data()), 1);
  EXPECT_STREQ(params[0], "[index]");
  EXPECT_EQ(params[1], sentinel);
  for (int32_t n : {0, 1, 21, 22, 98, -1, -5, 33, 100, INT32_MIN, INT32_MAX}) {
    std::vector<char*> untouched(8, sentinel);
    EXPECT_EQ(nbEditAction(n, untouched.data()), 1) << n;
    for (char* p : untouched) EXPECT_EQ(p, sentinel) << n;
  }
}

TEST(Dispatch, NumbersWithoutHandlerReturnZeroAndAssignNothing) {
  registerHost();
  char text[] = "1";
  char* params[8] = {text, text, text, text, text, text, text, text};
  assignments.clear();
  for (int32_t n : {1, 21, 22, 98, 99, 0, -5, 33}) EXPECT_EQ(nbExecAction(n, params), 0) << n;
  EXPECT_TRUE(assignments.empty());
}

// Runs one action through the host's entry point with texts, returning what it assigned.
std::map<std::string, std::string> exec(int32_t number, std::vector<std::string> texts) {
  std::vector<char*> params;
  for (std::string& t : texts) params.push_back(t.data());
  vars.clear();
  EXPECT_EQ(nbExecAction(number, params.data()), 0);
  return vars;
}

TEST(Dispatch, RealConversionNarrowsToSinglePrecisionForUnits) {
  registerHost();
  setenv("TABULON_DPI", "96", 1);
  // Inputs whose result lies so near a half that the narrowing decides the rounding: with the
  // double they would give 2.5, 5.2 and 0.4.
  EXPECT_EQ(exec(26, {"0.6625422", "r"})["r"], "2.6");
  EXPECT_EQ(exec(26, {"2.1203598", "r"})["r"], "5.3");
  EXPECT_EQ(exec(27, {"0.6482292", "r"})["r"], "0.3");
  EXPECT_EQ(exec(26, {" 10", "r"})["r"], "19.8");   // leading blank skipped
  EXPECT_EQ(exec(26, {"10,5", "r"})["r"], "19.8");  // the comma ends the number
  EXPECT_EQ(exec(26, {"abc", "r"})["r"], "1.3");    // no number: 0
  unsetenv("TABULON_DPI");
}

TEST(Dispatch, StyleIndexIsTheLowByteOfTheInteger) {
  registerHost();
  tb::GridMemory memory;
  tb::Workbook wb(memory);
  tb::PageSetup page;
  wb.grid.resize(2, 2, false);
  wb.styles.fonts.resize(6);  // styles 2 to 5
  wb.styles.formats.resize(6);
  struct Case {
    const char* index;
    const char* result;
    int stored;
  };
  const Case cases[] = {
      {"260", "1", 5},   // 260 -> 4, stored as 5
      {"256", "1", 0},   // 256 -> 0
      {"-1", "-1", -1},  // -1 -> 255, above the last style
      {"257", "1", 1},  {"3abc", "1", 3},
  };
  for (const Case& c : cases) {
    wb.grid.at(1, 1).StyleIndex = 9;
    const char* p[] = {"1", "1", "x", c.index, "r"};
    tb::execAction(wb, page, 4, const_cast<char**>(p));
    EXPECT_EQ(vars["r"], c.result) << c.index;
    EXPECT_EQ(wb.grid.at(1, 1).StyleIndex, c.stored < 0 ? 9 : c.stored) << c.index;
  }
}

TEST(EntryPoints, InitHandsBackFreshBlocksAndReleasesThePreviousOnes) {
  char* name = nullptr;
  char* url = nullptr;
  char* description = nullptr;
  nbInitPlugIn(nullptr, &name, &url, &description);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "Tabulon");
  EXPECT_EQ(strncmp(url, "http", 4), 0);
  EXPECT_STREQ(description, "Data excel file Plugin for Neobook\xAE");
  EXPECT_EQ(static_cast<unsigned char>(description[strlen(description) - 1]), 0xAE);
  // Called again with the same pointers it frees the old blocks (the leak checker of the
  // sanitizer build would report them otherwise) and hands back new ones.
  nbInitPlugIn(nullptr, &name, &url, &description);
  EXPECT_STREQ(name, "Tabulon");
  free(name);
  free(url);
  free(description);
}

TEST(EntryPoints, NotificationsDoNothing) {
  EXPECT_EQ(DllMain(nullptr, 0, nullptr), 1);
  EXPECT_EQ(DllMain(nullptr, 1, nullptr), 1);
  assignments.clear();
  for (int32_t m : {0, 1, 2, 3, 4, 5, 6, 7, -1, 1000}) nbMessage(m, 12345);
  nbRegisterInterfaceAccess(nullptr);
  nbRegisterScriptProcessor(reinterpret_cast<void*>(1));
  EXPECT_TRUE(assignments.empty());
}

// A host that leaves the variable slot null is taken as holding the empty text.
void TB_STDCALL nullVariable(const char*, char** slot) {
  *slot = nullptr;
}

TEST(EntryPoints, NullVariableBlockCountsAsEmpty) {
  nbRegisterPlugIn(addAction, nullptr, nullVariable, setVariable);
  tb::HostText text("DefaultRowHeight");
  EXPECT_STREQ(text.text(), "");
  registerHost();
}

}  // namespace
