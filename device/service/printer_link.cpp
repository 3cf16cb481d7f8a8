/*
 * Turns an address into the matching link object, which the caller owns and must still open; only
 * the fields that belong to the address's kind are read.
 */
#include "printer_link.h"

#include "device_config.h"
#include "file_link.h"
#include "serial_link.h"
#include "socket_link.h"
#include "virtual_link.h"

std::unique_ptr<PrinterLink> createLink(const LinkAddress &address)
{
    switch (address.kind) {
    case LinkKind::Socket:
        return std::make_unique<SocketLink>(address.host, address.port);
    case LinkKind::Serial:
        return std::make_unique<SerialLink>(address.path, address.serial);
    case LinkKind::File:
        return std::make_unique<FileLink>(address.path);
    case LinkKind::Virtual:
        return std::make_unique<VirtualLink>(address.virtualPrinter);
    }
    // Reached only when the kind matches none of the cases, so the result can be null.
    return nullptr;
}
