// The older command set's logo store: a 1-bit picture the printer keeps under a number and
// a four-character name and prints later from its own memory (LogoLoad). LogoSave names the
// logo; the logo print path (ribbon letter 'L') sends it with the store command "DS".
#pragma once

class CKDCtrl;
namespace orvpw::img {
class CxImage;
}
using orvpw::img::CxImage;

// The largest logo, in dots.
inline constexpr int kLogoMaxWidth = 752;
inline constexpr int kLogoMaxHeight = 640;

// Sends the picture (24 bpp; cut to 752 x 640) as a 1-bit logo (a dark pixel, luminance
// below 128, is a dot) under the pending logo number and name of the controller's print
// buffers: "DS number name width height " and height rows of (width + 7) / 8 bytes, most
// significant bit leftmost. Returns the status.
int KD_TransferDataLogo(CKDCtrl& ctrl, const CxImage& picture);
