#include <algorithm>
#include <span>

#include "cmdfile.h"
#include "facts.h"
#include "report.h"
#include "tables.h"
#include "text.h"
#include "utf8.h"

namespace {

// One field delimiter: between slashes when every byte is printable,
// otherwise in hexadecimal.
void putdelim(buffer& line, const text10& txt, int len) {
  auto bytes = std::span(txt).first(static_cast<std::size_t>(std::clamp(len, 0, maxtext)));
  if (bytes.empty()) return;
  bool printable = std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b >= 32 && b <= 126; });
  if (!printable) {
    puthex(line, bytes);
    return;
  }
  put(line, '/');
  for (std::uint8_t b : bytes) put(line, static_cast<char>(b));
  put(line, '/');
}

// A record format letter of 0 leaves its column blank.
void putformat(const report& rp, columns& line, int col, std::uint8_t letter) {
  if (letter != 0) line[static_cast<std::size_t>(col)] = shown(rp, letter);
}

void fixedline(writer& prt, std::string_view label, auto fill) {
  columns line;
  clearline(line);
  putat(line, 15, label);
  fill(line);
  putline(prt, std::string_view(line.data(), line.size()));
}

// The title names the command file; on a terminal without control bytes:
// a name is text, so its well-formed characters beyond ASCII stay whole and
// every other byte from 0x80 up, C1 controls included, is "?", as the log
// escapes them.
void puttitle(report& rp) {
  buffer& out = rp.prt.out;
  put(out, "Quorbeld Record Conversion: Command file = ");
  if (!rp.termsafe) {
    putline(rp.prt, rp.cmdname);
    return;
  }
  std::string_view name = rp.cmdname;
  for (std::size_t at = 0; at < name.size();) {
    auto c = static_cast<std::uint8_t>(name[at]);
    std::size_t n = c < 0x80 ? 1 : wholechar(name.substr(at));
    if (n > 1)
      put(out, name.substr(at, n));
    else
      put(out, c < 0x80 ? shown(rp, c) : '?');
    at += n == 0 ? 1 : n;
  }
  endline(rp.prt);
}

}  // namespace

void prthead(report& rp) {
  const cmd& j = rp.file.j;
  writer& prt = rp.prt;
  puttitle(rp);
  putline(prt, " ");
  fixedline(prt, "", [](columns& l) {
    putat(l, 30, "Input");
    putat(l, 39, "Output");
  });
  fixedline(prt, "File Type", [&](columns& l) {
    putat(l, 31, j.typein == 2 ? "TAPE" : "DOS");
    putat(l, 41, j.typeout == 2 ? "TAPE" : "DOS");
  });
  fixedline(prt, "Record Format", [&](columns& l) {
    putformat(rp, l, 32, j.rectype);
    putformat(rp, l, 42, j.orectype);
  });
  fixedline(prt, "Record Length", [&](columns& l) {
    putnum(l, 30, j.reclen, 5);
    putnum(l, 39, outreclen(rp.file), 5);
  });
  fixedline(prt, "Block Length", [&](columns& l) {
    putnum(l, 30, j.blocksize, 5);
    putnum(l, 39, j.oblocksize, 5);
  });
  putline(prt, " ");
  if (j.odelimit != 0) {
    put(prt.out, "Field delimiters - Prefix:");
    putdelim(prt.out, j.fdpretext, j.fdprelen);
    put(prt.out, "  Suffix:");
    putdelim(prt.out, j.fdsuftext, j.fdsuflen);
    put(prt.out, "  Seperator:");
    putdelim(prt.out, j.fdseptext, j.fdseplen);
    endline(prt);
    putline(prt, " ");
  }
}
