#pragma once

// The program: everything main() does, kept in the library so tests can reach it.
int appMain(int argc, char* argv[]);
