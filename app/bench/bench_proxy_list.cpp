// The proxy page with a 2,000-node group while a full latency run fills in:
// how long the page takes to build, and the frame times while the results
// arrive (each result redraws one card). It prints figures; it never passes
// or fails on them.
//   bench_proxy_list [NODES]        (default 2000; offscreen unless
//                                     QT_QPA_PLATFORM says otherwise)
#include "base/preference_store.h"
#include "base/service_registry.h"
#include "main/start_up.h"
#include "service/clash_service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <algorithm>
#include <cstdio>
#include <vector>

// Registers the statically linked QML module; without it the `import Corvel` in the page below
// would not resolve.
Q_IMPORT_QML_PLUGIN(CorvelPlugin)

namespace {

// Sets the flag before quitting the loop, so wait() can also see a task that ended before its loop
// was running.
QCoro::Task<void> finish(QCoro::Task<void> task, bool* done, QEventLoop* loop)
{
    co_await std::move(task);
    *done = true;
    loop->quit();
}

// Blocks until the coroutine is done while still serving events, which the task may need in order
// to resume.
void wait(QCoro::Task<void> task)
{
    QEventLoop loop;
    bool done = false;
    auto runner = finish(std::move(task), &done, &loop);
    // The task starts at once and may already have finished. Its quit() then hit a loop that was
    // not running and had no effect, so exec() would never return.
    if (!done)
        loop.exec();
}

// Builds a two-level tree: GLOBAL points to one selector group, which lists every node. With 2
// nodes it holds 4 entries: the two nodes, the group with "节点 0" selected, and GLOBAL.
nlohmann::ordered_json document(int nodes)
{
    nlohmann::ordered_json proxies = nlohmann::ordered_json::object();
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (int i = 0; i < nodes; ++i) {
        const std::string name = "节点 " + std::to_string(i);
        all.push_back(name);
        proxies[name] = {{"name", name}, {"type", "Shadowsocks"}};
    }
    proxies["节点选择"] = {
        {"name", "节点选择"}, {"type", "Selector"}, {"now", "节点 0"}, {"all", all}};
    proxies["GLOBAL"] = {
        {"name", "GLOBAL"}, {"type", "Selector"}, {"now", "节点选择"}, {"all", {"节点选择"}}};
    return {{"proxies", proxies}};
}

// Sorts its own copy, so the caller's frames keep their order. The index is p times the count,
// rounded down and capped at the last element: 10 values with p 0.95 give 9.5, so index 9, the
// largest.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

} // namespace

int main(int argc, char** argv)
{
    // The platform plugin is chosen while the application object is constructed, so the variable
    // has to be set before that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("corvel.*=false"));
    // Text that is not a number reads as 0 and is raised to 1, so the group always has the "节点 0"
    // it names as selected.
    const int nodes = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;

    QTemporaryDir dir;
    wait(initBasicServices(dir.filePath(QStringLiteral("prefs.json"))));
    auto service = std::make_unique<ClashService>();
    // Taken before the move; the registry owns the service from then on, and this pointer is valid
    // until clear() below.
    ClashService* clash = service.get();
    ServiceRegistry::instance().put(std::move(service));
    ClashConfigEntity config;
    config.mode = QStringLiteral("rule");
    clash->setConfigEntity(config);
    clash->setProxies(document(nodes));

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import QtQuick.Controls
import Corvel
ApplicationWindow {
    width: 800; height: 500; visible: true
    ProxyPage { anchors.fill: parent }
})",
                      QUrl(QStringLiteral("qrc:/qt/qml/Corvel/bench.qml")));
    QElapsedTimer clock;
    // Started before create(), so the first-frame figure covers building the page as well as
    // drawing it.
    clock.start();
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    std::vector<double> frames;
    qint64 last = -1;
    bool firstFrame = false;
    double buildMs = 0;
    // The first swap gives the build time and later ones give the gap since the previous frame.
    // With the window as context the lambda runs on the window's thread, so these locals need no
    // lock.
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [&] {
        const qint64 now = clock.nsecsElapsed();
        if (!firstFrame) {
            firstFrame = true;
            buildMs = double(now) / 1e6;
        } else if (last >= 0) {
            frames.push_back(double(now - last) / 1e6);
        }
        last = now;
    });
    while (!firstFrame)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    // The results come in as the core reports them: a few per millisecond,
    // in no particular order, some failed.
    std::vector<int> order(static_cast<size_t>(nodes));
    for (int i = 0; i < nodes; ++i)
        order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), *QRandomGenerator::global());
    // Drops frames drawn before the run. With last at -1 the next swap only sets the starting
    // point, so the idle gap before it is not counted as a frame time.
    frames.clear();
    last = -1;
    size_t next = 0;
    QElapsedTimer run;
    run.start();
    QEventLoop loop;
    QTimer feed;
    feed.setInterval(1);
    QObject::connect(&feed, &QTimer::timeout, &feed, [&] {
        // Three results per tick: 2,000 nodes take 667 ticks, the last one carrying two.
        for (int i = 0; i < 3 && next < order.size(); ++i, ++next) {
            // The range is -200 to 1499, so about 200 in 1,700 results, or 12%, are negative and
            // reported as -1.
            const int ms = int(QRandomGenerator::global()->bounded(-200, 1500));
            clash->setProxyDelay(QStringLiteral("节点 %1").arg(order[next]), ms < 0 ? -1 : ms);
        }
        if (next >= order.size()) {
            feed.stop();
            // Leaves time for the last cards to redraw. The run time printed below includes these
            // 200 ms.
            QTimer::singleShot(200, &loop, &QEventLoop::quit);
        }
    });
    feed.start();
    loop.exec();
    const double runMs = double(run.nsecsElapsed()) / 1e6;

    double sum = 0;
    for (double f : frames)
        sum += f;
    std::printf("proxy page, %d nodes in one group (%s)\n", nodes,
                qPrintable(QGuiApplication::platformName()));
    std::printf("  first frame after creating the page: %.1f ms\n", buildMs);
    std::printf("  latency run: %d results in %.0f ms, %zu frames\n", nodes, runMs, frames.size());
    std::printf(
        "  frame time during the run: mean %.2f ms, p50 %.2f ms, p95 %.2f ms, max %.2f ms\n",
        frames.empty() ? 0.0 : sum / double(frames.size()), percentile(frames, 0.5),
        percentile(frames, 0.95),
        frames.empty() ? 0.0 : *std::max_element(frames.begin(), frames.end()));
    // The window goes first, so the page is gone before the services behind it are deleted.
    window.reset();
    ServiceRegistry::instance().clear();
    PreferenceStore::setInstance(nullptr);
    return 0;
}
