/*
 * Turns a script's text into lines of tokens, and a token into its value when that is needed.
 * parseScript cuts the text at newlines and hands each line to tokenize, which has resolve break a
 * token into pieces: literal bytes or variable names. Only expand looks up values, so parsing
 * needs no variables. A line with an error is left out and parsing goes on with the next.
 */
#include "script.h"

#include <algorithm>
#include <string_view>

namespace tbhost {

namespace {
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Joins neighbouring literal bytes, so a[#42]c becomes the single piece aBc. A variable piece is
// not extended, since its text is a name.
void addBytes(std::vector<Piece>& pieces, const std::string& bytes) {
  if (pieces.empty() || pieces.back().variable) pieces.push_back({});
  pieces.back().text += bytes;
}

// Every byte stands for itself but "[", which opens [name] or [#HH]. Backslashes are plain
// bytes, so Windows paths go through as they are written.
bool resolve(const std::string& raw, std::vector<Piece>& pieces, std::string& error) {
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '[') {
      addBytes(pieces, std::string(1, raw[i]));
      continue;
    }
    size_t close = raw.find(']', i + 1);
    std::string inside =
        close == std::string::npos ? std::string() : raw.substr(i + 1, close - i - 1);
    // An unclosed "[" and an empty "[]" both leave inside empty, so this one test catches them
    // along with a nested "[".
    if (inside.empty() || inside.find('[') != std::string::npos) {
      error = "a \"[\" starts [name] or [#HH]; [#5B] stands for \"[\" itself";
      return false;
    }
    if (inside[0] == '#') {
      int hi = inside.size() == 3 ? hexDigit(inside[1]) : -1;
      int lo = inside.size() == 3 ? hexDigit(inside[2]) : -1;
      if (hi < 0 || lo < 0) {
        error = "[" + inside + "] is not a byte: [#HH] takes two hexadecimal digits";
        return false;
      }
      if (hi == 0 && lo == 0) {
        error = "[#00] cannot stand in a text, which ends at a zero byte";
        return false;
      }
      addBytes(pieces, std::string(1, static_cast<char>(hi * 16 + lo)));
    } else {
      pieces.push_back({inside, true});
    }
    i = close;
  }
  return true;
}
}  // namespace

bool tokenize(const std::string& s, std::vector<Token>& tokens, std::string& error) {
  tokens.clear();
  size_t i = 0;
  while (true) {
    while (i < s.size() && isSpace(s[i])) ++i;
    // A "#" starts a comment only where a token would begin; a#b stays one word.
    if (i >= s.size() || s[i] == '#') return true;
    Token t;
    if (s[i] == '"') {
      // A quote cannot be escaped here; [#22] puts one in the value, since brackets are resolved
      // after the split.
      size_t close = s.find('"', i + 1);
      if (close == std::string::npos) {
        error = "unterminated quote";
        return false;
      }
      t.quoted = true;
      t.text = s.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      size_t start = i;
      while (i < s.size() && !isSpace(s[i]) && s[i] != '"') ++i;
      t.text = s.substr(start, i - start);
      // The first bracket after the opening one must be the last character, so [a][b] fails this
      // test and goes to resolve, which makes two variable pieces of it.
      if (t.text.size() > 2 && t.text.front() == '[' && t.text.back() == ']' && t.text[1] != '#' &&
          t.text.find_first_of("[]", 1) == t.text.size() - 1) {
        t.variable = true;
        t.text = t.text.substr(1, t.text.size() - 2);
        t.pieces.push_back({t.text, true});
      }
    }
    if (!t.variable && !resolve(t.text, t.pieces, error)) return false;
    tokens.push_back(std::move(t));
  }
}

std::vector<Line> parseScript(const std::string& text, const std::string& file,
                              std::vector<std::string>& errors) {
  std::vector<Line> lines;
  // Looked at in place: a large script is not held twice.
  std::string_view rest(text);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  // Windows editors save in UTF-16 on request; every second byte would be a zero byte.
  if (rest.substr(0, 2) == "\xFF\xFE" || rest.substr(0, 2) == "\xFE\xFF") {
    errors.push_back(file +
                     ":1: the script is in UTF-16; save it as UTF-8 or in the Windows code page");
    return lines;
  }
  for (int number = 1; !rest.empty(); ++number) {
    const size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view source = rest.substr(0, end);
    // Capped because the last line may have no newline: for a final "b", end is 1 and end + 1
    // would pass the end of the text.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    Line line;
    line.number = number;
    std::string error;
    // The plug-in takes texts that end at a zero byte: one in the line would cut what it says.
    if (source.find('\0') != std::string_view::npos)
      error = "a zero byte cannot stand in a script, whose texts end at a zero byte";
    else
      tokenize(std::string(source), line.tokens, error);
    if (!error.empty()) {
      // main.cpp sorts the errors by the number it reads right after the file name and colon, so
      // this prefix must keep its form.
      errors.push_back(file + ":" + std::to_string(number) + ": " + error);
      continue;
    }
    // checkScript and runScript read tokens[0] without a test, so a line without tokens must not
    // be stored.
    if (!line.tokens.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::string expand(const Token& token, const std::map<std::string, std::string>& vars) {
  std::string out;
  for (const Piece& p : token.pieces) {
    if (!p.variable) {
      out += p.text;
    } else if (auto it = vars.find(p.text); it != vars.end()) {
      // The value goes in as it is: brackets inside it are not resolved again.
      out += it->second;
    }
  }
  return out;
}

}  // namespace tbhost
