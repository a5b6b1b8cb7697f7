/*
 * Checks the two text rules behind a modem's displayed name with tables of literal inputs. One
 * rule joins a description and a COM name, the other chooses the description from an interface
 * name, an encoded model, a plain model and a driver name. Each row is one call, and a failure
 * prints the row's own text.
 */
#include "hoz/ports/modemsource.h"

#include <gtest/gtest.h>

namespace {

TEST(ModemSourceText, FriendlyNameIsTheDescriptionWithItsComName)
{
    struct Case {
        const char* description;
        const char* com;
        const char* expected;
    } cases[] = {
        {"Vorel LTE USB Modem", "COM35", "Vorel LTE USB Modem (COM35)"},
        {"cdc_acm", "COM7", "cdc_acm (COM7)"},
        {"Vorel LTE USB Modem", "", "Vorel LTE USB Modem"}, // a tty without a COM name
        {"", "COM3", ""},                                   // nothing to call it: no friendly name
    };
    for (const auto& c : cases)
        EXPECT_EQ(modeminfo::FormatFriendlyName(c.description, c.com), c.expected) << c.description << c.com;
}

// The literal \\x20 is the four characters \x20, which decode to a blank. The plain model counts
// only when the encoded one is empty, and its underscores then become blanks.
TEST(ModemSourceText, DescriptionPrefersTheInterfaceThenTheProductThenTheDriver)
{
    struct Case {
        const char* interfaceName;
        const char* modelEncoded;
        const char* model;
        const char* driver;
        const char* expected;
    } cases[] = {
        {"Vorel Serial Diagnostics Interface", "Vorel\\x20LTE", "Vorel_LTE", "option",
         "Vorel Serial Diagnostics Interface"},
        {"", "Vorel\\x20USB\\x20Modem", "Vorel_USB_Modem", "cdc_acm", "Vorel USB Modem"},
        {"", "A\\x5fB\\x2", "A_B_", "", "A_B\\x2"}, // an escaped underscore stays; a cut escape stays as text
        {"", "", "Vorel_USB_Modem", "cdc_acm", "Vorel USB Modem"},
        {"", "", "", "serial8250", "serial8250"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(modeminfo::DeviceDescription(c.interfaceName, c.modelEncoded, c.model, c.driver),
                  c.expected)
            << c.expected;
    }
}

} // namespace
