// Decodes a JPEG file through the installed library's class interface and
// prints its size and the number of strips; exit status 0 on success.
#include <VELDRIX.h>

#include <cstdio>
#include <vector>

static int strips;

static int draw(JPEGDRAW *)
{
    strips++;
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: consumer FILE.jpg\n");
        return 2;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    std::vector<uint8_t> data;
    int c;
    while ((c = fgetc(f)) != EOF)
        data.push_back(uint8_t(c));
    fclose(f);

    static VELDRIX jpeg;   // about 18 KB: keep it off the stack
    if (!jpeg.openRAM(data.data(), int(data.size()), draw)) {
        fprintf(stderr, "open failed: error %d\n", jpeg.getLastError());
        return 1;
    }
    int ok = jpeg.decode(0, 0, JPEG_OPT_SCALE_QUARTER);
    jpeg.close();
    if (!ok) {
        fprintf(stderr, "decode failed: error %d\n", jpeg.getLastError());
        return 1;
    }
    printf("%d x %d, %d strips at 1/4 scale\n", jpeg.getWidth(), jpeg.getHeight(), strips);
    return 0;
}
