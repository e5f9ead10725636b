#pragma once

namespace t7 {

// Keeps the C library's numbers in the "C" form, with a point, whatever the desktop's
// language. The application object takes the whole locale from the environment, and the
// libraries we write files with (the workbook writer among them) format numbers through the
// C library, where a Russian desktop would put commas into the files. Qt's QLocale is not
// touched: numbers on screen and in the texts that ask for it keep the operator's separator.
// Call once, right after the application object is made.
void pinCNumericLocale();

} // namespace t7
