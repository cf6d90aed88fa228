// A fake USB device tree for a test: the devices it adds to a umockdev testbed, removed again
// newest first (children before their parents) when the test is done. The testbed is the test
// suite's; the test runs under umockdev-wrapper.
#pragma once
#include <glib.h>
#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/event_loop.h"

namespace orvpw::test {

class UsbTree {
public:
    // `pumpMs`: how long the library's event loop runs after each device is added or removed,
    // so it takes that device's uevent (a datagram socket queues only a few); 0: not at all.
    UsbTree(UMockdevTestbed* testbed, uint32_t pumpMs) : testbed_(testbed), pumpMs_(pumpMs) {}
    UsbTree(const UsbTree&) = delete;
    UsbTree& operator=(const UsbTree&) = delete;
    ~UsbTree() { RemoveAll(); }

    // Adds device `name` of `subsystem` below the sysfs path `parent` (none when empty), with
    // its sysfs attributes and udev properties as name, value, name, value, ... Returns its
    // sysfs path; a device the testbed refuses fails the test and gives an empty path.
    std::string Add(const char* subsystem, const std::string& name, const std::string& parent,
                    std::vector<const char*> attributes, std::vector<const char*> properties) {
        attributes.push_back(nullptr);
        properties.push_back(nullptr);
        gchar* path = umockdev_testbed_add_devicev(testbed_, subsystem, name.c_str(),
                                                   parent.empty() ? nullptr : parent.c_str(),
                                                   const_cast<gchar**>(attributes.data()),
                                                   const_cast<gchar**>(properties.data()));
        if (!path) {
            Refused(name);
            return {};
        }
        std::string added = path;
        g_free(path);
        added_.push_back(added);
        Pump();
        return added;
    }

    // A device the test added another way (from a recorded description, say): removed with
    // the others.
    void Adopt(const std::string& path) { added_.push_back(path); }

    // Whether the testbed holds the sysfs path.
    bool Has(const std::string& path) const {
        return std::filesystem::exists(std::string(umockdev_testbed_get_root_dir(testbed_)) + path);
    }

    // Removes the devices whose sysfs paths begin with `prefix`, newest first: each removal
    // takes only the device's own links.
    void RemoveBelow(const std::string& prefix) {
        for (auto it = added_.rbegin(); it != added_.rend(); ++it) {
            if (it->rfind(prefix, 0) != 0) continue;
            umockdev_testbed_remove_device(testbed_, it->c_str());
            Pump();
        }
        std::erase_if(added_, [&](const std::string& path) { return path.rfind(prefix, 0) == 0; });
    }

    // Removes every device added, newest first.
    void RemoveAll() { RemoveBelow(""); }

private:
    static void Refused(const std::string& name) { FAIL() << "the testbed refused device " << name; }
    void Pump() const {
        if (pumpMs_) KD_PumpMessages(pumpMs_);
    }

    UMockdevTestbed* testbed_;
    uint32_t pumpMs_;
    std::vector<std::string> added_;
};

// A test suite with a umockdev testbed of its own, made before its first test and released
// after its last. Its tests run under umockdev-wrapper.
class UsbTreeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { testbed_ = umockdev_testbed_new(); }
    static void TearDownTestSuite() {
        g_object_unref(testbed_);
        testbed_ = nullptr;
    }

    static inline UMockdevTestbed* testbed_ = nullptr;
};

}  // namespace orvpw::test
