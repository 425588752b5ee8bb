// The patterns that leave entries of a walk out (--exclude): shell
// patterns over names and over paths below a NAME, with "**" for any
// number of whole folders.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One pattern, taken apart.
struct exclusion {
  std::vector<std::string> parts;  // its parts between '/', "**" among them
  bool bypath = false;             // matched against the path below the NAME, not the name alone
  bool folders = false;            // matches folders only (a trailing '/')
};

// `pattern` taken apart: a pattern with no '/' but a trailing one is
// matched against an entry's own name, any other against its path below
// the NAME it was reached from (a leading '/' ignored).
exclusion exclusionof(std::string_view pattern);

// `name` (one part, no separator) matches the shell pattern `pattern`:
// `*` any run of bytes, `?` one byte, `[...]` one byte of a class (`!` or
// `^` first: not of it; `a-z` a range), `\` takes the next byte as it is.
bool globmatch(std::string_view pattern, std::string_view name);

// The entry `name`, whose path below its NAME is `path` (parts separated
// by the system's separators), a folder when `folder`, is left out.
bool excluded(const std::vector<exclusion>& ex, std::string_view name, std::string_view path, bool folder);
