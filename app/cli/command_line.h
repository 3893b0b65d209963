// What the subcommands' option setups share: the help layout, and checks
// on option values that say in words what is wrong. Adding an option is a
// line in the subcommand's Add...Options function.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

namespace cli {

// The last lines of every help text.
extern const char kExitStatusWords[];

// Help as CLI11 lays it out, under our own usage lines (which show the
// forms a command takes better than a generated line can) and, after the
// options, the words that explain it.
std::shared_ptr<CLI::Formatter> HelpWithUsage(std::string usage);

// Sets up a subcommand's help: a one-line summary for `pcx --help`, the
// usage lines and the longer explanation for `pcx NAME --help`.
CLI::App* AddSubcommand(CLI::App& pcx, const std::string& name, const std::string& summary, std::string usage,
                        const std::string& explanation);

// The word in lower case (option values are taken in any case).
std::string Lowered(std::string word);

// The value must be one of the words (any case): "unknown WHAT 'x': use a,
// b or c".
CLI::Validator OneOf(const std::string& what, std::vector<std::string> words);
// The value must be a whole number from min to max, digits only.
CLI::Validator WholeNumber(const std::string& what, unsigned long long min, unsigned long long max);

}  // namespace cli
