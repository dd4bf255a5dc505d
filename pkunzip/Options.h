// The command line of pkunzip.exe: options in the manner of Info-ZIP unzip and GNU tools, then operands.
#pragma once

#include <string>
#include <vector>

namespace pkunzip {

struct Options {
    enum class Action { Expand, List, Test, Help, Version };
    enum class Existing { Default, Replace, Keep }; // Default: ask with a window, keep without one

    Action action = Action::Expand;
    Existing existing = Existing::Default;
    int quiet = 0; // -q: no line per file; -qq: problems only
    bool intoNewFolder = false;
    bool noWindow = false;
    std::string passwordFile; // --password-file FILE: the password is the file's first line
    std::vector<std::string> operands; // archive, then destination
    std::string error; // a usage error, when not empty
};

/**
 * Reads the command line. Short options may be bundled ("-qo"); "--" ends the options; a lone "-" or
 * anything after "--" is an operand. "/?" and "-h" are taken as --help. --password-file takes its file
 * as the next argument or after "="; a password itself is never taken from the command line.
 */
Options parseOptions(int argc, const char *const *argv);

} // namespace pkunzip
