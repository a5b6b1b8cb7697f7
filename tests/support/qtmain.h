#pragma once

#include <QApplication>
#include <QTest>

#include "support/tempdir.h"

// main() of a Qt Test program: fresh folders first, then a QApplication and the test class.
#define TESTSUPPORT_QT_MAIN(TestClass)                                                                       \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        testsupport::FreshHome home;                                                                         \
        QApplication app(argc, argv);                                                                        \
        TestClass test;                                                                                      \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
