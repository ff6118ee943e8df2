#pragma once

#include "data_model.h"

#include <string>

namespace corvel::demo {

struct DataLoad
{
    DemoData data;
    std::string error; // empty when the file was read
};

// Reads the demo data file. `now` (seconds since 1970) anchors the
// relative expiry dates the file uses, so a demo account never runs out.
DataLoad loadDataFile(const std::string& path, std::int64_t now);
DataLoad parseData(const Json& document, std::int64_t now);

} // namespace corvel::demo
