#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QUrl>
#include <nlohmann/json.hpp>

// What a server answered: status, headers in arrival order, the whole body
// and the address that finally answered (after redirects).
struct HttpResponse
{
    int statusCode = 0;
    QList<QNetworkReply::RawHeaderPair> headers;
    QByteArray body;
    QUrl url;

    // The first header of that name, compared case-insensitively; empty if absent.
    QByteArray header(QByteArrayView name) const;

    // The body parsed as JSON with key order kept; a discarded value
    // (is_discarded()) when the body is not JSON.
    nlohmann::ordered_json json() const;
};
