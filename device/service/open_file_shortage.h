#pragma once

// Running out of file descriptors, told as such. A process at its open-file
// limit can open nothing: not the device file, not a socket, not a serial
// port. That must read as what it is, never as a device file that cannot be
// read or a printer that cannot be reached.

#include <QString>

// EMFILE (this process) or ENFILE (the whole system).
bool isOpenFileShortage(int error);

// The system's words for an errno, with its name when it is a shortage:
// "Too many open files (EMFILE)".
QString systemErrorText(int error);

// After Qt failed to open a socket or port without telling errno ("insufficient
// resources", or its own words): EMFILE or ENFILE when no descriptor can be
// had now, else 0.
int openFileShortage();
