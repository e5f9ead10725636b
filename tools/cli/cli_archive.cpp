/*
 * Supplies the --archive option shared by the commands and turns it into an archive location: the
 * parsed URI when the option is given, the default location otherwise.
 */
#include "tools/cli/cli_archive.h"

#include <QCommandLineParser>

namespace t7::cli {

const QCommandLineOption& archiveOption()
{
    // Being static, one option object is returned to every caller.
    static const QCommandLineOption option(
        QStringLiteral("archive"),
        QStringLiteral("The lab archive: postgresql://host[:port]/database or a SQLite file "
                       "(default: the settings value Archive, else the user's own file)."),
        QStringLiteral("URI"));
    return option;
}

archive::Location chosenArchive(const QCommandLineParser& parser)
{
    return parser.isSet(archiveOption()) ? archive::parseLocation(parser.value(archiveOption()))
                                         : archive::defaultLocation();
}

} // namespace t7::cli
