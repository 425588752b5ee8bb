#include "help.h"

int helpcmd(const char*) { return -1; }
