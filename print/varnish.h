// Varnish and overlay areas: where the overlay panel (or a varnish) goes on the card. An
// area is an image of the card, 1013 x 643 at 24 bits, white (no varnish) to start with; a
// "black" rectangle is painted black (varnish), then a "white" rectangle white over it.
// A rectangle (left, top, right, bottom) in dots from the card's top-left corner covers
// columns left..right and lines top..bottom - 1, cut to the card; one with right or bottom
// of 0 or less is not painted.
#pragma once
#include <cstdint>
#include <string>

#include "print/image/cx_image.h"

class CKDCtrl;

struct KD_VarnishRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

inline constexpr KD_VarnishRect kVarnishWholeCard{0, 0, 1013, 643};
inline constexpr KD_VarnishRect kVarnishStripeBand{0, 66, 1013, 214};
inline constexpr KD_VarnishRect kVarnishChipArea{106, 212, 260, 354};
inline constexpr KD_VarnishRect kVarnishNone{0, 0, 0, 0};

// Left and top not negative, right at most 1013, bottom at most 643.
bool KD_VarnishRectValid(const KD_VarnishRect& rect);
// The rectangle of 4 caller ints (left, top, right, bottom); kVarnishNone for null.
KD_VarnishRect KD_VarnishRectOf(const int* values);

// The area image of a black and a white rectangle.
CxImage KD_VarnishAreaImage(const KD_VarnishRect& black, const KD_VarnishRect& white);

// ImageFile_Varnish: print data of a varnish area for a PC-side job (returned, not sent).
// nType 1 the whole card, 3 and 4 the caller's rectangles, 5 the image file, 6 and 7 all but
// the chip, 8 all but the stripe band; pBlack / pWhite (4 ints each) replace the type's
// rectangles. The area is turned to print lines and made into print data with nRibbon and
// nOption. Returns the command count (0: nothing made; *size is then 0).
int KD_ConvertVarnishBuffer(CKDCtrl& ctrl, int nType, const int* pBlack, const int* pWhite, const char* fileName,
                            int nRibbon, int nOption, uint8_t* out, int* size);

// KD_ConvertPrinterBuffer with the PC-printing flag set for the call (the data is returned,
// not sent) and restored afterwards; *size is 0 when nothing was made.
int KD_ConvertPrinterBufferPC(CKDCtrl& ctrl, uint8_t* out, int* size, int ribbonAndIndex, int option, int printX,
                              int printY, int printWidth, int printHeight, int planeWidth, int planeHeight,
                              const uint8_t* plane);

// Image_VarnishSendEx: the area of nType (0 whole card, 1 the caller's rectangles, 2 all
// but the stripe band, 3 all but the chip) into the overlay canvas. 21 for another type or
// a rectangle outside the card.
int KD_VarnishSendArea(CKDCtrl& ctrl, int nType, const int* pBlack, const int* pWhite);
