// The print status shared through the per-user registry store, read back as a status
// monitor and the library see it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "core/controller.h"
#include "orvpw.h"
#include "platform/registry_store.h"
#include "support/test_support.h"

namespace {

class PrintStatusTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", folder_.Path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
    std::string KeyFile() const { return folder_.Path() + "/orvpw/registry/Software/LUMORA.reg"; }
    orvpw::test::TempFolder folder_;
};

TEST_F(PrintStatusTest, WithoutTheKeyNothingChanges) {
    char st0 = 'x', st1 = 'y';
    EXPECT_EQ(GetPrtStatus(&st0, &st1), 0);
    EXPECT_EQ(GetPrtErrCode(&st0, &st1), 0);
    EXPECT_EQ(st0, 'x');
    EXPECT_EQ(st1, 'y');
}

TEST_F(PrintStatusTest, MonitorWritesAndTheLibraryReadsBack) {
    KDCtrl().SetStatus(21);
    ASSERT_EQ(InitPrtStatus(), 0);
    const std::string text = orvpw::test::ReadFile(KeyFile());
    EXPECT_NE(text.find("\"PrtStatus\"=dword:00000000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"PrtError\"=dword:00000000\n"), std::string::npos);
    EXPECT_NE(text.find("\"PrtProcess\"=dword:00000000\n"), std::string::npos);
    char st0 = 'x', st1 = 'y';
    EXPECT_EQ(GetPrtStatus(&st0, &st1), 0);
    EXPECT_EQ(st0, '0');
    EXPECT_EQ(st1, '0');

    // A monitor reports a card jam (12) in process 3 and the device error 1003, writing the
    // file as the README describes it.
    {
        std::ofstream monitor(KeyFile(), std::ios::trunc);
        monitor << "; written by a monitor\r\n\"PrtStatus\"=dword:0000000c\r\n\"PrtProcess\"=dword:00000003\r\n"
                   "\"PrtError\"=dword:000003EB\r\n";
    }
    EXPECT_EQ(GetPrtStatus(&st0, &st1), 3);
    EXPECT_EQ(st0, '1');
    EXPECT_EQ(st1, '2');
    EXPECT_EQ(GetPrtErrCode(&st0, &st1), 0);
    EXPECT_EQ(st0, '9');
    EXPECT_EQ(st1, '2');
    EXPECT_EQ(GetPrtStatus(nullptr, nullptr), 3);
    EXPECT_EQ(KDCtrl().LastStatus(), 21);

    // The reset keeps what else the key holds.
    orvpw::platform::RegistryWriteValues("Software\\LUMORA", {{"Other", 7}});
    ASSERT_EQ(InitPrtStatus(), 0);
    orvpw::platform::RegistryValues values;
    ASSERT_TRUE(orvpw::platform::RegistryReadKey("Software\\LUMORA", &values));
    EXPECT_EQ(values, (orvpw::platform::RegistryValues{{"Other", 7}, {"PrtError", 0}, {"PrtProcess", 0}, {"PrtStatus", 0}}));
}

}  // namespace
