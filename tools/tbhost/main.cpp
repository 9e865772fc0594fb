// tbhost: a stand-in for the host application. Loads the plug-in, learns its actions from what
// it registers, keeps script variables and runs action scripts.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "dump.h"
#include "host/abi.h"
#include "host/host_memory.h"
#include "platform/bytes.h"
#include "platform/files.h"
#include "platform/library.h"
#include "script.h"

namespace {

struct Action {
  int32_t number = 0;
  std::string name;
  std::string hint;
  std::string category;
  std::vector<unsigned char> types;
};

std::vector<Action> actions;
std::map<std::string, std::string> variables;
std::string currentCategory;

void TB_STDCALL onAddAction(int32_t number, const char* name, const char* hint,
                            const unsigned char* types, int32_t count, int32_t count2) {
  if (number == 0) {
    currentCategory = name ? name : "";
    return;
  }
  Action a;
  a.number = number;
  a.name = name ? name : "";
  a.hint = hint ? hint : "";
  a.category = currentCategory;
  if (count != count2)
    fprintf(stderr, "tbhost: %s registered with counts %d and %d\n", a.name.c_str(), count, count2);
  if (count > 0 && types) a.types.assign(types, types + count);
  actions.push_back(std::move(a));
}

// The plug-in frees this block with the C library's free, so it is made with malloc.
void TB_STDCALL onGetVariable(const char* name, char** slot) {
  auto it = variables.find(name ? name : "");
  const std::string value = it != variables.end() ? it->second : std::string();
  char* block = static_cast<char*>(malloc(value.size() + 1));
  memcpy(block, value.c_str(), value.size() + 1);
  *slot = block;
}

void TB_STDCALL onSetVariable(const char* name, const char* value) {
  variables[name ? name : ""] = value ? value : "";
}

struct Plugin {
  EditActionFn edit = nullptr;
  ExecActionFn exec = nullptr;
  InitPlugInFn init = nullptr;
  RegisterPlugInFn registerPlugIn = nullptr;
};

bool loadPlugin(const std::string& path, Plugin& plugin) {
  std::string error;
  void* lib = tb::platform::openLibrary(path.c_str(), error);
  if (!lib) {
    fprintf(stderr, "tbhost: cannot load plug-in %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  plugin.edit = reinterpret_cast<EditActionFn>(
      tb::platform::librarySymbol(lib, TB_ENTRY_NAME(nbEditAction, 8)));
  plugin.exec = reinterpret_cast<ExecActionFn>(
      tb::platform::librarySymbol(lib, TB_ENTRY_NAME(nbExecAction, 8)));
  plugin.init = reinterpret_cast<InitPlugInFn>(
      tb::platform::librarySymbol(lib, TB_ENTRY_NAME(nbInitPlugIn, 16)));
  plugin.registerPlugIn = reinterpret_cast<RegisterPlugInFn>(
      tb::platform::librarySymbol(lib, TB_ENTRY_NAME(nbRegisterPlugIn, 16)));
  if (!plugin.edit || !plugin.exec || !plugin.init || !plugin.registerPlugIn) {
    fprintf(stderr, "tbhost: %s lacks the plug-in entry points\n", path.c_str());
    return false;
  }
  char* name = nullptr;
  char* url = nullptr;
  char* description = nullptr;
  plugin.init(nullptr, &name, &url, &description);
  tb::hostTextFree(name);
  tb::hostTextFree(url);
  tb::hostTextFree(description);
  plugin.registerPlugIn(onAddAction, nullptr, onGetVariable, onSetVariable);
  return true;
}

const Action* findAction(const std::string& name) {
  for (const Action& a : actions)
    if (a.name == name) return &a;
  return nullptr;
}

std::vector<std::string> placeholders(const Plugin& plugin, const Action& a) {
  std::vector<char*> slots(a.types.size() + 1, nullptr);
  plugin.edit(a.number, slots.data());
  std::vector<std::string> out;
  for (size_t k = 0; k < a.types.size(); ++k) out.push_back(slots[k] ? slots[k] : "?");
  return out;
}

void listActions(const Plugin& plugin) {
  std::string category = "\x01";
  for (const Action& a : actions) {
    if (a.category != category) {
      category = a.category;
      printf("%s\n", category.c_str());
    }
    printf("  %-28s", a.name.c_str());
    std::vector<std::string> names = placeholders(plugin, a);
    for (size_t k = 0; k < a.types.size(); ++k)
      printf(" %s%s", names[k].c_str(), a.types[k] == 6 ? "(var)" : "");
    printf("\n");
  }
}

std::string where(const std::string& file, int line) {
  return file + ":" + std::to_string(line) + ": ";
}

// The plug-in assigns these of its own accord, without a script naming them.
const char* const kPluginVariables[] = {"DefaultRowHeight", "DefaultColWidth"};

// Scripts run straight through, so whether a variable is set by the time a line reads it is
// known before anything runs: from -D, or from an earlier set or result argument. Each name
// is reported once, where it is first read.
void checkSet(const std::string& name, const std::string& at, std::set<std::string>& known,
              std::vector<std::string>& errors) {
  if (known.insert(name).second)
    errors.push_back(at + "variable \"" + name + "\" is used before it is set");
}

void checkSet(const tbhost::Token& t, const std::string& at, std::set<std::string>& known,
              std::vector<std::string>& errors) {
  for (const tbhost::Piece& p : t.pieces)
    if (p.variable) checkSet(p.text, at, known, errors);
}

// A line that is wrong in itself may have been meant to set any of its [name]s: they count as
// set, so that one typo gives one error.
void assumeSet(const tbhost::Line& line, std::set<std::string>& known) {
  for (const tbhost::Token& t : line.tokens)
    if (t.variable) known.insert(t.text);
}

// Checks every line before anything runs, so a typo never leaves half a job done.
bool checkScript(const std::vector<tbhost::Line>& lines, const std::string& file,
                 std::vector<std::string>& errors) {
  std::set<std::string> known(std::begin(kPluginVariables), std::end(kPluginVariables));
  for (const auto& v : variables) known.insert(v.first);
  for (const tbhost::Line& line : lines) {
    const std::string& word = line.tokens[0].text;
    size_t args = line.tokens.size() - 1;
    std::string at = where(file, line.number);
    if (line.tokens[0].quoted || line.tokens[0].variable) {
      errors.push_back(at + "a line must begin with an action or a statement");
    } else if (word == "set" || word == "expect") {
      if (args != 2) {
        errors.push_back(at + word + " takes a variable and a text");
        if (args > 0) known.insert(line.tokens[1].text);
        continue;
      }
      checkSet(line.tokens[2], at, known, errors);
      if (word == "expect") checkSet(line.tokens[1].text, at, known, errors);
      known.insert(line.tokens[1].text);
    } else if (word == "print") {
      for (size_t k = 1; k <= args; ++k) checkSet(line.tokens[k], at, known, errors);
    } else if (const Action* a = findAction(word)) {
      if (args != a->types.size()) {
        errors.push_back(at + word + " takes " + std::to_string(a->types.size()) +
                         " arguments, got " + std::to_string(args));
        assumeSet(line, known);
        continue;
      }
      std::vector<std::string> results;
      for (size_t k = 0; k < args; ++k) {
        const tbhost::Token& t = line.tokens[k + 1];
        if (a->types[k] != 6)
          checkSet(t, at, known, errors);
        else if (t.variable)
          results.push_back(t.text);
        else
          errors.push_back(at + "argument " + std::to_string(k + 1) + " of " + word +
                           " is a result variable; write it as [name]");
      }
      known.insert(results.begin(), results.end());
    } else {
      errors.push_back(at + "unknown action \"" + word + "\"");
      assumeSet(line, known);
    }
  }
  return errors.empty();
}

std::string argumentValue(const tbhost::Token& t) {
  return tbhost::expand(t, variables);
}

// What the host is doing, for the message when memory runs out: made before it is needed, so
// that saying it takes no memory.
struct Doing {
  std::string script;  // "" until one is read
  int line = 0;        // the line running; 0 while the script is read and checked
};
Doing doing;

int runScript(const Plugin& plugin, const std::vector<tbhost::Line>& lines,
              const std::string& file) {
  for (const tbhost::Line& line : lines) {
    doing.line = line.number;
    const std::string& word = line.tokens[0].text;
    if (word == "set") {
      variables[line.tokens[1].text] = argumentValue(line.tokens[2]);
    } else if (word == "print") {
      std::string out;
      for (size_t k = 1; k < line.tokens.size(); ++k) {
        if (k > 1) out += ' ';
        out += argumentValue(line.tokens[k]);
      }
      printf("%s\n", out.c_str());
      fflush(stdout);
    } else if (word == "expect") {
      const std::string& name = line.tokens[1].text;
      std::string want = argumentValue(line.tokens[2]);
      std::string have = variables.count(name) ? variables[name] : std::string();
      if (have != want) {
        fprintf(stderr, "%sexpected %s to be \"%s\", it is \"%s\"\n",
                where(file, line.number).c_str(), name.c_str(), want.c_str(), have.c_str());
        return 1;
      }
    } else {
      const Action* a = findAction(word);
      // Texts stay alive and unchanged until the action returns.
      std::vector<std::string> texts;
      for (size_t k = 1; k < line.tokens.size(); ++k) {
        const tbhost::Token& t = line.tokens[k];
        texts.push_back(a->types[k - 1] == 6 ? t.text : argumentValue(t));
      }
      std::vector<char*> params;
      for (std::string& s : texts) params.push_back(s.data());
      params.push_back(nullptr);
      plugin.exec(a->number, params.data());
    }
  }
  return 0;
}

// The whole script file; false, with a message, when there is none to read.
bool readScript(const std::string& path, std::string& text) {
  // A folder opens on some systems and only its reads fail; say what it is.
  if (tb::platform::pathKind(path.c_str()) == tb::platform::PathKind::Directory) {
    fprintf(stderr, "tbhost: script %s is a folder\n", path.c_str());
    return false;
  }
  std::unique_ptr<tb::Source> in =
      tb::platform::fileSource(path.c_str(), tb::platform::Open::Read, false);
  if (!in || !tb::readAll(*in, text)) {
    fprintf(stderr, "tbhost: cannot %s script %s\n", in ? "read" : "open", path.c_str());
    return false;
  }
  return true;
}

int usage() {
  fprintf(stderr,
          "usage: tbhost [--plugin LIB] [-D NAME=VALUE]... SCRIPT\n"
          "       tbhost [--plugin LIB] --list\n"
          "       tbhost --dump FILE.xls\n");
  return 2;
}

// The usage text after a line that names the argument and what is wrong with it.
int usage(const std::string& wrong) {
  fprintf(stderr, "tbhost: %s\n", wrong.c_str());
  return usage();
}

// What is wrong with the NAME=VALUE of a -D, or "".
std::string definitionProblem(const std::string& def) {
  const size_t eq = def.find('=');
  if (eq == std::string::npos) return "-D " + def + ": no \"=\" between the name and the value";
  if (eq == 0) return "-D " + def + ": no name before \"=\"";
  // The Windows command line keeps a quote that follows a backslash: "C:\My Reports\" ends in
  // a quote, and whatever followed it joins the value.
  if (def.find('"') != std::string::npos)
    return "-D " + def +
           ": the value holds a quote, as when a backslash comes just before the closing quote; "
           "leave the last backslash out or double it";
  return "";
}

}  // namespace

static int host(int argc, char** argv) {
#ifdef SIGXFSZ
  // Past a file-size limit a write then fails like on a full disk, and the save answers "-1"
  // and cleans up, instead of the process ending halfway through it.
  signal(SIGXFSZ, SIG_IGN);
#endif
#if defined(_WIN32)
  std::string pluginPath = tb::platform::executableDirectory() + "tbplugindata.dll";
#else
  std::string pluginPath = tb::platform::executableDirectory() + "tbplugindata.so";
#endif
  std::string script;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const bool last = i + 1 == argc;
    if (arg == "--plugin" || arg == "--dump" || arg == "-D") {
      if (last)
        return usage(arg + " needs " + (arg == "-D" ? "NAME=VALUE" : "a file") + " after it");
    }
    if (arg == "--plugin") {
      pluginPath = argv[++i];
    } else if (arg == "--list") {
      list = true;
    } else if (arg == "--dump") {
      return tbhost::dumpWorkbook(argv[++i]);
    } else if (arg == "-D") {
      std::string def = argv[++i];
      const std::string problem = definitionProblem(def);
      if (!problem.empty()) return usage(problem);
      const size_t eq = def.find('=');
      variables[def.substr(0, eq)] = def.substr(eq + 1);
    } else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else if (!arg.empty() && arg[0] == '-') {
      return usage("unknown option " + arg);
    } else if (!script.empty()) {
      return usage("a second script " + arg + " after " + script + "; a run takes one");
    } else if (arg.empty()) {
      return usage("an empty argument where the script's name goes");
    } else {
      script = arg;
    }
  }
  if (!list && script.empty()) return usage("no script to run");

  std::string text;
  if (!list) {
    doing.script = script;
    if (!readScript(script, text)) return 1;
  }

  Plugin plugin;
  if (!loadPlugin(pluginPath, plugin)) return 1;
  if (list) {
    listActions(plugin);
    return 0;
  }

  std::vector<std::string> errors;
  std::vector<tbhost::Line> lines = tbhost::parseScript(text, script, errors);
  checkScript(lines, script, errors);
  if (!errors.empty()) {
    // In line order, whichever check found them.
    auto lineOf = [&script](const std::string& e) { return atoi(e.c_str() + script.size() + 1); };
    std::stable_sort(errors.begin(), errors.end(), [&](const std::string& a, const std::string& b) {
      return lineOf(a) < lineOf(b);
    });
    for (const std::string& e : errors) fprintf(stderr, "%s\n", e.c_str());
    return 1;
  }
  return runScript(plugin, lines, script);
}

// A script too large for the memory there is ends with a message and status 1, as any script
// that cannot be run, never with an abort.
int main(int argc, char** argv) {
  try {
    return host(argc, argv);
  } catch (const std::bad_alloc&) {
    fflush(stdout);
    if (doing.script.empty())
      fprintf(stderr, "tbhost: out of memory\n");
    else if (doing.line == 0)
      fprintf(stderr, "tbhost: out of memory reading script %s\n", doing.script.c_str());
    else
      fprintf(stderr, "tbhost: %s:%d: out of memory\n", doing.script.c_str(), doing.line);
    return 1;
  }
}
