/*
 * Makes the link by calling the factory directly, with no module to load.
 */
#include "wire_links.h"

std::unique_ptr<PrinterLink> createWireLink(const LinkAddress &address)
{
    return std::unique_ptr<PrinterLink>(odomiraCreateWireLink(&address));
}
