/*
 * Escapes the title and links once, when the handler is made, so that a request only adds what
 * `more` returns and the closing tags.
 */
#include "landing_page.h"

#include <QString>

HttpHandler landingPage(const QByteArray &title, const QList<LandingLink> &links,
                        std::function<QByteArray()> more)
{
    const QByteArray escapedTitle = QString::fromUtf8(title).toHtmlEscaped().toUtf8();
    QByteArray page = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
                      escapedTitle + "</title></head>\n<body><h1>" + escapedTitle + "</h1>\n<ul>\n";
    for (const LandingLink &link : links) {
        const QByteArray path = QString::fromUtf8(link.path).toHtmlEscaped().toUtf8();
        page += "<li><a href=\"" + path + "\">" + path + "</a> " +
                QString::fromUtf8(link.text).toHtmlEscaped().toUtf8() + "</li>\n";
    }
    page += "</ul>\n";
    // The page is captured by value, so the handler does not depend on the arguments' lifetime.
    // The output of `more` goes in unescaped and must already be HTML.
    return [page, more = std::move(more)](const HttpRequest &) {
        HttpResponse response;
        response.contentType = "text/html; charset=utf-8";
        response.body = page + (more ? more() : QByteArray()) + "</body></html>\n";
        return response;
    };
}
