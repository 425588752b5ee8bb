// The binary command file: header, constant area and command records, and
// one loaded file, which each run of either program holds of its own.
#pragma once

#include <array>
#include <memory>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "room.h"
#include "sink.h"

constexpr int hdrsize = 110;      // bytes of the header
constexpr int cbssize = 10;       // bytes of one command record
constexpr int maxcmds = 1000;     // command records a file may hold
constexpr int maxstrings = 1000;  // bytes of constants a file may hold
constexpr int maxtext = 10;       // bytes of each delimiter text
constexpr int numconstsize = 16;  // bytes of a numeric constant
constexpr int maximage = hdrsize + maxstrings + maxcmds * cbssize;

using text10 = std::array<std::uint8_t, maxtext>;

// Header of the file, offsets 0 to 109.
struct cmd {
  std::int32_t fileskip;    // input file offset, 0 none
  std::int16_t blockskip;   // input block offset, 0 none
  std::uint16_t blocksize;  // input block length
  std::int16_t reclen;      // input record length
  std::int16_t typein;      // 1 DOS file, 2 tape
  std::int16_t typeout;     // 1 DOS file, 2 tape, 0 no output description
  std::int16_t dosblk;      // input "Dosblock" flag
  std::int16_t maxcmd;      // number of command records
  std::int16_t dlmlen;      // bytes used in dlmtxt
  std::int16_t odlmlen;     // bytes used in odlmtxt
  std::int16_t oeoflen;     // bytes used in oeoftxt
  std::int16_t spanned;     // carried only
  std::int16_t blocked;     // input "Blocked" flag
  std::int16_t stringoff;   // length of the constant area
  std::uint16_t odelimit;   // output fields delimited when not 0
  std::int16_t oblocksize;  // output block length, 0 none
  std::int16_t oblocked;    // output "Blocked" flag
  std::int16_t ospanned;    // carried only
  std::int16_t select;      // carried only
  std::int16_t delete_;     // carried only ("delete" in the file layout)
  std::uint8_t rectype;     // input record format letter, 0 none
  std::uint8_t orectype;    // output record format letter
  text10 dlmtxt;            // input record delimiter
  text10 odlmtxt;           // output record delimiter
  text10 oeoftxt;           // output file delimiter
  text10 fdpretext;         // field prefix
  text10 fdsuftext;         // field suffix
  text10 fdseptext;         // field separator
  std::int16_t fdprelen;    // bytes used in fdpretext
  std::int16_t fdsuflen;    // bytes used in fdsuftext
  std::int16_t fdseplen;    // bytes used in fdseptext
};

// One command record.
struct cbs {
  std::uint8_t func;     // command letter
  std::uint8_t intype;   // translation code, numeric type or constant kind
  std::int16_t inloc;    // input offset, or the offset of an Insert constant
  std::int16_t inlen;    // input length, or the length of a constant
  std::uint8_t pad;      // Move: T option flag
  std::uint8_t outype;   // translation code, numeric type, character set or operator
  std::int16_t outlen;   // output length, Select/Delete constant offset, or T byte
};

// A loaded file. Filled once by restorecmd or decodecmd, then only read.
struct loaded {
  cmd j;                                         // the header
  std::array<cbs, maxcmds> cb;                   // records 0 to j.maxcmd - 1
  std::array<std::uint8_t, maxstrings> strings;  // constants, first j.stringoff bytes
};

// Decodes a whole file image into `f`. Returns 1, with nothing printed, when
// the image is short or its header lies outside the limits of the format,
// and then says why in `why` when it is given; 0 otherwise.
int decodecmd(loaded& f, std::span<const std::uint8_t> image, std::string* why = nullptr);

// The length of the whole file that `header` (its first 110 bytes) begins,
// in `size`. 0, or 1 when the header is short or lies outside the limits of
// the format, which `why` then tells when it is given.
int cmdsize(std::span<const std::uint8_t> header, long& size, std::string* why = nullptr);

// The file `name` in the folder `dirfd` (-1: a path) is a binary command
// file: a regular file whose first 110 bytes pass the loader's checks of the
// header fields (its length aside). Links are followed when `follow`. An
// output never replaces such a file.
bool holdscmd(int dirfd, const std::string& name, bool follow);

// The bytes begin as a text command file does: "Input:" and a line end.
bool textstart(std::span<const std::uint8_t> head);

// What a program says in place of the loader's message when the file
// refused begins as a text command file: `message(*name)`, made only then.
// `said` tells the caller that it was said.
struct textnote {
  std::string (*message)(const std::string& name) = nullptr;
  const std::string* name = nullptr;
  bool said = false;
};

// Reads the open command file into `f`, closes it and decodes it. `image`
// holds the bytes until they are decoded: at least maximage of them.
// Says "Error reading command file (REASON)" on `say`, REASON telling why,
// or `text`'s message for a text command file, and returns 1 on failure.
// `length`, when it is known (a regular file), lets the whole be read at once.
int restorecmd(loaded& f, int cmdfile, std::span<char> image, sink& say, long long length = -1,
               textnote* text = nullptr);

// The loaded command records in file order.
std::span<const cbs> commands(const loaded& f);

// The loaded constant area, j.stringoff bytes.
std::span<const std::uint8_t> constarea(const loaded& f);

// The constant of `len` bytes at `off` in the loaded constant area: empty
// when len <= 0, nothing when it does not lie wholly inside the area.
std::optional<std::span<const std::uint8_t>> constant(const loaded& f, int off, int len);

// What one run of either program works in: the file it loads and the
// storage it renders in, its own, so that several runs may be in flight at once.
// A thread of the folder mode keeps one for all the files it runs.
struct workspace {
  std::unique_ptr<loaded> file;
  storage store;
};

// Makes `w` (its storage the work room at least) and reads the open command
// file into it, as restorecmd does; when the memory cannot be had, closes
// the file, says "Data memory allocation failed" on `say` and returns 1.
int loadinto(workspace& w, int cmdfile, sink& say, long long length = -1, textnote* text = nullptr);

// Storage of `storesize` bytes at least. 0, or 1 when the memory cannot be
// had: the caller says so (saynomemory).
int makeworkspace(workspace& w, std::size_t storesize = workroomsize);
