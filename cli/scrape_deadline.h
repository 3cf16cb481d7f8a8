#pragma once

// How long a scrape may take, as Prometheus' exporters reckon it: the
// scrape's own time-out (the X-Prometheus-Scrape-Timeout-Seconds header),
// else 10 s, less an offset (--timeout-offset) that leaves room for the
// answer to travel. An offset that leaves nothing gives half the time-out.

#include "http_message.h"

inline constexpr double kDefaultScrapeTimeoutSeconds = 10;
inline constexpr double kDefaultTimeoutOffsetSeconds = 0.5;

double scrapeBudgetSeconds(const HttpRequest &request, double offsetSeconds);
