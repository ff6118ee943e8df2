/*
 * Checks a tile's address, then opens it as a panel page and reports whether that worked.
 */
#include "tile_button_state.h"

#include "ui/view_guard.h"
#include "webview/panel_page.h"
#include "webview/web_view_windows.h"

bool TileButtonState::launchUrl(const QString& url)
{
    if (!isPanelPageAddress(url))
        return false;
    return guardedViewCall(
        "open a panel page",
        [&] {
            const bool viaWindow = WebViewWindows::isAvailable();
            // A null page is a failure only where web view windows are available; elsewhere the
            // browser shows the page and null is expected.
            return openPanelPage(url) != nullptr || !viaWindow;
        },
        false);
}
