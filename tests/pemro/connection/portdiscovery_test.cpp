// How a port list reads in the terminal and on the port page.
#include "pemro/connection/portdiscovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PortListTexts, NameDashesDescriptionThenTheFtdiEntry)
{
    EXPECT_EQ(pemro::PortListTexts({{"COM3", "Vorel LTE USB Modem #1"}, {"COM7", ""}}),
              (std::vector<std::string>{"COM3 --Vorel LTE USB Modem #1", "COM7 --", "FTDI(SPI)"}));
    EXPECT_EQ(pemro::PortListTexts({}), std::vector<std::string>{"FTDI(SPI)"});
}

} // namespace
