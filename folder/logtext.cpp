// The log's form of names and messages: one line each, which a terminal
// shows without obeying anything in it.
#include <string>
#include <string_view>

#include "folder.h"
#include "utf8.h"

void appendlog(std::string& to, std::string_view s) {
  std::size_t begin = 0, at = 0;
  while (at < s.size()) {
    // The bytes that need no escape, well-formed characters beyond ASCII
    // among them, go over in one piece.
    auto c = static_cast<unsigned char>(s[at]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      at++;
      continue;
    }
    if (c >= 0x80) {
      if (std::size_t n = wholechar(s.substr(at))) {
        at += n;
        continue;
      }
    }
    to.append(s.data() + begin, at - begin);
    at++;
    begin = at;
    if (c == '\\') to += "\\\\";
    else if (c == '\t') to += "\\t";
    else if (c == '\n') to += "\\n";
    else if (c == '\r') to += "\\r";
    else {
      constexpr char hex[] = "0123456789ABCDEF";
      to += "\\x";
      to += hex[c >> 4];
      to += hex[c & 15];
    }
  }
  to.append(s.data() + begin, at - begin);
}

std::string logtext(std::string_view s) {
  std::string t;
  t.reserve(s.size());
  appendlog(t, s);
  return t;
}
