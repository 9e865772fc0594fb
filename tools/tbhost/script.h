// The action script language of the stand-in host: parsing and checking, apart from running.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace tbhost {

struct Token {
  std::string text;
  bool quoted = false;    // "..." with escapes; [name] inside is replaced when run
  bool variable = false;  // [name] on its own: a variable name
};

struct Line {
  int number = 0;
  std::vector<Token> tokens;  // tokens[0] is the action or statement word
};

// Splits one source line into tokens. False with a message on a syntax error.
bool tokenize(const std::string& source, std::vector<Token>& tokens, std::string& error);

// Splits a whole script; blank lines and # comments are dropped. Every syntax error is
// reported as "file:line: message" into `errors`.
std::vector<Line> parseScript(const std::string& text, const std::string& file,
                              std::vector<std::string>& errors);

// Replaces every [name] in text by the variable's value ("" when unset).
std::string expand(const std::string& text, const std::map<std::string, std::string>& vars);

}  // namespace tbhost
