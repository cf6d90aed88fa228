// Colour management: converting a picture from the monitor's colour space to the printer's
// with ICC profiles before it reaches the colour canvas, through our colour-management
// library loaded at run time. Any missing piece (switch off, library, entry point, profile)
// leaves the picture as it was: colour management never fails a print.
#pragma once
#include <string>

class CKDCtrl;
namespace orvpw::img {
class CxImage;
}
using orvpw::img::CxImage;

// File name of the colour-management library, looked for beside the ORVPW library first.
// Tests point it elsewhere.
std::string& KD_CmsLibraryName();
inline constexpr const char* kCmsLibraryFile = "libORVCMS.so";

// Longest profile path kept (characters, terminator excluded).
inline constexpr size_t kProfilePathMax = 259;

// Converts a 24-bit picture in place from the monitor to the printer profile of the
// controller's settings when the colour-management switch (m_CA_Type) is 1 or more.
// nRGB 0 means the rows hold B, G, R pixels. Returns 0 in every case.
int KD_MakeCMS(CKDCtrl& ctrl, int nBPC, int nRGB, CxImage& image);

// Checks that both profiles open for reading and stores them with the three numbers.
// 0; 21 for a null or too long path; 70 when a profile does not open.
int KD_SetPrinterProfile(CKDCtrl& ctrl, int nBPC, int nRGB, int nIntent, const char* monitorProfile,
                         const char* printerProfile);
