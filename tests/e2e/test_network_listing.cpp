// The network listing through the public export, with the library's default settings (the
// discovery broadcast) and ORVPW_LOOPBACK_ONLY set as for every test: the search stays on
// the loopback network and finds the board of an orvpw-sim program started here.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "orvpw.h"

namespace {

constexpr uint32_t kListNetwork = 0x8000000u;
const std::string kAddress = ORVPW_LISTING_ADDRESS;

// orvpw-sim as a user runs it: started with arguments, ready once it printed `ready`,
// ended with SIGTERM.
class SimProgram {
public:
    ~SimProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    bool Start(std::vector<std::string> arguments, const std::string& ready) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) return false;
        arguments.insert(arguments.begin(), ORVPW_SIM_PROGRAM);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(pipe[1], 1);
            ::dup2(pipe[1], 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipe[1]);
        out_ = pipe[0];
        if (pid_ < 0) return false;
        // Up to 10 s for the line.
        for (int polls = 0; polls < 100 && output_.find(ready) == std::string::npos; ++polls) {
            pollfd waiting{out_, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) break;
            output_.append(buffer, static_cast<size_t>(n));
        }
        return output_.find(ready) != std::string::npos;
    }
    const std::string& Output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
};

TEST(NetworkListing, DefaultSearchFindsTheSimulatedBoardOnLoopback) {
    ::setenv("ORVPW_LOOPBACK_ONLY", "1", 1);  // read by the library at each send
    SimProgram sim;
    ASSERT_TRUE(sim.Start({"--address", kAddress, "--discovery"}, "discovery on " + kAddress + ":5034"))
        << sim.Output();

    uint32_t count = 0;
    ASSERT_EQ(ListDevices(&count, nullptr, kListNetwork), 0);
    ASSERT_GE(count, 1u);
    // Other tests' simulated boards on this machine may answer the broadcast too.
    bool found = false;
    for (uint32_t i = 0; i < count && i < 10; ++i) {
        char name[ORVPW_DEVICE_TEXT_SIZE] = "";
        uint32_t index = i;
        ASSERT_EQ(ListDevices(&index, name, kListNetwork | 1u), 0);
        found = found || name == kAddress;
    }
    EXPECT_TRUE(found) << "listed " << count << " boards, none at " << kAddress;
}

}  // namespace
