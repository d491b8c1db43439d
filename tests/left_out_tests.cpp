// A build without the general layouts, four components and JPEG_OPT_SMOOTH
// (those switches of veldrix_config.h off) refuses such files at the open,
// and the option at the decode, with the reason "left out of this build",
// and still decodes the four common layouts without the option.
#include <gtest/gtest.h>

#include "../src/VELDRIX.cpp"
#include "jpeg_builder.h"

namespace {

// Counts strips through the user pointer, which must point to a live int before a decode starts.
// Returning 1 lets the decode go on.
int countDraw(JPEGDRAW *d) {
    ++*static_cast<int *>(d->pUser);
    return 1;
}

TEST(LeftOut, RefusedWithTheReason) {
    // The high digit of sampling is luma's horizontal factor and the low digit its vertical one,
    // so 0x41 is 4 x 1 and 0x14 is 1 x 4. The four-component row uses plain 0x11, so only its
    // component count can cause the refusal.
    struct Row { const char *what; int nf, sampling; bool refused; } rows[] = {
        {"4:1:1", 3, 0x41, true},
        {"luma 1x4", 3, 0x14, true},
        {"four components", 4, 0x11, true},
        {"4:2:0", 3, 0x22, false},
        {"grey", 1, 0x11, false},
    };
    for (const auto &r : rows) {
        jb::ImageSpec spec;
        spec.width = 40;
        spec.height = 24;
        spec.nf = r.nf;
        spec.sampling = r.sampling;
        jb::Bytes file = jb::makeImage(spec);
        static JPEGIMAGE j;
        int draws = 0;
        const int opened = JPEG_openRAM(&j, file.data(), int(file.size()), countDraw);
        // Set for refused rows too, so a stray strip would be counted rather than written through
        // an unset pointer.
        j.pUser = &draws;
        EXPECT_EQ(opened, r.refused ? 0 : 1) << r.what;
        if (r.refused) {
            EXPECT_EQ(JPEG_getLastError(&j), JPEG_ERR_UNSUPPORTED) << r.what;
            EXPECT_EQ(JPEG_getLastReason(&j), JPEG_REASON_LEFT_OUT) << r.what;
            EXPECT_STREQ(JPEG_getReasonText(JPEG_getLastReason(&j)), "left out of this build");
            // Decoding after a refused open must fail as well, and must leave the open's reason in
            // place.
            EXPECT_EQ(JPEG_decode(&j, 0, 0, 0), 0) << r.what;
            EXPECT_EQ(JPEG_getLastReason(&j), JPEG_REASON_LEFT_OUT) << r.what;
        } else {
            EXPECT_EQ(JPEG_decode(&j, 0, 0, 0), 1) << r.what;
        }
        EXPECT_EQ(draws > 0, !r.refused) << r.what;
        JPEG_close(&j);
    }
}

TEST(LeftOut, SmoothRequestIsRefusedBeforeDrawing) {
    jb::ImageSpec spec;
    spec.width = 48;
    spec.height = 32;
    // 4:2:0 is a layout this build decodes, so only the option can cause the refusal.
    spec.sampling = 0x22;
    jb::Bytes img = jb::makeImage(spec);
    static VELDRIX dec;
    for (int scale : {0, JPEG_OPT_SCALE_HALF, JPEG_OPT_SCALE_QUARTER, JPEG_OPT_SCALE_EIGHTH}) {
        int draws = 0;
        ASSERT_EQ(dec.openRAM(img.data(), int(img.size()), countDraw), 1);
        dec.setUserPointer(&draws);
        EXPECT_EQ(dec.decode(0, 0, scale | JPEG_OPT_SMOOTH), 0) << scale;
        EXPECT_EQ(dec.getLastError(), JPEG_ERR_UNSUPPORTED) << scale;
        EXPECT_EQ(dec.getLastReason(), JPEG_REASON_LEFT_OUT) << scale;
        EXPECT_STREQ(dec.getLastReasonText(), "left out of this build");
        EXPECT_EQ(draws, 0) << scale;
        dec.close();
        // The same scale on a fresh open, now without the option, must succeed. This shows that
        // the scale was not what was refused.
        ASSERT_EQ(dec.openRAM(img.data(), int(img.size()), countDraw), 1);
        dec.setUserPointer(&draws);
        EXPECT_EQ(dec.decode(0, 0, scale), 1) << scale;
        EXPECT_GT(draws, 0) << scale;
        dec.close();
    }
}

}  // namespace
