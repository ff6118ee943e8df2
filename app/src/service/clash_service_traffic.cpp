// The core's upload and download rates, sampled once a second.
#include "generated_bindings/native_library.h"
#include "service/clash_service.h"

#include <QTimer>

void ClashService::_startTrafficMonitoring()
{
    // Owned by the service; it runs as long as the service lives.
    auto* timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, &ClashService::sampleTraffic);
    timer->start();
}

// A failed sample is skipped silently: the rates keep their last values and
// the next tick tries again.
void ClashService::sampleTraffic()
{
    try {
        if (!clashFFI())
            return;
        const QByteArray text = clashFFI()->get_traffic();
        const auto json =
            nlohmann::ordered_json::parse(text.constBegin(), text.constEnd(), nullptr, false);
        if (!json.is_object())
            return;
        const auto up = json.find("Up");
        if (up == json.end() || !up->is_number())
            return;
        setUploadRate(up->get<double>() / 1024.0);
        const auto down = json.find("Down");
        if (down == json.end() || !down->is_number())
            return;
        setDownloadRate(down->get<double>() / 1024.0);
    } catch (...) {
    }
}
