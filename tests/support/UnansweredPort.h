#pragma once

// A port on 127.0.0.1 whose connects stay pending, as to a device that is switched off behind a
// switch: its listener's queue is full and nobody accepts, so the kernel drops every further SYN.
class UnansweredPort {
public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    // The listener is up and its one place in the queue is taken.
    bool ok() const { return ok_; }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
    bool ok_ = false;
};
