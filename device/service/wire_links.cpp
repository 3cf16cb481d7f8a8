#include "wire_links.h"

#include "device_config.h"
#include "serial_link.h"
#include "socket_link.h"

// Built into odomira_device, and on its own into the module the window loads.
extern "C" PrinterLink *odomiraCreateWireLink(const LinkAddress *address)
{
    if (address->kind == LinkKind::Socket)
        return new SocketLink(address->host, address->port);
    return new SerialLink(address->path, address->serial);
}
