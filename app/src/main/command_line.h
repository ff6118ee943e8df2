#pragma once

#include <QStringList>
#include <QTextStream>
#include <optional>

// The program's own command-line options. They are read before the toolkit
// starts, so --help and --version answer without a display. Options the
// toolkit reads itself (-platform, -style, ...) are let through to it.
namespace CommandLine {

// Exit status for a command line the program does not understand.
inline constexpr int kUsageError = 2;

// nullopt: go on and start the program. Otherwise the program ends at once
// with the returned status; its answer went to `out`, an error to `err`.
// `arguments` starts with the program's own name.
std::optional<int> handle(const QStringList& arguments, QTextStream& out, QTextStream& err);

// The same for main()'s arguments, answering on stdout and stderr.
std::optional<int> handle(int argc, char* argv[]);

} // namespace CommandLine
