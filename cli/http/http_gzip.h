#pragma once

// gzip for response bodies, through zlib.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Whether an Accept-Encoding header value takes gzip ("gzip;q=0" refuses it).
bool acceptsGzip(QByteArrayView acceptEncoding);

// The body as a gzip member; nullopt when zlib fails.
std::optional<QByteArray> gzipCompress(const QByteArray &body);
