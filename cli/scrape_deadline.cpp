#include "scrape_deadline.h"

#include <cmath>

double scrapeBudgetSeconds(const HttpRequest &request, double offsetSeconds)
{
    double timeout = kDefaultScrapeTimeoutSeconds;
    if (const auto header = request.header("x-prometheus-scrape-timeout-seconds")) {
        bool ok = false;
        const double given = header->trimmed().toDouble(&ok);
        // An hour is as long as any scrape waits; nonsense keeps the default.
        if (ok && std::isfinite(given) && given > 0 && given <= 3600)
            timeout = given;
    }
    const double budget = timeout - offsetSeconds;
    return budget > 0 ? budget : timeout / 2;
}
