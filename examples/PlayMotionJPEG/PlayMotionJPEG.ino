// PlayMotionJPEG: plays a motion JPEG clip from an SD card on a 320 x 240
// panel, frame after frame through one open, and prints over Serial how many
// frames it showed and how fast.
//
// Make the clip on a computer with ffmpeg, 320 x 240 as the panel:
//   ffmpeg -i in.mp4 -vf scale=320:240 -c:v mjpeg -q:v 5 -f mjpeg clip.mjpeg
// and copy it to the card as /clip.mjpeg. An AVI with MJPEG video plays as it
// is (its frames are found between the chunk headers), and so do the frames
// of a webcam, which leave out their Huffman tables.
//
// The decoder needs about 18 KB of RAM for its record (the VELDRIX object
// below) and no heap.
#include <SD.h>
#include <VELDRIX.h>

// ---------------------------------------------------------------------------
// Stand-in display. Replace displayPushImage() with your display driver's
// call that writes a w x h block of RGB565 pixels at (x, y) (pushImage,
// drawRGBBitmap, writePixels, or a DMA transfer). With DMA, start the
// transfer here and return: the decoder fills the other half of its pixel
// buffer meanwhile (JPEG_OPT_DOUBLE_BUFFER below), and displayWait() waits
// for the transfer before the next strip is handed over.
static const int kDisplayWidth = 320;
static const int kDisplayHeight = 240;
static unsigned long pixelsShown;

static void displayWait() {}

static void displayPushImage(int x, int y, int w, int h, const uint16_t *pixels)
{
    (void)pixels;
    if (x >= 0 && y >= 0 && x + w <= kDisplayWidth && y + h <= kDisplayHeight)
        pixelsShown += (unsigned long)w * (unsigned long)h;
}
// ---------------------------------------------------------------------------

VELDRIX jpeg;
static File clipFile;

// The decoder reads the card through these four callbacks.
static void *openClip(const char *name, int32_t *size)
{
    clipFile = SD.open(name);
    if (!clipFile) return NULL;
    *size = (int32_t)clipFile.size();
    return &clipFile;
}
static void closeClip(void *handle) { static_cast<File *>(handle)->close(); }
static int32_t readClip(JPEGFILE *file, uint8_t *buf, int32_t len)
{
    int32_t n = static_cast<File *>(file->fHandle)->read(buf, len);
    if (n > 0) file->iPos += n;
    return n;
}
static int32_t seekClip(JPEGFILE *file, int32_t position)
{
    static_cast<File *>(file->fHandle)->seek(position);
    file->iPos = position;
    return position;
}

// Called for each strip. A frame takes tens of milliseconds: yield() here
// keeps the watchdog and the Wi-Fi stack of an ESP8266 or ESP32 fed.
static int drawStrip(JPEGDRAW *pDraw)
{
    displayWait();
    displayPushImage(pDraw->x, pDraw->y, pDraw->iWidthUsed, pDraw->iHeight, pDraw->pPixels);
    yield();
    return 1;   // 0 would stop this frame; nextFrame still finds the next one
}

void setup()
{
    Serial.begin(115200);
    if (!SD.begin()) Serial.println("no SD card");
}

void loop()
{
    // One open for the whole clip. An AVI does not start with a frame: the
    // open then says so (no start-of-image marker) and nextFrame finds the first.
    int ok = jpeg.open("/clip.mjpeg", openClip, closeClip, readClip, seekClip, drawStrip);
    if (!ok && jpeg.getLastReason() == JPEG_REASON_NO_SOI) ok = jpeg.nextFrame();
    if (!ok && jpeg.getLastReason() == JPEG_REASON_OPEN_FAILED) {
        Serial.println("cannot open /clip.mjpeg");
        jpeg.close();
        delay(1000);
        return;
    }
    // Set once: the settings stay for every frame.
    jpeg.setPixelType(JPEG_PIXEL_RGB565_BE);   // an SPI panel takes the high byte first
    unsigned long start = millis();
    int frames = 0, failed = 0;
    do {
        // A frame refused at its header, or one whose data is damaged or cut
        // short, fails with its reason; the clip goes on at the next frame.
        const int x = (kDisplayWidth - jpeg.getWidth()) / 2, y = (kDisplayHeight - jpeg.getHeight()) / 2;
        if (!jpeg.decode(x, y, JPEG_OPT_DOUBLE_BUFFER)) {
            Serial.print("frame ");
            Serial.print(frames);
            Serial.print(": ");
            Serial.println(jpeg.getLastReasonText());
            failed++;
        }
        frames++;
    } while (jpeg.nextFrame() || jpeg.getLastReason() != JPEG_REASON_NO_MORE_FRAMES);
    jpeg.close();
    unsigned long elapsed = millis() - start;
    Serial.print("frames: ");
    Serial.print(frames);
    Serial.print(", failed: ");
    Serial.print(failed);
    Serial.print(", in ");
    Serial.print(elapsed);
    Serial.print(" ms; pixels shown: ");
    Serial.println(pixelsShown);
    delay(1000);
}
