// The pcx command: converts images to and from PCX through the PCX module,
// describes PCX files, and shows the module's about box.
#include "cli_support.h"
#include "commands.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char kHelp[] =
    "Usage: pcx convert INPUT OUTPUT [--mode auto|bitmap|gray|indexed|rgb] [-q]\n"
    "       pcx convert INPUT... -o DIR --to FORMAT [-j N] [-q]\n"
    "       pcx info [--json] FILE...\n"
    "       pcx about\n"
    "       pcx --help | --version\n"
    "\n"
    "Converts images between PCX, PNG and PNM through the PCX module, and\n"
    "describes PCX files. 'pcx COMMAND --help' tells more about a command.\n"
    "\n"
    "Options for every command:\n"
    "  --module PATH    use the PCX module at PATH instead of the one installed\n"
    "                   beside pcx (the variable PCX_MODULE does the same)\n"
    "\n"
    "Exit status: 0 success, 1 a file failed, 2 bad usage, 130 cancelled.\n";

}  // namespace

int main(int argc, char** argv) {
    // Past a file-size limit (ulimit -f, quotas) a write must fail with EFBIG,
    // which the command reports and cleans up after, rather than kill the
    // process and leave its temporary file behind.
    std::signal(SIGXFSZ, SIG_IGN);

    // --module may come anywhere before "--"; the subcommands find the
    // module through PCX_MODULE, so the option becomes that variable.
    std::vector<char*> args;
    bool endOfOptions = false;
    for (int i = 0; i < argc; ++i) {
        const char* arg = argv[i];
        if (i > 0 && !endOfOptions) {
            if (std::strcmp(arg, "--") == 0) {
                endOfOptions = true;
            } else if (std::strcmp(arg, "--module") == 0) {
                if (i + 1 >= argc) {
                    cli::PrintUsageError("--module needs the path of the PCX module", "pcx --help");
                    return cli::kExitUsage;
                }
                setenv("PCX_MODULE", argv[++i], 1);
                continue;
            } else if (std::strncmp(arg, "--module=", 9) == 0) {
                setenv("PCX_MODULE", arg + 9, 1);
                continue;
            }
        }
        args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    int count = (int)args.size() - 1;

    if (count < 2) {
        cli::PrintUsageError("no command given", "pcx --help");
        return cli::kExitUsage;
    }
    std::string command = args[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        return cli::kExitOk;
    }
    if (command == "--version" || command == "-V") {
        std::printf("pcx %s\n", PCX_VERSION);
        return cli::kExitOk;
    }
    if (command == "convert") return RunConvertCommand(count - 1, args.data() + 1);
    if (command == "info") return RunInfoCommand(count - 1, args.data() + 1);
    if (command == "about") return RunAboutCommand(count - 1, args.data() + 1);
    cli::PrintUsageError("unknown command '" + command + "'", "pcx --help");
    return cli::kExitUsage;
}
