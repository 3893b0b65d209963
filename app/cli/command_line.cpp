/*
 * Gives subcommands their help layout and builds the checks CLI11 runs on option values.
 * AddSubcommand installs a formatter that prints the given usage text unchanged, and puts the
 * explanation in the footer, followed by the exit statuses. A check accepts a value by returning
 * an empty string and rejects it by returning the message; its lambda captures copies because it
 * outlives the call that made it.
 */
#include "command_line.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace cli {

const char kExitStatusWords[] = "Exit status: 0 success, 1 a file failed, 2 bad usage, 130 cancelled.";

namespace {

class UsageFormatter : public CLI::Formatter {
public:
    explicit UsageFormatter(std::string usage) : usage_(std::move(usage)) {}
    std::string make_usage(const CLI::App*, std::string) const override { return usage_; }
    // The summary is for the list of commands; the footer explains.
    std::string make_description(const CLI::App*) const override { return {}; }
    // A flag shows no more than its name, and a positional its name and
    // whether it repeats: which options exclude or need each other is said
    // in words, not as "Excludes: --force" or "TEXT ... REQUIRED".
    std::string make_option_opts(const CLI::Option* opt) const override {
        // Explicit option text wins, so this test comes first; a maximum of 0 expected values,
        // tested below, marks a flag.
        if (!opt->get_option_text().empty()) return CLI::Formatter::make_option_opts(opt);
        if (opt->get_positional()) return opt->get_expected_max() > 1 ? " ..." : "";
        if (opt->get_expected_max() == 0) return {};
        return CLI::Formatter::make_option_opts(opt);
    }

private:
    std::string usage_;
};

}  // namespace

std::string Lowered(std::string s) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    return s;
}

std::shared_ptr<CLI::Formatter> HelpWithUsage(std::string usage) {
    auto formatter = std::make_shared<UsageFormatter>(std::move(usage));
    formatter->column_width(26);
    return formatter;
}

CLI::App* AddSubcommand(CLI::App& pcx, const std::string& name, const std::string& summary, std::string usage,
                        const std::string& explanation) {
    CLI::App* cmd = pcx.add_subcommand(name, summary);
    cmd->formatter(HelpWithUsage(std::move(usage)));
    cmd->footer(explanation + "\n\n" + kExitStatusWords);
    return cmd;
}

CLI::Validator OneOf(const std::string& what, std::vector<std::string> words) {
    std::string list;
    // Two words give "pcx or png"; a single word stands alone.
    for (size_t i = 0; i < words.size(); ++i)
        list += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return CLI::Validator(
        [what, words, list](std::string& value) -> std::string {
            // Only the value is lowered, so the words must be lower case already. The value itself
            // keeps its case for whoever receives it.
            if (std::find(words.begin(), words.end(), Lowered(value)) != words.end()) return {};
            return "unknown " + what + " '" + value + "': use " + list;
        },
        "");
}

CLI::Validator WholeNumber(const std::string& what, unsigned long long min, unsigned long long max) {
    return CLI::Validator(
        [what, min, max](std::string& value) -> std::string {
            // strtoull would accept leading spaces and signs, and turn "-1" into the largest
            // value, so anything but digits is refused first.
            bool digits = !value.empty() && std::all_of(value.begin(), value.end(), [](unsigned char c) {
                return std::isdigit(c);
            });
            // On overflow strtoull returns ULLONG_MAX, which could pass the range test; only errno
            // tells, and it must be cleared beforehand.
            errno = 0;
            unsigned long long n = digits ? std::strtoull(value.c_str(), nullptr, 10) : 0;
            if (digits && errno != ERANGE && n >= min && n <= max) return {};
            // With no real upper limit the whole range is left out, the minimum too. Otherwise 300
            // against 2 to 256 ends "from 2 to 256, not '300'".
            std::string range = max == ULLONG_MAX ? std::string()
                                                  : " from " + std::to_string(min) + " to " + std::to_string(max);
            return "needs " + what + range + ", not '" + value + "'";
        },
        "");
}

}  // namespace cli
