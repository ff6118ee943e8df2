#pragma once

namespace clash::proto {

// Every incremental parser answers with one of these: the caller reads more
// bytes on Incomplete, acts on Complete and replies with an error on Invalid.
enum class ParseStatus { Incomplete, Complete, Invalid };

} // namespace clash::proto
