#pragma once

// The small HTML page at "/" that links an exporter's endpoints.

#include "http_message.h"

#include <QByteArray>
#include <QList>

#include <functional>

struct LandingLink
{
    QByteArray path; // "/metrics"
    QByteArray text; // what a person finds there
};

// `more`, when given, adds HTML made afresh for each request below the links.
HttpHandler landingPage(const QByteArray &title, const QList<LandingLink> &links,
                        std::function<QByteArray()> more = {});
