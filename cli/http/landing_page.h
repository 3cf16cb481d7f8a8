#pragma once

// The small HTML page at "/" that links an exporter's endpoints.

#include "http_message.h"

#include <QByteArray>
#include <QList>

struct LandingLink
{
    QByteArray path; // "/metrics"
    QByteArray text; // what a person finds there
};

HttpHandler landingPage(const QByteArray &title, const QList<LandingLink> &links);
