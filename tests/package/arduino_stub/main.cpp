// Host main for a sketch built against the stand-in Arduino core: runs
// setup() and then loop() a fixed number of times (ARDUINO_STUB_LOOPS).
#include "Arduino.h"

#include <stdio.h>
#include <time.h>

#ifndef ARDUINO_STUB_LOOPS
#define ARDUINO_STUB_LOOPS 1
#endif

StubSerial Serial;

unsigned long millis()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (unsigned long)ts.tv_sec * 1000ul + (unsigned long)(ts.tv_nsec / 1000000);
}

// The sketch waits between demonstrations; the host run need not.
void delay(unsigned long) {}
void yield() {}

void StubSerial::begin(unsigned long) {}
void StubSerial::print(const char *s) { fputs(s, stdout); }
void StubSerial::print(int v) { printf("%d", v); }
void StubSerial::print(unsigned int v) { printf("%u", v); }
void StubSerial::print(long v) { printf("%ld", v); }
void StubSerial::print(unsigned long v) { printf("%lu", v); }
void StubSerial::println() { fputs("\r\n", stdout); }

int main()
{
    setup();
    for (int i = 0; i < ARDUINO_STUB_LOOPS; i++)
        loop();
    return 0;
}
