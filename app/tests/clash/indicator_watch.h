#pragma once

#include "http_test_server.h"
#include "ui/loading_service.h"

#include <QObject>

// Watches the loading indicator while a rule-list server holds a download
// open: whether the indicator showed while the server had a request. Looked
// at on every change of either, so no show is missed between two looks.
class IndicatorWatch
{
public:
    IndicatorWatch(const LoadingService& loading, const HttpTestServer& server)
    {
        const auto look = [this, &loading, &server] {
            m_shownWhileWaiting =
                m_shownWhileWaiting || (loading.isVisible() && !server.requests().isEmpty());
        };
        QObject::connect(&loading, &LoadingService::visibleChanged, &m_receiver, look);
        QObject::connect(&server, &HttpTestServer::requestReceived, &m_receiver, look);
    }

    bool shownWhileWaiting() const { return m_shownWhileWaiting; }

private:
    QObject m_receiver; // ends both connections with the watch
    bool m_shownWhileWaiting = false;
};
