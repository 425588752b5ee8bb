#include "csv.h"

void appendcsv(std::string& to, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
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
