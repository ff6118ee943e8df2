/*
 * Cancels once: repeated calls emit no second signal.
 */
#include "net/http_cancel_token.h"

void detail::CancelState::cancel()
{
    if (m_cancelled)
        return;
    m_cancelled = true;
    Q_EMIT cancelled();
}
