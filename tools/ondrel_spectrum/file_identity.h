// Whether two names on the command line are one file: the same path spelt
// twice, through "./" or "..", a symbolic link or a hard link, whether the
// file exists yet or not.
#pragma once

#include <string>

bool sameFile(const std::string& a, const std::string& b);

// Whether p names the regular file that standard input reads, as in
// "ondrel_spectrum --svg x.wav < x.wav". Only where the system says which
// file a descriptor reads (not on Windows, where this is false).
bool isStandardInput(const std::string& p);
