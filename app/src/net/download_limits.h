#pragma once

#include <QtGlobal>

struct HttpClientOptions;

// What the client takes from a server in one answer: at most so many bytes,
// within an overall deadline. Going over either fails the request (HttpError)
// and leaves whatever the answer would have replaced as it is.
struct DownloadLimit
{
    static constexpr qint64 kMiB = 1024 * 1024;

    qint64 maxBodyBytes = 0;
    int deadlineMs = 0;

    void applyTo(HttpClientOptions& options) const;
};

namespace DownloadLimits {

// A profile: real ones are well under a megabyte; the cap leaves room for
// providers that inline thousands of nodes and rules.
inline constexpr DownloadLimit kSubscription{32 * DownloadLimit::kMiB, 60'000};
// Rule lists: the largest public domain lists are a few tens of megabytes.
inline constexpr DownloadLimit kRuleSet{64 * DownloadLimit::kMiB, 120'000};
// The panel's JSON answers, discovery and version documents: small records.
inline constexpr DownloadLimit kPanelJson{4 * DownloadLimit::kMiB, 30'000};
// Answers only looked at for their status (address checks, network probes).
inline constexpr DownloadLimit kProbe{4 * DownloadLimit::kMiB, 10'000};

} // namespace DownloadLimits
