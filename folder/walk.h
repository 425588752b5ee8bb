// The walk of a folder run: the NAMEs in their order, each folder listed
// and its entries taken in byte order of their paths, no link followed,
// and every file found handed on to the plan as it is met. It nests no
// deeper for a deeper tree, and holds folders open as far as the
// descriptors allow, so that the workers reach them without a walk of
// their own.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "handle.h"
#include "plan.h"

// Hands on the items [first, end), found and decided since the last
// call, with the folders found so far (`folders`: those met and those
// listed but not reached yet): 0 to go on, 1 to end the walk there.
using foundfiles = std::function<int(std::size_t first, std::size_t end, std::size_t folders)>;

// Threads that list folders ahead of the walk: `post` gives a task to up
// to n of them, each running it once, and returns how many will (empty, or
// 0: none, and the walk lists them itself first); `finish` waits until
// every one given the task has ended it.
struct listhelpers {
  std::function<std::size_t(std::size_t n, const std::function<void()>& task)> post;
  std::function<void()> finish;
};

// Walks the NAMEs of `o` into `pl`, calling `found` for each run of items
// as soon as it is decided (before a slower call such as the listing of a
// folder, and at the end), the folders below each NAME listed ahead on the
// threads of `helpers`. 0 when every NAME was walked, 1 when `found` ended
// it. Short of memory it throws std::bad_alloc: the items handed on before
// stand, those made since are not to be run.
int walknames(plan& pl, const folderoptions& o, const folderprogram& p, const foundfiles& found,
              const listhelpers& helpers);

// A folder opened below an open one.
struct below {
  handle fd;             // the folder, when it was had
  bool missing = false;  // a part of the way is not there, and was not to be made
  bool made = false;     // a part of the way was made
  bool nofds = false;    // a part could not be had for want of descriptors
};

// Opens the folder `rel` below the open folder `top` ("" for `top` itself,
// a descriptor of its own), a part at a time, no link followed; a missing
// part is made when `make`.
below openbelow(int top, const std::string& rel, bool make);

// Where a thread stands in the plan's folders: the folder `f` and its
// descriptor, borrowed from the plan where the plan holds it, the cursor's
// own otherwise.
struct foldercursor {
  std::size_t f = nofolder;  // the folder it stands in; none at first
  int fd = -1;               // that folder's descriptor: the plan's, or `owned`'s
  handle owned;              // the descriptor when it is the cursor's own
  bool nofds = false;        // the last move failed for want of descriptors
};

// Moves `c` to the folder `f`: 0 with `c.fd` open on it, 1 when it is
// gone, is not the folder the walk found, or cannot be opened (`nofds`
// then tells whether descriptors ran out). The way taken is the shorter of
// up from where `c` stands and down from the nearest folder the plan holds
// (or the named folder, opened again by its name), a part at a time, no
// link followed, each folder passed checked to be the one the walk found;
// no call nests deeper for a deeper tree.
int reach(const plan& pl, foldercursor& c, std::size_t f);

// Gives up the cursor's folder, its descriptor closed where it is its own.
void leave(foldercursor& c);
