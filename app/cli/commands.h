// The subcommands of the pcx command. Each adds itself, with its options,
// to the command line, and returns what runs it once the line is parsed:
// that gives the process exit status (0 success, 1 a file failed, 2 bad
// usage, 130 cancelled).
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

struct Command {
    CLI::App* app;
    std::function<int()> run;
};

Command AddConvertCommand(CLI::App& pcx);
Command AddInfoCommand(CLI::App& pcx);
Command AddAboutCommand(CLI::App& pcx);
