// Test helper: a scripted other side of the console port, answering what the camera writes.
#ifndef CONSOLE_PARTNER_H
#define CONSOLE_PARTNER_H

#include "qvtsignals.h"

#include <deque>
#include <functional>
#include <string>

// The port seen from the camera: bytes queued for it to read, everything it wrote, and an
// answer to each write. Waiting costs nothing; empty polls and sleeps are only counted.
class ConsolePartner {
  public:
    // Bytes the camera writes in one call go to `answer`, which may queue bytes for it.
    using Answer = std::function<std::string(const std::string& written)>;

    ConsolePartner() : savedRead(ConsoleRead), savedWrite(ConsoleWrite), savedSleep(ConsoleSleep) {
        current() = this;
        ConsoleRead = read;
        ConsoleWrite = write;
        ConsoleSleep = sleep;
        ConsoleResetStop();
        xmodemAbort = 0;
        Parity = 0;
    }
    ~ConsolePartner() {
        ConsoleRead = savedRead;
        ConsoleWrite = savedWrite;
        ConsoleSleep = savedSleep;
        current() = nullptr;
    }

    void send(const std::string& bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
    // Everything the camera wrote so far, and forgetting it.
    std::string take() {
        std::string s = output;
        output.clear();
        return s;
    }

    Answer answer;
    std::deque<char> input;
    std::string output;
    long emptyPolls = 0;
    long sleptUs = 0;
    // When set, a sleep with nothing left to read asks the waiting loop to stop.
    bool stopWhenIdle = false;

  private:
    int (*savedRead)(U32);
    void (*savedWrite)(const U8*, size_t);
    BOOL (*savedSleep)(U32);

    static ConsolePartner*& current() {
        static ConsolePartner* p = nullptr;
        return p;
    }
    static int read(U32) {
        ConsolePartner* p = current();
        if (p->input.empty()) {
            ++p->emptyPolls;
            return -1;
        }
        U8 c = (U8)p->input.front();
        p->input.pop_front();
        return c;
    }
    static void write(const U8* bytes, size_t count) {
        ConsolePartner* p = current();
        std::string chunk((const char*)bytes, count);
        p->output += chunk;
        if (p->answer) p->send(p->answer(chunk));
    }
    static BOOL sleep(U32 us) {
        ConsolePartner* p = current();
        p->sleptUs += us;
        return p->stopWhenIdle && p->input.empty() ? TRUE : FALSE;
    }
};

#endif
