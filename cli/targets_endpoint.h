#pragma once

// `/targets`: Prometheus' HTTP service discovery. One target group per
// printer of the device file: its name as the target (which the usual
// relabelling passes to /probe as ?target=), and the labels of its `labels`
// key. A printer whose entry cannot be used is listed all the same, without
// labels, so that its probe says what is wrong.

#include "http_message.h"

#include <QString>

#include <functional>

// `devicesFile` gives the device file in use at the time of each request.
HttpHandler targetsEndpoint(std::function<QString()> devicesFile);
