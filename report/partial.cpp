#include <cstring>

#include "report.h"
#include "tables.h"
#include "text.h"

namespace {

bool isnumtype(int code) { return !ntypename(code).empty(); }
bool iskind(int code) { return !kindname(code).empty(); }

// The start of a notice on command `n` (from 1).
void opening(buffer& t, int n) { put(t, "Command ", dec{n}, ": "); }

void numeric(buffer& t, int n, int code) {
  opening(t, n);
  put(t, "unknown numeric type ", dec{code}, '\n');
}

void kind(buffer& t, int n, int code) {
  opening(t, n);
  put(t, "unknown constant kind ", dec{code}, '\n');
}

// A character constant of `kind`, `len` bytes at `off`, as the report
// shows it: whole, or noticed where it lies outside the constant area or a
// zero byte cuts its line short (only EBCDIC 0x00 translates to 0x00).
bool charconst(buffer& t, const loaded& f, int n, int kindcode, int off, int len) {
  auto bytes = constant(f, off, len);
  if (!bytes) {
    opening(t, n);
    put(t, "constant outside the constant area\n");
    return true;
  }
  if (kindcode == 'c' || bytes->empty() || std::memchr(bytes->data(), 0, bytes->size()) == nullptr) return false;
  opening(t, n);
  put(t, "constant holds a zero byte\n");
  return true;
}

// Select and Delete: the report takes a type byte from 'Z' up (as signed)
// for a constant kind, one below it for a numeric type.
bool selection(buffer& t, const loaded& f, int n, const cbs& c) {
  bool chars = static_cast<std::int8_t>(c.intype) >= 'Z';
  if (chars && !iskind(c.intype)) {
    kind(t, n, c.intype);
    return true;
  }
  if (!chars && !isnumtype(c.intype)) {
    numeric(t, n, c.intype);
    return true;
  }
  if (opername(c.outype).empty()) {
    opening(t, n);
    put(t, "unknown operator ", dec{c.outype}, '\n');
    return true;
  }
  if (chars) return charconst(t, f, n, c.intype, c.outlen, c.inlen);
  if (constant(f, c.outlen, numconstsize)) return false;
  opening(t, n);
  put(t, "constant outside the constant area\n");
  return true;
}

// The notice on command `n` that the report shows only in part, checked
// in the order the converter checks it; whether there is one.
bool partial(buffer& t, const loaded& f, int n, const cbs& c) {
  switch (c.func) {
    case 'M':
    case 'P':
    case 'U':
      return false;
    case 'N':
      if (!isnumtype(c.intype)) {
        numeric(t, n, c.intype);
        return true;
      }
      if (c.intype != 9 && !isnumtype(c.outype)) {
        numeric(t, n, c.outype);
        return true;
      }
      return false;
    case 'B':
      if (isnumtype(c.outype)) return false;
      numeric(t, n, c.outype);
      return true;
    case 'S':
    case 'D':
      return selection(t, f, n, c);
    case 'I':
      // The report shows an Insert by its output kind and length.
      if (!iskind(c.outype)) {
        kind(t, n, c.outype);
        return true;
      }
      return charconst(t, f, n, c.outype, c.inloc, c.outlen);
  }
  opening(t, n);
  put(t, "unknown command ");
  putcode(t, c.func);
  put(t, '\n');
  return true;
}

}  // namespace

int reportwords(const loaded& f, sink& say, storage& store, std::string_view last, int& notices) {
  buffer t = bufferto(store, say);
  auto cmds = commands(f);
  notices = 0;
  for (std::size_t i = 0; i < cmds.size(); i++)
    if (partial(t, f, static_cast<int>(i + 1), cmds[i])) notices++;
  put(t, last);
  // Words that find no memory are lost: that is said instead.
  if (finish(t) != 0 && t.failed == failure::memory) {
    notices = 0;
    saynomemory(say);
    return 1;
  }
  return 0;
}
