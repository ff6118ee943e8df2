/*
 * Posts texts through the host's function table and checks when, where and whether they arrive. A
 * post from another thread only queues the text; the owner's event loop delivers it later. Closing
 * or destroying a port makes its number refuse posts for good.
 */
#include "generated_bindings/receive_port.h"
#include "test_env.h"

#include <QThread>
#include <clash_core.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

const CorvelHostApi& host()
{
    return *static_cast<const CorvelHostApi*>(ReceivePort::hostApi());
}

} // namespace

TEST(ReceivePortTest, PostsFromCoreThreadsArriveOnTheOwningThread)
{
    ReceivePort port;
    QStringList texts;
    QList<QThread*> threads;
    // No receiver object is given, so the lambda runs in whichever thread emits the signal, and
    // that is what gets recorded.
    QObject::connect(&port, &ReceivePort::message, [&](const QString& text) {
        texts << text;
        threads << QThread::currentThread();
    });
    bool accepted = false;
    std::thread core(
        [&] { accepted = host().post(port.sendPort(), "{\"delay\": 12, \"name\": \"节点\"}"); });
    // Joining first makes it safe to read accepted, and shows that the finished post delivered
    // nothing by itself.
    core.join();
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(texts.isEmpty()) << "delivered as an event, not during the post";
    ASSERT_TRUE(waitUntil([&] { return !texts.isEmpty(); }));
    EXPECT_EQ(texts, QStringList{QStringLiteral("{\"delay\": 12, \"name\": \"节点\"}")});
    EXPECT_EQ(threads.front(), QThread::currentThread());
}

TEST(ReceivePortTest, ClosedPortsDropLateMessages)
{
    auto port = std::make_unique<ReceivePort>();
    const qint64 number = port->sendPort();
    int received = 0;
    QObject::connect(port.get(), &ReceivePort::message, [&] { ++received; });

    EXPECT_TRUE(host().post(number, "queued before close"));
    port->close();
    EXPECT_FALSE(host().post(number, "after close"));
    // Gives the queued text its chance to arrive.
    QCoreApplication::processEvents();
    EXPECT_EQ(received, 0) << "a text queued before the close is dropped too";

    port.reset();
    EXPECT_FALSE(host().post(number, "after destruction"));
    EXPECT_FALSE(host().post(-5, "never opened"));
    ReceivePort other;
    EXPECT_NE(other.sendPort(), number) << "numbers are not reused";
}
