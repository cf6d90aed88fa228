// Colour profiles chosen when a printer is opened: the ribbon maker the printer reports and
// its firmware pick the printer profile beside libORVPW.so (public exports, simulated printer
// on a fixed loopback address of this feature).
#include <gtest/gtest.h>

#include <string>

#include "orvpw.h"
#include "sim/sim_printer.h"
#include "support/test_support.h"

namespace {

TEST(ColorProfilesOnOpen, RibbonMakerOfThePrinterSelectsItsProfile) {
    struct Case {
        const char* address;
        uint8_t maker;
        int firmware;
        const char* profile;
    };
    const Case cases[] = {
        {"127.13.1.1", 1, 407, "ORV_DNP_140701.icm"},
        {"127.13.1.2", 2, 407, "vesta_ITWo_160405.ICM"},
        {"127.13.1.3", 0, 305, "ORV_DPS2_150107.ICM"},
    };
    for (const Case& c : cases) {
        orvpw::test::TempFolder folder;
        const std::string log = folder.File("open.log");
        orvpw::sim::SimConfig config;
        config.address = c.address;
        config.port = 9200;
        config.initial_state.ribbon_maker = c.maker;
        orvpw::sim::SetFirmwareNumber(config.initial_state, c.firmware);
        orvpw::sim::SimPrinter sim(config);
        ASSERT_TRUE(sim.Start()) << sim.LastError();
        ASSERT_EQ(SetLogPathFile(log.c_str()), 0);
        ASSERT_EQ(OpenDevice(const_cast<char*>(c.address), 0), 0) << c.address;
        CloseDevice(0);
        SetLogPathFile(nullptr);
        sim.Stop();
        const std::string text = orvpw::test::ReadFile(log);
        const size_t found = text.rfind("ICM ");
        ASSERT_NE(found, std::string::npos) << c.profile;
        const std::string line = text.substr(found, text.find('\n', found) - found);
        EXPECT_NE(line.find(std::string("/") + c.profile), std::string::npos) << line;
        EXPECT_NE(line.find(ORVPW_PROFILE_FOLDER), std::string::npos) << line;  // beside the library
    }
}

}  // namespace
