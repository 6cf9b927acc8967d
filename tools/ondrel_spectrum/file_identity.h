// Whether two names on the command line are one file: the same path spelt
// twice, through "./" or "..", a symbolic link or a hard link, whether the
// file exists yet or not.
#pragma once

#include <string>

bool sameFile(const std::string& a, const std::string& b);
