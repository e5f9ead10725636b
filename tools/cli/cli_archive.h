#pragma once

// The lab archive as the commands that use it are told where it is.

#include "archive/archive.h"

class QCommandLineOption;
class QCommandLineParser;

namespace t7::cli {

// --archive URI.
const QCommandLineOption& archiveOption();
// The archive --archive names, else the settings' or the user's own.
archive::Location chosenArchive(const QCommandLineParser& parser);

} // namespace t7::cli
