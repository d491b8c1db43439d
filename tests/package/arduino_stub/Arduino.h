// A tiny stand-in for the parts of the Arduino core the example sketch uses,
// so the sketch can be built and run on the host.
#ifndef ARDUINO_STUB_H
#define ARDUINO_STUB_H

#include <stdint.h>
#include <stddef.h>
#include <string.h>

#define PROGMEM

unsigned long millis();
void delay(unsigned long ms);
void yield();

class StubSerial {
public:
    void begin(unsigned long baud);
    void print(const char *s);
    void print(int v);
    void print(unsigned int v);
    void print(long v);
    void print(unsigned long v);
    void println();
    template <typename T> void println(T v) { print(v); println(); }
    explicit operator bool() const { return true; }
};
extern StubSerial Serial;

void setup();
void loop();

#endif
