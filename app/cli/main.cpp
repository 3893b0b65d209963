// The pcx command: converts images to and from PCX through the PCX module,
// describes PCX files, and shows the module's about box.
#include "cli_support.h"
#include "command_line.h"
#include "commands.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace {

const char kUsage[] =
    "Usage: pcx convert INPUT OUTPUT [--mode MODE] [-q]\n"
    "       pcx convert INPUT... -o DIR --to FORMAT [-j N] [-q]\n"
    "       pcx convert INPUT... -o OUTPUT.dcx [-q]\n"
    "       pcx info [--json] FILE...\n"
    "       pcx about [--png FILE|-]\n"
    "       pcx --help | --version\n";

const char kFooter[] =
    "Converts images between PCX, PNG and PNM through the PCX module, and\n"
    "describes PCX files. 'pcx COMMAND --help' tells more about a command.";

// CLI11's words for a usage error, reworded where ours say more.
std::string Words(const CLI::ParseError& e, const CLI::App& pcx, int argc, char** argv) {
    if (argc < 2) return "no command given";
    if (pcx.get_subcommands().empty() && argv[1][0] != '-') return "unknown command '" + std::string(argv[1]) + "'";
    return e.what();
}

}  // namespace

int main(int argc, char** argv) {
    // Past a file-size limit (ulimit -f, quotas) a write must fail with EFBIG,
    // which the command reports and cleans up after, rather than kill the
    // process and leave its temporary file behind.
    std::signal(SIGXFSZ, SIG_IGN);
    cli::InstallInterruptHandler();

    CLI::App pcx("", "pcx");
    pcx.formatter(cli::HelpWithUsage(kUsage));
    pcx.set_help_flag("-h,--help", "show this help");
    pcx.set_version_flag("-V,--version", std::string("pcx ") + PCX_VERSION, "show the version");
    std::string modulePath;
    pcx.add_option("--module", modulePath, "use the PCX module at PATH instead of the one beside pcx")
        ->envname("PCX_MODULE")
        ->option_text("PATH");
    // --module may follow the command's name too.
    pcx.fallthrough();
    pcx.require_subcommand(1);
    pcx.footer(std::string(kFooter) + "\n\n" + cli::kExitStatusWords);
    const Command commands[] = {AddConvertCommand(pcx), AddInfoCommand(pcx), AddAboutCommand(pcx)};


    try {
        pcx.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(pcx.help().c_str(), stdout);
        return cli::kExitOk;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return cli::kExitOk;
    } catch (const CLI::ParseError& e) {
        std::string hint = "pcx";
        for (const CLI::App* sub : pcx.get_subcommands()) hint += " " + sub->get_name();
        cli::PrintUsageError(Words(e, pcx, argc, argv), (hint + " --help").c_str());
        return cli::kExitUsage;
    }
    cli::SetModulePath(modulePath);
    for (const Command& command : commands)
        if (command.app->parsed()) return command.run();
    return cli::kExitUsage;
}
