// A stand-in for the Arduino SD library, enough for the motion JPEG example:
// a card holding one file, the host's ARDUINO_STUB_SD_FILE, under any name,
// read and sought by stdio.
#ifndef ARDUINO_STUB_SD_H
#define ARDUINO_STUB_SD_H

#include <stdio.h>
#include <string.h>

#ifndef ARDUINO_STUB_SD_FILE
#define ARDUINO_STUB_SD_FILE "clip.mjpeg"
#endif

class File {
public:
    File() : f_(NULL), size_(0) {}
    explicit File(FILE *f) : f_(f), size_(0) {
        if (f_) {
            fseek(f_, 0, SEEK_END);
            size_ = (unsigned long)ftell(f_);
            fseek(f_, 0, SEEK_SET);
        }
    }
    int read(void *buf, size_t n) { return f_ ? (int)fread(buf, 1, n, f_) : -1; }
    bool seek(unsigned long pos) { return f_ && fseek(f_, (long)pos, SEEK_SET) == 0; }
    unsigned long size() const { return size_; }
    void close() {
        if (f_) fclose(f_);
        f_ = NULL;
    }
    explicit operator bool() const { return f_ != NULL; }

private:
    FILE *f_;
    unsigned long size_;
};

class SDClass {
public:
    bool begin() { return true; }
    File open(const char *) { return File(fopen(ARDUINO_STUB_SD_FILE, "rb")); }
};
static SDClass SD;

#endif
