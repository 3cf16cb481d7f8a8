/*
 * Picks the back-end that matches an address's kind: sockets and serial ports share one maker, and
 * a value outside the enumeration gives a null pointer.
 */
#include "printer_link.h"

#include "device_config.h"
#include "file_link.h"
#include "virtual_link.h"
#include "wire_links.h"

std::unique_ptr<PrinterLink> createLink(const LinkAddress &address)
{
    switch (address.kind) {
    case LinkKind::Socket:
    case LinkKind::Serial:
        return createWireLink(address);
    case LinkKind::File:
        return std::make_unique<FileLink>(address.path);
    case LinkKind::Virtual:
        return std::make_unique<VirtualLink>(address.virtualPrinter);
    }
    return nullptr;
}
