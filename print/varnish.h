// Varnish and overlay areas: where the overlay panel (or a varnish) goes on the card. An
// area is an image of the card, 1013 x 643 at 24 bits, white (no varnish) to start with; a
// "black" rectangle is painted black (varnish), then a "white" rectangle white over it.
// A rectangle (left, top, right, bottom) in dots from the card's top-left corner covers
// columns left..right and lines top..bottom - 1, cut to the card; one with right or bottom
// of 0 or less is not painted.
#pragma once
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

// Image_VarnishSendEx: the area of nType (0 whole card, 1 the caller's rectangles, 2 all
// but the stripe band, 3 all but the chip) into the overlay canvas. 21 for another type or
// a rectangle outside the card.
int KD_VarnishSendArea(CKDCtrl& ctrl, int nType, const int* pBlack, const int* pWhite);
