/*
 * Reads a printer's condition out of one automatic status back block by testing bits in its first
 * three bytes; the fourth is not consulted.
 */
#include "status_back.h"

using namespace PrinterBytes;

PrinterCondition statusBackCondition(const StatusBackBlock &block)
{
    PrinterCondition condition;
    condition.offline = (block[0] & kBlockOffline) != 0;
    condition.coverOpen = (block[0] & kBlockCoverOpen) != 0;
    condition.error = (block[1] & kBlockErrors) != 0;
    condition.paperNearEnd = (block[2] & kBlockPaperNearEnd) != 0;
    condition.paperEnd = (block[2] & kBlockPaperEnd) != 0;
    return condition;
}
