#pragma once

#include "constant/constant.h"

#include <memory>

// Everything Constant keeps for the run, in one place so that its source
// files share it and tests can drop it whole.
struct ConstantState
{
    std::optional<AppSettings> settings;
    std::optional<QStringList> urls;
    std::optional<QStringList> versionUrls;
    std::unique_ptr<HttpClient> discoveryClient;

    std::optional<QString> apiUrl;
    std::optional<QString> innerApiUrl;
    std::optional<QString> subUrl;
    std::optional<VersionInfo> versionInfo;
};

ConstantState& constantState();
