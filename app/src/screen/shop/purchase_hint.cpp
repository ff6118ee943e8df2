/*
 * Waits for one particular window to close, then shows the sign-in-again dialog after a short
 * delay, provided a dialog service exists and is idle at that moment.
 */
#include "purchase_hint.h"

#include "base/service_registry.h"
#include "translation/clash_translation.h"
#include "ui/dialog_service.h"
#include "webview/web_view_windows.h"

#include <QQuickWindow>
#include <QTimer>

namespace {

constexpr int kHintDelayMs = 100;

} // namespace

void remindAfterClosing(WebViewWindows& windows, QQuickWindow* window)
{
    // The window is the context object, so the connection ends with it.
    QObject::connect(&windows, &WebViewWindows::windowClosed, window,
                     [windows = &windows, window](QQuickWindow* closed) {
                         if (closed != window)
                             return;
                         // The timer is tied to the window manager instead, because the closed
                         // window may be destroyed before the delay is over.
                         QTimer::singleShot(kHintDelayMs, Qt::PreciseTimer, windows,
                                            &showPurchaseHint);
                     });
}

void showPurchaseHint()
{
    auto* dialogs = ServiceRegistry::instance().find<DialogService>();
    if (!dialogs || dialogs->isDialogOpen())
        return;
    // Runs until the dialog is answered; nothing waits for it.
    const ClashTranslations& translations = ClashTranslations::instance();
    dialogs->show(
        translations.translate(QStringLiteral("提示")),
        translations.translate(
            u"如果支付成功，请重新登录以使用最新订阅。如果页面没有正常加载，请尝试开/关代理后重试。"_qs),
        {translations.translate(QStringLiteral("OK"))});
}
