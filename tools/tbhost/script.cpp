#include "script.h"

#include <sstream>

namespace tbhost {

namespace {
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool tokenize(const std::string& s, std::vector<Token>& tokens, std::string& error) {
  tokens.clear();
  size_t i = 0;
  while (true) {
    while (i < s.size() && isSpace(s[i])) ++i;
    if (i >= s.size() || s[i] == '#') return true;
    Token t;
    if (s[i] == '"') {
      t.quoted = true;
      ++i;
      bool closed = false;
      while (i < s.size()) {
        char c = s[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c != '\\') {
          t.text += c;
          continue;
        }
        if (i >= s.size()) break;
        char e = s[i++];
        switch (e) {
          case 'n': t.text += '\n'; break;
          case 't': t.text += '\t'; break;
          case 'r': t.text += '\r'; break;
          case '"': t.text += '"'; break;
          case '\\': t.text += '\\'; break;
          case 'x': {
            int hi = i < s.size() ? hexDigit(s[i]) : -1;
            int lo = i + 1 < s.size() ? hexDigit(s[i + 1]) : -1;
            if (hi < 0 || lo < 0) {
              error = "\\x needs two hexadecimal digits";
              return false;
            }
            char byte = static_cast<char>(hi * 16 + lo);
            if (byte == 0) {
              error = "\\x00 cannot stand in a text";
              return false;
            }
            t.text += byte;
            i += 2;
            break;
          }
          default:
            error = std::string("unknown escape \\") + e;
            return false;
        }
      }
      if (!closed) {
        error = "unterminated quote";
        return false;
      }
    } else {
      size_t start = i;
      while (i < s.size() && !isSpace(s[i]) && s[i] != '"') ++i;
      t.text = s.substr(start, i - start);
      if (t.text.size() > 2 && t.text.front() == '[' && t.text.back() == ']' &&
          t.text.find_first_of("[]", 1) == t.text.size() - 1) {
        t.variable = true;
        t.text = t.text.substr(1, t.text.size() - 2);
      }
    }
    tokens.push_back(std::move(t));
  }
}

std::vector<Line> parseScript(const std::string& text, const std::string& file,
                              std::vector<std::string>& errors) {
  std::vector<Line> lines;
  std::istringstream in(text);
  std::string source;
  int number = 0;
  while (std::getline(in, source)) {
    ++number;
    Line line;
    line.number = number;
    std::string error;
    if (!tokenize(source, line.tokens, error)) {
      errors.push_back(file + ":" + std::to_string(number) + ": " + error);
      continue;
    }
    if (!line.tokens.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

std::string expand(const std::string& text, const std::map<std::string, std::string>& vars) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '[' && i + 1 < text.size() && text[i + 1] == '[') {
      out += '[';  // "[[" is a literal "["
      ++i;
      continue;
    }
    if (c == '[') {
      size_t close = text.find(']', i + 1);
      if (close != std::string::npos && text.find('[', i + 1) > close) {
        auto it = vars.find(text.substr(i + 1, close - i - 1));
        if (it != vars.end()) out += it->second;
        i = close;
        continue;
      }
    }
    out += c;
  }
  return out;
}

}  // namespace tbhost
