#pragma once

#include "data/protocol.h"
#include "output/report/prepared_report.h"

namespace t7::report {

// The pages of a test protocol: A4 portrait, the lab's header and logo on the first page,
// the title and number, the numbered sections, the results and the readings left out as
// tables whose headings repeat on every page they run onto, the statement of conformity, the
// signature lines and the end mark; the lab's footer with "Стр. k из M" on every page, and
// "ПРОЕКТ" across the top of every page of a draft.
PreparedReport layoutProtocol(const ProtocolContent& content);

// The protocol's title as its PDF names it.
QString protocolTitle(const ProtocolContent& content);

} // namespace t7::report
