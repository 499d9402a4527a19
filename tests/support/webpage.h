// Test helper: the PHP web page of tests/php run against one sandbox's shared-memory segments.
#ifndef WEBPAGE_H
#define WEBPAGE_H

#include "peerrun.h"

#include <string>
#include <vector>

class Sandbox;

class Page {
  public:
    explicit Page(const Sandbox& sb);
    PeerResult run(const std::vector<std::string>& words) const;
    // A request the camera must handle; its printed reply.
    std::string out(const std::vector<std::string>& words) const;
    void send(const std::vector<std::string>& words) const;
    static bool available();

  private:
    std::string php_;
};

#endif
