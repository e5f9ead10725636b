#pragma once

// Every command of teskar7-cli, once: its name, the program that does it, its synopsis and
// what it does. Usage, dispatch in both programs and the manual page's list of commands
// (checked by a test) follow it.

#include <string_view>

namespace t7::cli {

struct CommandInfo
{
    std::string_view name;
    std::string_view program; // kThisProgram or teskar7-output
    std::string_view synopsis;
    std::string_view summary;
};

// The program scripts run; it starts teskar7-output for the commands that draw.
inline constexpr std::string_view kThisProgram = "teskar7-cli";

inline constexpr CommandInfo kCommands[] = {
    {"dump", kThisProgram, "dump [--port PATH]... [--timeout SECONDS] OUT.bin",
     "receive the archive into a dump file"},
    {"receive", kThisProgram, "receive [--port PATH]... [--timeout SECONDS] [--append] FILE.db",
     "receive the archive into a data file"},
    {"convert", kThisProgram, "convert [--append] IMAGE.bin FILE.db",
     "convert a saved archive image"},
    {"list", kThisProgram, "list FILE.db [--csv [--raw]]", "list the rows of a data file"},
    {"series", kThisProgram,
     "series FILE.db [--column FIELD] [--rule NAME] [--minimum COUNT]\n"
     "        [--leave-out ROW:REASON]... [--curve NAME[:VERSION]] [--median]\n"
     "        [--required VALUE] [--record] [--csv | --json]",
     "the series of a data file: figures, outliers left out, verdicts"},
    {"curve", kThisProgram,
     "curve import NAME PAIRS.csv [--unit U] [--method TEXT] [--serial TEXT]\n"
     "        [--column FIELD] [--valid-until DATE] [--min-r R] [--max-relative V]\n"
     "        [--minimum COUNT] | show NAME [--version N] [--json] | list [--json]",
     "the lab's calibration curves in the archive"},
    {"rule", kThisProgram, "rule add NAME RULE [--minimum COUNT] | list [--json]",
     "the lab's outlier rules in the archive"},
    {"report", "teskar7-output", "report [--sort FIELD] [--descending] FILE.db OUT.pdf|-",
     "write the printed report as PDF"},
    {"export", "teskar7-output", "export [--sort FIELD] [--descending] FILE.db OUT.xlsx|OUT.csv|-",
     "export the report as a workbook or CSV"},
    {"protocol", "teskar7-output",
     "protocol FILE.db OUT.pdf|- --fields FIELDS.json [--draft]\n"
     "        | list [--json] | show NUMBER [OUT.pdf|-] [--inputs]\n"
     "        | lab [LAB.json [--logo IMAGE]]",
     "issue a test protocol; the protocols issued; the lab's details"},
    {"ports", kThisProgram, "ports", "the serial devices and COM1, COM2"},
    {"archive", kThisProgram,
     "archive import FILE.db... | search [--from DATE] [--to DATE] [--comment TEXT]\n"
     "        [--where 'F>=V']... [--file NAME] [--csv [--raw] | --json] [--limit COUNT]\n"
     "        | transfers | stats | history FILE.db [--row N] | verdicts FILE.db",
     "the lab archive: files, observations, transfers, size, changes and verdicts"},
};

// The entry of a command; nothing for a name there is none of.
constexpr const CommandInfo* commandNamed(std::string_view name)
{
    for (const CommandInfo& command : kCommands)
        if (command.name == name)
            return &command;
    return nullptr;
}

} // namespace t7::cli
