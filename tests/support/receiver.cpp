// A receiver's fixes sent to the sandbox's port from a thread of their own.
#include "receiver.h"

#include "simhardware.h"

#include <unistd.h>

FlyingReceiver::FlyingReceiver(const std::string& dir, std::vector<SimFix> track,
                               std::function<void(size_t)> waitFor)
    : port_(SimOpenGpsPort(dir)) {
    sender_ = std::thread([this, track, waitFor] {
        for (size_t i = 0; i < track.size() && !stop_ && port_ >= 0; ++i) {
            waitFor(i);
            const std::string fix =
                SimGgaSentence(track[i]) + "\r\n" + SimRmcSentence(track[i]) + "\r\n";
            if (!SimGpsSend(port_, fix, 0)) break;
        }
    });
}

FlyingReceiver::~FlyingReceiver() {
    stop_ = true;
    sender_.join();
    if (port_ >= 0) close(port_);
}
