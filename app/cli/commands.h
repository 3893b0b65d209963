// The subcommands of the pcx command. Each takes the arguments from the
// subcommand's own name on (argv[0] is "convert", "info", "about") and
// returns the process exit status: 0 success, 1 a file failed, 2 bad usage,
// 130 cancelled. The module's location, when overridden with --module, has
// already been placed in the environment variable PCX_MODULE by main.
#pragma once

int RunConvertCommand(int argc, char** argv);
int RunInfoCommand(int argc, char** argv);
int RunAboutCommand(int argc, char** argv);
