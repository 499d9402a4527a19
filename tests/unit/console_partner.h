// Test helper: a scripted other side of the console port, answering what the camera writes.
#ifndef CONSOLE_PARTNER_H
#define CONSOLE_PARTNER_H

#include "qvtsignals.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <string>

// The port seen from the camera: bytes queued for it to read, everything it wrote, and an
// answer to each write. Time is the partner's own: an empty poll costs the wait it asks for,
// a sleep what it sleeps, and nothing else passes. With a line speed set (`pace`), bytes take
// ten bits of line time each in both directions, so an answer comes once the bytes it answers
// have crossed the line.
class ConsolePartner {
  public:
    // Bytes the camera writes in one call go to `answer`, which may queue bytes for it.
    using Answer = std::function<std::string(const std::string& written)>;

    ConsolePartner()
        : savedRead(ConsoleRead), savedWrite(ConsoleWrite), savedSleep(ConsoleSleep),
          savedClock(ConsoleClock) {
        current() = this;
        ConsoleRead = read;
        ConsoleWrite = write;
        ConsoleSleep = sleep;
        ConsoleClock = clock;
        ConsoleResetStop();
        xmodemAbort = 0;
        Parity = 0;
    }
    ~ConsolePartner() {
        ConsoleRead = savedRead;
        ConsoleWrite = savedWrite;
        ConsoleSleep = savedSleep;
        ConsoleClock = savedClock;
        current() = nullptr;
    }

    void pace(long baud) { usPerByte = baud > 0 ? 10000000LL / baud : 0; }
    // Queues bytes for the camera; on a paced line they arrive one after another from `from`.
    void send(const std::string& bytes, long long from = -1) {
        long long at = std::max(from < 0 ? nowUs : from, inFreeAt);
        for (char c : bytes) {
            at += usPerByte;
            input.push_back(c);
            due.push_back(at);
        }
        inFreeAt = at;
    }
    // Everything the camera wrote so far, and forgetting it.
    std::string take() {
        std::string s = output;
        output.clear();
        return s;
    }
    long long elapsedMs() const { return (nowUs - startUs) / 1000; }

    Answer answer;
    std::deque<char> input;
    std::string output;
    long emptyPolls = 0;
    long sleptUs = 0;
    // When set, a sleep with nothing left to read asks the waiting loop to stop.
    bool stopWhenIdle = false;

  private:
    static constexpr long long startUs = 1000000000LL;
    long long nowUs = startUs;
    long long usPerByte = 0;
    long long inFreeAt = 0, outFreeAt = 0; // when each direction of the line is free again
    std::deque<long long> due;             // when each queued byte has arrived
    int (*savedRead)(U32);
    void (*savedWrite)(const U8*, size_t);
    BOOL (*savedSleep)(U32);
    uint64_t (*savedClock)();

    static ConsolePartner*& current() {
        static ConsolePartner* p = nullptr;
        return p;
    }
    static int read(U32 waitUs) {
        ConsolePartner* p = current();
        if (p->input.empty() || p->due.front() > p->nowUs + (long long)waitUs) {
            p->nowUs += waitUs;
            ++p->emptyPolls;
            return -1;
        }
        p->nowUs = std::max(p->nowUs, p->due.front());
        U8 c = (U8)p->input.front();
        p->input.pop_front();
        p->due.pop_front();
        return c;
    }
    static void write(const U8* bytes, size_t count) {
        ConsolePartner* p = current();
        std::string chunk((const char*)bytes, count);
        p->output += chunk;
        p->outFreeAt = std::max(p->outFreeAt, p->nowUs) + (long long)count * p->usPerByte;
        if (p->answer) p->send(p->answer(chunk), p->outFreeAt);
    }
    static BOOL sleep(U32 us) {
        ConsolePartner* p = current();
        p->sleptUs += us;
        p->nowUs += us;
        return p->stopWhenIdle && p->input.empty() ? TRUE : FALSE;
    }
    static uint64_t clock() { return (uint64_t)(current()->nowUs / 1000); }
};

#endif
