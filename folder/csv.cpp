#include "csv.h"

namespace {

// One search for each byte that quotes a field: each goes at the speed of
// memchr, where find_first_of asks of every byte whether it is one of them.
bool needsquotes(std::string_view field) {
  for (char c : {',', '"', '\n', '\r'})
    if (field.find(c) != std::string_view::npos) return true;
  return false;
}

}  // namespace

bool quotesescaped(std::string_view field) {
  return field.find(',') != std::string_view::npos || field.find('"') != std::string_view::npos;
}

void appendcsv(std::string& to, std::string_view field) {
  if (!needsquotes(field)) {
    to += field;
    return;
  }
  to += '"';
  for (std::size_t at = 0;;) {
    std::size_t quote = field.find('"', at);
    to += field.substr(at, quote - at);
    if (quote == std::string_view::npos) break;
    to += "\"\"";
    at = quote + 1;
  }
  to += '"';
}
