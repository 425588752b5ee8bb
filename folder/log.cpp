#include "log.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <new>

#include "csv.h"
#include "facts.h"
#include "utf8.h"

namespace {

// The messages of a run as one field of the log: each line that is not
// empty, escaped, the lines joined by "; ".
void appendmessages(std::string& to, std::string_view message) {
  bool first = true;
  while (!message.empty()) {
    std::size_t end = std::min(message.find('\n'), message.size());
    if (end > 0) {
      if (!first) to += "; ";
      appendlog(to, message.substr(0, end));
      first = false;
    }
    message.remove_prefix(std::min(end + 1, message.size()));
  }
}

std::string_view statusword(outcome r) {
  switch (r) {
    case outcome::ok: return "ok";
    case outcome::failed: return "failed";
    case outcome::skipped: return "skipped";
    default: return "";
  }
}

// `dir` and `rel` joined as the plan joins them, into `to`.
void joinedinto(std::string& to, std::string_view dir, std::string_view rel) {
  to.assign(dir);
  if (!dir.empty() && !isseparator(dir.back())) to += pathsep;
  to.append(rel);
}

// The command file of `it` as the log shows it, in `to`.
void cmdinto(std::string& to, const plan& pl, const item& it) {
  if (!it.given.empty()) to.assign(it.given);
  else joinedinto(to, pl.folders[it.in].path, it.name);
}

void appendcount(std::string& to, std::size_t v) {
  std::array<char, 24> digits;
  auto end = std::to_chars(digits.data(), digits.data() + digits.size(), v).ptr;
  to.append(digits.data(), static_cast<std::size_t>(end - digits.data()));
}

void putmeter(meter& m, std::size_t done, std::size_t total, std::size_t failed, meter::clock::time_point now) {
  double secs = std::chrono::duration<double>(now - m.start).count();
  double rate = secs > 0 ? static_cast<double>(done) / secs : 0;
  std::string line = std::to_string(done) + " of " + std::to_string(total) + " files, " + std::to_string(failed) +
                     " failed, " + std::to_string(static_cast<long>(rate)) + " files/s";
  if (rate > 0) line += ", " + clocktext(static_cast<long>(static_cast<double>(total - done) / rate)) + " left";
  std::string out = "\r" + line;
  if (line.size() < m.width) out.append(m.width - line.size(), ' ');
  m.width = std::max(m.width, line.size());
  errwrite(out);
}

}  // namespace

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

std::string clocktext(long seconds) {
  std::string t = std::to_string(seconds / 60) + ":";
  if (seconds % 60 < 10) t += '0';
  return t + std::to_string(seconds % 60);
}

std::size_t linebound(const logform& f, const item& it) {
  std::size_t cmd = it.given.size() + it.name.size() + 1 + (it.in == nofolder ? 0 : f.pl.folders[it.in].path.size());
  std::size_t out =
      cmd + f.o.outdir.size() + (it.in == nofolder ? 0 : f.pl.folders[it.in].rel.size()) + f.p.ext.size() + 2;
  std::size_t said = it.nomemory ? nomemorytext.size() : it.message.size();
  return 4 * (cmd + out + said) + 16 + (f.o.csv ? csvextra : 0);
}

namespace {

// The output of `it` as the log shows it, in `rooms.out`; nothing for a
// file of no folder. Takes `rooms.path` holding its command file.
void outinto(const logform& f, const item& it, linerooms& rooms) {
  rooms.out.clear();
  if (it.in == nofolder) return;
  if (f.o.outdir.empty()) {
    outputname(rooms.path, f.p.ext, rooms.out);
  } else {
    bool top = it.besidegiven && !it.listed;
    joinedinto(rooms.out, top ? std::string_view() : std::string_view(f.pl.folders[it.in].rel), it.name);
    joinedinto(rooms.path, f.o.outdir, rooms.out);
    outputname(rooms.path, f.p.ext, rooms.out);
  }
}

// The field made at the end of `to` from `from` on, quoted where CSV needs
// it. Escaped in place, it is moved to `rooms.field` only to be quoted, as
// few are.
void quotefrom(std::string& to, std::size_t from, linerooms& rooms) {
  std::string_view made = std::string_view(to).substr(from);
  if (!quotesescaped(made)) return;
  rooms.field.assign(made);
  to.resize(from);
  appendcsv(to, rooms.field);
}

// `s` escaped as the log has it, then quoted as CSV needs, at the end of
// `to`.
void putfield(std::string& to, std::string_view s, linerooms& rooms) {
  std::size_t from = to.size();
  appendlog(to, s);
  quotefrom(to, from, rooms);
}

// The line of `it` as a row of the table: the log's fields, each escaped
// as the log has it, then quoted as CSV needs; the notices and the facts
// between the output and the message.
void putrow(std::string& to, const logform& f, const item& it, linerooms& rooms) {
  to += statusword(it.result);
  to += ',';
  cmdinto(rooms.path, f.pl, it);
  putfield(to, rooms.path, rooms);
  to += ',';
  outinto(f, it, rooms);
  putfield(to, rooms.out, rooms);
  to += ',';
  appendcount(to, it.result == outcome::ok ? static_cast<std::size_t>(it.notices) : 0);
  to += ',';
  if (it.facts) appendfacts(to, *it.facts);
  else to += nofacts;
  to += ',';
  std::size_t from = to.size();
  if (it.nomemory) to += nomemorytext;
  else appendmessages(to, it.message);
  quotefrom(to, from, rooms);
  to += '\n';
}

}  // namespace

void putline(std::string& to, const logform& f, const item& it, linerooms& rooms) {
  if (f.o.csv) return putrow(to, f, it, rooms);
  to += statusword(it.result);
  to += '\t';
  cmdinto(rooms.path, f.pl, it);
  appendlog(to, rooms.path);
  to += '\t';
  outinto(f, it, rooms);
  appendlog(to, rooms.out);
  to += '\t';
  if (it.nomemory) to += nomemorytext;
  else appendmessages(to, it.message);
  to += '\n';
}

void makeline(const logform& f, item& it, linerooms& rooms) {
  if (it.nomemory) return;
  std::string line;
  // Room for the line's fields as they mostly are, unescaped; a row's
  // facts and quotes besides.
  line.reserve(linebound(f, it) / 4 + (f.o.csv ? csvextra : 0));
  putline(line, f, it, rooms);
  it.line = std::move(line);
}

void count(tally& t, const item& it) {
  t.printed++;
  t.written += it.result == outcome::ok;
  t.failed += it.result == outcome::failed;
  t.skipped += it.result == outcome::skipped;
  t.notices += it.notices > 0;
}

void summary(std::string& to, const tally& t, std::size_t total, bool dry) {
  appendcount(to, total);
  to += total == 1 ? " file: " : " files: ";
  appendcount(to, t.written);
  to += dry ? " would be written, " : " written, ";
  appendcount(to, t.failed);
  to += dry ? " would fail, " : " failed, ";
  appendcount(to, t.skipped);
  to += " skipped";
  if (t.notices > 0) {
    to += "; ";
    appendcount(to, t.notices);
    to += " with notices";
  }
  to += '\n';
}

int sayapart(const folderoptions& o, std::string_view text) {
  if (!o.csv) return conwrite(text);
  return noteconsole(errwrite(text));
}

void interrupted(std::string& to, std::size_t done, std::size_t total) {
  to += "interrupted: ";
  appendcount(to, done);
  to += " of ";
  appendcount(to, total);
  to += " files done\n";
}

void baserooms(logrooms& lr) {
  try {
    lr.pending.reserve(2 * logwrite);
    lr.line.reserve(4096);
    lr.rooms.path.reserve(4096);
    lr.rooms.out.reserve(4096);
  } catch (const std::bad_alloc&) {
  }
}

void roomfor(logrooms& lr, std::size_t longest) {
  lr.line.reserve(longest);
  lr.rooms.path.reserve(longest / 4);
  lr.rooms.out.reserve(longest / 4);
  lr.rooms.field.reserve(longest);
}

void showmeter(meter& m, std::size_t done, std::size_t total, std::size_t failed, bool force) {
  auto now = meter::clock::now();
  if (!m.on || (!force && now - m.shown < std::chrono::milliseconds(100))) return;
  m.shown = now;
  // Short of memory the progress is not shown: the log goes on without it.
  try {
    putmeter(m, done, total, failed, now);
  } catch (const std::bad_alloc&) {
  }
}

void clearmeter(meter& m) {
  // Made in place: no memory is asked for.
  std::array<char, 256> blanks;
  if (m.on && m.width > 0 && m.width + 2 <= blanks.size()) {
    blanks.fill(' ');
    blanks[0] = blanks[m.width + 1] = '\r';
    errwrite(std::string_view(blanks.data(), m.width + 2));
  }
  m.width = 0;
}

void writelines(logwriter& w, std::string_view lines) {
  if (w.cleared) clearmeter(w.m);
  if (!w.broken && conwritelines(lines) != 0) w.broken = true;
  w.flushed = meter::clock::now();
  if (w.cleared) showmeter(w.m, w.t.printed, w.total, w.t.failed, true);
}

void flushlog(logwriter& w) {
  writelines(w, w.lr.pending);
  w.lr.pending.clear();
}

void addline(logwriter& w, std::string_view line) {
  std::string& pending = w.lr.pending;
  if (pending.size() + line.size() > pending.capacity() && !pending.empty()) flushlog(w);
  if (line.size() > pending.capacity()) writelines(w, line);
  else pending += line;
}

void flushdue(logwriter& w) {
  if (w.lr.pending.size() >= logwrite || meter::clock::now() - w.flushed >= logage) flushlog(w);
}
