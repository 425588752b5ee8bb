/*
 * Builds sample command files in memory as cmdfile values, each made of header fields, a block of
 * constant bytes and a list of command records. Commands reach their constants by byte offset, so
 * the constant block and the records must be changed together. Each call builds its values afresh
 * and shares no state; folder() pairs each file with the relative path it is to have.
 */
#include "examples.h"

namespace fx {

cmdfile orders() {
  cmdfile f;
  f.h.reclen = 120;
  f.h.rectype = 'V';
  f.h.dlmtxt = "\r\n";
  f.h.orectype = 'V';
  f.h.odlmtxt = "\r\n";
  f.h.oeoftxt = "\x1A";
  f.h.odelimit = 1;
  f.h.fdpretext = "\"";
  f.h.fdsuftext = "\"";
  f.h.fdseptext = ",";
  // Offsets: 0 "NY", 2 EBCDIC "ORD", 5 hex FF 00, 7 numeric -42,
  // 23 "EUR", 26 EBCDIC "OK", 28 hex 0D 0A.
  f.consts = std::string("NY") + "\xD6\xD9\xC4" + std::string("\xFF\x00", 2) + numeric(true, "42") +
             "EUR" + "\xD6\xD2" + "\x0D\x0A";
  f.recs = {
      {.func = 'M', .intype = 'E', .inloc = 0, .inlen = 10, .outype = 'A'},
      {.func = 'M', .intype = ' ', .inloc = 10, .inlen = 5, .pad = 1, .outype = ' ', .outlen = 0x0120},
      {.func = 'P', .inloc = 15, .inlen = 7, .outlen = 4},
      {.func = 'U', .inloc = 44, .inlen = 6, .outype = 'E', .outlen = 12},
      {.func = 'N', .intype = 1, .inloc = 50, .inlen = 8, .outype = 4, .outlen = 9},
      {.func = 'N', .intype = 9, .inloc = 61, .inlen = 4},
      {.func = 'B', .inloc = 3, .inlen = 5, .outype = 10, .outlen = 2},
      {.func = 'S', .intype = 'a', .inloc = 30, .inlen = 2, .outype = 3, .outlen = 0},
      {.func = 'D', .intype = 'b', .inloc = 32, .inlen = 3, .outype = 6, .outlen = 2},
      {.func = 'S', .intype = 1, .inloc = 70, .inlen = 6, .outype = 5, .outlen = 7},
      {.func = 'D', .intype = 'c', .inloc = 40, .inlen = 2, .outype = 1, .outlen = 5},
      {.func = 'I', .intype = 'a', .inloc = 23, .inlen = 3, .outype = 'a', .outlen = 3},
      {.func = 'I', .intype = 'b', .inloc = 26, .inlen = 2, .outype = 'b', .outlen = 2},
      {.func = 'I', .intype = 'c', .inloc = 28, .inlen = 2, .outype = 'c', .outlen = 2},
  };
  return f;
}

cmdfile fixed() {
  cmdfile f;
  f.h.typein = 2;
  // The block size is a whole multiple of the record length: 8000 / 200 = 40 records.
  f.h.blocksize = 8000;
  f.h.reclen = 200;
  f.h.blocked = 1;
  f.h.oblocksize = 4000;
  f.h.orectype = 'F';
  f.h.oblocked = 1;
  f.consts = numeric(false, "1500");
  // The input fields have to stay within the 200-byte record; the last one ends at 150 + 10 = 160.
  // The U command's outlen is twice its inlen, 9 giving 18.
  f.recs = {
      {.func = 'M', .intype = 'A', .inloc = 0, .inlen = 20, .outype = 'E'},
      {.func = 'M', .intype = 'A', .inloc = 20, .inlen = 30, .outype = 'A'},
      {.func = 'M', .intype = 'C', .inloc = 50, .inlen = 8, .outype = 'C'},
      {.func = 'U', .inloc = 116, .inlen = 9, .outype = 'A', .outlen = 18},
      {.func = 'N', .intype = 7, .inloc = 130, .inlen = 10, .outype = 11, .outlen = 4},
      {.func = 'S', .intype = 4, .inloc = 150, .inlen = 10, .outype = 4, .outlen = 0},
  };
  return f;
}

}  // namespace fx

namespace fx {

std::vector<sample> folder() {
  std::vector<sample> s;
  // Converts without a notice.
  cmdfile plain;
  // For P, outlen is half of inlen plus one: (9 + 1) / 2 = 5.
  plain.recs = {
      {.func = 'M', .intype = 'E', .inloc = 0, .inlen = 20, .outype = 'A'},
      {.func = 'P', .inloc = 20, .inlen = 9, .outlen = 5},
  };
  s.push_back({"plain.cmd", plain});
  // A Move with the T option, its byte 2A: cmdmigr says it is not carried.
  cmdfile notice;
  notice.recs = {
      {.func = 'M', .intype = 'A', .inloc = 0, .inlen = 8, .outype = 'A'},
      {.func = 'M', .intype = 'A', .inloc = 8, .inlen = 4, .pad = 1, .outype = 'A', .outlen = 0x2A},
  };
  s.push_back({"notice.cmd", notice});
  // Numeric type 13 has no name: cmdmigr refuses command 2, cmdprint shows it.
  cmdfile refused;
  refused.recs = {
      {.func = 'M', .intype = 'A', .inloc = 0, .inlen = 6, .outype = 'A'},
      {.func = 'N', .intype = 13, .inloc = 6, .inlen = 4, .outype = 4, .outlen = 7},
  };
  s.push_back({"refused.cmd", refused});
  // The header announces three commands and the file holds two: 130 bytes
  // where 140 are announced.
  cmdfile cut;
  // Only this sample sets maxcmd by hand. A command record takes 10 bytes, so the missing third
  // one accounts for the whole difference.
  cut.h.maxcmd = 3;
  cut.recs = {
      {.func = 'M', .intype = 'A', .inloc = 0, .inlen = 6, .outype = 'A'},
      {.func = 'P', .inloc = 6, .inlen = 5, .outlen = 3},
  };
  s.push_back({"short.cmd", cut});
  // The spelling of old folders.
  cmdfile old;
  old.h.typein = 2;
  old.h.reclen = 100;
  // The single Move spans the whole record, so its inlen must equal reclen.
  old.recs = {{.func = 'M', .intype = 'E', .inloc = 0, .inlen = 100, .outype = 'A'}};
  s.push_back({"OLD.CMD", old});
  cmdfile weekly;
  weekly.consts = "WEEK";
  weekly.recs = {
      {.func = 'M', .intype = 'A', .inloc = 0, .inlen = 30, .outype = 'A'},
      {.func = 'I', .intype = 'a', .inloc = 0, .inlen = 4, .outype = 'a', .outlen = 4},
  };
  // The folder jobs must exist before this file can be written.
  s.push_back({"jobs/weekly.cmd", weekly});
  return s;
}

}  // namespace fx
