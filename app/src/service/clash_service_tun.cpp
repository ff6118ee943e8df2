// TUN mode: the connect page's switch, carried out by the core off the UI
// thread and remembered across runs.
#include "base/preference_store.h"
#include "generated_bindings/native_library.h"
#include "service/clash_service.h"
#include "service/clash_service_log.h"

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <nlohmann/json.hpp>

namespace {

// Written by setTunMode and read by restoreTunMode, so both must use the same key.
const QString kTunPreference = QStringLiteral("tun_mode");

// What the core itself reports after a switch. The defaults, off and no error, also stand for a
// report that cannot be read.
struct TunState
{
    bool on = false;
    QString error;
};

// Unreadable text or a missing "tun" object gives the default state; its empty error later becomes
// the "unknown reason" text of tunFailureText.
TunState readTunState(NativeLibrary* core)
{
    const auto configs = nlohmann::json::parse(core->get_configs().toStdString(), nullptr, false);
    TunState state;
    if (!configs.is_object() || !configs.contains("tun") || !configs["tun"].is_object())
        return state;
    const auto& tun = configs["tun"];
    // A missing key falls back to off, but a value of the wrong type throws. That exception leaves
    // the worker through the future and is caught in setTunMode.
    state.on = tun.value("enable", false);
    state.error = QString::fromStdString(tun.value("error", std::string()));
    return state;
}

} // namespace

QString ClashService::tunFailureText(const QString& reason)
{
    return QStringLiteral("TUN 模式开启失败: ") +
           (reason.isEmpty() ? QStringLiteral("未知原因") : reason);
}

QCoro::Task<bool> ClashService::setTunMode(bool on)
{
    QPointer<ClashService> self(this);
    NativeLibrary* core = clashFFI();
    // One switch at a time: a call made while another is running returns false at once, without a
    // toast.
    if (!core || m_tunBusy)
        co_return false;
    m_tunBusy = true;
    // Emitted here for the busy state and again after the wait for the result, so a listener sees
    // both changes.
    Q_EMIT tunChanged();
    // Gives {"tun":{"enable":true}} when switching on. Naming just this field keeps the request to
    // the one setting.
    const QByteArray request =
        QByteArray::fromStdString(nlohmann::json{{"tun", {{"enable", on}}}}.dump());
    // The core may wait for the helper's password prompt: keep the UI thread free.
    QFuture<TunState> done = QtConcurrent::run([core, request] {
        // The call's own result is not used; the configuration is read back instead, and that
        // decides the outcome. Only the core pointer and the request are captured, so the worker
        // does not depend on the service staying alive.
        core->change_config_field(request);
        return readTunState(core);
    });
    TunState state;
    try {
        state = co_await done;
    } catch (...) {
        state.error = clash_service_detail::currentErrorText();
    }
    if (!self)
        co_return false;
    m_tunBusy = false;
    m_tunOn = state.on;
    Q_EMIT tunChanged();
    // Compares the request with what the core reports. If on was asked for and the core says off,
    // the toast shows its error and the result is false.
    const bool applied = state.on == on;
    if (!applied) {
        qCWarning(lcClash).noquote() << QStringLiteral("TUN 模式切换失败: ") + state.error;
        showToast(tunFailureText(state.error));
        co_return false;
    }
    qCInfo(lcClash).noquote() << QStringLiteral("TUN 模式: ") +
                                     (on ? QStringLiteral("开") : QStringLiteral("关"));
    // Reached only after the switch was confirmed, so a failed attempt leaves the earlier
    // preference as it was.
    if (PreferenceStore* store = PreferenceStore::instance())
        co_await store->setBool(kTunPreference, on);
    co_return true;
}

// Does nothing without a store or a stored true. A failed attempt does not clear the preference,
// so the next run tries again.
QCoro::Task<void> ClashService::restoreTunMode()
{
    const PreferenceStore* store = PreferenceStore::instance();
    if (!store || !store->getBool(kTunPreference).value_or(false))
        co_return;
    co_await setTunMode(true);
}
