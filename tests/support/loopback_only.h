// Whether this process can reach nothing beyond loopback: tests whose addresses lie beyond it run
// only there (tests/run-without-network.sh puts them in a network namespace with loopback alone),
// so that a fault in the code under test reaches nothing outside, however the test is started.
#pragma once

namespace testing_support {

// True when every network address this machine has is a loopback address.
bool OnlyLoopbackIsReachable();

}  // namespace testing_support
