#pragma once

#include <string>
#include <utility>
#include <vector>

namespace clash::config {

// Everything found wrong while reading and building one profile. Errors
// refuse the profile; warnings name what was left out (a node the core
// cannot run, a rule line it cannot evaluate) while the rest keeps working.
// Each text names the item, and its line where known.
struct LoadReport
{
    std::vector<std::string> errors;
    std::vector<std::string> warnings;

    void error(std::string text) { errors.push_back(std::move(text)); }
    void warn(std::string text) { warnings.push_back(std::move(text)); }
    bool ok() const { return errors.empty(); }
    // Every error in one line, for callers that take a single reason.
    std::string errorText() const
    {
        std::string text;
        for (const auto& e : errors)
            text += (text.empty() ? "" : "; ") + e;
        return text;
    }
};

} // namespace clash::config
