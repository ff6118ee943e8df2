#pragma once

class QQuickWindow;
class WebViewWindows;

// After a purchase window closes the client cannot tell whether the payment
// went through, so it says what to do either way: 100 ms after the window
// closes, unless a dialog is already open, a "提示" dialog with one button.
void remindAfterClosing(WebViewWindows& windows, QQuickWindow* window);

// The dialog itself (nothing when a dialog is already open).
void showPurchaseHint();
