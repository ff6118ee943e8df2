#include "tile_button_state.h"

#include "webview/panel_page.h"
#include "webview/web_view_windows.h"

bool TileButtonState::launchUrl(const QString& url)
{
    if (url.isEmpty())
        return false;
    const bool viaWindow = WebViewWindows::isAvailable();
    return openPanelPage(url) != nullptr || !viaWindow;
}
