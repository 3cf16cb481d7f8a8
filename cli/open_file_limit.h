#pragma once

// How many printers fit in the process's open-file limit. Each printer
// reached holds its link's descriptor, its worker thread's event dispatcher's
// and, while it is opened, the device file's; a virtual printer its state
// file's lock too. Beyond the limit a
// printer's connection fails for want of a descriptor, so --jobs is lowered
// to what fits instead.

#include <sys/resource.h>

// At start: the soft open-file limit raised to the hard one (as far as the
// system allows). Returns the soft limit now in force.
rlim_t raiseOpenFileLimit();

// Descriptors each printer reached at once may hold, and those kept for the
// process itself beyond what it has open already (Qt, the HTTP server and
// its clients, a terminal).
constexpr int kFilesPerPrinter = 4;
constexpr int kFilesInReserve = 32;

// The printers that can be reached at once, at most `wanted`, with `limit`
// descriptors of which `inUse` are open; at least one.
int printersThatFit(int wanted, rlim_t limit, int inUse);

// `jobs` for `printers` printers, lowered to what the open-file limit leaves
// room for; says so on stderr, once per process.
int jobsWithinOpenFileLimit(int jobs, int printers);
