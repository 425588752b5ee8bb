// Report lines that the other tests left unpinned: a blank inside a
// constant on a terminal, bit numbers of one and of two digits, and a T
// flag other than 1. Each expected description is worked out from the
// report's rules: it starts in column 30 of its command line.
#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "report_helpers.h"

namespace {

// The command line of the one command of `f`, as the report renders it.
std::string commandline(const fx::cmdfile& f, bool termsafe) {
  std::string out = rx::render(f, "t.cmd", termsafe);
  auto at = out.find("\r\n  1)");
  if (at == std::string::npos) return "";
  at += 2;
  return out.substr(at, out.find("\r\n", at) - at);
}

TEST(ReportRows, DescriptionsInTheirColumns) {
  struct rowcase {
    const char* name;
    fx::record rec;
    std::string consts;
    bool termsafe;
    std::string desc;  // from column 30
  };
  const rowcase cases[] = {
      {"a blank inside a constant, on a terminal",
       {.func = 'I', .intype = 'a', .inloc = 0, .inlen = 3, .outype = 'a', .outlen = 3}, "a b", true,
       "Insert Ascii \"a b\""},
      {"bit numbers of one digit",
       {.func = 'B', .inloc = 0, .inlen = 8, .outype = 10, .outlen = 2}, "", false,
       "Bits  1 -  8 to Binary least first"},
      {"bit numbers of two digits keep the column",
       {.func = 'B', .inloc = 9, .inlen = 3, .outype = 10, .outlen = 2}, "", false,
       "Bits 10 - 12 to Binary least first"},
      {"a T flag of 2",
       {.func = 'M', .intype = ' ', .inloc = 0, .inlen = 4, .pad = 2, .outype = ' ', .outlen = 0x2A}, "", false,
       "Move with no translation (T/2A)"},
      {"a T flag of 1",
       {.func = 'M', .intype = ' ', .inloc = 0, .inlen = 4, .pad = 1, .outype = ' ', .outlen = 0x12A}, "", false,
       "Move with no translation (T/2A)"},
  };
  for (const auto& c : cases) {
    fx::cmdfile f;
    f.consts = c.consts;
    f.recs = {c.rec};
    std::string line = commandline(f, c.termsafe);
    ASSERT_GE(line.size(), 30u) << c.name;
    EXPECT_EQ(line.substr(30), c.desc) << c.name;
  }
}

}  // namespace
