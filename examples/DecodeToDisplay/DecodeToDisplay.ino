// DecodeToDisplay: decodes a JPEG image kept in flash and sends it to a
// display strip by strip through the draw callback, then prints over Serial
// how long the decode took.
//
// The decoder needs about 18 KB of RAM for its record (the VELDRIX object
// below) and no heap. The image is sample_image.h, a 160 x 120 photo.
#include <VELDRIX.h>
#include "sample_image.h"

// ---------------------------------------------------------------------------
// Stand-in display. Replace displayPushImage() with your display driver's
// call that writes a w x h block of RGB565 pixels at (x, y) (often named
// pushImage, drawRGBBitmap or writePixels). This one only counts pixels and
// keeps a checksum, so the sketch runs on any board without a display.
static const int kDisplayWidth = 320;
static const int kDisplayHeight = 240;
static unsigned long pixelsShown;
static unsigned long pixelsOutside;
static uint16_t checksum;

static void displayPushImage(int x, int y, int w, int h, const uint16_t *pixels)
{
    for (int r = 0; r < h; r++) {
        for (int c = 0; c < w; c++) {
            if (x + c >= kDisplayWidth || y + r >= kDisplayHeight) {
                pixelsOutside++;
                continue;
            }
            checksum = (uint16_t)((checksum << 1 | checksum >> 15) ^ pixels[r * w + c]);
            pixelsShown++;
        }
    }
}
// ---------------------------------------------------------------------------

VELDRIX jpeg;

// Called by the decoder for each strip of whole MCUs. Rows are iWidth pixels
// apart, but only the first iWidthUsed pixels of each row lie inside the
// image (the last strip of a row may reach past the right edge).
int drawStrip(JPEGDRAW *pDraw)
{
    if (pDraw->iWidthUsed == pDraw->iWidth) {
        displayPushImage(pDraw->x, pDraw->y, pDraw->iWidth, pDraw->iHeight, pDraw->pPixels);
    } else {
        for (int r = 0; r < pDraw->iHeight; r++)
            displayPushImage(pDraw->x, pDraw->y + r, pDraw->iWidthUsed, 1,
                             pDraw->pPixels + r * pDraw->iWidth);
    }
    return 1;   // 0 would stop the decode
}

static void showImage(int options)
{
    unsigned long start = millis();
    // One open serves any number of decodes (each parses the stream again);
    // this one opens and closes around its decode to stand alone.
    if (!jpeg.openFLASH(sample_jpg, sizeof(sample_jpg), drawStrip)) {
        Serial.print("open failed, error ");
        Serial.println(jpeg.getLastError());
        return;
    }
    // A driver that sends the pixel words to an SPI panel byte by byte, as
    // they lie in memory, needs JPEG_PIXEL_RGB565_BE (the panel's order);
    // one that swaps the bytes itself takes little-endian pixels.
    jpeg.setPixelType(JPEG_PIXEL_RGB565_LE);
    // The plan says what the decode will deliver; centre that on the display.
    JPEGDECODEPARAMS params;
    memset(&params, 0, sizeof params);
    params.iOptions = options;
    JPEGDECODEPLAN plan;
    int ok = jpeg.getDecodePlan(&params, &plan);
    const int w = plan.iWidth, h = plan.iHeight;
    params.x = (kDisplayWidth - w) / 2;
    params.y = (kDisplayHeight - h) / 2;
    if (ok) ok = jpeg.decodeEx(&params);
    jpeg.close();
    unsigned long elapsed = millis() - start;
    if (!ok) {
        Serial.print("decode failed: ");
        Serial.println(jpeg.getLastReasonText());
        return;
    }
    Serial.print("decoded ");
    Serial.print(w);
    Serial.print(" x ");
    Serial.print(h);
    Serial.print(" in ");
    Serial.print(elapsed);
    Serial.println(" ms");
}

void setup()
{
    Serial.begin(115200);
    Serial.println("VELDRIX DecodeToDisplay");
    showImage(0);
    Serial.print("pixels shown: ");
    Serial.print(pixelsShown);
    Serial.print(", outside the display: ");
    Serial.print(pixelsOutside);
    Serial.print(", checksum: ");
    Serial.println((unsigned long)checksum);
}

void loop()
{
    // Decode again at half size every few seconds, to compare the timing.
    delay(5000);
    showImage(JPEG_OPT_SCALE_HALF);
}
