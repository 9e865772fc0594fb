// The action script language of the stand-in host: parsing and checking, apart from running.
#pragma once
#include <map>
#include <string>
#include <vector>

namespace tbhost {

// One run of a value: bytes as they stand, or the name of a variable whose value goes there.
struct Piece {
  std::string text;
  bool variable = false;
};

struct Token {
  std::string text;           // as written, without quotes or, for a variable, brackets
  bool quoted = false;        // "..."
  bool variable = false;      // [name] on its own: a variable name
  std::vector<Piece> pieces;  // the value it stands for, [name] and [#HH] resolved
};

struct Line {
  int number = 0;
  std::vector<Token> tokens;  // tokens[0] is the action or statement word
};

// Splits one source line into tokens. False with a message on a syntax error.
bool tokenize(const std::string& source, std::vector<Token>& tokens, std::string& error);

// Splits a whole script; blank lines and # comments are dropped, and a UTF-8 byte-order mark
// at the start is skipped. Every syntax error is reported as "file:line: message" into
// `errors`.
std::vector<Line> parseScript(const std::string& text, const std::string& file,
                              std::vector<std::string>& errors);

// The token's value with the variables' current values put in ("" for one that is unset).
std::string expand(const Token& token, const std::map<std::string, std::string>& vars);

}  // namespace tbhost
