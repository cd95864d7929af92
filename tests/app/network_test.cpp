/*
 * Checks the order in which obter_ip_rede chooses the address in its URL, with fake lookup steps
 * in place of the real network.
 */
#include "core/system/network.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tavolin {
namespace {

TEST(NetworkAddress, FallsBackFromTheOutwardSocketToTheHostNameToLoopback) {
    using Step = std::function<std::optional<std::string>()>;
    const Step none = [] { return std::optional<std::string>(); };
    // A step can fail in two ways, by an empty result or by an exception, and both must lead on to
    // the next step.
    const Step fails = []() -> std::optional<std::string> {
        throw std::runtime_error("Network is unreachable");
    };
    struct Case {
        Step outward;
        Step host;
        const char* url;
    } cases[] = {
        {[] { return std::optional<std::string>("192.168.0.10"); },
         [] { return std::optional<std::string>("10.0.0.9"); }, "http://192.168.0.10:5000"},
        {none, [] { return std::optional<std::string>("10.0.0.9"); }, "http://10.0.0.9:5000"},
        {fails, [] { return std::optional<std::string>("10.0.0.9"); }, "http://10.0.0.9:5000"},
        {fails, fails, "http://127.0.0.1:5000"},
        {none, none, "http://127.0.0.1:5000"},
    };
    for (const Case& c : cases) {
        // Starts empty for each case, so the check on it below proves that the outward lookup was
        // tried in that case, even where the host name or loopback supplies the URL.
        std::string target;
        NetworkProbe probe{[&](const std::string& t, int) {
                               target = t;
                               return c.outward();
                           },
                           c.host};
        EXPECT_EQ(obter_ip_rede(probe), c.url);
        EXPECT_EQ(target, "10.255.255.255");
    }
}

}  // namespace
}  // namespace tavolin
