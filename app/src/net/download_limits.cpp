/*
 * Copies both limits into the client options, leaving the rest untouched.
 */
#include "net/download_limits.h"

#include "net/http_client.h"

void DownloadLimit::applyTo(HttpClientOptions& options) const
{
    options.maxBodyBytes = maxBodyBytes;
    options.deadlineMs = deadlineMs;
}
