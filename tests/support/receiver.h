// Test helper: a USB GPS receiver on a moving aircraft, sending a track's fixes to the sandbox.
#ifndef RECEIVER_H
#define RECEIVER_H

#include "simtrack.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Sends each fix of `track` (its GGA and RMC sentences) to the sandbox's receiver port once
// `waitFor(i)` has returned for fix i, until the track ends or the receiver is destroyed.
class FlyingReceiver {
  public:
    FlyingReceiver(const std::string& dir, std::vector<SimFix> track,
                   std::function<void(size_t)> waitFor);
    ~FlyingReceiver();
    bool ready() const { return port_ >= 0; }

  private:
    int port_;
    std::atomic<bool> stop_{false};
    std::thread sender_;
};

#endif
