/*
 * Keeps the latest pushed block with its arrival time, so that a block grown too old gives no
 * condition.
 */
#include "pushed_status.h"

void PushedStatus::statusBack(const StatusBackBlock &block)
{
    m_latest = Latest{block, m_clock()};
    ++m_blocks;
}

std::optional<PrinterCondition> PushedStatus::condition(qint64 maxAgeMs) const
{
    if (!m_latest || m_clock() - m_latest->cameAt > maxAgeMs)
        return std::nullopt;
    return statusBackCondition(m_latest->block);
}
