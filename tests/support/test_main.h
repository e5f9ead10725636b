#pragma once

#include "common/process_locale.h"

#include <QTest>

// The test programs set their process up as the programs do, so that a test run under the
// operator's locale sees what the operator sees.
#define T7_TEST_STARTUP                                                                            \
    static void t7TestStartup()                                                                    \
    {                                                                                              \
        t7::pinCNumericLocale();                                                                   \
    }                                                                                              \
    Q_COREAPP_STARTUP_FUNCTION(t7TestStartup)

#define T7_TEST_MAIN(TestObject)                                                                   \
    T7_TEST_STARTUP                                                                                \
    QTEST_MAIN(TestObject)

#define T7_TEST_GUILESS_MAIN(TestObject)                                                           \
    T7_TEST_STARTUP                                                                                \
    QTEST_GUILESS_MAIN(TestObject)
