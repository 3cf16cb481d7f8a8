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

// Why a socket cannot be made now: EMFILE or ENFILE when for want of file
// descriptors, else 0. Qt reports only "insufficient resources".
int socketShortage();
