#pragma once

#include <string>

// The calling thread's stack as text, one frame per line, innermost first
// (this function itself left out). For diagnostics printed next to an
// error; frames show module and offset unless the binary exports symbols.
std::string currentStackTrace();
