#pragma once

#include <QApplication>
#include <QTest>

#include <memory>

#include "support/tempdir.h"

namespace testsupport {

// Gives the process fresh XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_RUNTIME_DIR and HOME under a temporary
// folder for its lifetime, so window tests never touch the user's own settings.
class FreshHome {
public:
    FreshHome();
    ~FreshHome();
    FreshHome(const FreshHome&) = delete;
    FreshHome& operator=(const FreshHome&) = delete;

private:
    std::unique_ptr<TempDir> root_;
};

} // namespace testsupport

// main() of a Qt Test program: fresh folders first, then a QApplication and the test class.
#define TESTSUPPORT_QT_MAIN(TestClass)                                                                       \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        testsupport::FreshHome home;                                                                         \
        QApplication app(argc, argv);                                                                        \
        TestClass test;                                                                                      \
        return QTest::qExec(&test, argc, argv);                                                              \
    }
