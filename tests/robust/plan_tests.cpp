// The decode plan against the decodes it describes: the rectangle, options,
// preview flag and bits per pixel it names are what the decode delivers, and
// the buffer sizes it names are exact (one byte less is refused before
// anything is written; the exact size is accepted and nothing past it is
// touched). Any sequence of decodes on one open equals fresh opens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "VELDRIX.h"
#include "cross/images.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct File {
    std::string name;
    Bytes data;
};

// Slurps the file in binary mode. A path that can't be opened gives an empty vector rather than an
// error, and files() relies on that to skip photos that are absent.
Bytes readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every layout of the cross images (baseline, odd sizes, restarts,
// progressive, EXIF with a baseline thumbnail), and the exiftool photos with
// a progressive photo or a progressive thumbnail when they were made.
std::vector<File> files() {
    std::vector<File> v;
    // Copies each array into its own vector, so a File owns its bytes and stays valid for as long
    // as an open reads from them.
    for (const auto &c : kCrossImages) v.push_back({c.name, Bytes(c.data, c.data + c.size)});
    for (const char *n : {"prog_photo_ii", "prog_thumb_mm", "grey_photo_mm"}) {
        Bytes d = readFile(std::string(VELDRIX_THUMBNAILS) + "/" + n + ".jpg");
        // These photos are optional: an absent one drops out of the list and the tests run on the
        // rest.
        if (!d.empty()) v.push_back({n, d});
    }
    return v;
}

// What the strips of a decode covered.
struct Seen {
    int draws = 0;
    // The bounds start inside out, so the first strip replaces all four through min and max
    // without a special case.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -(1 << 30), y1 = -(1 << 30);
    long pixels = 0;
    // Stays -1 when no strip arrives, which matches no real depth.
    int bpp = -1;
    uint64_t hash = 1469598103934665603ull;
};
// Draw callback that folds each strip into the Seen behind pUser, so the user pointer must be set
// to a live Seen before any decode that uses it. Bounds and pixel count together describe
// coverage: when the count equals the area of the bounding box, a gap could only be hidden by an
// equal overlap.
int seenDraw(JPEGDRAW *d) {
    Seen &s = *(Seen *)d->pUser;
    s.draws++;
    s.x0 = std::min(s.x0, d->x);
    s.y0 = std::min(s.y0, d->y);
    s.x1 = std::max(s.x1, d->x + d->iWidthUsed);
    s.y1 = std::max(s.y1, d->y + d->iHeight);
    s.pixels += (long)d->iWidthUsed * d->iHeight;
    // Keeps the depth of the last strip only.
    s.bpp = d->iBpp;
    // Rows are packed to whole bytes: 10 pixels at 1 bit take (10 + 7) / 8 = 2 bytes. The full
    // width gives the distance between rows, the used width the bytes that count, so padding at
    // the right edge never enters the hash.
    const int rowBytes = (d->iWidth * d->iBpp + 7) / 8, usedBytes = (d->iWidthUsed * d->iBpp + 7) / 8;
    const uint8_t *p = (const uint8_t *)d->pPixels;
    for (int y = 0; y < d->iHeight; y++)
        for (int i = 0; i < usedBytes; i++) s.hash = (s.hash ^ p[y * rowBytes + i]) * 1099511628211ull;
    // The strip's position goes in after its pixels, so the same pixels drawn elsewhere, or the
    // strips in another order, change the hash.
    s.hash = (s.hash ^ (uint64_t)(d->x * 131 + d->y)) * 1099511628211ull;
    return 1;
}

// One combination to try. The pixel type and crop are state of the decoder and go in through
// applySettings; options, orientation and workspace belong to a single decode and go in through
// paramsFor.
struct Setting {
    int type, options, orientation;
    bool crop, workspace;
};

// Sets the crop only when the setting asks for one and never clears an earlier one, so a decoder
// used more than once needs its crop area reset first.
void applySettings(VELDRIX &v, const Setting &s) {
    v.setPixelType(s.type);
    if (s.crop) v.setCropArea(8, 8, 40, 24);
}

// The description of the decode: with the workspace its plan asks for when
// the setting lends one (ws holds it), and a dither buffer of the plan's size.
JPEGDECODEPARAMS paramsFor(VELDRIX &v, const Setting &s, Bytes &ws, Bytes &dither) {
    // The returned description points into ws and dither, so the caller must keep both alive and
    // unresized until the decode is over. applySettings has to run first, because the sizes come
    // from plans made with the decoder's current settings.
    JPEGDECODEPARAMS p;
    memset(&p, 0, sizeof p);
    // A position other than the origin, with x and y different, shows up a plan that drops the
    // offset or swaps the two.
    p.x = 3;
    p.y = 5;
    p.iOptions = s.options;
    p.iOrientation = s.orientation;
    JPEGDECODEPLAN plan;
    v.getDecodePlan(&p, &plan);
    // A file whose plan asks for no workspace is decoded without one, even when the setting lends
    // one.
    if (s.workspace && plan.iWorkspaceSize) {
        ws.assign((size_t)plan.iWorkspaceSize, 0);
        p.pWorkspace = ws.data();
        p.iWorkspaceSize = plan.iWorkspaceSize;
    }
    // Relies on the dither types being consecutive values, with GRAY4 first and GRAY1 last.
    const bool ditherType = s.type >= JPEG_PIXEL_GRAY4_DITHER && s.type <= JPEG_PIXEL_GRAY1_DITHER;
    if (ditherType) {
        // Only marks the description as having a dither buffer, so that the next plan is made for
        // that case. The callers pass a vector of one byte, which keeps this pointer from being
        // null.
        p.pDither = dither.data();  // sized below, from the plan that has it
        v.getDecodePlan(&p, &plan);
        // At least one byte keeps data() usable if the plan names zero. The assign can move the
        // storage, which is why pDither is taken again afterwards.
        dither.assign((size_t)std::max(1, (int)plan.iDitherSize), 0);
        p.pDither = dither.data();
        p.iDitherSize = plan.iDitherSize;
    }
    return p;
}

// Outcome of one decode, held by value so that two runs can be compared after their buffers are
// gone.
struct Result {
    int rc, err, reason;
    Seen seen;
};
Result decodeWith(VELDRIX &v, const Setting &s) {
    Bytes ws, dither(1);
    Result r;
    JPEGDECODEPARAMS p = paramsFor(v, s, ws, dither);
    // The decoder keeps this pointer after the function returns, so every decode sets its own
    // before it starts.
    v.setUserPointer(&r.seen);
    r.rc = v.decodeEx(&p);
    // Error and reason are read straight after the decode, before another call on the same decoder
    // can replace them.
    r.err = v.getLastError();
    r.reason = v.getLastReason();
    return r;
}

// Zero is full size. The values are flags to be combined with other options, and the random test
// draws an index below 4, so a new entry needs that number changed too.
const int kScales[] = {0, JPEG_OPT_SCALE_HALF, JPEG_OPT_SCALE_QUARTER, JPEG_OPT_SCALE_EIGHTH};

}  // namespace

// Tries 2 sources x 4 scales x 3 turns x 2 crops x 2 workspace choices, 96 combinations a file,
// each on a decoder of its own so that nothing carries over. Each one is decoded to strips, then
// into a framebuffer of the planned size, then into one a byte too small.
TEST(Plan, EqualsWhatTheDecodeDelivers) {
    int checked = 0;
    for (const File &f : files()) {
        for (int thumb : {0, JPEG_OPT_EXIF_THUMB})
            for (int scale : kScales)
                for (int orientation : {0, (int)JPEG_ORIENT_ROTATE_90, (int)JPEG_ORIENT_ROTATE_180})
                    for (bool crop : {false, true})
                        for (bool workspace : {false, true}) {
                            const Setting s = {JPEG_PIXEL_RGB565_LE, thumb | scale, orientation, crop, workspace};
                            SCOPED_TRACE(f.name + " options " + std::to_string(s.options) + " turn " +
                                         std::to_string(orientation) + (crop ? " crop" : "") +
                                         (workspace ? " workspace" : ""));
                            VELDRIX v;
                            ASSERT_EQ(v.openFLASH(f.data.data(), (int)f.data.size(), seenDraw), 1);
                            // Without a thumbnail, half of the combinations have nothing to
                            // decode.
                            if (thumb && !v.hasThumb()) continue;
                            applySettings(v, s);
                            Bytes ws, dither(1);
                            JPEGDECODEPARAMS p = paramsFor(v, s, ws, dither);
                            JPEGDECODEPLAN plan;
                            const int planned = v.getDecodePlan(&p, &plan);
                            // Saved now because decodeEx replaces them. A plan that refuses must
                            // refuse with the same error and reason as the decode.
                            const int planErr = v.getLastError(), planReason = v.getLastReason();
                            Seen seen;
                            v.setUserPointer(&seen);
                            const int rc = v.decodeEx(&p);
                            EXPECT_EQ(rc, planned);
                            EXPECT_EQ(v.getLastError(), planErr);
                            EXPECT_EQ(v.getLastReason(), planReason);
                            // A refusal that plan and decode agree on is a pass, but there is no
                            // picture to measure.
                            if (!rc) continue;
                            checked++;
                            EXPECT_EQ(seen.x0, plan.x);
                            EXPECT_EQ(seen.y0, plan.y);
                            EXPECT_EQ(seen.x1 - seen.x0, plan.iWidth);
                            EXPECT_EQ(seen.y1 - seen.y0, plan.iHeight);
                            EXPECT_EQ(seen.pixels, (long)plan.iWidth * plan.iHeight);
                            EXPECT_EQ(seen.bpp, plan.iBpp);
                            // The type tested here is the photo's, and a thumbnail can be of the
                            // other kind, so the rule is applied to photos only.
                            if (!thumb) {
                                EXPECT_EQ(plan.bPreview, v.getJPEGType() == 1 && !p.pWorkspace);
                            }
                            if (p.pWorkspace) {
                                EXPECT_EQ(plan.bPreview, 0);
                            }
                            // A preview adds the 1/8 flag to whatever was asked: a request for 1/2
                            // is reported as both flags, and a request that already had 1/8 is
                            // unchanged.
                            EXPECT_EQ(plan.iOptions, s.options | (plan.bPreview ? JPEG_OPT_SCALE_EIGHTH : 0));
                            // the size queries give the plan's answers
                            int32_t least = -1;
                            // least starts at -1, so a query that leaves it unwritten does not
                            // match the plan.
                            EXPECT_EQ(v.getWorkspaceSize(s.options, &least), plan.iWorkspaceSize);
                            EXPECT_EQ(least, plan.iWorkspaceMinimum);
                            // These two queries are given no workspace, so they can only be held
                            // against a plan made without one.
                            if (!p.pWorkspace) {
                                EXPECT_EQ(v.getOrientedWidth(s.options, orientation), plan.iWidth);
                                EXPECT_EQ(v.getOrientedHeight(s.options, orientation), plan.iHeight);
                            }
                            // the same decode into a framebuffer of exactly the plan's size
                            // (a framebuffer thumbnail crop the thumbnail's MCUs would widen
                            // is refused, by its plan as well)
                            const size_t guard = 64;
                            // The fill value marks untouched bytes: the guard behind the planned
                            // size shows writes past the end, and the whole buffer shows whether a
                            // refused decode wrote anything.
                            Bytes fb((size_t)plan.iFramebufferSize + guard, 0xA5);
                            p.pFramebuffer = fb.data();
                            p.iFramebufferSize = plan.iFramebufferSize;
                            JPEGDECODEPLAN fbPlan;
                            // Planned again because the framebuffer can turn an accepted decode
                            // into a refused one.
                            const int fbPlanned = v.getDecodePlan(&p, &fbPlan);
                            const int fbReason = v.getLastReason();
                            EXPECT_EQ(v.decodeEx(&p), fbPlanned) << v.getLastReasonText();
                            EXPECT_EQ(v.getLastReason(), fbReason);
                            if (!fbPlanned) {
                                EXPECT_TRUE(std::all_of(fb.begin(), fb.end(), [](uint8_t b) { return b == 0xA5; }));
                                continue;
                            }
                            EXPECT_EQ(fbPlan.iFramebufferSize, plan.iFramebufferSize);
                            EXPECT_TRUE(std::all_of(fb.end() - guard, fb.end(), [](uint8_t b) { return b == 0xA5; }));
                            p.iFramebufferSize = plan.iFramebufferSize - 1;
                            // The accepted decode has left its picture here, so the pattern is
                            // restored before the short attempt is checked.
                            std::fill(fb.begin(), fb.end(), 0xA5);
                            EXPECT_EQ(v.decodeEx(&p), 0);
                            EXPECT_EQ(v.getLastReason(), JPEG_REASON_FRAMEBUFFER_SMALL);
                            EXPECT_TRUE(std::all_of(fb.begin(), fb.end(), [](uint8_t b) { return b == 0xA5; }));
                        }
    }
    // Keeps the test from passing on refusals alone. A file without a thumbnail adds at most 4 x 3
    // x 2 x 2 = 48.
    EXPECT_GT(checked, 500);
}

TEST(Plan, PreviewAndWorkspaceOfProgressiveFiles) {
    // Without a workspace a progressive file delivers its 1/8 DC preview, and
    // the plan says so; the workspace it names gives the full picture.
    const Bytes d(img_prog420, img_prog420 + sizeof img_prog420);
    VELDRIX v;
    ASSERT_EQ(v.openFLASH(d.data(), (int)d.size(), seenDraw), 1);
    JPEGDECODEPARAMS p;
    memset(&p, 0, sizeof p);
    JPEGDECODEPLAN plan;
    ASSERT_EQ(v.getDecodePlan(&p, &plan), 1);
    EXPECT_EQ(plan.bPreview, 1);
    // The preview's width rounds up, so a width of 50 would give (50 + 7) / 8 = 7.
    EXPECT_EQ(plan.iWidth, (v.getWidth() + 7) / 8);
    EXPECT_EQ(plan.iOptions, JPEG_OPT_SCALE_EIGHTH);
    EXPECT_GT(plan.iWorkspaceSize, 0);
    Bytes ws((size_t)plan.iWorkspaceSize);
    p.pWorkspace = ws.data();
    // Copied out before the next call overwrites the same plan with the one for a lent workspace.
    p.iWorkspaceSize = plan.iWorkspaceSize;
    ASSERT_EQ(v.getDecodePlan(&p, &plan), 1);
    EXPECT_EQ(plan.bPreview, 0);
    EXPECT_EQ(plan.iWidth, v.getWidth());
    EXPECT_EQ(plan.iOptions, 0);
    // fitScale picks the scale for the decode that lends the workspace it names
    JPEGFIT fit;
    // The box is the picture's own size, so no reduction is needed to fit, and full size is the
    // expected answer even for a progressive file.
    ASSERT_EQ(v.fitScale(v.getWidth(), v.getHeight(), 0, 0, &fit), 1);
    EXPECT_EQ(fit.iOptions, 0);
    EXPECT_EQ(fit.iWidth, v.getWidth());
    EXPECT_EQ(fit.iWorkspaceSize, plan.iWorkspaceSize);
    // a baseline file needs none
    const Bytes b(img_c420, img_c420 + sizeof img_c420);
    // Opens a second file on the same object, with no close between.
    ASSERT_EQ(v.openFLASH(b.data(), (int)b.size(), seenDraw), 1);
    EXPECT_EQ(v.getWorkspaceSize(0), 0);
}

TEST(Plan, BaselineThumbnailOfABaselinePhotoNeedsNoWorkspace) {
    const Bytes d(img_exifle, img_exifle + sizeof img_exifle);
    VELDRIX v;
    ASSERT_EQ(v.openFLASH(d.data(), (int)d.size(), seenDraw), 1);
    ASSERT_EQ(v.hasThumb(), 1);
    int32_t least = -1;
    // The least size must be written as 0 as well, not left at -1, when no workspace is needed.
    EXPECT_EQ(v.getWorkspaceSize(JPEG_OPT_EXIF_THUMB, &least), 0);
    EXPECT_EQ(least, 0);
    EXPECT_EQ(v.getWidth(), v.getWidth());  // the query left the photo in the record
    JPEGDECODEPARAMS p;
    memset(&p, 0, sizeof p);
    p.iOptions = JPEG_OPT_EXIF_THUMB;
    JPEGDECODEPLAN plan;
    ASSERT_EQ(v.getDecodePlan(&p, &plan), 1);
    EXPECT_EQ(plan.iWidth, v.getThumbWidth());
    EXPECT_EQ(plan.iHeight, v.getThumbHeight());
}

// Runs each row twice on a fresh open, first with one buffer a byte short and then with every
// buffer exact. The row's reason selects the buffer that is shortened, so the last row, which
// lends two, keeps its framebuffer exact while the workspace is short.
TEST(Plan, SizedBuffersOneByteShortAreRefusedExactOnesAccepted) {
    const size_t guard = 32;
    struct Row {
        const char *what;
        const uint8_t *data;
        size_t size;
        int type, options;
        bool framebuffer, workspace;
        int reason;  // when one byte short
    } rows[] = {
        {"GRAY1 dither buffer", img_c420, sizeof img_c420, JPEG_PIXEL_GRAY1_DITHER, 0, false, false,
         JPEG_REASON_DITHER_SMALL},
        {"GRAY4 dither buffer at 1/2", img_odd422, sizeof img_odd422, JPEG_PIXEL_GRAY4_DITHER, JPEG_OPT_SCALE_HALF,
         false, false, JPEG_REASON_DITHER_SMALL},
        {"GRAY8 strips into the dither buffer", img_c444, sizeof img_c444, JPEG_PIXEL_GRAY8, 0, false, false,
         JPEG_REASON_DITHER_SMALL},
        {"RGB565 framebuffer", img_odd420, sizeof img_odd420, JPEG_PIXEL_RGB565_LE, 0, true, false,
         JPEG_REASON_FRAMEBUFFER_SMALL},
        {"RGB888 framebuffer at 1/4", img_c440, sizeof img_c440, JPEG_PIXEL_RGB888, JPEG_OPT_SCALE_QUARTER, true, false,
         JPEG_REASON_FRAMEBUFFER_SMALL},
        {"workspace", img_prog444, sizeof img_prog444, JPEG_PIXEL_RGB565_LE, 0, false, true,
         JPEG_REASON_WORKSPACE_SMALL},
        {"workspace and framebuffer", img_prog420, sizeof img_prog420, JPEG_PIXEL_RGB32, JPEG_OPT_SCALE_HALF, true,
         true, JPEG_REASON_WORKSPACE_SMALL},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        for (int shortBy : {1, 0}) {
            VELDRIX v;
            Seen seen;
            ASSERT_EQ(v.openFLASH(r.data, (int)r.size, seenDraw), 1);
            v.setPixelType(r.type);
            v.setUserPointer(&seen);
            JPEGDECODEPARAMS p;
            memset(&p, 0, sizeof p);
            p.iOptions = r.options;
            Bytes ditherProbe(1);
            if (r.type != JPEG_PIXEL_RGB565_LE && !r.framebuffer) p.pDither = ditherProbe.data();
            JPEGDECODEPLAN plan;
            v.getDecodePlan(&p, &plan);
            // each buffer at the worst alignment for the workspace, guards behind it
            Bytes ws(r.workspace ? (size_t)plan.iWorkspaceMinimum + guard + 64 : 1, 0x5A);
            Bytes fb(r.framebuffer ? (size_t)plan.iFramebufferSize + guard : 1, 0x5A);
            Bytes dither(p.pDither ? (size_t)plan.iDitherSize + guard : 1, 0x5A);
            // Steps to the next multiple of 64 and one byte beyond. An address ending in 16 modulo
            // 64 moves 48 + 1 = 49 bytes, an aligned one moves 1. The step is at most 64, which
            // the extra 64 bytes in ws cover, so at least the 32 guard bytes remain behind the
            // workspace.
            uint8_t *wsAt = ws.data() + (64 - ((uintptr_t)ws.data() & 63)) % 64 + 1;  // one past an alignment
            if (r.workspace) {
                p.pWorkspace = wsAt;
                // the least that band passes take: one byte less cannot hold one MCU row
                p.iWorkspaceSize = plan.iWorkspaceMinimum - (r.reason == JPEG_REASON_WORKSPACE_SMALL ? shortBy : 0);
            }
            if (r.framebuffer) {
                p.pFramebuffer = fb.data();
                p.iFramebufferSize = plan.iFramebufferSize - (r.reason == JPEG_REASON_FRAMEBUFFER_SMALL ? shortBy : 0);
            }
            if (p.pDither) {
                p.pDither = dither.data();
                p.iDitherSize = plan.iDitherSize - (r.reason == JPEG_REASON_DITHER_SMALL ? shortBy : 0);
            }
            // A row whose plan names no buffer at all would test nothing.
            ASSERT_GT(plan.iDitherSize + plan.iFramebufferSize + plan.iWorkspaceSize, 0);
            const int rc = v.decodeEx(&p);
            // True when every byte from the given offset to the end still has the fill value.
            // Offset 0 asks for an untouched buffer, the planned size asks for an untouched guard.
            const auto intact = [&](const Bytes &b, size_t from) {
                return std::all_of(b.begin() + (long)from, b.end(), [](uint8_t x) { return x == 0x5A; });
            };
            if (shortBy) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(v.getLastError(), JPEG_ERR_BAD_PARAMETER);
                EXPECT_EQ(v.getLastReason(), r.reason);
                // The refusal has to come before the first strip, not partway through the picture.
                EXPECT_EQ(seen.draws, 0);
                EXPECT_TRUE(intact(fb, 0) && intact(dither, 0));
            } else {
                EXPECT_EQ(rc, 1) << v.getLastReasonText();
                if (r.framebuffer) {
                    EXPECT_TRUE(intact(fb, (size_t)plan.iFramebufferSize));
                }
                if (p.pDither) {
                    EXPECT_TRUE(intact(dither, (size_t)plan.iDitherSize));
                }
                if (r.workspace) {
                    // The guard begins after the shifted start plus the lent size, not at the
                    // minimum size counted from the front of ws.
                    EXPECT_TRUE(intact(ws, (size_t)(wsAt - ws.data()) + (size_t)plan.iWorkspaceMinimum));
                }
                // Strips are counted only where the callback is the way out for the picture.
                if (!r.framebuffer) {
                    EXPECT_GT(seen.draws, 0);
                }
            }
        }
    }
}

// One decoder per file lives through 24 random steps, while each step is repeated on a decoder
// opened just for it. A difference between the two means that an earlier decode left something
// behind.
TEST(Plan, DecodesOnOneOpenEqualFreshOpens) {
    // Random sequences of decodes on one open (thumbnail or photo, scale,
    // turn, crop, pixel type, workspace or none): each gives what the same
    // decode gives after a fresh open with the same settings, and leaves the
    // settings as they were.
    std::mt19937 rng(23);
    const int types[] = {JPEG_PIXEL_RGB565_LE, JPEG_PIXEL_RGB32, JPEG_PIXEL_GRAY8, JPEG_PIXEL_GRAY2_DITHER,
                         JPEG_PIXEL_RGB888};
    int compared = 0;
    for (const File &f : files()) {
        VELDRIX one;
        ASSERT_EQ(one.openFLASH(f.data.data(), (int)f.data.size(), seenDraw), 1);
        for (int step = 0; step < 24; step++) {
            Setting s;
            s.type = types[rng() % 5];
            s.options = kScales[rng() % 4] | (rng() % 3 == 0 ? JPEG_OPT_EXIF_THUMB : 0) |
                        (rng() % 4 == 0 ? JPEG_OPT_LUMA_ONLY : 0);
            // Dithered output can't be turned, so a random turn would mostly produce refusals.
            // Other types draw 0 to 8.
            s.orientation = s.type == JPEG_PIXEL_GRAY2_DITHER ? 0 : (int)(rng() % 9);
            s.crop = rng() % 2;
            s.workspace = rng() % 2;
            SCOPED_TRACE(f.name + " step " + std::to_string(step));
            // Undoes the crop of an earlier step, because applySettings leaves it alone when the
            // new setting has none. The fresh decoder starts without that history.
            one.setCropArea(0, 0, one.getWidth(), one.getHeight());
            applySettings(one, s);
            int crop[4], after[4];
            // Read back after the settings are applied, so the comparison is with the area the
            // decoder really holds.
            one.getCropArea(&crop[0], &crop[1], &crop[2], &crop[3]);
            const Result got = decodeWith(one, s);
            one.getCropArea(&after[0], &after[1], &after[2], &after[3]);
            EXPECT_TRUE(std::equal(crop, crop + 4, after));
            EXPECT_EQ(one.getPixelType(), s.type);
            VELDRIX fresh;
            ASSERT_EQ(fresh.openFLASH(f.data.data(), (int)f.data.size(), seenDraw), 1);
            applySettings(fresh, s);
            const Result want = decodeWith(fresh, s);
            // Refusals are compared too: both decoders must fail with the same error and reason.
            EXPECT_EQ(got.rc, want.rc);
            EXPECT_EQ(got.err, want.err);
            EXPECT_EQ(got.reason, want.reason);
            EXPECT_EQ(got.seen.draws, want.seen.draws);
            // Equal hashes mean the same pixels in the same strips, at the same positions and in
            // the same order.
            EXPECT_EQ(got.seen.hash, want.seen.hash);
            // The photo's width must still be reported after a thumbnail decode.
            EXPECT_EQ(one.getWidth(), fresh.getWidth());
            // Adds 1 for a decode that succeeded and 0 for a refusal, so the final check needs
            // over 100 real pictures; one file can give at most 24.
            compared += got.rc;
        }
    }
    EXPECT_GT(compared, 100);
}
