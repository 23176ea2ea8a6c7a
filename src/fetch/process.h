// Running external programs (git, hg) for the fetcher.
//
// Programs are started with an argument vector (util/process.h), never through a shell, so no
// part of an address is ever interpreted as a command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ruleward::fetch {

// The path of the executable `name` found on the PATH of this process, or an error
// "%s: command not found on PATH". A name containing "/" is taken as it is.
util::Result<std::string> FindExecutable(std::string_view name);

// Runs `argv` (argv[0] is looked up with `FindExecutable`) with standard input from
// /dev/null and the environment of this process plus `extraEnv` ("NAME=value" entries that
// override inherited ones). Returns the combined standard output and error when the program
// exits with status 0; otherwise fails with
// "<argv[0]> exited with status N: <output>" (or "<argv[0]> killed by signal N: <output>").
util::Result<std::string> RunCommand(const std::vector<std::string>& argv,
                                     const std::vector<std::string>& extraEnv = {});

}  // namespace ruleward::fetch
