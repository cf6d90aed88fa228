// orvpw-jpeg2bmp: converts a JPEG file to a 24-bit BMP file through the exported image
// classes of libORVPW.so (orvpw_image.h).
//
//   orvpw-jpeg2bmp card.jpg card.bmp
#include <cstdio>

#include "orvpw_image.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s input.jpg output.bmp\n", argv[0]);
        return 2;
    }
    CxIOFile in;
    if (!in.Open(argv[1], "rb")) {
        std::fprintf(stderr, "%s: cannot open\n", argv[1]);
        return 1;
    }
    CxImageJPG picture;
    if (!picture.Decode(&in)) {
        std::fprintf(stderr, "%s: not a JPEG file the library can read\n", argv[1]);
        return 1;
    }
    in.Close();
    CxIOFile out;
    if (!out.Open(argv[2], "wb") || !picture.Encode(&out, CX_TYPE_BMP) || !out.Close()) {
        std::fprintf(stderr, "%s: cannot write\n", argv[2]);
        return 1;
    }
    std::printf("%s: %u x %u, %u bpp -> %s\n", argv[1], picture.GetWidth(), picture.GetHeight(),
                picture.GetBpp(), argv[2]);
    return 0;
}
