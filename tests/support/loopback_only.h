// Whether this process can reach nothing beyond loopback: tests whose addresses lie beyond it run
// only there (tests/run-without-network.sh puts them in a network namespace with loopback alone),
// so that a fault in the code under test reaches nothing outside, however the test is started.
#pragma once

namespace testing_support {

// True when no interface but loopback has an address (loopback itself may carry addresses that
// stand for public and LAN hosts).
bool OnlyLoopbackIsReachable();

}  // namespace testing_support
