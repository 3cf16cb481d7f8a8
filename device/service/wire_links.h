#pragma once

// The socket and serial links, the two back-ends that need Qt Network and
// Qt SerialPort. odomira_device builds them in; the window, which most often
// runs on the virtual printer, loads them from a module of their own the
// first time its device file names one (wire_links_loader.cpp), so that its
// start-up does not pay for libraries it may never use.

#include "printer_link.h"

#include <memory>

struct LinkAddress;

// address.kind is Socket or Serial.
std::unique_ptr<PrinterLink> createWireLink(const LinkAddress &address);

// What the module exports: a new link for address, owned by the caller.
extern "C" PrinterLink *odomiraCreateWireLink(const LinkAddress *address);
